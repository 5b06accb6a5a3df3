#pragma once
// A "Bell Ringing" zone: one sound-file reader on an RTP session.
// Threads: as ZoneBroadcaster; observer calls arrive on the reader's thread.

#include <QString>

#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/BellSource.h"

class BellBroadcaster;

class BellBroadcasterObserver {
public:
    virtual ~BellBroadcasterObserver() = default;
    virtual void onFileOpened(BellBroadcaster* multicast, const QString& path) {
        (void)multicast;
        (void)path;
    }
    virtual void onFileOpenFailed(BellBroadcaster* multicast, const QString& path) {
        (void)multicast;
        (void)path;
    }
};

class BellBroadcaster : public ZoneBroadcaster {
public:
    BellBroadcaster();
    ~BellBroadcaster() override;

    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    // Extra plays: -1 forever, 0 once (default), n: n more.
    void setLoops(int loops) { m_loops = loops; }
    int loops() const { return m_loops; }
    // Seconds after which the sound stops (with loops -1); 0: no limit.
    void setDuration(double seconds) { m_duration = seconds; }
    double duration() const { return m_duration; }
    using ZoneBroadcaster::setObserver;
    void setObserver(BellBroadcasterObserver* observer) { m_fileObserver = observer; }

    int start(const QString& multicastIp, int port) override;

private:
    class Forwarder : public BellSourceObserver {
    public:
        explicit Forwarder(BellBroadcaster* owner) : m_owner(owner) {}
        void onFileOpened(BellSource*, const QString& path) override;
        void onFileOpenFailed(BellSource*, const QString& path) override;

    private:
        BellBroadcaster* m_owner;
    };

    QString m_path;
    int m_loops = 0;
    double m_duration = 0.0;
    BellBroadcasterObserver* m_fileObserver = nullptr;
    Forwarder m_forwarder{this};
};
