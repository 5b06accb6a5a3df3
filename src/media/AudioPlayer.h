#pragma once
// Plays a stream URL or an audio file on the PC's default output, so that a source can be checked
// before it goes into a zone. Local files are played in real time to their end; when the supply runs
// dry the output plays silence.
// Threads: setters, play, stop, isPlaying on the owner's (UI) thread; observer calls arrive on the
// player's own thread (the UI re-posts them to its thread).

#include <QString>
#include <memory>

class AudioPlayer;

class AudioPlayerObserver {
public:
    virtual ~AudioPlayerObserver() = default;
    // The source is open; streamCount is the number of streams it holds.
    virtual void onPlayOpened(AudioPlayer* player, const QString& path, int streamCount) {
        (void)player;
        (void)path;
        (void)streamCount;
    }
    // The source cannot be opened (missing, unreachable within the time limit, no audio).
    virtual void onPlayOpenFailed(AudioPlayer* player) { (void)player; }
    // Playing ended: the source ended and was played out, it failed while playing, or stop was asked.
    virtual void onPlayFinished(AudioPlayer* player) { (void)player; }
};

class AudioPlayer {
public:
    // Longest wait for a source to open.
    static constexpr int kOpenTimeoutMs = 10000;

    AudioPlayer();
    ~AudioPlayer();  // stops
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void setPath(const QString& pathOrUrl);
    QString path() const;
    void setObserver(AudioPlayerObserver* observer);
    // Plays to this output instead of the default one (its sound-server name); before play.
    void setOutput(const QString& name);

    // Starts playing on the player's thread; does nothing while a player thread exists.
    void play();
    // Stops playing (also a pending open) and waits for the player's thread to end.
    void stop();
    // A player thread exists: true from play until stop, also after the source ended.
    bool isPlaying() const;
    // The player's thread has ended on its own (source ended, open failed).
    bool isFinished() const;
    // Seconds of audio handed to the output so far.
    double playedSeconds() const;

private:
    friend class AudioPlayerThread;
    struct Private;
    std::unique_ptr<Private> d;
};
