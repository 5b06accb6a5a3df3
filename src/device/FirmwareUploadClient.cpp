#include "device/FirmwareUploadClient.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "core/RDLog.h"
#include "device/CgiRequest.h"
#include "device/TrafficLogMask.h"

namespace {

void prepare(QNetworkRequest& request, const QString& session) {
    if (!session.isEmpty()) {
        request.setRawHeader("cookie", QStringLiteral("session=%1").arg(session).toUtf8());
    }
    if (request.url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // devices sign their own certificates
        request.setSslConfiguration(configuration);
    }
}

}  // namespace

FirmwareUploadClient::FirmwareUploadClient(QObject* parent) : QObject(parent) {}

FirmwareUploadClient::~FirmwareUploadClient() {
    delete m_manager;
}

QNetworkAccessManager* FirmwareUploadClient::manager() {
    if (!m_manager) {
        m_manager = new QNetworkAccessManager;  // created on the thread that makes the requests
        m_manager->setProxy(QNetworkProxy::NoProxy);
    }
    return m_manager;
}

QString FirmwareUploadClient::sessionFromCookie(const QByteArray& setCookie) {
    QByteArray text = setCookie;
    text.replace('\n', ';');  // several Set-Cookie headers arrive joined by line breaks
    for (const QByteArray& piece : text.split(';')) {
        const int equals = piece.indexOf('=');
        const QString name = QString::fromUtf8(equals < 0 ? piece : piece.left(equals)).trimmed();
        if (name.compare(QLatin1String("session"), Qt::CaseInsensitive) == 0) {
            return equals < 0 ? QString() : QString::fromUtf8(piece.mid(equals + 1)).trimmed();
        }
    }
    return QString();
}

void FirmwareUploadClient::abort() {
    m_aborted.store(true);
    std::lock_guard<std::mutex> lock(m_loopMutex);
    if (m_loop) {
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
    }
}

QByteArray FirmwareUploadClient::finish(QNetworkReply* reply) {
    if (reply->url().scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        reply->ignoreSslErrors();  // devices sign their own certificates
    }
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    bool stalled = false;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&idle, &QTimer::timeout, &loop, [&] {
        stalled = true;
        loop.quit();
    });
    // Any progress in either direction restarts the inactivity clock.
    const auto progressed = [&idle, this] { idle.start(m_inactivityMs); };
    connect(reply, &QNetworkReply::uploadProgress, &loop, progressed);
    connect(reply, &QNetworkReply::downloadProgress, &loop, progressed);
    bool tooLarge = false;
    CgiRequest::capReplySize(reply, &loop, &tooLarge);
    idle.start(m_inactivityMs);
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_loop = &loop;
    }
    if (!isAborted() && !reply->isFinished()) {
        loop.exec();
    }
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_loop = nullptr;
    }
    const QByteArray body = tooLarge ? QByteArray() : reply->readAll();
    if (tooLarge) {
        m_lastError = CgiRequest::kReplyTooLarge;
        m_lastErrorText = CgiRequest::describe(m_lastError);
        reply->abort();
    } else if (reply->isFinished()) {
        m_lastError = reply->error();
        m_lastErrorText = CgiRequest::describe(m_lastError);
    } else {
        m_lastError = stalled ? QNetworkReply::TimeoutError : QNetworkReply::OperationCanceledError;
        m_lastErrorText = stalled ? QStringLiteral("time-out (no progress for %1 ms)").arg(m_inactivityMs)
                                  : QStringLiteral("cancelled");
        reply->abort();
    }
    return body;
}

QByteArray FirmwareUploadClient::post(const QString& url, const QByteArray& form) {
    if (isAborted()) {
        m_lastError = QNetworkReply::OperationCanceledError;
        m_lastErrorText = QStringLiteral("cancelled");
        return QByteArray();
    }
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    prepare(request, m_session);
    QNetworkReply* reply = manager()->post(request, form);
    const QByteArray body = finish(reply);
    const QString session = sessionFromCookie(reply->rawHeader("Set-Cookie"));
    if (!session.isEmpty()) {
        m_session = session;
    }
    if (m_lastError != 0) {
        RDLOG("POST %s: %s\n", qPrintable(TrafficLogMask::url(url)), qPrintable(m_lastErrorText));
    }
    delete reply;
    return body;
}

QByteArray FirmwareUploadClient::upload(const QString& url, const QString& filePath) {
    qDebug().noquote() << "upload " + filePath + " to " + url;
    if (isAborted()) {
        m_lastError = QNetworkReply::OperationCanceledError;
        m_lastErrorText = QStringLiteral("cancelled");
        return QByteArray();
    }
    auto* file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        qDebug() << "file open fail";
        RDLOG("upload %s: cannot open %s\n", qPrintable(TrafficLogMask::url(url)), qPrintable(filePath));
        delete file;
        m_lastError = -1;
        m_lastErrorText = QStringLiteral("cannot open %1").arg(filePath);
        return QByteArray();
    }
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->setBoundary(kBoundary);
    QHttpPart part;
    part.setHeader(
        QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(QFileInfo(filePath).fileName()));
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setBodyDevice(file);
    file->setParent(multiPart);  // streamed, freed with the multipart
    multiPart->append(part);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("multipart/form-data; boundary=%1").arg(QLatin1String(kBoundary)));
    prepare(request, m_session);
    QNetworkReply* reply = manager()->post(request, multiPart);
    multiPart->setParent(reply);
    const QByteArray body = finish(reply);
    qDebug().noquote() << "response -> " + QString::fromUtf8(body);
    if (m_lastError != 0) {
        const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(m_lastError);
        qDebug().noquote() << "upload error -> " + QString::fromLatin1(name ? name : "UnknownNetworkError");
        RDLOG("upload %s to %s: %s\n", qPrintable(filePath), qPrintable(TrafficLogMask::url(url)),
              qPrintable(m_lastErrorText));
    } else {
        qDebug() << "upload success";
    }
    delete reply;
    return body;
}
