#pragma once
// A "Bell Ringing" zone: one sound-file reader on an RTP session.
// Threads: as RTPMulticast; observer calls arrive on the reader's thread.

#include <QString>

#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/BellSource.h"

class RTPFileMulticast;

class RTPFileMulticastObserver {
public:
    virtual ~RTPFileMulticastObserver() = default;
    virtual void onFileOpened(RTPFileMulticast* multicast, const QString& path) {
        (void)multicast;
        (void)path;
    }
    virtual void onFileOpenFailed(RTPFileMulticast* multicast, const QString& path) {
        (void)multicast;
        (void)path;
    }
};

class RTPFileMulticast : public RTPMulticast {
public:
    RTPFileMulticast();
    ~RTPFileMulticast() override;

    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    // Extra plays: -1 forever, 0 once (default), n: n more.
    void setLoops(int loops) { m_loops = loops; }
    int loops() const { return m_loops; }
    // Seconds after which the sound stops (with loops -1); 0: no limit.
    void setDuration(double seconds) { m_duration = seconds; }
    double duration() const { return m_duration; }
    using RTPMulticast::setObserver;
    void setObserver(RTPFileMulticastObserver* observer) { m_fileObserver = observer; }

    int start(const QString& multicastIp, int port) override;

private:
    class Forwarder : public RTPFileAudioReaderObserver {
    public:
        explicit Forwarder(RTPFileMulticast* owner) : m_owner(owner) {}
        void onFileOpened(RTPFileAudioReader*, const QString& path) override;
        void onFileOpenFailed(RTPFileAudioReader*, const QString& path) override;

    private:
        RTPFileMulticast* m_owner;
    };

    QString m_path;
    int m_loops = 0;
    double m_duration = 0.0;
    RTPFileMulticastObserver* m_fileObserver = nullptr;
    Forwarder m_forwarder{this};
};
