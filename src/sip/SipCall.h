#pragma once
// One call of a SipAccount: its identifiers, negotiated formats and, once established, its RTP media.
// Signalling (ring, answer, hangUp) may be called from any thread holding the account-list lock;
// start/stop/setStreamDevice take the call lock; the media threads call back through the observer.

#include <QString>
#include <atomic>
#include <memory>

#include "core/RDThread.h"
#include "sip/SipPayload.h"
#include "sip/SipRtpSessionObserver.h"

class SipAccount;
class SipRtpSession;
class SipStreamDevice;
class SipAudioDecoder;
class SipAudioEncoder;
struct SipCallStack;

class SipCall : public SipRtpSessionObserver {
public:
    explicit SipCall(SipAccount* account);
    ~SipCall() override;

    // 180 Ringing on the INVITE.
    void ring();
    // 200 with an SDP built from these lists, which become the local lists.
    void answer(const SipPayloadList& audioPayloads, const SipPayloadList& videoPayloads);
    // Chooses the formats and starts the media; 0 when audio or video runs (or the call is invalid).
    int start();
    void stop();
    // Attaches (or with null detaches) the media endpoint; the previous one is closed.
    void setStreamDevice(SipStreamDevice* device);
    // Forgets device, without closing it, when it is the attached one (its owner is going away).
    void releaseStreamDevice(SipStreamDevice* device);
    // Ends the call (the account's terminateCall).
    void hangUp();
    // Answers the INVITE with a final refusal (486, 603, ...) instead of ringing and answering.
    void refuse(int status);

    void setRemoteMedia(const QString& audioAddress, int audioPort, const QString& videoAddress,
                        int videoPort);
    // A new offer during the call: the audio peer's address (ignored when empty or 0.0.0.0) and
    // whether the caller sends at all; a caller on hold sends nothing and is not timed out.
    void updateRemoteMedia(const QString& audioAddress, int audioPort, bool callerSends);
    void setRemotePayloads(const SipPayloadList& audio, const SipPayloadList& video);
    void setLocalPayloads(const SipPayloadList& audio, const SipPayloadList& video);

    bool isInvalid() const { return m_invalid.load(); }
    void setInvalid(bool invalid) { m_invalid.store(invalid); }
    bool hasMedia() const;

    int cid() const { return m_cid; }
    int tid() const { return m_tid; }
    int did() const { return m_did; }
    void setIds(int cid, int tid, int did);
    const QString& remoteUser() const { return m_remoteUser; }
    const QString& remoteName() const { return m_remoteName; }
    const QString& serverHost() const { return m_serverHost; }
    void setRemoteParty(const QString& user, const QString& name, const QString& serverHost);
    SipAccount* account() const { return m_account; }
    int localAudioPort() const { return m_localAudioPort; }
    int localVideoPort() const { return m_localVideoPort; }
    void setLocalPorts(int audioPort, int videoPort);
    QString remoteAudioAddress() const;
    int remoteAudioPort() const;
    // Copies taken under the call lock.
    SipPayloadList remoteAudioPayloads() const;
    SipPayloadList localAudioPayloads() const;
    // The negotiated receive format's payload type, -1 when none.
    int audioReceiveType() const;

    // Stack-side state of the call (SIP thread only).
    SipCallStack* stack() const { return m_stack.get(); }

    // SipRtpSessionObserver (media threads).
    bool onSendPacket(SipRtpSession* session, int64_t elapsedMs) override;
    void onReadPacket(SipRtpSession* session, const uint8_t* rtpPacket, const uint8_t* payload,
                      int payloadLength, uint32_t timestamp) override;
    void onSessionTimeout(SipRtpSession* session) override;

private:
    void stopLocked();
    void readAudio(const uint8_t* rtpPacket, const uint8_t* payload, int payloadLength, uint32_t timestamp);
    void readVideo(const uint8_t* rtpPacket, const uint8_t* payload, int payloadLength, uint32_t timestamp);
    bool sendAudio(SipRtpSession* session);
    bool sendVideo(SipRtpSession* session);

    SipAccount* m_account;
    std::unique_ptr<SipCallStack> m_stack;
    int m_cid = 0, m_tid = 0, m_did = 0;
    QString m_remoteUser, m_remoteName, m_serverHost;
    int m_localAudioPort = 0, m_localVideoPort = 0;
    QString m_remoteAudioAddress, m_remoteVideoAddress;
    int m_remoteAudioPort = 0, m_remoteVideoPort = 0;
    SipPayloadList m_localAudioPayloads, m_localVideoPayloads;
    SipPayloadList m_remoteAudioPayloads, m_remoteVideoPayloads;
    std::atomic<bool> m_invalid{false};
    std::unique_ptr<SipRtpSession> m_audioSession, m_videoSession;
    std::unique_ptr<SipAudioDecoder> m_decoder;
    std::unique_ptr<SipAudioEncoder> m_encoder;
    int m_lastUnknownType = -1;  // logged once, not per packet
    SipPayload* m_audioSendPayload = nullptr;
    SipPayload* m_audioRecvPayload = nullptr;
    SipPayload* m_videoSendPayload = nullptr;
    SipPayload* m_videoRecvPayload = nullptr;
    SipStreamDevice* m_device = nullptr;
    RDThreadLocker m_deviceLock;
    mutable RDThreadLocker m_callLock;
};
