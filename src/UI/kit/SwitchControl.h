#pragma once
// An animated on/off switch: the thumb slides 1 pixel every 10 ms to its side. Screen readers see it
// as a check box they can toggle. GUI thread.

#include <QColor>
#include <QPointF>
#include <QTimer>
#include <QWidget>

class SwitchControl : public QWidget {
    Q_OBJECT
public:
    explicit SwitchControl(QWidget* parent = nullptr);

    bool isChecked() const { return m_checked; }
    // Sets the state from code: animates, does not emit toggled().
    void setChecked(bool checked);
    // What a click does (also a screen reader's toggle): flips the state and emits toggled(), when enabled.
    void toggle();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QPointF thumbCentre() const { return m_thumb; }

signals:
    void toggled(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTick();

    bool m_checked = false;
    QColor m_track = Qt::black;
    QColor m_checkedColor = QColor(0, 84, 159);
    QColor m_disabledThumb = QColor(190, 190, 190);
    QColor m_uncheckedThumb = QColor(240, 240, 240);
    qreal m_radius = 8.0;
    int m_thumbDiameter = 16;
    int m_margin = 3;
    QPointF m_thumb;
    QTimer m_timer;
};
