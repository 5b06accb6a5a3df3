#pragma once
// Start-up prompt shown when the program may not capture raw frames: a message with "Ok" and
// "Cancel". Accepting asks the caller to grant the capture permission. GUI thread.

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"

class QLabel;
class QPushButton;

class CapturePermissionDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    explicit CapturePermissionDialog(QWidget* parent = nullptr);

    void setMessage(const QString& text);
    QString message() const;
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    void retranslate() override;

private:
    QLabel* m_message;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
