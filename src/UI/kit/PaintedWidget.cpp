#include "UI/kit/PaintedWidget.h"

#include <QPainter>
#include <QPainterPath>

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
