#pragma once
// A "Live Radio" zone: one stream reader on an RTP session.
// Threads: as ZoneBroadcaster; observer calls arrive on the reader's thread.

#include <QString>

#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/StreamSource.h"

class StreamBroadcaster;

class StreamBroadcasterObserver {
public:
    virtual ~StreamBroadcasterObserver() = default;
    virtual void onStreamOpened(StreamBroadcaster* multicast, const QString& url) {
        (void)multicast;
        (void)url;
    }
    virtual void onStreamOpenFailed(StreamBroadcaster* multicast, const QString& url) {
        (void)multicast;
        (void)url;
    }
};

class StreamBroadcaster : public ZoneBroadcaster {
public:
    StreamBroadcaster();
    ~StreamBroadcaster() override;

    void setUrl(const QString& url) { m_url = url; }
    QString url() const { return m_url; }
    // -1 (default): reconnect at once whenever the stream ends; 0: wait 5 s before reconnecting.
    void setLoops(int loops) { m_loops = loops; }
    int loops() const { return m_loops; }
    using ZoneBroadcaster::setObserver;
    void setObserver(StreamBroadcasterObserver* observer) { m_streamObserver = observer; }

    int start(const QString& multicastIp, int port) override;

private:
    class Forwarder : public StreamSourceObserver {
    public:
        explicit Forwarder(StreamBroadcaster* owner) : m_owner(owner) {}
        void onStreamOpened(StreamSource*, const QString& url) override;
        void onStreamOpenFailed(StreamSource*, const QString& url) override;

    private:
        StreamBroadcaster* m_owner;
    };

    QString m_url;
    int m_loops = -1;
    StreamBroadcasterObserver* m_streamObserver = nullptr;
    Forwarder m_forwarder{this};
};
