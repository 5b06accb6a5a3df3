#pragma once
// One HTTP request at a time to a device's CGI, run in a local event loop on the calling thread with a
// time limit; cancel() from any other thread makes the running request return at once.
// get/post: one worker thread at a time. cancel/isCancelled/reset: any thread.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <mutex>

class QEventLoop;
class QNetworkReply;

class CgiRequest {
public:
    static constexpr int kDeviceTimeoutMs = 2000;
    // Device replies are short JSON texts; a reply growing beyond this is cut off and fails.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    // Result code of a reply larger than kMaxReplyBytes (network codes are 0 and above).
    static constexpr int kReplyTooLarge = -2;

    CgiRequest() = default;
    CgiRequest(const CgiRequest&) = delete;
    CgiRequest& operator=(const CgiRequest&) = delete;

    // The network layer's error code: 0 when the device answered with a success status. A request that
    // runs into timeoutMs (when above 0) is aborted and reports a time-out; a cancelled one reports
    // "operation cancelled". body receives what arrived.
    int get(const QString& url, QByteArray& body, int timeoutMs);
    int post(const QString& url, const QByteArray& form, QByteArray& body, int timeoutMs);

    static bool succeeded(int code) { return code == 0; }
    static bool isTimeout(int code);
    // Readable reason of a failed code ("time-out", "connection refused", "HTTP status 403", ...).
    static QString describe(int code);
    // Quits loop (and sets *tooLarge) once reply has received more than kMaxReplyBytes.
    static void capReplySize(QNetworkReply* reply, QEventLoop* loop, bool* tooLarge);

    // Quits the running request and marks the object cancelled until reset(); while cancelled, new
    // requests return at once.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Clears the cancelled mark: called when a new device operation begins.
    void reset() { m_cancelled.store(false); }

private:
    int run(bool isPost, const QString& url, const QByteArray& form, QByteArray& body, int timeoutMs);

    std::atomic<bool> m_cancelled{false};
    std::mutex m_loopMutex;
    QEventLoop* m_loop = nullptr;  // the loop of the request in progress
};
