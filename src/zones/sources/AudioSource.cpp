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

void AudioSource::notifyTrack(int index, const QString& path, bool opened) {
    AudioSourceTrackObserver* observer = m_trackObserver.load();
    if (!observer) {
        return;
    }
    if (opened) {
        observer->onTrackOpened(this, index, path);
    } else {
        observer->onTrackOpenFailed(this, index, path);
    }
}
