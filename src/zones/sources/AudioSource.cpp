#include "zones/sources/AudioSource.h"

void AudioSource::setDataNotifier(std::function<void()> notifier) {
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    m_notifier = std::move(notifier);
}

void AudioSource::notifyDataReady() {
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    if (m_notifier) {
        m_notifier();
    }
}
