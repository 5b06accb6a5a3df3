#pragma once
// Secrets taken out of device traffic before it is logged: the value of every JSON member whose
// name says it holds a password (any case: "password", "Password", "oldPassword", "passwd",
// "secret"...) becomes "***", and so do such query items and the user information of a URL. The
// rest of the text stays exactly as it was, also when it is cut off or is not JSON. Any thread.

#include <QByteArray>
#include <QString>

namespace TrafficLogMask {

// True for a member or field name that holds a secret (compared ignoring case).
bool isSecretName(const QByteArray& name);
// The command or reply text with every secret member's value replaced by "***".
QByteArray frameText(const QByteArray& text);
// The URL with its password and its secret query items replaced by "***".
QString url(const QString& text);

}  // namespace TrafficLogMask
