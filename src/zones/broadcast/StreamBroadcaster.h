#pragma once
// A "Live Radio" zone: one stream reader on an RTP session.
// Threads: as RTPMulticast; observer calls arrive on the reader's thread.

#include <QString>

#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/StreamSource.h"

class RTPStreamMulticast;

class RTPStreamMulticastObserver {
public:
    virtual ~RTPStreamMulticastObserver() = default;
    virtual void onStreamOpened(RTPStreamMulticast* multicast, const QString& url) {
        (void)multicast;
        (void)url;
    }
    virtual void onStreamOpenFailed(RTPStreamMulticast* multicast, const QString& url) {
        (void)multicast;
        (void)url;
    }
};

class RTPStreamMulticast : public RTPMulticast {
public:
    RTPStreamMulticast();
    ~RTPStreamMulticast() override;

    void setUrl(const QString& url) { m_url = url; }
    QString url() const { return m_url; }
    // -1 (default): reconnect at once whenever the stream ends; 0: wait 5 s before reconnecting.
    void setLoops(int loops) { m_loops = loops; }
    int loops() const { return m_loops; }
    using RTPMulticast::setObserver;
    void setObserver(RTPStreamMulticastObserver* observer) { m_streamObserver = observer; }

    int start(const QString& multicastIp, int port) override;

private:
    class Forwarder : public RTPStreamAudioReaderObserver {
    public:
        explicit Forwarder(RTPStreamMulticast* owner) : m_owner(owner) {}
        void onStreamOpened(RTPStreamAudioReader*, const QString& url) override;
        void onStreamOpenFailed(RTPStreamAudioReader*, const QString& url) override;

    private:
        RTPStreamMulticast* m_owner;
    };

    QString m_url;
    int m_loops = -1;
    RTPStreamMulticastObserver* m_streamObserver = nullptr;
    Forwarder m_forwarder{this};
};
