#include "UI/kit/SwitchControl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

namespace {

// How screen readers see the switch: a check box they can read and toggle.
class SwitchControlAccessible : public QAccessibleWidget {
public:
    explicit SwitchControlAccessible(SwitchControl* control)
        : QAccessibleWidget(control, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = static_cast<SwitchControl*>(widget())->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& name) override {
        if (name == toggleAction() || name == pressAction()) {
            static_cast<SwitchControl*>(widget())->toggle();
        }
    }
};

QAccessibleInterface* switchAccessibleFactory(const QString& className, QObject* object) {
    auto* control = qobject_cast<SwitchControl*>(object);
    if (className == QLatin1String("SwitchControl") && control) {
        return new SwitchControlAccessible(control);
    }
    return nullptr;
}

}  // namespace

SwitchControl::SwitchControl(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(switchAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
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

void SwitchControl::toggle() {
    if (!isEnabled()) {
        return;
    }
    m_checked = !m_checked;
    emit toggled(m_checked);
    m_timer.start();
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void SwitchControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        toggle();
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
