#pragma once
// Plays a list of files into a zone ("Audio Medias"): files that fail are skipped, the loop count
// counts passes over the whole list, playFrom jumps to a track.
// Threads: setters before start on the owner's thread; playFrom from any thread while it runs; the
// track observer is called on the reading thread or on the thread of playFrom.

#include <QString>
#include <QStringList>
#include <atomic>

#include "zones/sources/ThreadedSource.h"

class PlaylistSource : public ThreadedSource {
public:
    // Refilled from half of it: the reading thread stays five payloads (100 ms of G.711) ahead at
    // the least and wakes about once per six payloads.
    static constexpr int kQueueLimit = 10;

    PlaylistSource();
    ~PlaylistSource() override;

    void setFiles(const QStringList& paths) { m_paths = paths; }
    QStringList files() const { return m_paths; }
    QString sourceName() const override { return m_paths.value(m_current.load()); }
    // Index of the file playing (or last tried).
    int currentIndex() const { return m_current.load(); }

    // Under the source mutex: close and open the first file.
    void reset() override;
    // Drops what is queued and continues with file index (skipping files that fail, as in play).
    // False for an index outside the list or a source that is not running.
    bool playFrom(int index) override;

protected:
    bool openFirst() override;
    bool continueAfter(int readResult) override;

private:
    bool openIndex(int index);
    bool openFrom(int start);

    QStringList m_paths;
    std::atomic<int> m_current{0};
    // Files left in a row without a single payload (failed to open, or no audio): a whole list of
    // them ends the source instead of spinning over it.
    int m_emptyStreak = 0;
};
