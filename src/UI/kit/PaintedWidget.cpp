#include "UI/kit/PaintedWidget.h"

#include <QFontMetrics>
#include <QHash>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// ---- RDWidget ----

RDWidget::RDWidget(QWidget* parent) : QWidget(parent) {}

void RDWidget::setBackgroundColor(const QColor& color) {
    m_background = color;
    update();
}

void RDWidget::setRadius(int radius) {
    m_radius = radius;
    update();
}

void RDWidget::setBorderWidth(int width) {
    m_borderWidth = width;
    update();
}

void RDWidget::setBorderColor(const QColor& color) {
    m_borderColor = color;
    update();
}

void RDWidget::paintBackground(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, m_background);
    if (m_borderWidth > 0) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.drawPath(path);
    }
}

void RDWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
}

// ---- RDLabel ----

RDLabel::RDLabel(QWidget* parent) : RDWidget(parent) {}

RDLabel::RDLabel(const QString& text, QWidget* parent) : RDWidget(parent), m_text(text) {}

void RDLabel::setText(const QString& text) {
    m_text = text;
    setAccessibleName(text);  // painted text: screen readers only see it through the name
    updateGeometry();
    update();
}

void RDLabel::setTextColor(const QColor& color) {
    m_textColor = color;
    update();
}

void RDLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void RDLabel::setMargins(int left, int top, int right, int bottom) {
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    updateGeometry();
    update();
}

QSize RDLabel::sizeHint() const {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, m_text);
    return QSize(text.width() + m_left + m_right, text.height() + m_top + m_bottom);
}

void RDLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    painter.setPen(isEnabled() ? m_textColor : QColor(102, 102, 102));
    painter.drawText(rect().adjusted(m_left, m_top, -m_right, -m_bottom), static_cast<int>(m_alignment),
                     m_text);
}

void RDLabel::mousePressEvent(QMouseEvent* event) {
    if (isEnabled()) {
        emit clicked();
    }
    event->accept();
}

// ---- image cache ----

namespace RDImageCache {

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

}  // namespace RDImageCache

// ---- image buttons ----

static QSize imageSizeHint(const QString& path, int width) {
    const QPixmap original = RDImageCache::pixmap(path, 0);
    if (original.isNull()) {
        return QSize(width, width);
    }
    if (width <= 0) {
        return original.size();
    }
    return QSize(width, original.height() * width / original.width());
}

RDPixmapButton::RDPixmapButton(const QString& path, int width, QWidget* parent)
    : RDWidget(parent), m_path(path), m_width(width) {}

void RDPixmapButton::setImage(const QString& path, int width) {
    m_path = path;
    m_width = width;
    updateGeometry();
    update();
}

QSize RDPixmapButton::sizeHint() const {
    return imageSizeHint(m_path, m_width);
}

void RDPixmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(rect(), RDImageCache::pixmap(m_path, m_width));
}

void RDPixmapButton::mouseReleaseEvent(QMouseEvent* event) {
    emit clicked();
    event->accept();
}

RDPixmapsButton::RDPixmapsButton(const QString& normal, const QString& alternate, int width, QWidget* parent)
    : RDWidget(parent), m_normal(normal), m_alternate(alternate), m_width(width) {}

void RDPixmapsButton::setState(bool alternate) {
    if (m_state != alternate) {
        m_state = alternate;
        update();
    }
}

QSize RDPixmapsButton::sizeHint() const {
    return imageSizeHint(m_normal, m_width);
}

void RDPixmapsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawPixmap(rect(), RDImageCache::pixmap(m_state ? m_alternate : m_normal, m_width));
}

void RDPixmapsButton::mouseReleaseEvent(QMouseEvent* event) {
    if (isEnabled()) {
        emit clicked();
    }
    event->accept();
}
