#include "UI/kit/ImageButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "UI/kit/ImageCache.h"

ImageButton::ImageButton(const QString& path, int width, QWidget* parent)
    : PaintedWidget(parent), m_path(path), m_width(width) {}

void ImageButton::setImage(const QString& path, int width) {
    m_path = path;
    m_width = width;
    updateGeometry();
    update();
}

QSize ImageButton::sizeHint() const {
    return ImageCache::sizeHint(m_path, m_width);
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(rect(), ImageCache::pixmap(m_path, m_width));
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    emit clicked();
    event->accept();
}
