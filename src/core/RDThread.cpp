#include "core/RDThread.h"

#include <QDateTime>
#include <chrono>

void RDThreadPrivate::run() {
    m_owner->run();
    // QThread's own hand-over to wait() happens inside Qt, out of sight of race detectors: this
    // release, paired with the acquire in RDThread::wait, orders what the body did before the owner
    // goes on (typically to destroy the object the body used).
    m_owner->m_bodyReturned.store(true, std::memory_order_release);
}

RDThread::RDThread() : m_private(new RDThreadPrivate(this)) {}

RDThread::~RDThread() {
    delete m_private;
}

bool RDThread::start() {
    m_stopped.store(false, std::memory_order_release);
    m_bodyReturned.store(false, std::memory_order_relaxed);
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
    m_bodyReturned.load(std::memory_order_acquire);
}

bool RDThread::isRunning() const {
    if (m_private->isRunning()) {
        return true;
    }
    m_bodyReturned.load(std::memory_order_acquire);  // as in wait(): a caller may clean up next
    return false;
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
