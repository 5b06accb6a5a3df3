#pragma once
// The body the CGI fuzz target's stand-in transport answers every GET with.

#include <QByteArray>

namespace CgiReplyTransport {
void setBody(const QByteArray& body);
int getCount();  // GETs answered since setBody
}  // namespace CgiReplyTransport
