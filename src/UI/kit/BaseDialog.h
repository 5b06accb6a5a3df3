#pragma once
// Dialog base of the program: no context-help button in the title bar. GUI thread.

#include <QDialog>

class BaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit BaseDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Places the dialog centred over widget, keeping its size; nothing without a widget.
    void centreOver(const QWidget* widget);
};
