#pragma once
// Where the web application's work runs besides the server's I/O thread. The hand-over between
// threads goes through our own mutexes (never through Qt's posted functors), so that what one thread
// builds and another runs and destroys is ordered in a way the thread sanitizer can see.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads for blocking work (password hashing, FFmpeg checks, files), with a bounded queue.
// post(): any thread. The destructor runs what is queued, then joins the threads.
class WebWorkerPool {
public:
    WebWorkerPool(int threads, int maxQueued);
    ~WebWorkerPool();
    WebWorkerPool(const WebWorkerPool&) = delete;
    WebWorkerPool& operator=(const WebWorkerPool&) = delete;

    // False, and job dropped, when maxQueued jobs wait already.
    bool post(std::function<void()> job);

private:
    void run();

    const size_t m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Jobs from any thread, run in order on the thread this object lives in (through its Qt event loop),
// e.g. the zone service's main thread: what WebZoneBackend::post can be built on.
// post(): any thread, while the object lives; stop the web service before destroying it.
class WebThreadJobs : public QObject {
    Q_OBJECT
public:
    explicit WebThreadJobs(QObject* parent = nullptr);
    ~WebThreadJobs() override;

    void post(std::function<void()> job);

private slots:
    void runQueued();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_scheduled = false;
};
