#pragma once
// Base of the kit's painted widgets: a rounded background with a border. GUI thread.

#include <QColor>
#include <QWidget>

class PaintedWidget : public QWidget {
    Q_OBJECT
public:
    explicit PaintedWidget(QWidget* parent = nullptr);

    void setBackgroundColor(const QColor& color);
    void setRadius(int radius);
    void setBorderWidth(int width);
    void setBorderColor(const QColor& color);
    QColor backgroundColor() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintBackground(QPainter& painter);

private:
    QColor m_background = QColor(255, 255, 255, 0);
    int m_radius = 0;
    int m_borderWidth = 0;
    QColor m_borderColor = QColor(255, 255, 255, 0);
};
