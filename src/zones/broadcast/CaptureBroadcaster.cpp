#include "zones/broadcast/CaptureBroadcaster.h"

#include "zones/sources/CaptureSource.h"

RTPDeviceMulticast::~RTPDeviceMulticast() {
    stop();
}

int RTPDeviceMulticast::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<RTPDeviceAudioReader>();
    reader->setDevice(m_device);
    addReader(std::move(reader));
    return RTPMulticast::start(multicastIp, port);
}
