#include "UI/kit/ToastFrame.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>

ToastFrame::ToastFrame(QWidget* parent) : QFrame(parent) {}

void ToastFrame::showMessage(const QString& text, Qt::Alignment alignment, int xMargin, int yMargin) {
    removeMessage();
    m_label = new QLabel(text, this);
    m_label->setStyleSheet(
        QStringLiteral("QLabel{background-color:rgba(0, 0, 0, 30%);border-radius:5px;border-style:solid;"
                       "padding:10px;color:#ffffff;}"));
    m_label->adjustSize();
    const QSize size = m_label->size();
    int x = (width() - size.width()) / 2;
    if (alignment & Qt::AlignLeft) {
        x = xMargin;
    } else if (alignment & Qt::AlignRight) {
        x = width() - xMargin - size.width();
    }
    int y = (height() - size.height()) / 2;
    if (alignment & Qt::AlignTop) {
        y = yMargin;
    } else if (alignment & Qt::AlignBottom) {
        y = height() - yMargin - size.height();
    }
    m_label->move(x, y);
    m_label->installEventFilter(this);
    m_label->show();
    m_label->raise();
    // Removes whatever message is shown when it fires, like every earlier timer.
    QTimer::singleShot(kShowMs, this, &ToastFrame::removeMessage);
}

void ToastFrame::removeMessage() {
    if (m_label) {
        m_label->hide();
        m_label->deleteLater();
        m_label = nullptr;
    }
}

bool ToastFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_label && event->type() == QEvent::MouseButtonPress) {
        QTimer::singleShot(10, this, &ToastFrame::removeMessage);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}
