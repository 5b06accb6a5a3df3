// The capture transport on a real interface, the adapter choice on a real adapter table, the device client's
// start-up and shutdown, and the HTTP clients (login, upload, abort, TLS) against real servers.

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <mutex>

#include "DeviceNetworkFixture.h"
#include "app/ProcessServices.h"
#include "core/RDConfigure.h"
#include "core/RDThread.h"
#include "device/CgiRequest.h"
#include "device/CommandFrame.h"
#include "device/DeviceActions.h"
#include "device/FirmwareUpgrade.h"
#include "device/FirmwareUploadClient.h"
#include "device/PacketBuffer.h"
#include "device/PacketCapture.h"
#include "device/PacketCaptureObserver.h"

namespace {

struct FrameLog : PacketCaptureObserver {
    std::mutex mutex;
    QList<QByteArray> frames;
    void onPacket(PacketBuffer* buffer) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.append(QByteArray(reinterpret_cast<const char*>(buffer->data()), buffer->length()));
    }
    bool saw(const QByteArray& part) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(frames.cbegin(), frames.cend(),
                           [&](const QByteArray& f) { return f.contains(part); });
    }
};

class DeviceHostTest : public DeviceNetworkTest {
protected:
    void enterHost() {
        m_scope = std::make_unique<qamtest::ScopedNetns>(m_net->host());
        ASSERT_TRUE(m_scope->ok());
    }
    const AdapterInfo* find(const AdapterList* list, const QString& name) {
        for (int i = 0; i < list->size(); ++i) {
            if (list->at(i)->pcapName == name) {
                return list->at(i);
            }
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(DeviceHostTest, CaptureCarriesFramesBothWaysAndClosesWhileIdle) {
    // One transport on each side; each is opened from inside its namespace so its threads live there.
    const auto openOn = [this](PacketCapture& pcap, FrameLog& log, const QString& netns,
                               const QString& interfaceName, AdapterInfo* copy) {
        qamtest::ScopedNetns scope(netns);
        ASSERT_TRUE(scope.ok());
        std::unique_ptr<AdapterList> adapters(PacketCapture::listAdapters());
        const AdapterInfo* adapter = find(adapters.get(), interfaceName);
        ASSERT_NE(adapter, nullptr);
        copy->copyFrom(adapter);
        pcap.setObserver(&log);
        pcap.open(adapter);
    };
    FrameLog hostLog, devLog;
    PacketCapture host, dev;
    AdapterInfo hostAdapter, devAdapter;
    openOn(host, hostLog, m_net->host(), m_net->hostIf(), &hostAdapter);
    openOn(dev, devLog, m_net->dev(), m_net->devIf(), &devAdapter);
    ASSERT_TRUE(qamtest::waitUntil([&] { return host.isCaptureOpen() && dev.isCaptureOpen(); }, 10000));
    const auto frame = [](const AdapterInfo& from, const AdapterInfo& to, const char* text) {
        CommandFrame::Addresses a{};
        std::memcpy(a.destinationMac, to.mac, 6);
        std::memcpy(a.sourceMac, from.mac, 6);
        return CommandFrame::build(a, text);
    };
    host.send(frame(hostAdapter, devAdapter, "{\"marker\":\"to-dev-1\"}"));
    dev.send(frame(devAdapter, hostAdapter, "{\"marker\":\"to-host-1\"}"));
    EXPECT_TRUE(qamtest::waitUntil([&] { return devLog.saw("to-dev-1"); }, 5000));
    EXPECT_TRUE(qamtest::waitUntil([&] { return hostLog.saw("to-host-1"); }, 5000));
    QThread::msleep(300);  // idle: the receive threads wait for frames that do not come
    const int64_t start = RDThread::nowMs();
    host.close();
    dev.close();
    EXPECT_LT(RDThread::nowMs() - start, 5000);
    EXPECT_FALSE(host.isCaptureOpen());
}

TEST_F(DeviceHostTest, StartupOpensTheConfiguredAdapterOrTheFallback) {
    // Two more adapters on the host side (veth pairs whose far ends stay there too).
    for (const QString& command :
         {QStringLiteral("ip link add qamd1 type veth peer name qamd1p"),
          QStringLiteral("ip addr add 192.168.50.2/24 dev qamd1"), QStringLiteral("ip link set qamd1p up"),
          QStringLiteral("ip link set qamd1 up"),
          QStringLiteral("ip link add qamd2 type veth peer name qamd2p"),
          QStringLiteral("ip addr add 192.168.1.5/24 dev qamd2"), QStringLiteral("ip link set qamd2p up"),
          QStringLiteral("ip link set qamd2 up")}) {
        ASSERT_EQ(m_net->execIn(m_net->host(), command), 0) << command.toStdString();
    }
    enterHost();
    QTemporaryDir folder;
    // "conf.ini" lives in the data folder; the choice is made at its first use in this process.
    qputenv("QUORVA_DATA_DIR", folder.path().toLocal8Bit());
    ASSERT_TRUE(RDConfigure::filePath().startsWith(folder.path()))
        << "settings chosen earlier in this process";
    struct Case {
        QString configured;
        QString expected;
    };
    const Case cases[] = {
        {m_net->hostIf(), m_net->hostIf()},
        {QStringLiteral("qamd1"), QStringLiteral("qamd1")},
        {QStringLiteral("gone0"), QStringLiteral("qamd2")},  // 192.168.1.x before 192.168.50.x
        {QString(), QStringLiteral("qamd2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured.toStdString());
        RDConfigure().storeNetwork(c.configured);
        ProcessServices::startDeviceClient();
        ASSERT_NE(DeviceClient::instance(), nullptr);
        EXPECT_EQ(DeviceClient::instance()->adapter().pcapName, c.expected);
        EXPECT_TRUE(DeviceClient::instance()->waitCaptureOpen(10000));
        ProcessServices::stopDeviceClient();
        EXPECT_EQ(DeviceClient::instance(), nullptr);
    }
}

TEST_F(DeviceHostTest, FirmwareUploadNeedsTheLoginSession) {
    qamtest::ChildProcess& devsim = startDevsim({"--onvif", "1", "--assign-addresses"});
    enterHost();
    QTemporaryDir folder;
    const QString firmware = folder.filePath("fw-1.2.bin");
    ASSERT_TRUE(qamtest::writeFile(firmware, QByteArray(3000, '\x5a')));
    const QString login = QStringLiteral("http://%1/cgi-bin/CGI?login").arg(ip(1));
    const QString upload = QStringLiteral("http://%1/cgi-bin/upload").arg(ip(1));

    FirmwareUploadClient http;
    const QByteArray refused = http.post(login, "username=admin&password=wrong");
    EXPECT_TRUE(refused.contains("\"result\":-1")) << refused.constData();
    EXPECT_TRUE(http.session().isEmpty());
    http.upload(upload, firmware);
    EXPECT_NE(http.lastError(), 0);  // no session: the device turns the upload away

    const QString digest = DeviceActions::passwordDigest("admin");
    http.post(login, "username=admin&password=" + digest.toLatin1());
    EXPECT_EQ(http.lastError(), 0);
    EXPECT_FALSE(http.session().isEmpty());
    const QByteArray reply = http.upload(upload, firmware);
    EXPECT_EQ(http.lastError(), 0) << http.lastErrorText().toStdString();
    EXPECT_TRUE(reply.contains("\"result\":0"));
    EXPECT_TRUE(devsim.waitForLine("firmware received: fw-1.2.bin (3000 bytes)", 5000));

    EXPECT_TRUE(http.upload(upload, folder.filePath("missing.bin")).isEmpty());
    EXPECT_NE(http.lastError(), 0);
    QFile::copy(firmware, folder.filePath("fw-1.3.bin"));
    http.upload(upload, folder.filePath("fw-1.3.bin"));  // the same session serves the next upload
    EXPECT_TRUE(devsim.waitForLine("firmware received: fw-1.3.bin (3000 bytes)", 5000));
    EXPECT_EQ(devsim.output().count("firmware received"), 2);  // nothing was sent for the missing file
}

TEST_F(DeviceHostTest, FirmwareUpgradeSaysPerDeviceWhatHappened) {
    // Device 1 accepts, device 2 answers every request with 403; nobody serves HTTP on the host's address.
    qamtest::ChildProcess& devsim = startDevsim({"--onvif", "2", "--assign-addresses", "--refuse", "2"});
    enterHost();
    QTemporaryDir folder;
    const QString firmware = folder.filePath("fw-2.0.bin");
    ASSERT_TRUE(qamtest::writeFile(firmware, QByteArray(2000, '\x3c')));
    const QString digest = DeviceActions::passwordDigest("admin");
    using Outcome = FirmwareResult::Outcome;
    struct Case {
        QString ip;
        QString password;
        QString file;
        Outcome outcome;
        QString detail;  // part of the reason; empty: any
    };
    const Case cases[] = {
        {ip(1), digest, firmware, Outcome::Done, QString()},
        {ip(1), DeviceActions::passwordDigest("wrong"), firmware, Outcome::LoginRefused,
         "wrong account or password"},
        {ip(2), digest, firmware, Outcome::LoginRefused, "refused"},
        {ip(1), digest, folder.filePath("missing.bin"), Outcome::UploadFailed, "cannot open"},
        {QStringLiteral("10.200.0.1"), digest, firmware, Outcome::Unreachable, "connection refused"},
    };
    FirmwareUploadClient http;  // one object for the whole run, as the dialog uses it
    http.setInactivityTimeout(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip.toStdString() + " " + c.file.toStdString());
        std::unique_ptr<DeviceRecord, void (*)(DeviceRecord*)> device(httpRecord(c.ip, mac(1)),
                                                                      [](DeviceRecord* r) { r->release(); });
        device->setAccount("admin");
        device->setPassword(c.password);
        const FirmwareResult result = FirmwareUpgrade::upgrade(http, *device, c.file);
        EXPECT_EQ(result.outcome, c.outcome) << result.detail.toStdString();
        EXPECT_TRUE(result.detail.contains(c.detail)) << result.detail.toStdString();
        EXPECT_EQ(result.ip, c.ip);
        EXPECT_EQ(result.isDone(), c.outcome == Outcome::Done);
    }
    // Only the first case reached the device: the failed login before the upload kept it from uploading
    // with the session the first device's login left behind.
    EXPECT_TRUE(devsim.waitForLine("firmware received: fw-2.0.bin (2000 bytes)", 5000));
    EXPECT_EQ(devsim.output().count("firmware received"), 1);
    http.abort();
    std::unique_ptr<DeviceRecord, void (*)(DeviceRecord*)> later(httpRecord(ip(1), mac(1)),
                                                                 [](DeviceRecord* r) { r->release(); });
    EXPECT_EQ(FirmwareUpgrade::upgrade(http, *later, firmware).outcome, Outcome::Cancelled);
}

TEST_F(DeviceHostTest, HttpClientsGiveUpOnSilenceAndOnAbort) {
    startDevsim({"--onvif", "1", "--assign-addresses", "--http-fault", "hang"});
    enterHost();
    const QString login = QStringLiteral("http://%1/cgi-bin/CGI?login").arg(ip(1));
    FirmwareUploadClient http;
    http.setInactivityTimeout(500);
    http.post(login, "username=a&password=b");
    EXPECT_EQ(http.lastError(), QNetworkReply::TimeoutError);

    http.setInactivityTimeout(30000);
    int64_t start = RDThread::nowMs();
    std::unique_ptr<QThread> aborter(QThread::create([&http] {
        QThread::msleep(500);
        http.abort();
    }));
    aborter->start();
    http.post(login, "username=a&password=b");
    aborter->wait();
    EXPECT_EQ(http.lastError(), QNetworkReply::OperationCanceledError);
    EXPECT_LT(RDThread::nowMs() - start, 10000);
    http.upload(QStringLiteral("http://%1/cgi-bin/upload").arg(ip(1)), QStringLiteral("/etc/hostname"));
    EXPECT_EQ(http.lastError(), QNetworkReply::OperationCanceledError);  // aborted until cleared
    http.clearAbort();
    http.setInactivityTimeout(300);
    http.post(login, "x=1");
    EXPECT_EQ(http.lastError(), QNetworkReply::TimeoutError);

    // The CGI request object: a request that runs into its limit fails, and is aborted.
    CgiRequest request;
    QByteArray body;
    start = RDThread::nowMs();
    EXPECT_EQ(request.post(login, "name=x", body, 700), QNetworkReply::TimeoutError);
    EXPECT_LT(RDThread::nowMs() - start, 10000);
}

TEST(SessionCookieTest, SessionValueFromSetCookie) {
    struct Case {
        const char* header;
        const char* session;
    };
    const Case cases[] = {
        {"session=abc123; path=/; HttpOnly", "abc123"},
        {"lang=en; path=/\nSESSION=xyz; path=/", "xyz"},
        {"Session = s1 ;Path=/", "s1"},
        {"sessionid=nope", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirmwareUploadClient::sessionFromCookie(c.header), QString::fromLatin1(c.session))
            << c.header;
    }
}

TEST(DeviceTlsTest, HttpsWorksWithASelfSignedCertificate) {
    QAM_REQUIRE_TOOL("openssl");
    QAM_REQUIRE_TOOL("python3");
    QTemporaryDir folder;
    const QString key = folder.filePath("key.pem"), certificate = folder.filePath("cert.pem");
    ASSERT_EQ(
        qamtest::sh(QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -keyout %1 -out %2 -days 1 "
                                   "-subj /CN=device 2>&1")
                        .arg(key, certificate)),
        0);
    // A web server with the device's self-signed certificate, on a free loopback port.
    QFile script(folder.filePath("server.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"(import http.server, ssl, sys
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "13")
        self.end_headers()
        self.wfile.write(b"device-tls-ok")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready on port", server.server_address[1], flush=True)
server.serve_forever()
)");
    script.close();
    qamtest::ChildProcess server;
    ASSERT_TRUE(server.start(qamtest::findTool("python3"), {script.fileName(), certificate, key}));
    ASSERT_TRUE(server.waitForLine("ready on port", 10000)) << server.errors().toStdString();
    ASSERT_TRUE(qamtest::waitUntil([&] { return server.output().endsWith('\n'); }, 5000));  // the whole line
    const QString port = server.output().section("ready on port ", 1).trimmed();
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(port);

    CgiRequest request;
    QByteArray body;
    EXPECT_EQ(request.get(url, body, 10000), 0) << url.toStdString();
    EXPECT_EQ(body, "device-tls-ok");

    // The certificate is indeed one a default client refuses.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    ASSERT_TRUE(qamtest::waitUntil([reply] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
    delete reply;
}
