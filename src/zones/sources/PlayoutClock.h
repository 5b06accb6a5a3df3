#pragma once
// The real-time clock a source hands its payloads out by: the first payload of a run leaves at once,
// each next one when the audio before it has played. A plain value; its owner's mutex guards it.

#include <cmath>
#include <cstdint>

class PlayoutClock {
public:
    bool isRunning() const { return m_anchorUs >= 0; }
    // The next payload starts a new run (a new source start, a caller who paused).
    void reset() {
        m_anchorUs = -1;
        m_playedSeconds = 0.0;
    }
    // When the next payload is due; a clock that does not run starts at nowUs.
    int64_t dueUs(int64_t nowUs) {
        if (!isRunning()) {
            m_anchorUs = nowUs;
            m_playedSeconds = 0.0;
        }
        return nextUs();
    }
    // When the next payload is due on a running clock.
    int64_t nextUs() const { return m_anchorUs + std::llround(m_playedSeconds * 1e6); }
    void played(double seconds) { m_playedSeconds += seconds; }

private:
    int64_t m_anchorUs = -1;       // the first payload of the run
    double m_playedSeconds = 0.0;  // handed out since then
};
