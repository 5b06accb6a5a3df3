#pragma once
// A WebSocket as the web application sees it: the peer to send to (any thread) and the handler the
// server calls (the server's I/O thread). No library types.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class WebSocketPeer {
public:
    virtual ~WebSocketPeer() = default;
    // Any thread. Queues a message; false, and nothing queued, when the peer already has more than its
    // limit waiting (a slow or stalled client): the caller sends a fresher message later.
    virtual bool send(std::string message, bool binary = false) = 0;
    // Bytes queued and not yet written to the socket.
    virtual size_t queuedBytes() const = 0;
    // Any thread. Closes with a WebSocket close code (1000 normal, 1008 policy) and a short reason.
    virtual void close(uint16_t code, std::string reason) = 0;
    virtual std::string address() const = 0;
};

class WebSocketHandler {
public:
    virtual ~WebSocketHandler() = default;
    // Largest message accepted from the client; a larger one closes the socket.
    virtual size_t maxMessageBytes() const { return 4096; }
    // Most messages a second from the client; more close the socket.
    virtual int maxMessagesPerSecond() const { return 20; }
    // Most bytes queued towards the client before send() refuses.
    virtual size_t maxQueuedBytes() const { return 1024 * 1024; }
    // I/O thread: the handshake is done.
    virtual void opened(std::shared_ptr<WebSocketPeer> peer) = 0;
    // I/O thread: one whole message from the client.
    virtual void received(std::string message, bool binary) = 0;
    // I/O thread, once: the socket is closed (by either side, a time-out or the server stopping), or
    // its handshake failed (then without opened() before).
    virtual void closed() = 0;
};
