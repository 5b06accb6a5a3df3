#pragma once
// Sees every datagram the SIP stack reads from its UDP socket before the stack does, and every
// datagram it sends. attach/detach: the thread that creates and destroys the stack, while no SIP
// thread runs it; the rest: any thread.

#include <belle-sip/belle-sip.h>

namespace SipDatagramGuard {

// The stack listening on UDP port, run by loop, is watched from now on.
void attach(belle_sip_main_loop_t* loop, int port);
void detach(int port);

}  // namespace SipDatagramGuard
