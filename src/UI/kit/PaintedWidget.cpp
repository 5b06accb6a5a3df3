#include "UI/kit/PaintedWidget.h"

#include <QFontMetrics>
#include <QHash>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// ---- PaintedWidget ----

PaintedWidget::PaintedWidget(QWidget* parent) : QWidget(parent) {}

void PaintedWidget::setBackgroundColor(const QColor& color) {
    m_background = color;
    update();
}

void PaintedWidget::setRadius(int radius) {
    m_radius = radius;
    update();
}

void PaintedWidget::setBorderWidth(int width) {
    m_borderWidth = width;
    update();
}

void PaintedWidget::setBorderColor(const QColor& color) {
    m_borderColor = color;
    update();
}

void PaintedWidget::paintBackground(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, m_background);
    if (m_borderWidth > 0) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.drawPath(path);
    }
}

void PaintedWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
}

// ---- ClickableLabel ----

ClickableLabel::ClickableLabel(QWidget* parent) : PaintedWidget(parent) {}

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent) : PaintedWidget(parent), m_text(text) {}

void ClickableLabel::setText(const QString& text) {
    m_text = text;
    setAccessibleName(text);  // painted text: screen readers only see it through the name
    updateGeometry();
    update();
}

void ClickableLabel::setTextColor(const QColor& color) {
    m_textColor = color;
    update();
}

void ClickableLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void ClickableLabel::setMargins(int left, int top, int right, int bottom) {
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    updateGeometry();
    update();
}

QSize ClickableLabel::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, m_text);
    return QSize(text.width() + m_left + m_right, text.height() + m_top + m_bottom);
}

void ClickableLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    painter.setPen(isEnabled() ? m_textColor : QColor(102, 102, 102));
    painter.drawText(rect().adjusted(m_left, m_top, -m_right, -m_bottom), static_cast<int>(m_alignment),
                     m_text);
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (isEnabled()) {
        emit clicked();
    }
    event->accept();
}

// ---- image cache ----

namespace ImageCache {

namespace {
QHash<QString, QMap<int, QPixmap>>& cache() {
    static QHash<QString, QMap<int, QPixmap>> images;
    return images;
}
}  // namespace

QPixmap pixmap(const QString& path, int width) {
    if (path.isEmpty()) {
        return QPixmap();
    }
    QMap<int, QPixmap>& sizes = cache()[path];
    if (!sizes.contains(0)) {
        sizes.insert(0, QPixmap(path));
    }
    const QPixmap& original = sizes.value(0);
    if (width <= 0 || original.isNull() || width == original.width()) {
        return original;
    }
    auto it = sizes.constFind(width);
    if (it == sizes.constEnd()) {
        it = sizes.insert(width, original.scaledToWidth(width, Qt::SmoothTransformation));
    }
    return it.value();
}

int cachedWidths(const QString& path) {
    return cache().value(path).size();
}

}  // namespace ImageCache

// ---- image buttons ----

static QSize imageSizeHint(const QString& path, int width) {
    const QPixmap original = ImageCache::pixmap(path, 0);
    if (original.isNull()) {
        return QSize(width, width);
    }
    if (width <= 0) {
        return original.size();
    }
    return QSize(width, original.height() * width / original.width());
}

ImageButton::ImageButton(const QString& path, int width, QWidget* parent)
    : PaintedWidget(parent), m_path(path), m_width(width) {}

void ImageButton::setImage(const QString& path, int width) {
    m_path = path;
    m_width = width;
    updateGeometry();
    update();
}

QSize ImageButton::sizeHint() const {
    return imageSizeHint(m_path, m_width);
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

ToggleImageButton::ToggleImageButton(const QString& normal, const QString& alternate, int width, QWidget* parent)
    : PaintedWidget(parent), m_normal(normal), m_alternate(alternate), m_width(width) {}

void ToggleImageButton::setState(bool alternate) {
    if (m_state != alternate) {
        m_state = alternate;
        update();
    }
}

QSize ToggleImageButton::sizeHint() const {
    return imageSizeHint(m_normal, m_width);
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
