#pragma once
// A private sound server for a test: pulseaudio with its own runtime folder and socket, a null sink
// "qam_sink" ("Test_Speaker", the default output) and a sine source "qam_sine" (a microphone that
// hears a 440 Hz tone). start() points this process's sound clients at it (PULSE_SERVER).

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "TestSupport.h"

namespace qamtest {

class PulseTestServer {
public:
    PulseTestServer();
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    // Starts the server and waits until it answers; false with error() otherwise. Extra module lines
    // (pactl syntax "load-module ...") go into its start-up script.
    bool start(const QStringList& extraLines = {});
    void stop();
    // Starts it again on the same socket with the start-up script it had (a server restart).
    bool restart();
    QString error() const { return m_error; }
    QString socket() const;
    // The environment of a client of this server (for child processes).
    QProcessEnvironment clientEnvironment() const;
    // Runs a pulseaudio tool (pactl, paplay, parec ...) against this server; returns its exit code.
    int tool(const QString& commandLine, QString* output = nullptr, int timeoutMs = 30000) const;
    // The index of a module loaded with pactl load-module, or -1.
    int loadModule(const QString& arguments) const;
    bool unloadModule(int index) const;
    QString dir() const { return m_dir.path(); }

private:
    bool launch();
    QTemporaryDir m_dir;
    std::unique_ptr<ChildProcess> m_server;
    QString m_error;
};

}  // namespace qamtest

// Starts server (a PulseTestServer) or skips the test when pulseaudio is missing (fails in CI).
#define QAM_REQUIRE_PULSE(server)                                      \
    do {                                                               \
        QAM_REQUIRE_TOOL("pulseaudio");                                \
        QAM_REQUIRE_TOOL("pactl");                                     \
        ASSERT_TRUE((server).start()) << qPrintable((server).error()); \
    } while (0)
