#pragma once
// Sees every datagram the SIP stack reads from its UDP socket before the stack does, and every one it
// sends. A datagram reaches the stack only when it is within its sender's rates of datagrams and
// bytes (SipFloodLimiter), its sender's ports with state in the stack are within bounds, and it holds
// one whole message of bounded size that the stack reads safely (SipDatagramCheck); anything else is
// consumed here, answered when that makes sense, and counted in the log. The guard also sends the
// CRLF keep-alives towards the registrars the agent registers with. attach/detach: the thread that
// creates and destroys the stack, while no SIP thread runs it; the rest: any thread.

#include <belle-sip/belle-sip.h>

#include <QStringList>

#include "sip/SipFloodLimiter.h"

namespace SipDatagramGuard {

// Channels (per-peer state of the stack) that saw no datagram for this long are closed by the stack.
constexpr int kIdleChannelSeconds = 40;
// Addresses we do not work with may have at most this many ports in use with the stack at once.
constexpr int kMaxStrangerFlows = 128;
// Ports of one registrar, proxy or allowed host in use with the stack at once besides the ones our
// requests go to (a PBX sends from one or a few ports), and of all of them together.
constexpr int kMaxFlowsPerTrustedAddress = 32;
constexpr int kMaxTrustedFlows = 256;

// The stack listening on UDP port, run by loop, is guarded from now on; every keepAliveMs (none for 0)
// a CRLF keep-alive goes to each registrar or proxy that REGISTER requests were sent to.
void attach(belle_sip_main_loop_t* loop, int port, int keepAliveMs);
void detach(int port);
// The addresses the agent works with (registrars and proxies as resolved, allowed hosts): their
// datagrams have the larger budgets, and the state the stack keeps for their flows our requests go
// to stays when junk arrives on them. Nothing else is trusted, whatever the agent sends it.
void setTrustedAddresses(int port, const QStringList& addresses);
void setLimits(int port, const SipFloodLimiter::Limits& limits);

}  // namespace SipDatagramGuard
