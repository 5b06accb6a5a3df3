/*
 * Builds a two-button prompt: a centred, wrapping, selectable message above Ok and Cancel, which
 * accept and reject the dialog. setMessage replaces the text and resizes the dialog to fit it, and
 * retranslate sets the title and the button texts.
 */
#include "UI/kit/CapturePermissionDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CapturePermissionDialog::CapturePermissionDialog(QWidget* parent)
    : BaseDialog(parent),
      m_message(new QLabel(this)),
      m_ok(new QPushButton(this)),
      m_cancel(new QPushButton(this)) {
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ok->setMinimumWidth(100);
    m_cancel->setMinimumWidth(100);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    // Stretches on both sides keep the two buttons centred.
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    // Stretch factor 1 gives the message any extra height.
    layout->addWidget(m_message, 1);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Ok is the default button, so Enter accepts.
    m_ok->setDefault(true);
    setMinimumSize(300, 70);
    resize(300, 70);
    retranslate();
}

void CapturePermissionDialog::setMessage(const QString& text) {
    m_message->setText(text);
    adjustSize();  // the message may need more than the default 300 x 70
}

QString CapturePermissionDialog::message() const {
    return m_message->text();
}

void CapturePermissionDialog::retranslate() {
    setWindowTitle(translate("Quorva Audio Manager"));
    m_ok->setText(translate("Ok"));
    m_cancel->setText(translate("Cancel"));
}
