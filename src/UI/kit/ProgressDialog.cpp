#include "UI/kit/ProgressDialog.h"

#include <QLabel>
#include <QProgressBar>

RDProgressDialog::RDProgressDialog(QWidget* parent)
    : RDWaitDialog(parent), m_label(new QLabel(this)), m_bar(new QProgressBar(this)) {
    m_bar->setRange(0, 0);  // a busy indicator: no operation reports numeric progress
    m_bar->setAlignment(Qt::AlignCenter);
    m_bar->setTextVisible(false);
    connect(this, &RDProgressDialog::_setProgress, this, &RDProgressDialog::setProgress,
            Qt::QueuedConnection);
    connect(this, &RDProgressDialog::_setMessage, this, &RDProgressDialog::setMessage, Qt::QueuedConnection);
    resize(300, 60);
}

void RDProgressDialog::setProgress(float progress) {
    m_bar->setValue(static_cast<int>(progress * 100));
}

void RDProgressDialog::setMessage(const QString& message) {
    m_label->setText(message);
}

void RDProgressDialog::resizeEvent(QResizeEvent* event) {
    RDWaitDialog::resizeEvent(event);
    m_label->setGeometry(5, 10, width() - 10, 30);
    m_bar->setGeometry(10, 40, width() - 20, 10);
}
