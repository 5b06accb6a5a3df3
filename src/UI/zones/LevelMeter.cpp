#include "UI/zones/LevelMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kSteps = 1000;
}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QProgressBar(parent) {
    setRange(0, kSteps);
    setTextVisible(false);
    setFixedSize(64, 10);
    setLevel(0.0f, false);
}

double LevelMeter::scaleOf(float peak) {
    if (!(peak > 0.0f)) {
        return 0.0;
    }
    const double db = 20.0 * std::log10(static_cast<double>(peak));
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

void LevelMeter::setLevel(float peak, bool known) {
    m_peak = known ? peak : 0.0f;
    m_known = known;
    setEnabled(known);
    const int steps = static_cast<int>(std::lround(scaleOf(m_peak) * kSteps));
    if (steps != value()) {
        setValue(steps);  // repaints
    } else {
        update();
    }
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.setBrush(QColor(0xf0, 0xf0, 0xf0));
    painter.drawRect(box);
    if (!m_known) {
        return;
    }
    const double filled = scaleOf(m_peak) * (box.width() - 1);
    const double yellowFrom = (kFloorDb + 12.0) / kFloorDb * (box.width() - 1);
    const double redFrom = (kFloorDb + 3.0) / kFloorDb * (box.width() - 1);
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    struct Band {
        double from;
        double to;
        QColor colour;
    };
    const Band bands[] = {{0.0, yellowFrom, QColor(0x3c, 0xb3, 0x4a)},
                          {yellowFrom, redFrom, QColor(0xe8, 0xc2, 0x1c)},
                          {redFrom, inner.width(), QColor(0xe0, 0x3a, 0x2f)}};
    painter.setPen(Qt::NoPen);
    for (const Band& band : bands) {
        const double to = std::min(band.to, filled);
        if (to > band.from) {
            painter.fillRect(QRectF(inner.left() + band.from, inner.top(), to - band.from, inner.height()),
                             band.colour);
        }
    }
}
