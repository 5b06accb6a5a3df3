/*
 * Runs a small HTTP/1.1 server for each simulated device that answers the probe, on that device's
 * own address and the shared port. Bytes from a connection are gathered on the socket until the
 * headers and the declared body are complete, then parsed into a Request. reply applies the
 * device's mode and fault and asks handle for the CGI's answer. It then writes that answer once,
 * after an optional delay, and closes. handle and parseForm are static and change only the device
 * passed in.
 */
#include "DevsimHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "DevsimOutput.h"

namespace {

// Cap on the bytes buffered for one request, headers and body together; a connection going past it
// is aborted.
constexpr int kMaxRequestBytes = 64 * 1024 * 1024;

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Every success body is {"result":0}, with the data object added only when it has members.
QByteArray ok(const QJsonObject& data = QJsonObject()) {
    QJsonObject reply{{"result", 0}};
    if (!data.isEmpty()) {
        reply.insert(QStringLiteral("data"), data);
    }
    return json(reply);
}

QJsonObject sipData(const DevsimSip& account) {
    QJsonObject object;
    for (auto it = account.values.begin(); it != account.values.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return object;
}

// Codes without a name here, such as 400, get the reason text "Error".
QString statusText(int status) {
    switch (status) {
        case 200:
            return QStringLiteral("OK");
        case 401:
            return QStringLiteral("Unauthorized");
        case 403:
            return QStringLiteral("Forbidden");
        case 404:
            return QStringLiteral("Not Found");
        default:
            return QStringLiteral("Error");
    }
}

// The uploaded file of a multipart body: its name and size.
bool readUpload(const DevsimHttpServer::Request& request, QString* fileName, qsizetype* size) {
    // Only the first part after the boundary is examined. Example: for boundary=XYZ the delimiter
    // searched is "--XYZ". If that part's headers end at offset 120 and "\r\n--XYZ" follows at
    // 1124, the file size is 1124-120-4 = 1000 bytes.
    const QByteArray type = request.headers.value("content-type");
    const int at = type.indexOf("boundary=");
    if (at < 0) {
        return false;
    }
    // 9 is the length of "boundary=", so the trimmed token after it gets the "--" prefix of a
    // delimiter line.
    const QByteArray boundary = "--" + type.mid(at + 9).trimmed();
    const int partStart = request.body.indexOf(boundary);
    const int headerEnd = request.body.indexOf("\r\n\r\n", partStart);
    const int partEnd = request.body.indexOf("\r\n" + boundary, headerEnd);
    if (partStart < 0 || headerEnd < 0 || partEnd < 0) {
        return false;
    }
    const QByteArray headers = request.body.mid(partStart, headerEnd - partStart);
    const int name = headers.indexOf("filename=\"");
    // The part must be the form field named "file" and carry a filename; the 10 skips the text
    // filename=" up to the name itself.
    if (!headers.contains("name=\"file\"") || name < 0) {
        return false;
    }
    *fileName = QString::fromUtf8(headers.mid(name + 10, headers.indexOf('"', name + 10) - name - 10));
    *size = partEnd - headerEnd - 4;
    return true;
}

}  // namespace

DevsimHttpServer::DevsimHttpServer(QList<std::shared_ptr<DevsimDevice>> devices, int port, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_port(port) {}

// A device of kind Json gets no server. The first address that cannot be bound stops the loop with
// an error, while servers already listening stay open, parented to this object.
bool DevsimHttpServer::listen(QString* error) {
    for (const auto& device : m_devices) {
        if (!device->answersProbe()) {
            continue;
        }
        auto* server = new QTcpServer(this);
        if (!server->listen(QHostAddress(device->homeIp), static_cast<quint16>(m_port))) {
            *error = QStringLiteral(
                         "%1: cannot serve http://%2:%3/ (%4); is the address on the interface? "
                         "See --assign-addresses")
                         .arg(device->macText(), device->homeIp)
                         .arg(m_port)
                         .arg(server->errorString());
            return false;
        }
        // The lambda holds the device's shared pointer, keeping the device alive as long as the
        // connection handler exists.
        connect(server, &QTcpServer::newConnection, this,
                [this, server, device] { onConnection(server, device); });
    }
    return true;
}

void DevsimHttpServer::onConnection(QTcpServer* server, const std::shared_ptr<DevsimDevice>& device) {
    // Takes every queued connection, since one signal can stand for several.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        // Each socket deletes itself once the connection closes from either side.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, device] { onData(socket, device); });
    }
}

void DevsimHttpServer::onData(QTcpSocket* socket, const std::shared_ptr<DevsimDevice>& device) {
    // The partial request lives in the socket's "request" property between readyRead calls, so
    // each call sees everything received so far.
    QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    socket->setProperty("request", buffer);
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    // Nothing is parsed until the blank line ending the headers has arrived. Once "answered" is
    // set, later bytes on that connection are still buffered but never answered again.
    if (headerEnd < 0 || socket->property("answered").toBool()) {
        return;
    }
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    // A request target holds only a path and query, so a dummy scheme and host let QUrl parse it.
    const QUrl url(QStringLiteral("http://device") + QString::fromLatin1(first.value(1)));
    request.path = url.path();
    request.query = url.query(QUrl::FullyDecoded);
    // Header names are trimmed and lower-cased, and a repeated name keeps only its last value.
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
        }
    }
    // A missing content-length means no body. Example: headers ending at offset 100, 150 bytes
    // buffered and content-length 60 leave 150-100-4 = 46 body bytes, fewer than 60, so it waits.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - headerEnd - 4 < length) {
        return;  // more body to come
    }
    // Bytes beyond content-length are not passed on.
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("answered", true);
    reply(socket, *device, request);
}

void DevsimHttpServer::reply(QTcpSocket* socket, const DevsimDevice& constDevice, const Request& request) {
    // handle changes the device, so the const is dropped here.
    DevsimDevice& device = const_cast<DevsimDevice&>(constDevice);
    const QString what = QStringLiteral("%1 http %2 %3%4")
                             .arg(device.macText(), QString::fromLatin1(request.method), request.path,
                                  request.query.isEmpty() ? QString() : "?" + request.query);
    using Fault = DevsimDevice::HttpFault;
    using Mode = DevsimDevice::Mode;
    // Reading the overview and the volumes is what makes a device show up; modes affect the rest.
    const bool exempt = request.query == QLatin1String("config=overview.get") ||
                        request.query == QLatin1String("config=audio.get");
    // Hang withholds every answer, the two exempt reads included, while Silent spares those two
    // reads.
    if (device.httpFault == Fault::Hang || (!exempt && device.mode == Mode::Silent)) {
        DevsimOutput::event(what + QStringLiteral(" never answered"));
        return;  // the connection stays open without a reply
    }
    Response response;
    // Refuse answers 403 without calling handle, so nothing on the device changes.
    if (!exempt && device.mode == Mode::Refuse) {
        response.status = 403;
        response.body = json(QJsonObject{{"result", -1}});
    } else {
        response = handle(device, request);
    }
    // Body faults replace whatever body was chosen, even the 403 one, while the status stays as it
    // was.
    if (device.httpFault == Fault::NotJson) {
        response.body = "<html><body>device busy</body></html>";
    } else if (device.httpFault == Fault::Empty) {
        response.body.clear();
    } else if (device.httpFault == Fault::Flood) {
        // Flood wraps about 16 MiB of padding in a result-0 object.
        response.body = "{\"result\":0,\"pad\":\"" + QByteArray(16 * 1024 * 1024, 'x') + "\"}";
    }
    QByteArray bytes =
        QStringLiteral("HTTP/1.1 %1 %2\r\n").arg(response.status).arg(statusText(response.status)).toLatin1();
    // Content-Length is counted from the final body, so it still matches after a fault replaced
    // the body.
    bytes += "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
             QByteArray::number(response.body.size()) + "\r\n";
    if (!response.setCookie.isEmpty()) {
        bytes += "Set-Cookie: " + response.setCookie + "\r\n";
    }
    bytes += "\r\n" + response.body;
    // Late delays only non-exempt requests, by lateMs.
    const int delay = !exempt && device.mode == Mode::Late ? device.lateMs : 0;
    DevsimOutput::event(what + QStringLiteral(" -> %1").arg(response.status) +
                        (delay ? QStringLiteral(" in %1 ms").arg(delay) : QString()));
    // The timer belongs to the socket and the pointer is guarded, so a connection closed during
    // the delay is skipped, not written to. Even with no delay, the write waits for the event
    // loop.
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(delay, socket, [guarded, bytes] {
        if (guarded) {
            guarded->write(bytes);
            guarded->disconnectFromHost();
        }
    });
}

// '+' becomes a blank before percent-decoding, so an encoded "%2B" survives as a plus. Example:
// "a=1&b=x%20y&c" gives a="1", b="x y" and c="". A repeated key keeps its last value, and empty
// pairs from "&&" are skipped.
QMap<QString, QString> DevsimHttpServer::parseForm(const QByteArray& form) {
    QMap<QString, QString> values;
    for (const QByteArray& pair : form.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const int equals = pair.indexOf('=');
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        values.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return values;
}

DevsimHttpServer::Response DevsimHttpServer::handle(DevsimDevice& d, const Request& request) {
    Response response;
    // The body is parsed as a form for every path, though only the CGI branches read it.
    const QMap<QString, QString> form = parseForm(request.body);
    const QString q = request.query;
    if (request.path == QLatin1String("/playbeep")) {
        // With playbeep off this path answers 404 and the play counter stays unchanged.
        if (!d.playbeep) {
            response.status = 404;
            return response;
        }
        ++d.plays;
        response.body = ok();
    } else if (request.path == QLatin1String("/api/spkplay")) {
        ++d.plays;
        response.body = ok();
    } else if (request.path == QLatin1String("/cgi-bin/upload")) {
        const QByteArray cookie = request.headers.value("cookie");
        QString fileName;
        qsizetype size = 0;
        // The cookie header must be exactly "session=" followed by the current session, so a
        // header carrying further cookies fails too.
        if (d.session.isEmpty() || cookie != "session=" + d.session.toLatin1()) {
            response.status = 401;
            response.body = json(QJsonObject{{"result", -1}, {"error", "login first"}});
        } else if (!readUpload(request, &fileName, &size)) {
            response.status = 400;
            response.body = json(QJsonObject{{"result", -1}, {"error", "no file part"}});
        } else {
            ++d.uploads;
            d.lastUpload = QStringLiteral("%1 (%2 bytes)").arg(fileName).arg(size);
            DevsimOutput::event(d.macText() + QStringLiteral(" firmware received: ") + d.lastUpload);
            response.body = ok();
        }
    } else if (request.path != QLatin1String("/cgi-bin/CGI")) {
        response.status = 404;
    } else if (q == QLatin1String("login")) {
        // The password is compared as sent against the stored string. After a reset that string is
        // the hex digest, so the client must send the digest.
        if (form.value("username") == d.account && form.value("password") == d.password) {
            // Each successful login draws a new random 64-bit session in hex, so cookies from
            // earlier logins stop working.
            d.session = QString::number(QRandomGenerator::global()->generate64(), 16);
            response.setCookie = "session=" + d.session.toLatin1() + "; path=/; HttpOnly";
            response.body = ok();
        } else {
            response.body = json(QJsonObject{{"result", -1}, {"error", "wrong account or password"}});
        }
    } else if (q == QLatin1String("reset")) {
        // resetToFactory does not touch the session, so a login made before the reset still allows
        // uploads.
        d.resetToFactory();
        ++d.resets;
        response.body = ok();
    } else if (q == QLatin1String("reboot")) {
        ++d.boots;
        response.body = ok();
    } else if (q == QLatin1String("config=overview.get")) {
        response.body = ok(QJsonObject{{"uid", d.uid},
                                       {"serialnumber", d.sn},
                                       {"version", d.version},
                                       {"netmask", d.netmask},
                                       {"gateway", d.gateway},
                                       {"dns1", d.dns1},
                                       {"dns2", d.dns2},
                                       {"ipMode", d.ipMode},
                                       {"name", d.name},
                                       {"account", d.account},
                                       {"sipInfo", d.sipSummary()},
                                       {"rtpInfo", d.rtpSummary()},
                                       {"httpport", "80"},
                                       {"httpsport", "443"}});
    } else if (q == QLatin1String("config=audio.get")) {
        // The three volumes are reported as strings.
        QJsonObject data{{"micvolume", QString::number(d.micVolume)},
                         {"outvolume", QString::number(d.outVolume)},
                         {"automute", QString::number(d.autoMute)}};
        for (auto it = d.audioExtras.begin(); it != d.audioExtras.end(); ++it) {
            bool isNumber = false;
            const int number = it.value().toInt(&isNumber);
            // Only "aec" becomes a JSON number, and only when its text parses as an integer; every
            // other extra stays a string.
            data.insert(it.key(), isNumber && it.key() == QLatin1String("aec") ? QJsonValue(number)
                                                                               : QJsonValue(it.value()));
        }
        response.body = ok(data);
    } else if (q == QLatin1String("config=audio.set")) {
        // Fields other than the three volumes go into audioExtras, so they persist and show in
        // later audio.get replies. Non-numeric volumes become 0.
        for (auto it = form.begin(); it != form.end(); ++it) {
            if (it.key() == QLatin1String("micvolume"))
                d.micVolume = it.value().toInt();
            else if (it.key() == QLatin1String("outvolume"))
                d.outVolume = it.value().toInt();
            else if (it.key() == QLatin1String("automute"))
                d.autoMute = it.value().toInt();
            else
                d.audioExtras.insert(it.key(), it.value());
        }
        response.body = ok();
    } else if (q == QLatin1String("config=rtp.get")) {
        // Slots are named ip1 to ip10, one-based, each holding "address:port" or an empty string.
        QJsonObject data{{"enable", "1"}};
        for (int i = 0; i < 10; ++i) {
            data.insert(QStringLiteral("ip%1").arg(i + 1),
                        d.rtpIp[i].isEmpty() ? QString() : d.rtpIp[i] + ':' + QString::number(d.rtpPort[i]));
        }
        response.body = ok(data);
    } else if (q == QLatin1String("config=rtp.set")) {
        for (int i = 0; i < 10; ++i) {
            const QString key = QStringLiteral("ip%1").arg(i + 1);
            if (form.contains(key)) {
                const QString value = form.value(key);
                d.rtpIp[i] = value.section(':', 0, 0);
                d.rtpPort[i] = value.section(':', 1, 1).toInt();
                d.rtpEnable[i] = value.isEmpty() ? 0 : 1;
            }
        }
        response.body = ok();
    } else if (q == QLatin1String("config=sip.get")) {
        response.body = ok(QJsonObject{{"sip0", sipData(d.sip[0])}, {"sip1", sipData(d.sip[1])}});
    } else if (q == QLatin1String("config=sipadvanced.set")) {
        d.sipProtocol = form.value(QStringLiteral("protocol"));
        response.body = ok();
    } else if (q == QLatin1String("config=sip.set")) {
        // A missing or non-numeric id reads as 0, so such a request changes the first account.
        const int index = form.value(QStringLiteral("id")).toInt();
        if (index < 0 || index > 1) {
            // Out-of-range ids get a 400 with an empty body.
            response.status = 400;
            return response;
        }
        for (auto it = form.begin(); it != form.end(); ++it) {
            if (it.key() != QLatin1String("id")) {
                // Every other form field is stored under its own name, including names the account
                // did not have before.
                d.sip[index].values.insert(it.key(), it.value());
            }
        }
        response.body = ok();
    } else if (q == QLatin1String("config=network.set")) {
        // Only dhcp=1 selects DHCP, and it leaves the other settings as they were. Any other value
        // takes the static branch. That branch overwrites netmask, gateway and both DNS fields
        // with what was sent, using empty strings for missing ones, but never ip.
        if (form.value(QStringLiteral("dhcp")) == QLatin1String("1")) {
            d.ipMode = QStringLiteral("dhcp");
        } else {
            d.ipMode = QStringLiteral("static");
            d.netmask = form.value(QStringLiteral("netmask"));
            d.gateway = form.value(QStringLiteral("gateway"));
            d.dns1 = form.value(QStringLiteral("dns1"));
            d.dns2 = form.value(QStringLiteral("dns2"));
            // The simulator keeps serving on its address; a real device would move to netip.
            DevsimOutput::event(d.macText() + QStringLiteral(" would move to ") +
                                form.value(QStringLiteral("netip")));
        }
        response.body = ok();
    } else if (q == QLatin1String("config=name.set")) {
        d.name = form.value(QStringLiteral("name"));
        response.body = ok();
    } else if (q == QLatin1String("config=security.set")) {
        // The password is stored exactly as sent, with no hashing.
        d.account = form.value(QStringLiteral("username"));
        d.password = form.value(QStringLiteral("password"));
        response.body = ok();
    } else {
        // Unknown queries on the CGI path get a 404 with an error body, while other unknown paths
        // get a 404 with none.
        response.status = 404;
        response.body = json(QJsonObject{{"result", -1}, {"error", "unknown request"}});
    }
    return response;
}
