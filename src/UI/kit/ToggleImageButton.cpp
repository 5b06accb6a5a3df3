#include "UI/kit/ToggleImageButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "UI/kit/ImageCache.h"

ToggleImageButton::ToggleImageButton(const QString& normal, const QString& alternate, int width,
                                     QWidget* parent)
    : PaintedWidget(parent), m_normal(normal), m_alternate(alternate), m_width(width) {}

void ToggleImageButton::setState(bool alternate) {
    if (m_state != alternate) {
        m_state = alternate;
        update();
    }
}

QSize ToggleImageButton::sizeHint() const {
    return ImageCache::sizeHint(m_normal, m_width);
}

void ToggleImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(rect(), ImageCache::pixmap(m_state ? m_alternate : m_normal, m_width));
}

void ToggleImageButton::mouseReleaseEvent(QMouseEvent* event) {
    if (isEnabled()) {
        emit clicked();
    }
    event->accept();
}
