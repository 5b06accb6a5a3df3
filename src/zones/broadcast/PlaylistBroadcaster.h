#pragma once
// An "Audio Medias" zone: one playlist reader on an RTP session.
// Threads: as ZoneBroadcaster; playFrom from manager threads; observer calls arrive on the reader's
// thread (or on the thread calling playFrom).

#include <QString>
#include <QStringList>

#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/PlaylistSource.h"

class PlaylistBroadcaster;

class PlaylistBroadcasterObserver {
public:
    virtual ~PlaylistBroadcasterObserver() = default;
    virtual void onFileOpened(PlaylistBroadcaster* multicast, int index, const QString& path) {
        (void)multicast;
        (void)index;
        (void)path;
    }
    virtual void onFileOpenFailed(PlaylistBroadcaster* multicast, int index, const QString& path) {
        (void)multicast;
        (void)index;
        (void)path;
    }
};

class PlaylistBroadcaster : public ZoneBroadcaster {
public:
    PlaylistBroadcaster();
    ~PlaylistBroadcaster() override;

    void setFiles(const QStringList& paths) { m_files = paths; }
    QStringList files() const { return m_files; }
    // Extra passes over the list: -1 forever, 0 once, n: n more.
    void setLoops(int loops) { m_loops = loops; }
    int loops() const { return m_loops; }
    using ZoneBroadcaster::setObserver;
    void setObserver(PlaylistBroadcasterObserver* observer) { m_filesObserver = observer; }

    int start(const QString& multicastIp, int port) override;
    // Jumps every playlist reader of the zone to file index; false when none could.
    bool playFrom(int index);

private:
    // Hands the reader's reports on with the broadcaster in place of the reader.
    class Forwarder : public PlaylistSourceObserver {
    public:
        explicit Forwarder(PlaylistBroadcaster* owner) : m_owner(owner) {}
        void onFileOpened(PlaylistSource*, int index, const QString& path) override;
        void onFileOpenFailed(PlaylistSource*, int index, const QString& path) override;

    private:
        PlaylistBroadcaster* m_owner;
    };

    QStringList m_files;
    int m_loops = 0;
    PlaylistBroadcasterObserver* m_filesObserver = nullptr;
    Forwarder m_forwarder{this};
};
