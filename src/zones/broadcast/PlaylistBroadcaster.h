#pragma once
// An "Audio Medias" zone: one playlist reader on an RTP session.
// Threads: as RTPMulticast; playFrom from manager threads; observer calls arrive on the reader's
// thread (or on the thread calling playFrom).

#include <QString>
#include <QStringList>

#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/sources/PlaylistSource.h"

class RTPFilesMulticast;

class RTPFilesMulticastObserver {
public:
    virtual ~RTPFilesMulticastObserver() = default;
    virtual void onFileOpened(RTPFilesMulticast* multicast, int index, const QString& path) {
        (void)multicast;
        (void)index;
        (void)path;
    }
    virtual void onFileOpenFailed(RTPFilesMulticast* multicast, int index, const QString& path) {
        (void)multicast;
        (void)index;
        (void)path;
    }
};

class RTPFilesMulticast : public RTPMulticast {
public:
    RTPFilesMulticast();
    ~RTPFilesMulticast() override;

    void setFiles(const QStringList& paths) { m_files = paths; }
    QStringList files() const { return m_files; }
    // Extra passes over the list: -1 forever, 0 once, n: n more.
    void setLoops(int loops) { m_loops = loops; }
    int loops() const { return m_loops; }
    using RTPMulticast::setObserver;
    void setObserver(RTPFilesMulticastObserver* observer) { m_filesObserver = observer; }

    int start(const QString& multicastIp, int port) override;
    // Jumps every playlist reader of the zone to file index; false when none could.
    bool playFrom(int index);

private:
    // Hands the reader's reports on with the broadcaster in place of the reader.
    class Forwarder : public RTPFilesAudioReaderObserver {
    public:
        explicit Forwarder(RTPFilesMulticast* owner) : m_owner(owner) {}
        void onFileOpened(RTPFilesAudioReader*, int index, const QString& path) override;
        void onFileOpenFailed(RTPFilesAudioReader*, int index, const QString& path) override;

    private:
        RTPFilesMulticast* m_owner;
    };

    QStringList m_files;
    int m_loops = 0;
    RTPFilesMulticastObserver* m_filesObserver = nullptr;
    Forwarder m_forwarder{this};
};
