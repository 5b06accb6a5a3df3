#include "zones/broadcast/CaptureBroadcaster.h"

#include "zones/sources/CaptureSource.h"

CaptureBroadcaster::~CaptureBroadcaster() {
    stop();
}

int CaptureBroadcaster::start(const QString& multicastIp, int port) {
    auto reader = std::make_unique<CaptureSource>();
    reader->setDevice(m_device);
    addReader(std::move(reader));
    return ZoneBroadcaster::start(multicastIp, port);
}
