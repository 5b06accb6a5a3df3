#include "device/CgiRequest.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include "core/RDLog.h"
#include "device/TrafficLogMask.h"

namespace {

void prepare(QNetworkRequest& request, const QString& url) {
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        // Devices ship self-signed certificates: keep the library's protocols, skip the peer check.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(configuration);
    }
}

}  // namespace

int CgiRequest::get(const QString& url, QByteArray& body, int timeoutMs) {
    return run(false, url, QByteArray(), body, timeoutMs);
}

int CgiRequest::post(const QString& url, const QByteArray& form, QByteArray& body, int timeoutMs) {
    return run(true, url, form, body, timeoutMs);
}

int CgiRequest::run(bool isPost, const QString& url, const QByteArray& form, QByteArray& body,
                    int timeoutMs) {
    body.clear();
    if (isCancelled()) {
        return QNetworkReply::OperationCanceledError;
    }
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);  // devices are on the local link
    QNetworkRequest request{QUrl(url)};
    prepare(request, url);
    QNetworkReply* reply = isPost ? manager.post(request, form) : manager.get(request);
    if (url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        reply->ignoreSslErrors();  // the host name check, too, would stall on a device's own certificate
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    bool tooLarge = false;
    capReplySize(reply, &loop, &tooLarge);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeoutMs > 0) {
        limit.start(timeoutMs);
    }
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_loop = &loop;
    }
    if (!isCancelled() && !reply->isFinished()) {
        loop.exec();
    }
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_loop = nullptr;
    }
    int code = 0;
    body = tooLarge ? QByteArray() : reply->readAll();
    if (tooLarge) {
        code = kReplyTooLarge;
        reply->abort();
    } else if (reply->isFinished()) {
        code = reply->error();
    } else {
        code = isCancelled() ? QNetworkReply::OperationCanceledError : QNetworkReply::TimeoutError;
        reply->abort();
    }
    if (code != 0) {
        RDLOG("%s %s: %s\n", isPost ? "POST" : "GET", qPrintable(TrafficLogMask::url(url)),
              qPrintable(describe(code)));
    }
    delete reply;
    return code;
}

void CgiRequest::capReplySize(QNetworkReply* reply, QEventLoop* loop, bool* tooLarge) {
    QObject::connect(reply, &QNetworkReply::downloadProgress, loop,
                     [loop, tooLarge](qint64 received, qint64) {
                         if (received > kMaxReplyBytes && !*tooLarge) {
                             *tooLarge = true;
                             loop->quit();
                         }
                     });
}

bool CgiRequest::isTimeout(int code) {
    return code == QNetworkReply::TimeoutError || code == QNetworkReply::ProxyTimeoutError;
}

QString CgiRequest::describe(int code) {
    switch (code) {
        case QNetworkReply::NoError:
            return QStringLiteral("success");
        case kReplyTooLarge:
            return QStringLiteral("reply larger than %1 bytes").arg(kMaxReplyBytes);
        case QNetworkReply::TimeoutError:
            return QStringLiteral("time-out");
        case QNetworkReply::OperationCanceledError:
            return QStringLiteral("cancelled");
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("connection refused");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("connection closed by the device");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("host not found");
        case QNetworkReply::ContentAccessDenied:
            return QStringLiteral("refused (access denied)");
        case QNetworkReply::ContentOperationNotPermittedError:
            return QStringLiteral("refused (not permitted)");
        case QNetworkReply::ContentNotFoundError:
            return QStringLiteral("refused (not found)");
        case QNetworkReply::AuthenticationRequiredError:
            return QStringLiteral("refused (authentication required)");
        default:
            break;
    }
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QString::fromLatin1(name) : QStringLiteral("network error %1").arg(code);
}

void CgiRequest::cancel() {
    m_cancelled.store(true);
    std::lock_guard<std::mutex> lock(m_loopMutex);
    if (m_loop) {
        // Posted, so it is safe from another thread; the loop's thread runs the quit.
        QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
    }
}
