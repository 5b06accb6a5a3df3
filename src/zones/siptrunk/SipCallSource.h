#pragma once
// The reader of a SIP trunk zone: the decoded audio of the one call of the zone's account, converted
// to the zone codec as it arrives and sent on a steady clock anchored at the first payload; the
// caller hears silence. It is at the same time the call's media endpoint (SipStreamDevice).
// Engine-internal (the converter names FFmpeg types only in the .cpp file).
// Threads: setters, start, stop on the owner's thread; readPacket, nextDueUs on the zone's send
// thread; the SipStreamDevice operations on the call's media threads (with the call's device lock
// held). The reader's mutex is the innermost lock of the SIP trunk.

#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "sip/SipStreamDevice.h"
#include "zones/sources/AudioSource.h"
#include "zones/sources/PlayoutClock.h"

class AVPacketConverter;

class SipCallSource : public AudioSource, public SipStreamDevice {
public:
    // Converted audio waiting beyond this is dropped, oldest first (a caller whose clock runs fast,
    // or a flood).
    static constexpr int kMaxBacklogMs = 200;
    // A pause in the caller's audio longer than this restarts the send clock at the next payload.
    static constexpr int kGapMs = 100;

    SipCallSource();
    ~SipCallSource() override;  // stops

    void setSipParams(const QString& server, int port, const QString& account, const QString& password,
                      const QString& name, int expiry);
    QString server() const { return m_server; }
    int port() const { return m_port; }
    QString account() const { return m_account; }

    // Attaches to the account's call; false unless the account has exactly one call.
    bool start() override;
    // Hangs up the account's calls (unless the call already ended) and detaches.
    void stop() override;
    bool isPushSource() const override { return true; }
    bool isFinished() const override { return m_finished.load(); }
    AudioPacketPtr readPacket() override;
    void setCodec(int codec) override { m_codec = codec; }
    int codec() const override { return m_codec; }
    QString sourceName() const override;
    int64_t nextDueUs() const override;
    bool notifiesData() const override { return true; }

    // SipStreamDevice.
    int setAudioEncodePayload(const SipPayload* payload) override;
    int setAudioDecodePayload(const SipPayload* payload) override;
    void stopAudioDecode() override;
    SipStreamPacket* readAudioPacket(int ms) override;
    int writeAudio(const uint8_t* pcm, int bytes, uint32_t timestamp) override;

    // Payloads dropped because the backlog grew too long (any thread).
    int droppedPayloads() const { return m_dropped.load(); }

private:
    // Under the mutex: moves converted payloads into the queue; returns how many.
    int drainConverter();

    QString m_server;
    int m_port = 5060;
    QString m_account, m_password, m_name;
    int m_expiry = 3600;
    int m_codec = 14;
    std::atomic<bool> m_finished{false};
    bool m_attached = false;  // owner's thread

    mutable std::mutex m_mutex;
    std::unique_ptr<AVPacketConverter> m_converter;
    int m_sendRate = 8000;
    int m_sendChannels = 1;
    std::deque<AudioPacketPtr> m_queue;
    double m_queuedSeconds = 0.0;
    PlayoutClock m_clock;  // starts again with the first payload of a run of audio
    std::atomic<int> m_dropped{0};
};
