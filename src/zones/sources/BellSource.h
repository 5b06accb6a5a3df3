#pragma once
// Plays one sound file into a zone ("Bell Ringing"), with a loop count and an optional duration limit.
// Threads: setters before start on the owner's thread; the observer is called on the reading thread.

#include <QString>

#include "zones/sources/ThreadedSource.h"

class RTPFileAudioReader;

class RTPFileAudioReaderObserver {
public:
    virtual ~RTPFileAudioReaderObserver() = default;
    virtual void onFileOpened(RTPFileAudioReader* reader, const QString& path) {
        (void)reader;
        (void)path;
    }
    virtual void onFileOpenFailed(RTPFileAudioReader* reader, const QString& path) {
        (void)reader;
        (void)path;
    }
};

class RTPFileAudioReader : public RTPThreadedAudioReader {
public:
    static constexpr int kQueueLimit = 5;

    RTPFileAudioReader();
    ~RTPFileAudioReader() override;

    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    QString sourceName() const override { return m_path; }
    void setObserver(RTPFileAudioReaderObserver* observer) { m_observer = observer; }
    // Under the reader mutex: close the file and open it again from the start.
    void reset() override;

protected:
    bool openFirst() override;
    bool continueAfter(int readResult) override;

private:
    bool openFile();

    QString m_path;
    RTPFileAudioReaderObserver* m_observer = nullptr;
};
