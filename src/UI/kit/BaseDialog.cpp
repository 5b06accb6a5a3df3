#include "UI/kit/BaseDialog.h"

RDDialog::RDDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void RDDialog::centreOver(const QWidget* widget) {
    if (!widget) {
        return;
    }
    const QRect area = widget->frameGeometry();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}
