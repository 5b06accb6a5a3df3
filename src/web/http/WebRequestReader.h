#pragma once
// Requests read from bytes the way the server reads them from a socket: the same parser, header
// limit, body limit, target checks and trusted-proxy rules, without the socket. For the fuzz target of
// the HTTP layer (and anything else that wants to look at raw requests). Pure; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "web/http/WebServer.h"

struct WebReadRequest {
    WebRequest request;
    int refusal = 0;    // the status the server would answer before the application sees it (400, 413, 431)
    std::string error;  // why
};

// Every whole request in bytes, in order (one connection's keep-alive requests); reading stops at the
// first refusal, at a request that closes the connection, or where the bytes end mid-request.
std::vector<WebReadRequest> webReadRequests(std::string_view bytes, const WebServerOptions& options,
                                            const std::string& peer, bool tls);
