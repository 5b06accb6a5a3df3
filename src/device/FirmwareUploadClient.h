#pragma once
// Session-based HTTP client of the firmware upgrade: a form POST that picks up the "session" cookie, and
// a multipart file upload that sends it back. Each request runs in a local event loop on the calling
// thread, ends early on abort() and fails after a stretch without any progress.
// Create, use and delete on one thread; abort() from any thread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;

class FirmwareUploadClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultInactivityMs = 15000;
    static constexpr const char* kBoundary = "window-iptool-upload";

    explicit FirmwareUploadClient(QObject* parent = nullptr);
    ~FirmwareUploadClient() override;

    // POST of a form (its values already encoded); keeps the session cookie of the reply. The body.
    QByteArray post(const QString& url, const QByteArray& form);
    // Multipart upload of the file as "file"; empty body (nothing sent) when the file cannot be read.
    QByteArray upload(const QString& url, const QString& filePath);

    // Ends the request in progress, and every later one at once, until clearAbort().
    void abort();
    void clearAbort() { m_aborted.store(false); }
    bool isAborted() const { return m_aborted.load(); }

    // A request fails when nothing is sent or received for this long.
    void setInactivityTimeout(int ms) { m_inactivityMs = ms; }
    QString session() const { return m_session; }
    void setSession(const QString& session) { m_session = session; }
    // Outcome of the last request: the network error code (0 = success) and a readable reason.
    int lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastErrorText; }

    // The session value of a Set-Cookie header, or empty text.
    static QString sessionFromCookie(const QByteArray& setCookie);

private:
    QNetworkAccessManager* manager();
    // Runs the loop until reply finishes, stalls or is aborted; returns its body and sets lastError.
    QByteArray finish(QNetworkReply* reply);

    QNetworkAccessManager* m_manager = nullptr;
    QString m_session;
    int m_inactivityMs = kDefaultInactivityMs;
    int m_lastError = 0;
    QString m_lastErrorText;
    std::atomic<bool> m_aborted{false};
    std::mutex m_loopMutex;
    QEventLoop* m_loop = nullptr;
};
