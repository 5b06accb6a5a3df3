#pragma once
// What the user agent refuses in a request before it looks at its meaning (RFC 3261 8.2.2, 8.2.3,
// 21.4): a Request-URI whose scheme is not sip or sips (416), option tags in Require, none of which
// it supports (420), an offer in a body that is not SDP (415), an INVITE whose Accept leaves out SDP
// (406). SIP thread.

#include <belle-sip/belle-sip.h>

namespace SipRequestPolicy {

// The response that refuses request, or null when the request is handled as usual.
belle_sip_response_t* refusal(belle_sip_request_t* request);

}  // namespace SipRequestPolicy
