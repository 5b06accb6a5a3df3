#pragma once
// A message with an accepting and a rejecting button ("Ok" / "Cancel" unless set). GUI thread.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"

class QLabel;
class QPushButton;

class ConfirmDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    explicit ConfirmDialog(QWidget* parent = nullptr);

    void setMessage(const QString& text);
    // Untranslated texts; they are translated now and again on every language change.
    void setAcceptText(const QString& text);
    void setRejectText(const QString& text);
    QLabel* messageLabel() const { return m_message; }
    QPushButton* acceptButton() const { return m_accept; }
    QPushButton* rejectButton() const { return m_reject; }
    void retranslate() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_message;
    QPushButton* m_accept;
    QPushButton* m_reject;
    QString m_messageText;
    QString m_acceptText = QStringLiteral("Ok");
    QString m_rejectText = QStringLiteral("Cancel");
};
