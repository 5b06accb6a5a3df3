#pragma once
// Whether this process may capture and send raw Ethernet frames (CAP_NET_RAW), and the way to
// grant it to the program: setcap on the executable, run through pkexec. Only CAP_NET_RAW is asked for:
// raw sockets, promiscuous capture and frame sending need nothing more. Main thread.

#include <QString>

namespace CapturePermission {

// True when a raw packet socket can be opened.
bool canCapture();
// The command an administrator runs to let the executable capture without root.
QString grantCommand(const QString& executable);
// Runs grantCommand through pkexec (or directly as root) and waits; returns the exit code,
// -1 when it could not be started (no pkexec: *commandLine is then left empty).
int grant(const QString& executable, QString* commandLine = nullptr);

}  // namespace CapturePermission
