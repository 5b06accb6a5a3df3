#pragma once
// Talking to zones from the web page: the WebSocket endpoint ("/api/v1/talk", docs/talk-protocol.md)
// that takes a signed-in account's microphone frames into a LiveAudioInput and puts it on the zones
// with ZoneLiveVoices::begin. It answers accepted/refused, sends the level at most 10 times a second
// and says why the talk ended. A bounded number of talks run in the whole service, one per socket.
// Threads: made, attached and destroyed on the zones' thread (the one WebZoneBackend::post runs jobs
// on), where every zone operation and the level/end timer run; the sockets' handlers run on the web
// server's I/O thread and never wait for a zone. Destroy it after the web service has stopped.

#include <memory>
#include <string>

#include "web/WebApp.h"

class WebZoneBackend;
class ZoneManager;

class WebTalkService {
public:
    static constexpr const char* kPath = "/api/v1/talk";

    struct Limits {
        int maxTalks = 16;               // talks starting or on the air in the whole service
        int maxMessagesPerSecond = 100;  // 50 frames a second and the text messages, with room for bursts
        int levelIntervalMs = 100;
    };

    explicit WebTalkService(WebZoneBackend& backend) : WebTalkService(backend, Limits()) {}
    WebTalkService(WebZoneBackend& backend, const Limits& limits);
    ~WebTalkService();  // ends the talks still on the air
    WebTalkService(const WebTalkService&) = delete;
    WebTalkService& operator=(const WebTalkService&) = delete;

    // The zones to talk to; until then a start is refused as unavailable.
    void setManager(ZoneManager* manager);
    // For WebService::addWebSocket(kPath, false, ...): every signed-in account may talk; only admins
    // may take over.
    WebApp::WebSocketFactory factory();

    class Core;

private:
    std::shared_ptr<Core> m_core;
};
