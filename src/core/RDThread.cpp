#include "RDThread.h"

#include <QDateTime>
#include <chrono>

void RDThreadPrivate::run() {
    m_owner->run();
}

RDThread::RDThread() : m_private(new RDThreadPrivate(this)) {}

RDThread::~RDThread() {
    delete m_private;
}

bool RDThread::start() {
    m_stopped.store(false, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_woken = false;
    }
    if (!m_private->name.isEmpty()) {
        m_private->setObjectName(m_private->name);
    }
    m_private->start(QThread::InheritPriority);
    return true;
}

void RDThread::stop() {
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_stopped.store(true, std::memory_order_release);
    }
    m_sleepCondition.notify_all();
}

void RDThread::wait() {
    m_private->wait();
}

bool RDThread::isRunning() const {
    return m_private->isRunning();
}

void RDThread::setName(const QString& name) {
    m_private->name = name;
}

bool RDThread::sleepUnlessStopped(int ms) {
    std::unique_lock<std::mutex> lock(m_sleepMutex);
    m_sleepCondition.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                              [this] { return m_woken || m_stopped.load(std::memory_order_acquire); });
    m_woken = false;
    return m_stopped.load(std::memory_order_acquire);
}

void RDThread::wake() {
    {
        std::lock_guard<std::mutex> lock(m_sleepMutex);
        m_woken = true;
    }
    m_sleepCondition.notify_all();
}

void RDThread::msleep(int ms) {
    QThread::msleep(ms < 0 ? 0 : ms);
}

double RDThread::now() {
    return static_cast<double>(nowMs()) / 1000.0;
}

int64_t RDThread::nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

int64_t RDThread::steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
