/*
 * Ties one SIP call's signalling to its RTP media. The account object sends ringing, answers,
 * refusals and hang-ups. start pairs the remote and local payload lists into formats, builds the
 * audio codec pair and opens one RTP session per medium, with this call as the observer. The
 * session threads then call onSendPacket and onReadPacket, which move frames between the sessions
 * and the attached stream device. m_callLock guards the sessions, addresses and lists, and
 * m_deviceLock guards the device and the chosen payload pointers; wherever both are held, the call
 * lock is taken first. The chosen payloads point into the lists, so replacing a list while media
 * runs stops the media first.
 */
#include "sip/SipCall.h"

#include "core/RDLog.h"
#include "sip/SipAccount.h"
#include "sip/SipAudioCodec.h"
#include "sip/SipRtpSession.h"
#include "sip/SipStack.h"
#include "sip/SipStreamDevice.h"

namespace {
constexpr int kCodecBufferBytes = 7680;  // 40 ms of 48 kHz stereo 16-bit audio
// Each session gets this receive timeout at start; updateRemoteMedia passes 0 instead while the
// caller does not send.
constexpr int kMediaTimeoutMs = 20000;

// The first remote entry with a local twin (name, clock rate, channels) gives the local entry L;
// R is then the first remote entry named like L.
void choosePair(const SipPayloadList& remote, const SipPayloadList& local, SipPayload** l, SipPayload** r) {
    *l = nullptr;
    *r = nullptr;
    // Remote order decides the preference, because the loop ends once L is set. Example: remote
    // [PCMU/8000/1, telephone-event, opus/48000/2] and local [opus/48000/2, PCMU/8000/1] give the
    // local PCMU.
    for (int i = 0; i < remote.count() && !*l; ++i) {
        const SipPayload* candidate = remote.at(i);
        if (candidate->name().isEmpty() || (!candidate->isAudio() && !candidate->isVideo())) {
            continue;  // events and comfort noise are no media format of their own
        }
        for (int j = 0; j < local.count(); ++j) {
            SipPayload* own = local.at(j);
            // All three must agree, so a remote G722/8000/1 does not pair with a local
            // G722/16000/1.
            if (own->hasName(candidate->name()) && own->clockRate() == candidate->clockRate() &&
                own->channels() == candidate->channels()) {
                *l = own;
                // Leaves only the inner loop; the outer condition !*l ends the outer one.
                break;
            }
        }
    }
    // R is looked up by name alone, so it can be a remote entry that failed the clock-rate or
    // channel match. Callers therefore check both entries again.
    if (*l) {
        *r = remote.findName((*l)->name());
    }
}
}  // namespace

// The stack state is created here, so stack() is never null for the call's lifetime.
SipCall::SipCall(SipAccount* account) : m_account(account), m_stack(std::make_unique<SipCallStack>()) {}

// Media is stopped under the call lock before members are destroyed, so no session callback
// outlives them.
SipCall::~SipCall() {
    RDLockGuard guard(m_callLock);
    stopLocked();
}

void SipCall::setIds(int cid, int tid, int did) {
    m_cid = cid;
    m_tid = tid;
    m_did = did;
}

void SipCall::setRemoteParty(const QString& user, const QString& name, const QString& serverHost) {
    m_remoteUser = user;
    m_remoteName = name;
    m_serverHost = serverHost;
}

// Written without the call lock; start reads these ports when it opens the sessions.
void SipCall::setLocalPorts(int audioPort, int videoPort) {
    m_localAudioPort = audioPort;
    m_localVideoPort = videoPort;
}

void SipCall::ring() {
    RDLOG("SipCall ring\n");
    m_account->sendRinging(this);
}

void SipCall::answer(const SipPayloadList& audioPayloads, const SipPayloadList& videoPayloads) {
    RDLOG("SipCall answer\n");
    m_account->sendAnswer(this, audioPayloads, videoPayloads);
}

void SipCall::hangUp() {
    m_account->terminateCall(this);
}

void SipCall::refuse(int status) {
    m_account->refuseCall(this, status);
}

// True even when only one medium started, or when start chose formats but a session failed to
// open.
bool SipCall::hasMedia() const {
    RDLockGuard guard(m_callLock);
    return m_audioSession || m_videoSession;
}

void SipCall::setRemoteMedia(const QString& audioAddress, int audioPort, const QString& videoAddress,
                             int videoPort) {
    RDLockGuard guard(m_callLock);
    m_remoteAudioAddress = audioAddress;
    m_remoteAudioPort = audioPort;
    m_remoteVideoAddress = videoAddress;
    m_remoteVideoPort = videoPort;
}

void SipCall::setRemotePayloads(const SipPayloadList& audio, const SipPayloadList& video) {
    RDLockGuard guard(m_callLock);
    if (m_audioSession || m_videoSession) {
        stopLocked();  // the negotiated formats point into the lists being replaced
    }
    m_remoteAudioPayloads = audio;
    m_remoteVideoPayloads = video;
}

void SipCall::setLocalPayloads(const SipPayloadList& audio, const SipPayloadList& video) {
    RDLockGuard guard(m_callLock);
    // The send payload pointers and the device's formats point into the local lists.
    if (m_audioSession || m_videoSession) {
        stopLocked();
    }
    m_localAudioPayloads = audio;
    m_localVideoPayloads = video;
}

void SipCall::updateRemoteMedia(const QString& audioAddress, int audioPort, bool callerSends) {
    RDLockGuard guard(m_callLock);
    const bool usable = !audioAddress.isEmpty() && audioAddress != QLatin1String("0.0.0.0") && audioPort > 0;
    if (usable && (audioAddress != m_remoteAudioAddress || audioPort != m_remoteAudioPort)) {
        m_remoteAudioAddress = audioAddress;
        m_remoteAudioPort = audioPort;
        if (m_audioSession) {
            m_audioSession->setPeer(audioAddress, audioPort);
        }
    }
    if (m_audioSession) {
        // Applied whether or not the address changed. Zero while the caller does not send, per the
        // header.
        m_audioSession->setReceiveTimeout(callerSends ? kMediaTimeoutMs : 0);
    }
}

QString SipCall::remoteAudioAddress() const {
    RDLockGuard guard(m_callLock);
    return m_remoteAudioAddress;
}

int SipCall::remoteAudioPort() const {
    RDLockGuard guard(m_callLock);
    return m_remoteAudioPort;
}

SipPayloadList SipCall::remoteAudioPayloads() const {
    RDLockGuard guard(m_callLock);
    return m_remoteAudioPayloads;
}

SipPayloadList SipCall::localAudioPayloads() const {
    RDLockGuard guard(m_callLock);
    return m_localAudioPayloads;
}

int SipCall::audioReceiveType() const {
    // The device lock is used because readAudio replaces m_audioRecvPayload from a media thread
    // when the caller switches type.
    RDLockGuard guard(const_cast<RDThreadLocker&>(m_deviceLock));
    return m_audioRecvPayload ? m_audioRecvPayload->payloadType() : -1;
}

int SipCall::start() {
    if (isInvalid()) {
        RDLOG("call is invalid\n");
        // An invalid call reports 0 without opening any session.
        return 0;
    }
    RDLockGuard guard(m_callLock);
    RDLOG("start sip call rtp stream\n");
    if (m_audioSession || m_videoSession) {
        // Already running counts as success; nothing is renegotiated.
        return 0;
    }
    bool audioStarted = false;
    bool videoStarted = false;
    SipPayload* l = nullptr;
    SipPayload* r = nullptr;
    choosePair(m_remoteAudioPayloads, m_localAudioPayloads, &l, &r);
    if (l && r && l->isAudio() && r->isAudio()) {
        RDLOG("audio format = (%s, %d, %d), (%s, %d, %d), (%d)\n", qPrintable(l->name()), l->clockRate(),
              l->channels(), qPrintable(r->name()), r->clockRate(), r->channels(), r->payloadType());
        // The decoder comes from the local entry and the encoder from the remote one.
        m_decoder.reset(l->createDecoder());
        m_encoder.reset(r->createEncoder());
        if (!m_decoder || !m_encoder) {
            m_decoder.reset();
            m_encoder.reset();
            // Returns before any payload pointer is published or the video medium is tried.
            return -1;
        }
        {
            RDLockGuard deviceGuard(m_deviceLock);
            m_audioSendPayload = l;
            m_audioRecvPayload = r;
            // Cleared so that the first unknown payload type of this run is logged again.
            m_lastUnknownType = -1;
        }
        m_audioSession = std::make_unique<SipRtpSession>();
        // The observer is set before start, so the first callbacks already reach this call.
        m_audioSession->setObserver(this);
        m_audioSession->setReceiveTimeout(kMediaTimeoutMs);
        audioStarted = m_audioSession->start(m_remoteAudioAddress, m_localAudioPort, m_remoteAudioPort, *l,
                                             l->ptime() > 0 ? l->ptime() : 20) >= 0;
        if (!audioStarted) {
            m_audioSession.reset();
        }
    }
    // choosePair clears l and r first, so audio results never leak into the video check.
    choosePair(m_remoteVideoPayloads, m_localVideoPayloads, &l, &r);
    if (l && r && l->isVideo() && r->isVideo()) {
        RDLOG("video format = (%s, %d), (%s, %d), (%d)\n", qPrintable(l->name()), l->clockRate(),
              qPrintable(r->name()), r->clockRate(), r->payloadType());
        {
            RDLockGuard deviceGuard(m_deviceLock);
            m_videoSendPayload = l;
            m_videoRecvPayload = r;
        }
        m_videoSession = std::make_unique<SipRtpSession>();
        m_videoSession->setObserver(this);
        m_videoSession->setReceiveTimeout(kMediaTimeoutMs);
        if (m_videoSession->start(m_remoteVideoAddress, m_localVideoPort, m_remoteVideoPort, *l,
                                  l->ptime() > 0 ? l->ptime() : 40) < 0) {
            m_videoSession.reset();
        }
        videoStarted = true;
    }
    if (m_audioSession || m_videoSession) {
        RDLockGuard deviceGuard(m_deviceLock);
        // A device attached before start gets its formats here; one attached later gets them in
        // setStreamDevice.
        if (m_device && m_audioSendPayload && m_audioRecvPayload) {
            m_device->setAudioEncodePayload(m_audioSendPayload);
            m_device->setAudioDecodePayload(m_audioRecvPayload);
        }
        if (m_device && m_videoSendPayload && m_videoRecvPayload) {
            m_device->setVideoEncodePayload(m_videoSendPayload);
            m_device->setVideoDecodePayload(m_videoRecvPayload);
        }
    }
    return audioStarted || videoStarted ? 0 : -1;
}

void SipCall::stop() {
    RDLockGuard guard(m_callLock);
    stopLocked();
}

void SipCall::stopLocked() {
    // An attached device alone is enough to run the teardown, so it is still closed.
    if (!m_audioSession && !m_videoSession && !m_decoder && !m_encoder && !m_device) {
        return;
    }
    RDLOG("stop sip call rtp stream\n");
    // Join the media threads before the sessions go, so they never see a half-destroyed call.
    if (m_audioSession) {
        m_audioSession->stop();
    }
    if (m_videoSession) {
        m_videoSession->stop();
    }
    // Reset only after both sessions are stopped.
    m_audioSession.reset();
    m_videoSession.reset();
    m_decoder.reset();
    m_encoder.reset();
    // Taken after the sessions have stopped, so the callbacks' device lock is free.
    RDLockGuard deviceGuard(m_deviceLock);
    m_audioSendPayload = m_audioRecvPayload = m_videoSendPayload = m_videoRecvPayload = nullptr;
    if (m_device) {
        // Closed and forgotten, unlike releaseStreamDevice, which only forgets.
        m_device->close();
        m_device = nullptr;
    }
}

void SipCall::setStreamDevice(SipStreamDevice* device) {
    RDLockGuard guard(m_callLock);
    RDLockGuard deviceGuard(m_deviceLock);
    // Passing the attached device again re-applies the formats without closing it.
    if (m_device && m_device != device) {
        m_device->close();
    }
    m_device = device;
    if (!m_device) {
        return;
    }
    // Type checks guard against the name-only remote match from choosePair.
    if (m_audioSendPayload && m_audioRecvPayload && m_audioSendPayload->isAudio() &&
        m_audioRecvPayload->isAudio()) {
        m_device->setAudioEncodePayload(m_audioSendPayload);
        m_device->setAudioDecodePayload(m_audioRecvPayload);
    }
    if (m_videoSendPayload && m_videoRecvPayload && m_videoSendPayload->isVideo() &&
        m_videoRecvPayload->isVideo()) {
        m_device->setVideoEncodePayload(m_videoSendPayload);
        m_device->setVideoDecodePayload(m_videoRecvPayload);
    }
}

void SipCall::releaseStreamDevice(SipStreamDevice* device) {
    RDLockGuard guard(m_callLock);
    RDLockGuard deviceGuard(m_deviceLock);
    // A device other than the attached one is ignored.
    if (m_device == device) {
        m_device = nullptr;
    }
}

void SipCall::onReadPacket(SipRtpSession* session, const uint8_t* rtpPacket, const uint8_t* payload,
                           int payloadLength, uint32_t timestamp) {
    // Dispatch by pointer identity; packets from a session that is no longer current are dropped.
    // The call lock is not taken here.
    if (session == m_audioSession.get()) {
        readAudio(rtpPacket, payload, payloadLength, timestamp);
    } else if (session == m_videoSession.get()) {
        readVideo(rtpPacket, payload, payloadLength, timestamp);
    }
}

void SipCall::readAudio(const uint8_t* rtpPacket, const uint8_t* payload, int payloadLength,
                        uint32_t timestamp) {
    // The payload type is the low 7 bits of the second RTP header byte; the high bit is the
    // marker.
    const int type = rtpPacket[1] & 0x7F;
    RDLockGuard deviceGuard(m_deviceLock);
    if (!m_device) {
        return;
    }
    // Example: PCMU with type 0 was negotiated and a type 101 telephone-event arrives. It has no
    // audio decoder, so it is logged once and dropped. A type 8 packet with a local PCMA entry
    // instead gets a new decoder, and later type 8 packets decode without switching.
    if (!m_audioRecvPayload || m_audioRecvPayload->payloadType() != type) {
        // Comfort noise, telephone events and types that were never negotiated are not audio for
        // the listener: they are skipped, and the call goes on with the decoder it has.
        SipPayload* local = m_localAudioPayloads.findType(type);
        std::unique_ptr<SipAudioDecoder> decoder(local && local->isAudio() ? local->createDecoder()
                                                                           : nullptr);
        if (!decoder) {
            // Logged once per run of the same unknown type, not once per packet.
            if (type != m_lastUnknownType) {
                RDLOG("payload %d ignored (%s)\n", type,
                      local ? qPrintable(local->name()) : "not negotiated");
                m_lastUnknownType = type;
            }
            return;
        }
        RDLOG("resetAudioPayload payload = %d\n", type);
        m_decoder = std::move(decoder);
        m_audioRecvPayload = local;
        m_lastUnknownType = -1;
        m_device->setAudioDecodePayload(local);  // the device follows the caller's new format
    }
    uint8_t pcm[kCodecBufferBytes];
    // Decoder output is bounded by the 7680-byte buffer; zero or negative output drops the packet.
    const int bytes = m_decoder->decode(payload, payloadLength, pcm, sizeof(pcm));
    if (bytes <= 0) {
        RDLOG("decode fail %d\n", bytes);
        return;
    }
    m_device->writeAudio(pcm, bytes, timestamp);
}

void SipCall::readVideo(const uint8_t* rtpPacket, const uint8_t* payload, int payloadLength,
                        uint32_t timestamp) {
    const int type = rtpPacket[1] & 0x7F;
    RDLockGuard deviceGuard(m_deviceLock);
    if (!m_device) {
        return;
    }
    // Unlike audio, a type with no local video entry keeps the old decode format, and the packet
    // is still written below.
    if (!m_videoRecvPayload || m_videoRecvPayload->payloadType() != type) {
        SipPayload* local = m_localVideoPayloads.findType(type);
        if (local && local->isVideo()) {
            m_videoRecvPayload = local;
            m_device->stopVideoDecode();
            m_device->setVideoDecodePayload(local);
        }
    }
    m_device->writeVideo(payload, payloadLength, timestamp);
}

// The return value says whether this tick produced a frame; elapsed time is not used.
bool SipCall::onSendPacket(SipRtpSession* session, int64_t) {
    if (session == m_audioSession.get()) {
        return sendAudio(session);
    }
    if (session == m_videoSession.get()) {
        return sendVideo(session);
    }
    return false;
}

bool SipCall::sendAudio(SipRtpSession* session) {
    std::unique_ptr<SipStreamPacket> packet;
    {
        RDLockGuard deviceGuard(m_deviceLock);
        if (!m_device) {
            return false;
        }
        // The device lock is held only while fetching; encoding and sending run outside it.
        packet.reset(m_device->readAudioPacket(session->frameMs()));
    }
    if (!packet) {
        return false;
    }
    if (packet->encoded) {
        // Counts as this frame, so a device that supplies coded audio is paced like any other.
        session->sendPacket(packet->data.data(), packet->size());
        // An empty pre-encoded packet is still sent but reports no frame.
        return packet->size() > 0;
    }
    uint8_t coded[kCodecBufferBytes];
    // Without an encoder the result is 0, so the tick reports no frame.
    const int bytes =
        m_encoder ? m_encoder->encode(packet->data.data(), packet->size(), coded, sizeof(coded)) : 0;
    if (bytes < 1) {
        return false;
    }
    session->sendPacket(coded, bytes);
    return true;
}

bool SipCall::sendVideo(SipRtpSession* session) {
    std::unique_ptr<SipStreamPacket> packet;
    {
        RDLockGuard deviceGuard(m_deviceLock);
        if (!m_device) {
            return false;
        }
        // Waits for 40 ms of video, whatever the session's frame length.
        packet.reset(m_device->readVideoPacket(40));
    }
    // Byte 4 is read and the first 4 bytes are skipped, so at least 5 bytes are needed.
    if (!packet || packet->size() < 5) {
        return false;
    }
    // NAL unit type, the low 5 bits of the first NAL byte.
    const int type = packet->data[4] & 0x1F;
    const uint32_t increment =
        static_cast<uint32_t>(session->frameMs() * session->payload().clockRate() / 1000);
    session->sendVideoNal(packet->data.data() + 4, packet->size() - 4, increment);
    // Only coded slices (1 non-IDR, 5 IDR) count as frames; parameter sets and other NAL units do
    // not.
    return type == 1 || type == 5;
}

void SipCall::onSessionTimeout(SipRtpSession* session) {
    // An audio timeout invalidates the call. A video timeout does so only when there is no audio
    // session.
    if (session == m_audioSession.get() || (session == m_videoSession.get() && !m_audioSession)) {
        setInvalid(true);
    }
}
