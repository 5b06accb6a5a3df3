#pragma once
// An "Audio Source" zone: one capture reader on an RTP session.
// Threads: as ZoneBroadcaster.

#include "platform/audio/PulseAudioDevices.h"
#include "zones/broadcast/ZoneBroadcaster.h"

class CaptureBroadcaster : public ZoneBroadcaster {
public:
    CaptureBroadcaster() = default;
    ~CaptureBroadcaster() override;

    void setDevice(const PulseAudioDeviceInfo& device) { m_device = device; }
    PulseAudioDeviceInfo device() const { return m_device; }

    // -1 when the capture endpoint cannot be opened.
    int start(const QString& multicastIp, int port) override;

private:
    PulseAudioDeviceInfo m_device;
};
