#include "UI/kit/ConfirmDialog.h"

#include <QLabel>
#include <QPushButton>

ConfirmDialog::ConfirmDialog(QWidget* parent)
    : BaseDialog(parent),
      m_message(new QLabel(this)),
      m_accept(new QPushButton(this)),
      m_reject(new QPushButton(this)) {
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    connect(m_accept, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_reject, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumSize(350, 120);
    resize(350, 120);
    retranslate();
}

void ConfirmDialog::setMessage(const QString& text) {
    m_messageText = text;
    m_message->setText(translate(text));
}

void ConfirmDialog::setAcceptText(const QString& text) {
    m_acceptText = text;
    m_accept->setText(translate(text));
}

void ConfirmDialog::setRejectText(const QString& text) {
    m_rejectText = text;
    m_reject->setText(translate(text));
}

void ConfirmDialog::retranslate() {
    m_message->setText(translate(m_messageText));
    m_accept->setText(translate(m_acceptText));
    m_reject->setText(translate(m_rejectText));
}

void ConfirmDialog::resizeEvent(QResizeEvent* event) {
    BaseDialog::resizeEvent(event);
    const int w = width();
    const int h = height();
    m_message->setGeometry(0, 0, w, h - 60);
    m_accept->setGeometry((w / 2 - 150) / 2, h - 60, 150, 30);
    m_reject->setGeometry(w / 2 + (w / 2 - 150) / 2, h - 60, 150, 30);
}
