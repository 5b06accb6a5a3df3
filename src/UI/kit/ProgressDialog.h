#pragma once
// A wait dialog with a message and a busy bar. GUI thread; the worker reports only by emitting
// _setProgress/_setMessage, which reach the widgets queued.

#include "UI/kit/WaitDialog.h"

class QLabel;
class QProgressBar;

class ProgressDialog : public WaitDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    QLabel* messageLabel() const { return m_label; }
    QProgressBar* progressBar() const { return m_bar; }

signals:
    void _setProgress(float progress);
    void _setMessage(const QString& message);

public slots:
    void setProgress(float progress);
    void setMessage(const QString& message);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_label;
    QProgressBar* m_bar;
};
