#include "SwitchControl.h"

#include <QMouseEvent>
#include <QPainter>

SwitchControl::SwitchControl(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    m_thumb = QPointF(m_thumbDiameter / 2.0, m_thumbDiameter / 2.0);
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &SwitchControl::onTick);
}

QSize SwitchControl::sizeHint() const {
    return QSize(2 * (m_thumbDiameter + m_margin), m_thumbDiameter + 2 * m_margin);
}

QSize SwitchControl::minimumSizeHint() const {
    return sizeHint();
}

void SwitchControl::setChecked(bool checked) {
    m_checked = checked;
    m_timer.start();
}

void SwitchControl::mouseReleaseEvent(QMouseEvent* event) {
    if (isEnabled() && event->button() == Qt::LeftButton) {
        m_checked = !m_checked;
        emit toggled(m_checked);
        m_timer.start();
    }
    QWidget::mouseReleaseEvent(event);
}

void SwitchControl::resizeEvent(QResizeEvent* event) {
    m_thumb = QPointF(m_thumbDiameter / 2.0, m_thumbDiameter / 2.0);
    QWidget::resizeEvent(event);
}

void SwitchControl::onTick() {
    const qreal target = m_checked ? width() - m_thumbDiameter : m_thumbDiameter / 2.0;
    if (m_thumb.x() < target) {
        m_thumb.setX(std::min(target, m_thumb.x() + 1));
    } else if (m_thumb.x() > target) {
        m_thumb.setX(std::max(target, m_thumb.x() - 1));
    }
    if (m_thumb.x() == target) {
        m_timer.stop();
    }
    update();
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    QColor trackColor = m_track;
    QColor thumbColor = m_uncheckedThumb;
    qreal trackOpacity = 0.8;
    if (!isEnabled()) {
        trackOpacity = 0.26;
        thumbColor = m_disabledThumb;
    } else if (m_checked) {
        trackColor = m_checkedColor;
        thumbColor = m_checkedColor;
        trackOpacity = 0.6;
    }
    painter.setBrush(trackColor);
    painter.setOpacity(trackOpacity);
    painter.drawRoundedRect(QRectF(rect()).adjusted(m_margin, m_margin, -m_margin, -m_margin), m_radius,
                            m_radius);
    painter.setOpacity(1.0);
    painter.setBrush(thumbColor);
    const qreal half = m_thumbDiameter / 2.0;
    painter.drawEllipse(QRectF(m_thumb.x() - half, m_thumb.y() - half, height(), height()));
}
