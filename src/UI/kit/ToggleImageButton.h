#pragma once
// A painted image with two states (normal and alternate image) that emits clicked() when released
// while enabled; the owner sets the state. GUI thread.

#include "UI/kit/PaintedWidget.h"

class ToggleImageButton : public PaintedWidget {
    Q_OBJECT
public:
    ToggleImageButton(const QString& normal, const QString& alternate, int width = 0,
                      QWidget* parent = nullptr);
    void setState(bool alternate);
    bool state() const { return m_state; }
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_normal;
    QString m_alternate;
    int m_width;
    bool m_state = false;
};
