#include "UI/device/DeviceClientCanceller.h"

#include <QThread>

#include "device/DeviceClient.h"

void DeviceClientCanceller::cancelUntilIdle() {
    if (!m_client) {
        return;
    }
    m_client->cancel();
    while (m_running.load()) {
        QThread::msleep(2);
        m_client->cancel();
    }
}
