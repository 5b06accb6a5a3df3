#pragma once
// The program's one way of talking to devices: the search (JSON broadcast in raw frames plus the ONVIF
// probe) and every configuration command, sent as JSON frames, or over the device's HTTP CGI when the
// device was found by the probe. Operations block their caller until the reply or the time limit and
// run one at a time (a second caller waits for the first).
// Operations: worker threads (never the GUI thread). cancel(): any thread. openAdapter/closeAdapter/
// setObserver: the owner's thread while no operation runs.

#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "device/AdapterInfo.h"
#include "device/DeviceRecord.h"
#include "device/PacketCaptureObserver.h"
#include "device/RtpSettings.h"
#include "device/SipSettings.h"

class CommandReply;
class OnvifProbe;
class CgiCommands;
class CgiRequest;
class CommandObserver;
class PacketQueue;
class PacketCapture;

class DeviceClient : public PacketCaptureObserver {
public:
    static constexpr int kCommandTimeoutMs = 3000;
    static constexpr int kSearchTimeoutMs = 3000;
    // Bounds of the ONVIF part of a search: answers read after the search time, and answers kept at all
    // (a host that keeps sending must not stretch the search for ever).
    static constexpr int kOnvifLateMs = 500;
    static constexpr int kMaxOnvifAnswers = 2048;

    // Why the last operation failed.
    enum class Failure { None, Timeout, Refused, Cancelled, TooLong, NoAdapter, Http, BadReply };

    DeviceClient();
    ~DeviceClient() override;  // closes the adapter
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    // The process-wide device client (created at start-up), or nullptr.
    static DeviceClient* instance();
    static DeviceClient* createInstance();
    static void destroyInstance();

    // Start-up: opens the adapter named configuredName, or the one the fallback rule picks. The
    // pcapName opened, or empty text when there is no adapter at all.
    QString openConfiguredAdapter(const QString& configuredName);

    // Empties result and fills it with new records (one reference each, owned by the caller).
    // Returns 0, or -1 when no adapter is open.
    int search(QList<DeviceRecord*>& result, int timeoutMs = kSearchTimeoutMs);

    // Device operations: 0 on success, -1 on failure (lastFailure() says why).
    int setIp(DeviceRecord* device);  // DHCP
    int setIp(DeviceRecord* device, const QString& ip, const QString& gateway, const QString& netmask,
              const QString& dns1, const QString& dns2);
    int setSN(DeviceRecord* device, const QString& serialNumber);
    int setName(DeviceRecord* device, const QString& name);
    int setMac(DeviceRecord* device, const QString& mac);
    int setServer(DeviceRecord* device, const QString& serverIp, int serverPort);
    int setDeviceInfo(DeviceRecord* device, const QString& areaCode, const QString& number,
                      const QString& name, int powerLevel, const QString& resourceTypeSequenceCode,
                      const QString& resourceSonTypeSequenceCode, const QString& resourceTypeCode,
                      const QString& resourceSonTypeCode);
    int playVolume(DeviceRecord* device);
    int setDeviceVolume(DeviceRecord* device, int micVolume, int outVolume, int autoMute);
    // Over JSON frames only the account and the new password travel; the CGI form carries all three.
    int setAccountPassword(DeviceRecord* device, const QString& account, const QString& password,
                           const QString& oldPassword);
    int getSipSettings(DeviceRecord* device, SipSettings& sip0, SipSettings& sip1);
    int setSipSettings(DeviceRecord* device, const SipSettings& sip0, const SipSettings& sip1);
    // entries.size() says how many entries to read (at most ten); the device fills them.
    int getRtpSettings(DeviceRecord* device, QList<RtpSettings>& entries);
    int setRtpSettings(DeviceRecord* device, const QList<RtpSettings>& entries);
    int resetDefault(DeviceRecord* device);
    int reboot(DeviceRecord* device);

    // Ends the wait in progress (the operation fails; a search returns what it has) and the CGI request.
    void cancel();

    // The system's adapters (a new list, owned by the caller).
    AdapterList* listAdapters() const;
    int openAdapter(const AdapterInfo* adapter);
    void closeAdapter();
    const AdapterInfo& adapter() const { return m_adapter; }
    bool isCaptureOpen() const;
    // Waits until the capture is open on the adapter (or timeoutMs passed); true when it is.
    bool waitCaptureOpen(int timeoutMs) const;

    void setObserver(CommandObserver* observer) { m_observer.store(observer); }
    void setCommandTimeout(int ms) { m_commandTimeoutMs = ms; }
    int commandTimeout() const { return m_commandTimeoutMs; }
    void setHttpTimeout(int ms) { m_httpTimeoutMs = ms; }

    Failure lastFailure() const;
    // Readable reason of the last failure ("time-out", "refused: fail", ...).
    QString lastError() const;

    // PacketCaptureObserver: keeps the command frames of other senders (receive thread).
    void onPacket(PacketBuffer* buffer) override;

private:
    struct Operation;

    uint32_t takeId() { return m_nextId.fetch_add(1); }
    // Where a process's command ids begin: random, so that two programs on one host (the window and
    // quorvactl) do not send the same ids and take each other's replies.
    static uint32_t firstId();
    // The opening of every command text: {"id":<id>,"method":"<method>"
    static QByteArray head(uint32_t id, const char* method);
    // Builds and queues a JSON command frame (broadcast, or to device); refuses a text that does not fit.
    // The frame is dropped unsent once timeLimitMs have passed (queued while the capture was closed).
    int sendCommand(const DeviceRecord* device, const char* operation, const QByteArray& text, bool broadcast,
                    int timeLimitMs);
    // Sends text and waits for the reply with id from device; nullptr on time-out or cancel (the failure
    // is recorded).
    // otherMac (six bytes): a further sender accepted, the new MAC of a device told to change it.
    std::unique_ptr<CommandReply> request(DeviceRecord* device, const char* operation, uint32_t id,
                                          const QByteArray& text, const QByteArray& otherMac = QByteArray());
    int checkResult(DeviceRecord* device, const char* operation, const CommandReply& reply);
    // request() and the "result" check in one.
    int command(DeviceRecord* device, const char* operation, uint32_t id, const QByteArray& text,
                const QByteArray& otherMac = QByteArray());
    int viaHttp(DeviceRecord* device, const char* operation, const std::function<int(CgiCommands&)>& run);
    // The reply with id whose sender is device (any sender when device is null).
    std::unique_ptr<CommandReply> waitReply(const DeviceRecord* device, long long id, int timeoutMs,
                                            const QByteArray& otherMac);
    // The next queued frame before deadlineMs (RDThread::nowMs; below 0: no deadline); nullptr once the
    // deadline has passed or the operation was cancelled. The caller releases the frame.
    PacketBuffer* nextFrame(int64_t deadlineMs);
    struct OnvifAnswer;
    // Reads what the probe socket holds (never waits) into answers, up to kMaxOnvifAnswers.
    void readProbe(OnvifProbe& probe, QList<OnvifAnswer>& answers);
    // After the search time: the answers still arriving, for at most kOnvifLateMs.
    void readLateProbe(OnvifProbe& probe, QList<OnvifAnswer>& answers);
    void searchOnvif(const QList<OnvifAnswer>& answers, QList<DeviceRecord*>& result);
    int fail(const DeviceRecord* device, const char* operation, Failure failure, const QString& reason);
    void beginOperation();
    // Logs a captured command frame that cannot be a reply (not JSON, or no usable id).
    static void noteUnusable(const CommandReply& reply);

    PacketCapture* m_transport;
    std::atomic<uint32_t> m_nextId{firstId()};
    std::atomic<bool> m_cancelled{false};
    AdapterInfo m_adapter;
    std::atomic<uint64_t> m_ownMac{0};
    PacketQueue* m_replyQueue;
    std::atomic<CommandObserver*> m_observer{nullptr};
    CgiRequest* m_http;
    std::mutex m_operationMutex;  // one operation at a time: replies come from one shared queue
    int m_commandTimeoutMs = kCommandTimeoutMs;
    int m_httpTimeoutMs = 2000;
    mutable std::mutex m_failureMutex;
    Failure m_failure = Failure::None;
    QString m_error;
};
