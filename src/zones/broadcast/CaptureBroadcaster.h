#pragma once
// An "Audio Source" zone: one capture reader on an RTP session.
// Threads: as RTPMulticast.

#include "platform/audio/PulseAudioDevices.h"
#include "zones/broadcast/ZoneBroadcaster.h"

class RTPDeviceMulticast : public RTPMulticast {
public:
    RTPDeviceMulticast() = default;
    ~RTPDeviceMulticast() override;

    void setDevice(const CoreAudioDeviceInfo& device) { m_device = device; }
    CoreAudioDeviceInfo device() const { return m_device; }

    // -1 when the capture endpoint cannot be opened.
    int start(const QString& multicastIp, int port) override;

private:
    CoreAudioDeviceInfo m_device;
};
