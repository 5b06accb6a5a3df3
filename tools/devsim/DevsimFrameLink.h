#pragma once
// Raw ARP-typed Ethernet frames on one interface through a packet socket in promiscuous mode (the
// simulated devices have MAC addresses the interface does not own). Main thread.

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class DevsimFrameLink : public QObject {
    Q_OBJECT
public:
    explicit DevsimFrameLink(QObject* parent = nullptr);
    ~DevsimFrameLink() override;

    bool open(const QString& interfaceName, QString* error);
    // Sends a whole frame as it is; false when the interface refused it.
    bool send(const QByteArray& frame);

signals:
    // Every frame another host sent (our own outgoing frames are not reported).
    void frameReceived(const QByteArray& frame);

private:
    void readAll();
    int m_socket = -1;
    int m_ifindex = 0;
    QSocketNotifier* m_notifier = nullptr;
};
