/*
 * Paints one line of text inside optional margins and emits clicked() on a mouse press while
 * enabled; setters that change the size hint also call updateGeometry so that layouts query it
 * again.
 */
#include "UI/kit/ClickableLabel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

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
    // Margins add to the text size: a 40 x 16 text with margins of 2 on every side hints 44 x 20.
    return QSize(text.width() + m_left + m_right, text.height() + m_top + m_bottom);
}

void ClickableLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBackground(painter);
    // Disabled text is drawn in a fixed grey instead of m_textColor.
    painter.setPen(isEnabled() ? m_textColor : QColor(102, 102, 102));
    painter.drawText(rect().adjusted(m_left, m_top, -m_right, -m_bottom), static_cast<int>(m_alignment),
                     m_text);
}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (isEnabled()) {
        emit clicked();
    }
    // The press is accepted even when disabled, so it never passes on to the parent.
    event->accept();
}
