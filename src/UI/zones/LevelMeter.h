#pragma once
// A zone's live send level as a horizontal bar on a decibel scale (-60 dB to 0 dB): green, yellow
// above -12 dB, red above -3 dB. A progress bar underneath, so that screen readers read its value
// (the percentage of the scale). GUI thread.

#include <QProgressBar>

class LevelMeter : public QProgressBar {
    Q_OBJECT
public:
    static constexpr double kFloorDb = -60.0;

    explicit LevelMeter(QWidget* parent = nullptr);

    // peak: fraction of full scale (0 to 1). known false: the zone sends audio whose level is not
    // measured (shown as an empty, disabled bar).
    void setLevel(float peak, bool known);
    float peak() const { return m_peak; }
    bool isLevelKnown() const { return m_known; }
    // Position of a peak on the scale, 0 to 1.
    static double scaleOf(float peak);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float m_peak = 0.0f;
    bool m_known = false;
};
