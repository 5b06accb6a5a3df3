#pragma once
// Plays one sound file into a zone ("Bell Ringing"), with a loop count and an optional duration limit.
// Threads: setters before start on the owner's thread; the observer is called on the reading thread.

#include <QString>

#include "zones/sources/ThreadedSource.h"

class BellSource;

class BellSourceObserver {
public:
    virtual ~BellSourceObserver() = default;
    virtual void onFileOpened(BellSource* source, const QString& path) {
        (void)source;
        (void)path;
    }
    virtual void onFileOpenFailed(BellSource* source, const QString& path) {
        (void)source;
        (void)path;
    }
};

class BellSource : public ThreadedSource {
public:
    static constexpr int kQueueLimit = 5;

    BellSource();
    ~BellSource() override;

    void setPath(const QString& path) { m_path = path; }
    QString path() const { return m_path; }
    QString sourceName() const override { return m_path; }
    void setObserver(BellSourceObserver* observer) { m_observer = observer; }
    // Under the source mutex: close the file and open it again from the start.
    void reset() override;

protected:
    bool openFirst() override;
    bool continueAfter(int readResult) override;

private:
    bool openFile();

    QString m_path;
    BellSourceObserver* m_observer = nullptr;
};
