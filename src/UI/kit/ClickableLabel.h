#pragma once
// A painted text that emits clicked() when pressed while enabled; screen readers get the text as
// its name. GUI thread.

#include "UI/kit/PaintedWidget.h"

class ClickableLabel : public PaintedWidget {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);
    explicit ClickableLabel(const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTextColor(const QColor& color);
    void setAlignment(Qt::Alignment alignment);
    void setMargins(int left, int top, int right, int bottom);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_text;
    QColor m_textColor = Qt::black;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
};
