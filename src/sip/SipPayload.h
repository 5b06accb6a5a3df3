#pragma once
// One SDP payload description, the ordered payload lists of a call, and the local answer list.
// Payloads are plain values: any thread. A SipPayloadList is guarded by its own lock() when shared.

#include <QString>
#include <memory>
#include <vector>

#include "core/RDThread.h"

class SipAudioDecoder;
class SipAudioEncoder;

class SipPayload {
public:
    SipPayload() = default;
    SipPayload(const QString& name, int payloadType, int clockRate, int channels,
               const QString& fmtp = QString(), int ptime = 0);
    SipPayload(const SipPayload& other) = default;
    SipPayload& operator=(const SipPayload& other) = delete;

    // Copies name, type, clock rate, channels and fmtp; keeps ptime. Self-assignment does nothing.
    void assign(const SipPayload& other);
    void setName(const QString& name) { m_name = name; }
    void setFmtp(const QString& fmtp) { m_fmtp = fmtp; }
    void setPayloadType(int type) { m_payloadType = type; }
    void setClockRate(int rate) { m_clockRate = rate; }
    void setChannels(int channels) { m_channels = channels; }
    void setPtime(int ms) { m_ptime = ms; }

    const QString& name() const { return m_name; }
    const QString& fmtp() const { return m_fmtp; }
    int payloadType() const { return m_payloadType; }
    int clockRate() const { return m_clockRate; }
    int channels() const { return m_channels; }
    int ptime() const { return m_ptime; }

    // "opus", "PCMU" or "PCMA" (any ASCII case).
    bool isAudio() const;
    // "H264" (any ASCII case).
    bool isVideo() const;
    // Same encoding name, ASCII case ignored.
    bool hasName(const QString& name) const;

    // A decoder or encoder for this format, initialised; null for other names or a failed init.
    SipAudioDecoder* createDecoder() const;
    SipAudioEncoder* createEncoder() const;

private:
    QString m_name;
    int m_payloadType = -1;
    int m_clockRate = 0;
    int m_channels = 0;
    QString m_fmtp;  // null when absent
    int m_ptime = 0;
};

// An ordered list of owned payloads. Entries keep their address while they are listed.
class SipPayloadList {
public:
    SipPayloadList() = default;
    SipPayloadList(const SipPayloadList& other);
    SipPayloadList& operator=(const SipPayloadList& other);

    SipPayload* append(const SipPayload& payload);
    void clear() { m_items.clear(); }
    int count() const { return static_cast<int>(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    SipPayload* at(int index) const { return m_items[index].get(); }
    // First entry with this payload type, or null.
    SipPayload* findType(int payloadType) const;
    // First entry with a non-empty name equal to name (ASCII case ignored), or null.
    SipPayload* findName(const QString& name) const;

    // The list's own lock, for lists shared between threads.
    RDThreadLocker& lock() const { return m_lock; }

private:
    std::vector<std::unique_ptr<SipPayload>> m_items;
    mutable RDThreadLocker m_lock;
};

// The audio formats this user agent answers with: the default Opus/PCMU/PCMA list when the remote
// list is missing or empty, else the remote entries it can decode, in remote order (may be empty),
// followed by the remote telephone-event entries at the clock rate of one of them.
SipPayloadList localAudioPayloads(const SipPayloadList* remoteAudioPayloads);
