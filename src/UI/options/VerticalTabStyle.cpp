/*
 * Proxy style for tab bars that gives every tab one fixed size and draws tab labels itself, as
 * centered text with a filled box behind the selected tab. All other elements, and any option that
 * is not a tab, go to the base style.
 */
#include "UI/options/VerticalTabStyle.h"

#include <QPainter>
#include <QStyleOptionTab>

QSize VerticalTabStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget) const {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_TabBarTab) {
        result.transpose();
        // This replaces the size the base style computed, so the length of a tab's text never
        // changes its size.
        result = QSize(kTabWidth, kTabHeight);  // every tab the same, whatever its text
    }
    return result;
}

void VerticalTabStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (element != CE_TabBarTabLabel || !tab) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool selected = tab->state & State_Selected;
    // Saving and restoring the painter keeps this pen and brush from reaching later drawing by the
    // base style.
    painter->save();
    if (selected) {
        const QColor fill(0, 84, 159);
        painter->setPen(fill);
        painter->setBrush(fill);
        // The fill is inset 6 pixels on each side, so a 90 by 44 tab gets a 78 by 32 box.
        painter->drawRect(tab->rect.adjusted(6, 6, -6, -6));
    }
    painter->setPen(selected ? QColor(248, 248, 248) : QColor(32, 32, 32));
    painter->drawText(tab->rect, Qt::AlignCenter, tab->text);
    painter->restore();
}
