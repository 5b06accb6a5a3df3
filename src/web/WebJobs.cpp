#include "web/WebJobs.h"

#include <pthread.h>
#include <QMetaObject>

WebWorkerPool::WebWorkerPool(int threads, int maxQueued)
    : m_maxQueued(static_cast<size_t>(std::max(1, maxQueued))) {
    for (int i = 0; i < std::max(1, threads); ++i) {
        m_threads.emplace_back([this] {
            pthread_setname_np(pthread_self(), "web-worker");
            run();
        });
    }
}

WebWorkerPool::~WebWorkerPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

bool WebWorkerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.size() >= m_maxQueued) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void WebWorkerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return;  // stopping, nothing left
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

WebThreadJobs::WebThreadJobs(QObject* parent) : QObject(parent) {}

WebThreadJobs::~WebThreadJobs() {
    std::lock_guard lock(m_mutex);
    m_jobs.clear();  // on the owner's thread, as the jobs would have run
}

void WebThreadJobs::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_scheduled) {
        m_scheduled = true;
        // By name: Qt carries no functor of ours across the threads.
        QMetaObject::invokeMethod(this, "runQueued", Qt::QueuedConnection);
    }
}

void WebThreadJobs::runQueued() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(m_mutex);
        jobs.swap(m_jobs);
        m_scheduled = false;
    }
    for (std::function<void()>& job : jobs) {
        job();
        job = nullptr;  // what it holds goes here, on this thread
    }
}
