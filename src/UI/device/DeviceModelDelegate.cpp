#include "UI/device/DeviceModelDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "UI/device/DeviceModel.h"

DeviceModelDelegate::DeviceModelDelegate(QAbstractItemView* view, QObject* parent)
    : QStyledItemDelegate(parent), m_view(view) {}

QRect DeviceModelDelegate::indicatorRect(const QStyleOptionViewItem& option) const {
    QStyle* style = m_view ? m_view->style() : QApplication::style();
    QStyleOptionButton box;
    box.rect = option.rect;
    const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, m_view);
    const QRect& cell = option.rect;
    return QRect(cell.x() + cell.width() / 2 - indicator.width() / 2,
                 cell.y() + cell.height() / 2 - indicator.height() / 2, indicator.width(),
                 indicator.height());
}

void DeviceModelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    // The ordinary paint first: a highlighted background must not cover the box.
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant checked = index.data(DeviceModel::CheckedRole);
    if (!checked.isValid()) {
        return;
    }
    QStyleOptionButton box;
    box.state = QStyle::State_Enabled | (checked.toBool() ? QStyle::State_On : QStyle::State_Off);
    box.rect = indicatorRect(option);
    QStyle* style = m_view ? m_view->style() : QApplication::style();
    style->drawControl(QStyle::CE_CheckBox, &box, painter, m_view);
}

bool DeviceModelDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QVariant checked = index.data(DeviceModel::CheckedRole);
    if (!checked.isValid()) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);  // no box in this cell
    }
    switch (event->type()) {
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !indicatorRect(option).contains(mouse->position().toPoint())) {
                return false;
            }
            if (event->type() == QEvent::MouseButtonDblClick) {
                return true;  // swallowed: the release already toggled
            }
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select) {
                return false;
            }
            break;
        }
        default:
            return false;
    }
    return model->setData(index, !checked.toBool(), DeviceModel::CheckedRole);
}
