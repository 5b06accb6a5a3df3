#pragma once
// A frame that can show one transient message over itself for about two seconds. GUI thread.

#include <QFrame>
#include <QLabel>
#include <QPointer>

class QLabel;

class ToastFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int kShowMs = 2000;

    explicit ToastFrame(QWidget* parent = nullptr);

    // Replaces any message shown; alignment places it, with margins from the chosen edges.
    void showMessage(const QString& text, Qt::Alignment alignment = Qt::AlignHCenter | Qt::AlignBottom,
                     int xMargin = 5, int yMargin = 5);
    // The message shown now, or none.
    QLabel* toastLabel() const { return m_label; }

private:
    void removeMessage();
    bool eventFilter(QObject* watched, QEvent* event) override;
    QPointer<QLabel> m_label;
};
