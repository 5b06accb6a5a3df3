#include "UI/kit/ProgressDialog.h"

#include <QLabel>
#include <QProgressBar>

ProgressDialog::ProgressDialog(QWidget* parent)
    : WaitDialog(parent), m_label(new QLabel(this)), m_bar(new QProgressBar(this)) {
    m_bar->setRange(0, 0);  // a busy indicator: no operation reports numeric progress
    m_bar->setAlignment(Qt::AlignCenter);
    m_bar->setTextVisible(false);
    connect(this, &ProgressDialog::_setProgress, this, &ProgressDialog::setProgress, Qt::QueuedConnection);
    connect(this, &ProgressDialog::_setMessage, this, &ProgressDialog::setMessage, Qt::QueuedConnection);
    resize(300, 60);
}

void ProgressDialog::setProgress(float progress) {
    m_bar->setValue(static_cast<int>(progress * 100));
}

void ProgressDialog::setMessage(const QString& message) {
    m_label->setText(message);
}

void ProgressDialog::resizeEvent(QResizeEvent* event) {
    WaitDialog::resizeEvent(event);
    m_label->setGeometry(5, 10, width() - 10, 30);
    m_bar->setGeometry(10, 40, width() - 20, 10);
}
