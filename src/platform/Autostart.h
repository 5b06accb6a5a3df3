#pragma once
// Start the program when the user logs in: an XDG autostart entry
// "~/.config/autostart/quorva-audio-manager.desktop". Main thread.

#include <QString>

namespace Autostart {

// Enabling writes the entry only when its command differs; disabling removes an existing entry.
// Always reports success, as failures cannot be acted on by the caller.
bool setRunAtStartup(bool enabled, const QString& executable = QString());
bool isRegistered();
QString entryPath();
// The command line the entry starts, for the given (or the running) executable.
QString registeredCommand();

}  // namespace Autostart
