#include "web/http/WebServer.h"

#include <openssl/ssl.h>
#include <pthread.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <chrono>

#include "core/RDLog.h"
#include "web/http/WebServerCore.h"

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// TLS 1.2 with forward-secret AEAD suites only; TLS 1.3 uses OpenSSL's own (all AEAD).
const char* const kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

bool loadTls(net::ssl::context& context, const WebServerOptions& options, std::string* error) {
    boost::system::error_code ec;
    context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                            net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                            net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use |
                            net::ssl::context::no_compression,
                        ec);
    SSL_CTX* native = context.native_handle();
    if (ec || SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
        *error = "cannot set up TLS 1.2";
        return false;
    }
    context.use_certificate_chain_file(options.tlsCertificateFile, ec);
    if (ec) {
        *error = "cannot use the certificate " + options.tlsCertificateFile + ": " + ec.message();
        return false;
    }
    context.use_private_key_file(options.tlsKeyFile, net::ssl::context::pem, ec);
    if (ec) {
        *error = "cannot use the key " + options.tlsKeyFile + ": " + ec.message();
        return false;
    }
    if (SSL_CTX_check_private_key(native) != 1) {
        *error = "the key " + options.tlsKeyFile + " does not belong to the certificate " +
                 options.tlsCertificateFile;
        return false;
    }
    return true;
}

void accept(const std::shared_ptr<WebServer::Core>& core) {
    core->acceptor->async_accept(core->ioc, [core](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || core->stopping) {
            return;
        }
        if (!ec) {
            boost::system::error_code peerError;
            net::ip::address peer = socket.remote_endpoint(peerError).address();
            if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
                peer = net::ip::make_address_v4(net::ip::v4_mapped, peer.to_v6());
            }
            uint64_t id = 0;
            const std::string address = peerError ? std::string("unknown") : peer.to_string();
            if (!peerError && core->admit(address, &id)) {
                webStartSession(*core, std::move(socket), WebConnectionSlot(core.get(), address, id));
            }  // else the socket closes as it goes out of scope
            return accept(core);
        }
        // Out of descriptors or memory: try again a little later instead of spinning.
        RDLOG("web: cannot accept a connection: %s\n", ec.message().c_str());
        core->acceptPause.expires_after(std::chrono::milliseconds(200));
        core->acceptPause.async_wait([core](boost::system::error_code waited) {
            if (!waited && !core->stopping) {
                accept(core);
            }
        });
    });
}

}  // namespace

std::string webAddressKey(const std::string& address) {
    boost::system::error_code ec;
    const net::ip::address parsed = net::ip::make_address(address, ec);
    if (ec || !parsed.is_v6() || parsed.to_v6().is_v4_mapped()) {
        return address;
    }
    net::ip::address_v6::bytes_type bytes = parsed.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
}

bool WebServer::Core::isTrustedProxy(const std::string& address) const {
    return std::find(options.trustedProxies.begin(), options.trustedProxies.end(), address) !=
           options.trustedProxies.end();
}

void WebServer::Core::logRefusal(const std::string& address, const char* why) {
    if (refusals.admit("connection limit", address)) {
        RDLOG("web: connection from %s refused: %s (%d open; at most %d, %d per address, %d kept for "
              "signed-in pages)\n",
              address.c_str(), why, open.load(), options.limits.maxConnections,
              options.limits.maxConnectionsPerAddress, options.limits.reservedForSessions);
    }
}

bool WebServer::Core::admit(const std::string& address, uint64_t* id) {
    const WebServerLimits& limits = options.limits;
    // A proxy speaks for many clients: each request names the one it counts for.
    const std::string key = isTrustedProxy(address) ? std::string() : webAddressKey(address);
    if (!key.empty()) {
        const auto found = perAddress.find(key);
        if (found != perAddress.end() && found->second >= limits.maxConnectionsPerAddress) {
            logRefusal(address, "too many from its address");
            return false;
        }
    }
    const int reserved = std::min(limits.reservedForSessions, limits.maxConnections / 2);
    const bool probation = open.load() - signedIn >= limits.maxConnections - reserved;
    if (open.load() >= limits.maxConnections && !(probation && evictProbation())) {
        logRefusal(address, "too many open");
        return false;
    }
    *id = ++nextId;
    connections[*id] = Slot{key, false, probation, true, key.empty()};
    while (!onProbation.empty() && !isWaitingOnProbation(onProbation.front())) {
        onProbation.pop_front();
    }
    if (probation) {
        onProbation.push_back(*id);
    }
    if (!key.empty()) {
        ++perAddress[key];
    }
    ++open;
    return true;
}

bool WebServer::Core::isWaitingOnProbation(uint64_t id) const {
    const auto slot = connections.find(id);
    return slot != connections.end() && slot->second.probation && slot->second.waiting;
}

bool WebServer::Core::evictProbation() {
    while (!onProbation.empty()) {
        const uint64_t id = onProbation.front();
        onProbation.pop_front();
        if (!isWaitingOnProbation(id)) {
            continue;
        }
        connections[id].waiting = false;  // on its way out
        if (auto connection = live[id].lock()) {
            connection->shutdownNow();
            return true;
        }
    }
    return false;
}

bool WebServer::Core::checkRequest(uint64_t id, const WebRequest& request, int* status, std::string* why) {
    Slot& slot = connections[id];
    slot.waiting = false;
    const std::string& peer = request.peerAddress;
    if (slot.proxied && webAddressKey(peer) != slot.key) {
        const std::string key = webAddressKey(peer);
        if (perAddress[key] >= options.limits.maxConnectionsPerAddress) {
            logRefusal(peer, "too many from its address");
            *status = 503;
            *why = "too many connections from your address";
            return false;
        }
        if (!slot.key.empty() && --perAddress[slot.key] <= 0) {
            perAddress.erase(slot.key);
        }
        slot.key = key;
        ++perAddress[key];
    }
    if (!slot.signedIn && handler.hasSession(request)) {
        slot.signedIn = true;
        slot.probation = false;
        ++signedIn;
    }
    if (slot.probation) {
        logRefusal(peer, "the rest is kept for signed-in pages");
        *status = 503;
        *why = "the server is busy; try again in a moment";
        return false;
    }
    return true;
}

void WebServer::Core::release(uint64_t id) {
    const auto slot = connections.find(id);
    if (slot != connections.end()) {
        auto it = perAddress.find(slot->second.key);
        if (!slot->second.key.empty() && it != perAddress.end() && --it->second <= 0) {
            perAddress.erase(it);
        }
        signedIn -= slot->second.signedIn ? 1 : 0;
        connections.erase(slot);
    }
    live.erase(id);
    --open;
}

WebServer::WebServer(WebHandler& handler, WebServerOptions options)
    : m_handler(handler), m_options(std::move(options)) {}

WebServer::~WebServer() {
    stop();
}

bool WebServer::parseListenAddress(const std::string& text, WebServerOptions* options, std::string* error) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            *error = "\"" + text + "\" is not [IPv6-ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            *error = "\"" + text + "\" is not ADDRESS:PORT";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    boost::system::error_code ec;
    net::ip::make_address(host, ec);
    char* end = nullptr;
    const long number = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
    if (ec || number < 1 || number > 65535 || *end != '\0') {
        *error = "\"" + text + "\" is not ADDRESS:PORT with an IP address and a port from 1 to 65535";
        return false;
    }
    options->address = host;
    options->port = static_cast<uint16_t>(number);
    return true;
}

bool WebServer::start(std::string* error) {
    if (m_core) {
        *error = "the server runs already";
        return false;
    }
    auto core = std::make_shared<Core>(m_handler, m_options);
    if (m_options.tlsCertificateFile.empty() != m_options.tlsKeyFile.empty()) {
        *error = "HTTPS needs both a certificate and its key";
        return false;
    }
    if (!m_options.tlsCertificateFile.empty()) {
        core->tls.emplace(net::ssl::context::tls_server);
        if (!loadTls(*core->tls, m_options, error)) {
            return false;
        }
    }
    boost::system::error_code ec;
    const net::ip::address address = net::ip::make_address(m_options.address, ec);
    if (ec) {
        *error = "\"" + m_options.address + "\" is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, m_options.port);
    core->acceptor.emplace(core->ioc);
    core->acceptor->open(endpoint.protocol(), ec);
    if (!ec) {
        core->acceptor->set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec && address.is_v6()) {
        core->acceptor->set_option(net::ip::v6_only(false), ec);  // "[::]" takes IPv4 clients too
    }
    if (!ec) {
        core->acceptor->bind(endpoint, ec);
    }
    if (!ec) {
        core->acceptor->listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        *error = "cannot listen on " + m_options.address + " port " + std::to_string(m_options.port) + ": " +
                 ec.message();
        return false;
    }
    core->boundPort = core->acceptor->local_endpoint(ec).port();
    accept(core);
    auto done = std::make_shared<std::promise<void>>();
    core->finished = done->get_future();
    core->thread = std::thread([core = core.get(), done] {
        pthread_setname_np(pthread_self(), "web-io");
        core->ioc.run();
        done->set_value();
    });
    m_core = core;
    return true;
}

void WebServer::stop() {
    if (!m_core) {
        return;
    }
    std::shared_ptr<Core> core = m_core;
    net::post(core->ioc, [core] {
        core->stopping = true;
        boost::system::error_code ignored;
        core->acceptor->close(ignored);
        core->acceptPause.cancel();
        for (auto& [id, weak] : std::unordered_map<uint64_t, std::weak_ptr<WebClosable>>(core->live)) {
            if (auto connection = weak.lock()) {
                connection->shutdownNow();
            }
        }
    });
    // Connections end as their operations fail; one that does not within 5 s is cut off.
    const bool forced = core->finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (forced) {
        RDLOG("web: connections did not close within 5 s; stopping the I/O thread\n");
        core->ioc.stop();
    }
    core->thread.join();
    if (forced) {
        // Lets the cancelled operations finish here, so that they release what they hold.
        core->ioc.restart();
        core->ioc.poll();
    }
    m_core.reset();
}

uint16_t WebServer::port() const {
    return m_core ? m_core->boundPort.load() : 0;
}

bool WebServer::isTls() const {
    return !m_options.tlsCertificateFile.empty();
}

int WebServer::openConnections() const {
    return m_core ? m_core->open.load() : 0;
}
