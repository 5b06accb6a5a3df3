// Stand-in for the CGI's HTTP transport in the CGI fuzz target: every GET answers with the body the
// target set, every POST succeeds. Replaces CgiRequest.cpp (network and event loop) so that the
// parsing of replies runs many thousand times a second.

#include "CgiReplyTransport.h"

#include "device/CgiRequest.h"

namespace CgiReplyTransport {

QByteArray g_body;
int g_gets = 0;

void setBody(const QByteArray& body) {
    g_body = body;
    g_gets = 0;
}

int getCount() {
    return g_gets;
}

}  // namespace CgiReplyTransport

int CgiRequest::get(const QString& url, QByteArray& body, int timeoutMs) {
    return run(false, url, QByteArray(), body, timeoutMs);
}

int CgiRequest::post(const QString& url, const QByteArray& form, QByteArray& body, int timeoutMs) {
    return run(true, url, form, body, timeoutMs);
}

int CgiRequest::run(bool isPost, const QString&, const QByteArray&, QByteArray& body, int) {
    if (isPost) {
        body = QByteArrayLiteral("{\"result\":0}");
        return 0;
    }
    ++CgiReplyTransport::g_gets;
    body = CgiReplyTransport::g_body;
    return 0;
}

bool CgiRequest::isTimeout(int code) {
    return code == 4;
}

QString CgiRequest::describe(int code) {
    return QStringLiteral("network error %1").arg(code);
}

void CgiRequest::cancel() {
    m_cancelled.store(true);
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_loop = nullptr;  // no loop runs here
}
