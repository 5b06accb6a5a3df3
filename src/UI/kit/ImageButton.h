#pragma once
// A painted image that emits clicked() when released. GUI thread.

#include "UI/kit/PaintedWidget.h"

class ImageButton : public PaintedWidget {
    Q_OBJECT
public:
    explicit ImageButton(const QString& path = QString(), int width = 0, QWidget* parent = nullptr);
    void setImage(const QString& path, int width = 0);
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_path;
    int m_width;
};
