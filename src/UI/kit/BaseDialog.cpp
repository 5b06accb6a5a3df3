/*
 * Provides the program's dialog base, which hides the title-bar help button and can centre a
 * dialog over another widget.
 */
#include "UI/kit/BaseDialog.h"

BaseDialog::BaseDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void BaseDialog::centreOver(const QWidget* widget) {
    if (!widget) {
        return;
    }
    const QRect area = widget->frameGeometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}
