#pragma once
// A small HTTP/1.1 and WebSocket client for the tests, over plain sockets made inside a network
// namespace, so that tests can send exactly the bytes they mean (malformed, oversized, slow).
// One thread at a time.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

struct HttpReply {
    int status = 0;                                // 0: no answer (closed or timed out)
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> headerValues(const QByteArray& name) const;
    QJsonObject json() const;
    QJsonArray jsonArray() const;
};

class WebHttpClient {
public:
    WebHttpClient(QString netns, quint16 port);

    // A connected TCP socket to 127.0.0.1:port in the namespace; -1 on failure. receiveBuffer > 0
    // shrinks the socket's receive buffer first (a client that takes little at a time).
    int connectSocket(int receiveBuffer = 0) const;
    // Sends as much of bytes as the socket takes without waiting; the count sent.
    static qsizetype sendWithoutWaiting(int socket, const QByteArray& bytes);
    // One request on its own connection. Adds Host, Origin (for changes), Cookie, Content-Length.
    HttpReply request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {},
                      const QList<QPair<QByteArray, QByteArray>>& headers = {}) const;
    // Sends bytes as they are and reads the answer until the server closes or timeoutMs passes.
    HttpReply raw(const QByteArray& bytes, int timeoutMs = 5000) const;
    // A WebSocket handshake on path; the socket (or -1) and the server's answer.
    int openWebSocket(const QByteArray& origin, const QByteArray& cookie, HttpReply* reply,
                      const QByteArray& path = "/api/v1/events") const;
    // The next text message of an open WebSocket, or empty text after timeoutMs; "close:REASON" when
    // the server closed it (with its code in *closeCode when given).
    static QByteArray readWebSocketMessage(int socket, int timeoutMs, int* closeCode = nullptr);
    // One masked client message, text or binary; false when the socket would not take it.
    static bool sendWebSocketMessage(int socket, const QByteArray& payload, bool binary = false);
    static HttpReply parse(const QByteArray& bytes);
    // Reads until the peer closes or timeoutMs passes (with no byte).
    static QByteArray readAll(int socket, int timeoutMs);

    QByteArray origin() const;
    QByteArray cookie;  // sent with every request when set ("name=value")
    bool sendOrigin = true;

private:
    QString m_netns;
    quint16 m_port;
};
