/*
 * Runs device operations over two paths: JSON commands in ARP-typed Ethernet frames through
 * PacketCapture, and CGI requests through CgiRequest for records whose usesHttp() is true. Each
 * public operation takes an Operation guard, which holds m_operationMutex for the whole call and
 * clears the cancel marks and the last failure. Frame operations then draw an id, send a frame and
 * wait on m_replyQueue for the reply with that id. onPacket fills the queue on the capture's
 * receive thread, and cancel() from another thread interrupts both the queue wait and any HTTP
 * request. Failures go through fail(), which records the kind and reason for lastFailure/lastError
 * and returns -1.
 */
#include "device/DeviceClient.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <functional>

#include "core/RDLog.h"
#include "core/RDThread.h"
#include "device/CgiCommands.h"
#include "device/CgiRequest.h"
#include "device/CommandFrame.h"
#include "device/CommandObserver.h"
#include "device/CommandReply.h"
#include "device/DeviceJson.h"
#include "device/OnvifProbe.h"
#include "device/PacketBuffer.h"
#include "device/PacketCapture.h"
#include "device/PacketQueue.h"
#include "device/TrafficLogMask.h"

namespace {

// Set by createInstance and cleared by destroyInstance or the destructor; no lock guards it.
DeviceClient* g_instance = nullptr;

// Frames nobody waits for are kept up to this many; older ones go first.
constexpr int kMaxQueuedReplies = 8192;
// How often the search reads the ONVIF probe socket while it waits for JSON replies.
constexpr int kProbeReadMs = 10;

// Packs the 6 MAC bytes into the low 48 bits, first byte highest, so MACs compare as one integer:
// 00:11:22:33:44:55 gives 0x001122334455.
uint64_t macValue(const uint8_t* mac) {
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        value = (value << 8) | mac[i];
    }
    return value;
}

QByteArray quoted(const QString& text) {
    // The text is escaped by DeviceJson::escape before it is wrapped in quotes, so it can be
    // placed directly into the JSON object text.
    return "\"" + DeviceJson::escape(text) + "\"";
}

// The end of a wait of timeoutMs from now; -1 (no end) for a negative time.
int64_t deadlineAfter(int timeoutMs) {
    // A timeout of 0 gives a deadline of now, so nextFrame returns null at once.
    return timeoutMs < 0 ? -1 : RDThread::steadyMs() + timeoutMs;
}

QString deviceName(const DeviceRecord* device) {
    // A null device means a broadcast command, as in search.
    return device ? QStringLiteral("%1 (%2)").arg(device->mac, device->ip) : QStringLiteral("broadcast");
}

}  // namespace

// Serialises the public operations and clears the cancel marks left by an earlier one.
struct DeviceClient::Operation {
    // The lock is taken in the member initialiser, before beginOperation runs, so one operation's
    // reset cannot clear the marks of another that is still running. cancel() does not take this
    // mutex, so it can reach a running operation.
    explicit Operation(DeviceClient* client) : lock(client->m_operationMutex) { client->beginOperation(); }
    std::lock_guard<std::mutex> lock;
};

DeviceClient::DeviceClient()
    : m_transport(new PacketCapture), m_replyQueue(new PacketQueue), m_http(new CgiRequest) {
    m_transport->setObserver(this);
}

DeviceClient::~DeviceClient() {
    // The adapter is closed before the transport and the queue it feeds through onPacket are
    // deleted.
    closeAdapter();
    delete m_transport;
    delete m_replyQueue;
    delete m_http;
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

DeviceClient* DeviceClient::instance() {
    return g_instance;
}

DeviceClient* DeviceClient::createInstance() {
    if (!g_instance) {
        g_instance = new DeviceClient;
    }
    // Later calls return the existing instance instead of making another.
    return g_instance;
}

void DeviceClient::destroyInstance() {
    DeviceClient* client = g_instance;
    if (!client) {
        return;
    }
    client->closeAdapter();
    delete client;
    g_instance = nullptr;
}

QString DeviceClient::openConfiguredAdapter(const QString& configuredName) {
    std::unique_ptr<AdapterList> list(listAdapters());
    // selectAdapter may return an adapter other than the configured one. That case is logged
    // below, but the adapter is still opened.
    const AdapterInfo* chosen = PacketCapture::selectAdapter(list.get(), configuredName);
    if (!chosen) {
        RDLOG("no network adapter to open (configured \"%s\")\n", qPrintable(configuredName));
        return QString();
    }
    // An empty configuredName means no preference, so whichever adapter is chosen is accepted
    // without a log line.
    if (!configuredName.isEmpty() && chosen->pcapName != configuredName) {
        RDLOG("adapter \"%s\" not found, using %s\n", qPrintable(configuredName),
              qPrintable(chosen->pcapName));
    }
    openAdapter(chosen);
    return chosen->pcapName;
}

AdapterList* DeviceClient::listAdapters() const {
    return PacketCapture::listAdapters();
}

int DeviceClient::openAdapter(const AdapterInfo* adapter) {
    if (!adapter) {
        return -1;
    }
    // The capture is closed before the adapter data is replaced, and the queue is cleared so
    // frames from the previous adapter are not taken as replies.
    m_transport->close();
    // Ids restart at a random value below 2^30 each time an adapter opens.
    m_nextId.store(firstId());
    m_adapter.copyFrom(adapter);
    m_ownMac.store(macValue(m_adapter.mac));
    m_replyQueue->clear();
    m_transport->open(&m_adapter);
    RDLOG("open adapter %s, %s, %s\n", qPrintable(m_adapter.pcapName), qPrintable(m_adapter.macText()),
          qPrintable(m_adapter.ipv4Text()));
    return 0;
}

uint32_t DeviceClient::firstId() {
    // Below 2^30: ids stay positive for devices that read them as signed 32-bit numbers, for a long time.
    return QRandomGenerator::system()->bounded(1u << 30);
}

void DeviceClient::closeAdapter() {
    m_transport->close();
    // copyFrom(nullptr) empties m_adapter, so request and search then fail with NoAdapter.
    m_adapter.copyFrom(nullptr);
    m_ownMac.store(0);
}

bool DeviceClient::isCaptureOpen() const {
    return m_transport->isCaptureOpen();
}

bool DeviceClient::waitCaptureOpen(int timeoutMs) const {
    // Polls every 5 ms and returns the final state, so a capture that opens right at the deadline
    // still counts.
    const int64_t deadline = RDThread::steadyMs() + timeoutMs;
    while (!isCaptureOpen() && RDThread::steadyMs() < deadline) {
        QThread::msleep(5);
    }
    return isCaptureOpen();
}

void DeviceClient::cancel() {
    // The flag is set before the interrupts, so a waiter woken by interrupt() sees it and leaves
    // nextFrame's loop instead of waiting again.
    m_cancelled.store(true);
    m_replyQueue->interrupt();
    m_http->cancel();
}

void DeviceClient::beginOperation() {
    // Called by the Operation guard while m_operationMutex is held.
    m_cancelled.store(false);
    m_http->reset();
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_failure = Failure::None;
    m_error.clear();
}

DeviceClient::Failure DeviceClient::lastFailure() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

QString DeviceClient::lastError() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_error;
}

// Always returns -1, so callers can return fail(...) directly. The failure is stored under
// m_failureMutex and logged.
int DeviceClient::fail(const DeviceRecord* device, const char* operation, Failure failure,
                       const QString& reason) {
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        m_failure = failure;
        m_error = reason;
    }
    RDLOG("%s %s failed: %s\n", operation, qPrintable(deviceName(device)), qPrintable(reason));
    return -1;
}

// ---- frames ----

void DeviceClient::noteUnusable(const CommandReply& reply) {
    // Frames with parsed JSON and a non-negative id are replies to other commands and are not
    // logged. Only non-JSON frames and frames without a usable id are logged.
    if (reply.json() && reply.id() >= 0) {
        return;  // a reply to another command: normal when a device answered late
    }
    const uint8_t* m = reply.senderMac;
    const uint8_t* a = reply.senderIp;
    // %.80s limits the logged text to 80 characters after TrafficLogMask::frameText has processed
    // it.
    RDLOG("frame from %02x:%02x:%02x:%02x:%02x:%02x (%u.%u.%u.%u) ignored: %s: %.80s\n", m[0], m[1], m[2],
          m[3], m[4], m[5], a[0], a[1], a[2], a[3], reply.json() ? "no usable \"id\"" : "not JSON",
          TrafficLogMask::frameText(reply.text()).constData());
}

void DeviceClient::onPacket(PacketBuffer* buffer) {
    const uint8_t* data = buffer->data();
    const int length = buffer->length();
    const uint64_t ownMac = m_ownMac.load();
    // Bytes 0..5 are the destination MAC and bytes 6..11 the source MAC.
    if (CommandFrame::etherType(data, length) != CommandFrame::kEtherTypeArp ||
        macValue(data + 6) == ownMac || macValue(data) != ownMac) {
        // Not ours to read, our own frame seen by the capture, or a reply to another host's program.
        return;
    }
    if (!CommandFrame::isCommandFrame(data, length)) {
        // Frames that carry the magic but are shorter than 60 bytes are logged; other ARP frames,
        // such as ordinary ARP traffic, are dropped without a log line.
        if (length >= CommandFrame::kMagicOffset + 2 &&
            data[CommandFrame::kMagicOffset] == CommandFrame::kMagic &&
            data[CommandFrame::kMagicOffset + 1] == CommandFrame::kMagic) {
            RDLOG("frame from %02x:%02x:%02x:%02x:%02x:%02x ignored: %d bytes, too short for a command\n",
                  data[6], data[7], data[8], data[9], data[10], data[11], length);
        }
        return;
    }
    const char* text = buffer->textAt(CommandFrame::kHeaderSize);
    qDebug("recv %s", TrafficLogMask::frameText(QByteArray(text)).constData());
    // The observer pointer is loaded atomically because this runs on the receive thread.
    if (CommandObserver* observer = m_observer.load()) {
        observer->onRecvCommand(this, text);
    }
    if (m_replyQueue->size() >= kMaxQueuedReplies) {
        if (PacketBuffer* oldest = m_replyQueue->pop()) {
            oldest->release();
        }
    }
    // The queue holds its own reference, and whoever pops the frame releases it, as waitReply and
    // search do.
    buffer->retain();
    m_replyQueue->push(buffer);
}

int DeviceClient::sendCommand(const DeviceRecord* device, const char* operation, const QByteArray& text,
                              bool broadcast, int timeLimitMs) {
    // Checked before building, so an oversize command fails with TooLong and a message naming the
    // 1024-byte buffer, and no frame is sent.
    if (text.size() > CommandFrame::kMaxCommandText) {
        return fail(device, operation, Failure::TooLong,
                    QStringLiteral("command of %1 bytes does not fit the device's %2-byte buffer, not sent")
                        .arg(text.size())
                        .arg(CommandFrame::kMaxCommandText + 1));
    }
    CommandFrame::Addresses addresses{};
    // Broadcast uses the all-ones MAC and IP. device may be null only on this path, because the
    // other branch reads its bytes.
    if (broadcast) {
        std::memset(addresses.destinationMac, 0xff, 6);
        std::memset(addresses.destinationIp, 0xff, 4);
    } else {
        std::memcpy(addresses.destinationMac, device->macBytes, 6);
        std::memcpy(addresses.destinationIp, device->ipBytes, 4);
    }
    std::memcpy(addresses.sourceMac, m_adapter.mac, 6);
    std::memcpy(addresses.sourceIp, m_adapter.ipv4, 4);
    PacketBuffer* frame = CommandFrame::build(addresses, text);
    // build fails when 60 bytes plus the text exceed PacketBuffer::kMaxFrame.
    if (!frame) {
        return fail(device, operation, Failure::TooLong, QStringLiteral("command does not fit a frame"));
    }
    // Nobody waits for the answer after the command's time limit: the frame must not go out later.
    frame->setSendDeadline(timeLimitMs < 0 ? -1 : RDThread::steadyMs() + timeLimitMs);
    m_transport->send(frame);
    if (CommandObserver* observer = m_observer.load()) {
        observer->onSendCommand(this, text.constData());
    }
    qDebug("send %s", TrafficLogMask::frameText(text).constData());
    return 0;
}

PacketBuffer* DeviceClient::nextFrame(int64_t deadlineMs) {
    // cancel() interrupts the wait at once; the 100 ms slices are only a safety net.
    while (!m_cancelled.load()) {
        int wait = 100;
        if (deadlineMs >= 0) {
            const int64_t remaining = deadlineMs - RDThread::steadyMs();
            if (remaining <= 0) {
                return nullptr;
            }
            // For example, 250 ms left gives waits of 100, 100 and 50 ms. A negative deadline
            // waits in 100 ms slices until a frame arrives or cancel() is called.
            wait = static_cast<int>(std::min<int64_t>(remaining, 100));
        }
        if (PacketBuffer* frame = m_replyQueue->waitPop(wait)) {
            return frame;
        }
    }
    return nullptr;
}

std::unique_ptr<CommandReply> DeviceClient::waitReply(const DeviceRecord* device, long long id, int timeoutMs,
                                                      const QByteArray& otherMac) {
    const int64_t deadline = deadlineAfter(timeoutMs);
    // The loop ends when nextFrame returns null at the deadline or on cancel. Each frame is
    // released right after parsing because CommandReply has copied the addresses and the text.
    while (PacketBuffer* frame = nextFrame(deadline)) {
        auto reply = std::make_unique<CommandReply>(frame);
        frame->release();
        if (reply->id() == id) {
            // When otherMac holds six bytes, it is a second accepted sender (setMac passes the new
            // MAC). Any other size, such as empty, is ignored.
            const bool fromOther =
                otherMac.size() == 6 && std::memcmp(reply->senderMac, otherMac.constData(), 6) == 0;
            // With a null device, a matching id is accepted from any sender.
            if (!device || fromOther || std::memcmp(reply->senderMac, device->macBytes, 6) == 0) {
                return reply;
            }
            const uint8_t* m = reply->senderMac;
            RDLOG("reply %lld from %02x:%02x:%02x:%02x:%02x:%02x ignored: the command went to %s\n", id, m[0],
                  m[1], m[2], m[3], m[4], m[5], qPrintable(deviceName(device)));
            continue;
        }
        noteUnusable(*reply);
        // A reply to another command (or not a reply at all): only one command is in flight.
    }
    return nullptr;
}

std::unique_ptr<CommandReply> DeviceClient::request(DeviceRecord* device, const char* operation, uint32_t id,
                                                    const QByteArray& text, const QByteArray& otherMac) {
    // Checked before sending, so no frame is built with an empty source address.
    if (m_adapter.isEmpty()) {
        fail(device, operation, Failure::NoAdapter, QStringLiteral("no network adapter open"));
        return nullptr;
    }
    // m_commandTimeoutMs limits both the frame's send deadline and the reply wait, and each is
    // measured from about the same moment.
    if (sendCommand(device, operation, text, false, m_commandTimeoutMs) != 0) {
        return nullptr;
    }
    std::unique_ptr<CommandReply> reply = waitReply(device, id, m_commandTimeoutMs, otherMac);
    if (!reply) {
        // waitReply returns null both on cancel and on time-out, so the flag decides which one is
        // recorded.
        if (m_cancelled.load()) {
            fail(device, operation, Failure::Cancelled, QStringLiteral("cancelled"));
        } else {
            fail(device, operation, Failure::Timeout,
                 QStringLiteral("time-out (no reply within %1 ms)").arg(m_commandTimeoutMs));
        }
    }
    return reply;
}

int DeviceClient::checkResult(DeviceRecord* device, const char* operation, const CommandReply& reply) {
    // A reply with the right id counts as an answer, but only a "result" of "success" gives 0.
    if (reply.succeeded()) {
        return 0;
    }
    const QString result = DeviceJson::stringMember(reply.json(), "result");
    return fail(
        device, operation, Failure::Refused,
        QStringLiteral("refused (result \"%1\")").arg(result.isEmpty() ? QStringLiteral("none") : result));
}

int DeviceClient::command(DeviceRecord* device, const char* operation, uint32_t id, const QByteArray& text,
                          const QByteArray& otherMac) {
    std::unique_ptr<CommandReply> reply = request(device, operation, id, text, otherMac);
    // -1 when no reply arrived; request has already recorded the failure.
    return reply ? checkResult(device, operation, *reply) : -1;
}

QByteArray DeviceClient::head(uint32_t id, const char* method) {
    // Leaves the object open for callers to append their members and the closing brace. Id 7 with
    // "reboot" gives {"id":7,"method":"reboot".
    return "{\"id\":" + QByteArray::number(id) + ",\"method\":\"" + method + "\"";
}

int DeviceClient::viaHttp(DeviceRecord* device, const char* operation,
                          const std::function<int(CgiCommands&)>& run) {
    // A CgiCommands is built per call on the shared m_http, so cancel() reaches its requests.
    CgiCommands cgi(*m_http, m_httpTimeoutMs);
    if (run(cgi) == 0) {
        return 0;
    }
    // Cancellation is checked first, so a request aborted by cancel() is reported as Cancelled
    // even if it also reads as a time-out.
    const Failure failure = m_http->isCancelled()  ? Failure::Cancelled
                            : cgi.lastWasTimeout() ? Failure::Timeout
                                                   : Failure::Http;
    return fail(device, operation, failure, cgi.lastError());
}

// ---- search ----

struct DeviceClient::OnvifAnswer {
    QByteArray datagram;
    QString source;
};

int DeviceClient::search(QList<DeviceRecord*>& result, int timeoutMs) {
    // Holds the operation lock for the whole search, including the ONVIF CGI reads at the end.
    Operation operation(this);
    result.clear();
    if (m_adapter.isEmpty()) {
        return fail(nullptr, "search", Failure::NoAdapter, QStringLiteral("no network adapter open"));
    }
    const uint32_t id = takeId();
    // Broadcast, with the whole search time as the frame's send deadline.
    sendCommand(nullptr, "search", head(id, "search") + ",\"user\":\"Windows Tindrel\"}", true, timeoutMs);
    OnvifProbe probe;
    const uint8_t none[4] = {};
    if (std::memcmp(m_adapter.ipv4, none, 4) != 0) {  // without an address the answers could not reach us
        probe.setLocalAddress(m_adapter.ipv4Text());
        if (probe.open() >= 0) {
            probe.sendProbe();
        }
    }
    // The probe socket is read all along: its buffer would not hold the answers of hundreds of devices.
    QList<OnvifAnswer> answers;
    const int64_t deadline = deadlineAfter(timeoutMs);
    // Alternates between draining the probe socket and waiting at most 10 ms for a frame, so
    // neither source waits behind the other. A timeoutMs below 0 runs until cancel.
    while (!m_cancelled.load() && (deadline < 0 || RDThread::steadyMs() < deadline)) {
        readProbe(probe, answers);
        const int64_t slice = RDThread::steadyMs() + kProbeReadMs;
        PacketBuffer* frame = nextFrame(deadline < 0 ? slice : std::min(deadline, slice));
        if (!frame) {
            continue;
        }
        CommandReply reply(frame);
        frame->release();
        // Both the id and the method "search" must match, so replies to other commands are not
        // taken as devices.
        if (reply.json() && reply.id() == id &&
            DeviceJson::stringMember(reply.json(), "method") == QLatin1String("search")) {
            // recordFromReply makes one record per reply, and duplicates by MAC are not removed
            // here.
            result.append(DeviceJson::recordFromReply(reply.senderIp, reply.senderMac, reply.json()));
        } else {
            noteUnusable(reply);
        }
    }
    readLateProbe(probe, answers);
    probe.close();
    // ONVIF answers are handled after the JSON replies, so a device that answered both keeps the
    // record from its JSON reply.
    searchOnvif(answers, result);
    RDLOG("search %u on %s: %lld devices (%lld ONVIF answers)\n", id, qPrintable(m_adapter.pcapName),
          static_cast<long long>(result.size()), static_cast<long long>(answers.size()));
    return 0;
}

void DeviceClient::readProbe(OnvifProbe& probe, QList<OnvifAnswer>& answers) {
    char buffer[OnvifProbe::kMaxDatagram];
    // Stops at kMaxOnvifAnswers. The log line fires once, when the count reaches the limit
    // exactly.
    while (probe.isOpen() && answers.size() < kMaxOnvifAnswers) {
        QString source;
        const int length = probe.receive(buffer, sizeof(buffer), &source);
        if (length < 0) {
            return;  // nothing more right now
        }
        answers.append({QByteArray(buffer, length), source});
        if (answers.size() == kMaxOnvifAnswers) {
            RDLOG("search: %d ONVIF answers, later ones ignored\n", kMaxOnvifAnswers);
        }
    }
}

void DeviceClient::readLateProbe(OnvifProbe& probe, QList<OnvifAnswer>& answers) {
    // Keeps collecting for at most kOnvifLateMs after the JSON wait, and stops at the first quiet
    // millisecond.
    const int64_t end = RDThread::steadyMs() + kOnvifLateMs;
    while (probe.isOpen() && answers.size() < kMaxOnvifAnswers && !m_cancelled.load() &&
           !m_http->isCancelled() && RDThread::steadyMs() < end) {
        if (probe.waitReadable(0, 1000) <= 0) {
            return;  // a millisecond without an answer: they have all arrived
        }
        readProbe(probe, answers);
    }
}

void DeviceClient::searchOnvif(const QList<OnvifAnswer>& answers, QList<DeviceRecord*>& result) {
    CgiCommands cgi(*m_http, m_httpTimeoutMs);
    for (const OnvifAnswer& answer : answers) {
        // Each answer can take up to three HTTP reads, so cancellation is checked before each
        // answer.
        if (m_http->isCancelled() || m_cancelled.load()) {
            return;
        }
        const QString& source = answer.source;
        QString address, scopes, xaddrs;
        OnvifProbe::parseProbeMatch(answer.datagram, address, scopes, xaddrs);
        // The MAC is taken from the scopes first, then from the address field; an answer with
        // neither is dropped below.
        QString mac = OnvifProbe::macFromScopes(scopes);
        if (mac.isEmpty()) {
            mac = OnvifProbe::macFromAddress(address);
        }
        if (mac.isEmpty()) {
            RDLOG("probe answer from %s without a MAC address ignored\n", qPrintable(source));
            continue;
        }
        // Compared ignoring case against the records found so far, including those from the JSON
        // search.
        const bool known = std::any_of(result.cbegin(), result.cend(), [&mac](const DeviceRecord* record) {
            return record->mac.compare(mac, Qt::CaseInsensitive) == 0;
        });
        if (known) {
            continue;  // answered the JSON search too (or twice): the first answer describes it
        }
        // A record that fails the overview is released; one that passes is appended to result for
        // the caller.
        auto* record = new DeviceRecord;
        record->setSearchType(QStringLiteral("onvif"));
        record->name = OnvifProbe::nameFromScopes(scopes);
        record->ip = source;
        record->mac = mac;
        // Every ONVIF answer is given the type KB40.
        record->type = QStringLiteral("KB40");
        record->parseIp(record->ip);
        record->parseMac(record->mac);
        // Without a usable overview the record is dropped. The SIP and RTP reads below may fail
        // without dropping it.
        if (cgi.readOverview(record) != 0 || !record->isComplete()) {
            RDLOG("probe answer %s (%s) dropped: %s\n", qPrintable(mac), qPrintable(source),
                  qPrintable(cgi.lastError().isEmpty() ? QStringLiteral("overview incomplete")
                                                       : cgi.lastError()));
            record->release();
            continue;
        }
        SipSettings sip0, sip1;
        cgi.getSipSettings(record, sip0, sip1);
        // sip0 wins when it is valid; sip1 is used only when sip0 is not.
        if (sip0.isValid()) {
            record->setExtra(QStringLiteral("sipInfo"),
                             QStringLiteral("%1@%2").arg(sip0.account, sip0.serverHost));
        } else if (sip1.isValid()) {
            record->setExtra(QStringLiteral("sipInfo"),
                             QStringLiteral("%1@%2").arg(sip1.account, sip1.serverHost));
        }
        // Ten entries, so the CGI read can fill rtp0..rtp9.
        QList<RtpSettings> entries(10);
        cgi.getRtpSettings(record, entries);
        // No break: the last valid entry sets rtpInfo.
        for (const RtpSettings& entry : entries) {
            if (entry.isValid()) {
                record->setExtra(QStringLiteral("rtpInfo"),
                                 QStringLiteral("%1:%2").arg(entry.rtpIP).arg(entry.rtpPort));
            }
        }
        result.append(record);
    }
}

// ---- commands ----

int DeviceClient::setIp(DeviceRecord* device) {
    Operation operation(this);
    // Records that use HTTP go through CGI; all others get a JSON SetIp command.
    if (device->usesHttp()) {
        return viaHttp(device, "setIp", [&](CgiCommands& cgi) { return cgi.setIpDhcp(device); });
    }
    const uint32_t id = takeId();
    return command(device, "setIp", id, head(id, "SetIp") + ",\"IpMode\":\"dhcp\"}");
}

int DeviceClient::setIp(DeviceRecord* device, const QString& ip, const QString& gateway,
                        const QString& netmask, const QString& dns1, const QString& dns2) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "setIp", [&](CgiCommands& cgi) {
            return cgi.setIpStatic(device, ip, gateway, netmask, dns1, dns2);
        });
    }
    const uint32_t id = takeId();
    return command(device, "setIp", id,
                   head(id, "SetIp") + ",\"IpMode\":\"static\",\"ip\":" + quoted(ip) +
                       ",\"gateway\":" + quoted(gateway) + ",\"netmask\":" + quoted(netmask) +
                       ",\"dns1\":" + quoted(dns1) + ",\"dns2\":" + quoted(dns2) + "}");
}

int DeviceClient::setSN(DeviceRecord* device, const QString& serialNumber) {
    Operation operation(this);
    const uint32_t id = takeId();
    return command(device, "setSN", id, head(id, "SetSN") + ",\"sn\":" + quoted(serialNumber) + "}");
}

int DeviceClient::setName(DeviceRecord* device, const QString& name) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "setName", [&](CgiCommands& cgi) { return cgi.setName(device, name); });
    }
    const uint32_t id = takeId();
    return command(device, "setName", id, head(id, "SetName") + ",\"name\":" + quoted(name) + "}");
}

int DeviceClient::setMac(DeviceRecord* device, const QString& mac) {
    Operation operation(this);
    const uint32_t id = takeId();
    // The device may answer from its new address already.
    DeviceRecord* parsed = new DeviceRecord;
    // A MAC that does not parse gives an empty newMac, so only the record's current MAC is
    // accepted as the sender.
    const QByteArray newMac =
        parsed->parseMac(mac) ? QByteArray(reinterpret_cast<const char*>(parsed->macBytes), 6) : QByteArray();
    // The temporary record is used only for parsing, and newMac is copied out before the release.
    parsed->release();
    return command(device, "setMac", id, head(id, "SetMac") + ",\"mac\":" + quoted(mac) + "}", newMac);
}

int DeviceClient::setServer(DeviceRecord* device, const QString& serverIp, int serverPort) {
    Operation operation(this);
    const uint32_t id = takeId();
    return command(device, "setServer", id,
                   head(id, "SetServer") + ",\"serverIp\":" + quoted(serverIp) +
                       ",\"serverPort\":" + QByteArray::number(serverPort) + "}");
}

int DeviceClient::setDeviceInfo(DeviceRecord* device, const QString& areaCode, const QString& number,
                                const QString& name, int powerLevel, const QString& resourceTypeSequenceCode,
                                const QString& resourceSonTypeSequenceCode, const QString& resourceTypeCode,
                                const QString& resourceSonTypeCode) {
    Operation operation(this);
    const uint32_t id = takeId();
    return command(device, "setDeviceInfo", id,
                   head(id, "SetDeviceInfo") + ",\"areaCode\":" + quoted(areaCode) +
                       ",\"number\":" + quoted(number) + ",\"name\":" + quoted(name) +
                       ",\"powerLevel\":" + QByteArray::number(powerLevel) +
                       ",\"resourceTypeSequenceCode\":" + quoted(resourceTypeSequenceCode) +
                       ",\"resourceSonTypeSequenceCode\":" + quoted(resourceSonTypeSequenceCode) +
                       ",\"resourceTypeCode\":" + quoted(resourceTypeCode) +
                       ",\"resourceSonTypeCode\":" + quoted(resourceSonTypeCode) + "}");
}

int DeviceClient::playVolume(DeviceRecord* device) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "playVolume", [&](CgiCommands& cgi) { return cgi.playVolume(device); });
    }
    const uint32_t id = takeId();
    return command(device, "playVolume", id, head(id, "PlayVolume") + "}");
}

int DeviceClient::setDeviceVolume(DeviceRecord* device, int micVolume, int outVolume, int autoMute) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "setDeviceVolume", [&](CgiCommands& cgi) {
            return cgi.setDeviceVolume(device, micVolume, outVolume, autoMute);
        });
    }
    const uint32_t id = takeId();
    return command(device, "setDeviceVolume", id,
                   head(id, "SetDeviceVolume") + ", \"micVolume\":" + QByteArray::number(micVolume) +
                       ", \"outVolume\":" + QByteArray::number(outVolume) +
                       ", \"autoMute\":" + QByteArray::number(autoMute) + "}");
}

int DeviceClient::setAccountPassword(DeviceRecord* device, const QString& account, const QString& password,
                                     const QString& oldPassword) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "setAccountPassword", [&](CgiCommands& cgi) {
            return cgi.setAccountPassword(device, account, password, oldPassword);
        });
    }
    const uint32_t id = takeId();
    // Only account and password go into the JSON command; oldPassword is used only on the CGI
    // path.
    return command(device, "setAccountPassword", id,
                   head(id, "SetAccountPassword") + ", \"account\":" + quoted(account) +
                       ", \"password\":" + quoted(password) + "}");
}

int DeviceClient::getSipSettings(DeviceRecord* device, SipSettings& sip0, SipSettings& sip1) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "getSipSettings",
                       [&](CgiCommands& cgi) { return cgi.getSipSettings(device, sip0, sip1); });
    }
    const uint32_t id = takeId();
    std::unique_ptr<CommandReply> reply =
        request(device, "getSipSettings", id, head(id, "GetSipSettings") + "}");
    if (!reply) {
        return -1;
    }
    // The sip members are read before the result is checked, so sip0 and sip1 hold what the device
    // sent even when it refused.
    DeviceJson::readSip(sip0, DeviceJson::member(reply->json(), "sip0"));
    DeviceJson::readSip(sip1, DeviceJson::member(reply->json(), "sip1"));
    return checkResult(device, "getSipSettings", *reply);
}

int DeviceClient::setSipSettings(DeviceRecord* device, const SipSettings& sip0, const SipSettings& sip1) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "setSipSettings",
                       [&](CgiCommands& cgi) { return cgi.setSipSettings(device, sip0, sip1); });
    }
    const QByteArray first = sip0.toJson();
    const QByteArray second = sip1.toJson();
    // Each account's JSON is limited to SipSettings::kJsonLimit on its own, and sendCommand checks
    // the whole command again.
    if (first.size() > SipSettings::kJsonLimit || second.size() > SipSettings::kJsonLimit) {
        return fail(
            device, "setSipSettings", Failure::TooLong,
            QStringLiteral("SIP account longer than %1 bytes, not sent").arg(SipSettings::kJsonLimit));
    }
    const uint32_t id = takeId();
    return command(device, "setSipSettings", id,
                   head(id, "SetSipSettings") + ",\"sip0\":" + first + ",\"sip1\":" + second + "}");
}

int DeviceClient::getRtpSettings(DeviceRecord* device, QList<RtpSettings>& entries) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "getRtpSettings",
                       [&](CgiCommands& cgi) { return cgi.getRtpSettings(device, entries); });
    }
    const uint32_t id = takeId();
    std::unique_ptr<CommandReply> reply =
        request(device, "getRtpSettings", id, head(id, "GetRtpSettings") + "}");
    if (!reply) {
        return -1;
    }
    const int result = checkResult(device, "getRtpSettings", *reply);
    // Fills at most ten entries, rtp0..rtp9, into the caller's list in place, and fewer for a
    // shorter list. This happens even when checkResult reported a refusal.
    for (int i = 0; i < entries.size() && i <= 9; ++i) {
        const QByteArray name = "rtp" + QByteArray::number(i);
        DeviceJson::readRtp(entries[i], DeviceJson::member(reply->json(), name.constData()));
    }
    return result;
}

int DeviceClient::setRtpSettings(DeviceRecord* device, const QList<RtpSettings>& entries) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "setRtpSettings",
                       [&](CgiCommands& cgi) { return cgi.setRtpSettings(device, entries); });
    }
    const uint32_t id = takeId();
    QByteArray text = head(id, "SetRtpSettings");
    // Sends members rtp0..rtp9 from the first ten entries; any further entries are not sent.
    for (int i = 0; i < entries.size() && i <= 9; ++i) {
        text += ",\"rtp" + QByteArray::number(i) + "\":" + entries[i].toJson();
    }
    return command(device, "setRtpSettings", id, text + "}");
}

int DeviceClient::resetDefault(DeviceRecord* device) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "resetDefault", [&](CgiCommands& cgi) { return cgi.resetDefault(device); });
    }
    const uint32_t id = takeId();
    return command(device, "resetDefault", id, head(id, "ResetDefault") + "}");
}

int DeviceClient::reboot(DeviceRecord* device) {
    Operation operation(this);
    if (device->usesHttp()) {
        return viaHttp(device, "reboot", [&](CgiCommands& cgi) { return cgi.reboot(device); });
    }
    const uint32_t id = takeId();
    return command(device, "reboot", id, head(id, "reboot") + "}");
}
