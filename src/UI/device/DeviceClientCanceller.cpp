#include "UI/device/DeviceClientCanceller.h"

#include <QThread>

#include "device/DeviceClient.h"

void DeviceClientCanceller::cancelUntilIdle() {
    if (!m_sdk) {
        return;
    }
    m_sdk->cancel();
    while (m_running.load()) {
        QThread::msleep(2);
        m_sdk->cancel();
    }
}
