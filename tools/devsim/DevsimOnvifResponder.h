#pragma once
// The WS-Discovery side of the simulated ONVIF devices: listens for Probe messages on
// 239.255.255.250:3702 on the interface and answers each with one ProbeMatch per device, sent from
// the device's own address. Main thread.

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "DevsimDevice.h"

class QSocketNotifier;

class DevsimOnvifResponder : public QObject {
    Q_OBJECT
public:
    DevsimOnvifResponder(QList<std::shared_ptr<DevsimDevice>> devices, QObject* parent = nullptr);
    ~DevsimOnvifResponder() override;

    bool open(const QString& interfaceName, QString* error);
    // The ProbeMatch text a device sends (its behaviour options included).
    static QByteArray probeMatch(const DevsimDevice& device, const QString& relatesTo);

private:
    void readProbes();
    void answer(const QByteArray& probe, const QByteArray& fromAddress, quint16 fromPort);

    QList<std::shared_ptr<DevsimDevice>> m_devices;
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
};
