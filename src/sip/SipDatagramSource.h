#pragma once
// The true sender of the UDP datagram the SIP thread is handling now, as the socket reported it (not
// what the message's Via claims). Set while the stack processes one received datagram, so stack
// callbacks (a request or response being dispatched) read it; empty address and port 0 when no
// datagram is being handled. SIP thread only: other threads always see it empty.

#include <QString>

namespace SipDatagramSource {
QString currentAddress();
int currentPort();
}  // namespace SipDatagramSource
