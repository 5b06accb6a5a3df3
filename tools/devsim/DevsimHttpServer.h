#pragma once
// The web side of the simulated ONVIF devices: one small HTTP/1.1 server per device on its own address,
// serving the CGI (settings, login with a session cookie, firmware upload). Main thread.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <memory>

#include "DevsimDevice.h"

class QTcpServer;
class QTcpSocket;

class DevsimHttpServer : public QObject {
    Q_OBJECT
public:
    DevsimHttpServer(QList<std::shared_ptr<DevsimDevice>> devices, int port, QObject* parent = nullptr);

    // Listens for every device that answers the probe; false (error set) when one cannot.
    bool listen(QString* error);

    struct Request {
        QByteArray method;
        QString path;
        QString query;
        QMap<QByteArray, QByteArray> headers;  // names lower-cased
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray setCookie;
    };

    // Decodes "a=1&b=x%20y" (with '+' for blanks).
    static QMap<QString, QString> parseForm(const QByteArray& form);
    // The CGI's answer to one request, applying its changes to the device.
    static Response handle(DevsimDevice& device, const Request& request);

private:
    void onConnection(QTcpServer* server, const std::shared_ptr<DevsimDevice>& device);
    void onData(QTcpSocket* socket, const std::shared_ptr<DevsimDevice>& device);
    void reply(QTcpSocket* socket, const DevsimDevice& device, const Request& request);

    QList<std::shared_ptr<DevsimDevice>> m_devices;
    int m_port;
};
