#include "UI/device/CheckBoxHeaderView.h"

#include <QCheckBox>

#include "core/RDLocalize.h"

CheckBoxHeaderView::CheckBoxHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), m_checkBox(new QCheckBox(viewport())) {
    setSectionsClickable(true);
    m_checkBox->adjustSize();
    // It has no text of its own: screen readers need a name for it.
    m_checkBox->setAccessibleName(translate("Check all devices"));
    m_checkBox->show();
    connect(this, &QHeaderView::sectionResized, this, &CheckBoxHeaderView::onSectionResized);
}

void CheckBoxHeaderView::onSectionResized(int logicalIndex, int, int) {
    if (logicalIndex == 0) {
        placeCheckBox();
    }
}

void CheckBoxHeaderView::updateGeometries() {
    QHeaderView::updateGeometries();
    placeCheckBox();
}

void CheckBoxHeaderView::placeCheckBox() {
    // On the viewport, so that horizontal scrolling carries the box along with its section.
    const int x = sectionViewportPosition(0) + (sectionSize(0) - m_checkBox->width()) / 2;
    // Centred vertically too: a fixed offset does not suit every font's header height.
    m_checkBox->move(x, qMax(0, (height() - m_checkBox->height()) / 2));
}
