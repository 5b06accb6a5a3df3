#pragma once
// A small HTTP server for the live-stream tests: serves an endless audio stream (WAV or MP3 bytes,
// paced in real time after an initial burst) or a misbehaving answer (garbage, a web page, silence
// after the headers, a connection that is accepted and never answered), and can be killed and
// started again on the same port, as a radio server that goes away and comes back.
// Threads: every public function from the test's thread; connections are served on threads of
// their own.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qamtest {

struct StreamContent {
    QByteArray header;       // sent once per connection, before the loop (e.g. a WAV header)
    QByteArray loop;         // repeated for as long as the connection lasts
    int bytesPerSecond = 0;  // pacing of the loop; 0: as fast as the socket takes it
    QByteArray contentType = "audio/mpeg";
    int status = 200;
    double burstSeconds = 0.5;      // sent at once after the headers, as radio servers do
    double closeAfterSeconds = -1;  // close the connection after this much audio; < 0: never
    bool declareLength = false;     // with closeAfterSeconds: send a Content-Length (a finite body)
    double stallAfterSeconds = -1;  // stop sending (connection left open) after this much audio
    bool neverAnswer = false;       // read the request, then send nothing at all
};

// An endless 16 kHz mono 16-bit WAV stream of a sine tone (integer frequency, so 1 s loops cleanly).
StreamContent wavToneStream(int frequency, double amplitude = 0.5);
// The bytes of an MP3 file looped at its own byte rate (duration in seconds).
StreamContent mp3FileStream(const QByteArray& mp3, double durationSeconds);

class HttpStreamServer {
public:
    HttpStreamServer() = default;
    ~HttpStreamServer();
    HttpStreamServer(const HttpStreamServer&) = delete;
    HttpStreamServer& operator=(const HttpStreamServer&) = delete;

    void setContent(const StreamContent& content);
    // Listens on 127.0.0.1:port (0: any free port; a restart passes the old port). False with error().
    bool start(int port = 0);
    // Closes the listening socket and every connection at once.
    void kill();
    int port() const { return m_port; }
    QString url(const QString& path = QStringLiteral("/radio")) const;
    QString error() const { return m_error; }
    int connections() const { return m_connections.load(); }
    // Connections that have closed (on either side).
    int closedConnections() const { return m_closed.load(); }

private:
    void acceptLoop(int listenFd);
    void serve(int fd, StreamContent content);
    bool sendAll(int fd, const char* data, int64_t size);
    bool sleepMs(int ms);

    std::mutex m_mutex;
    StreamContent m_content;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_port = 0;
    QString m_error;
    std::atomic<bool> m_killed{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_closed{0};
    std::thread m_acceptThread;
    std::vector<std::thread> m_connectionThreads;
    std::vector<int> m_connectionFds;
};

}  // namespace qamtest
