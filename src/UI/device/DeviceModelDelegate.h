#pragma once
// Item delegate of the device table: paints the check box of column 0 centred in its cell and toggles it
// on a left click inside the box, or on Space / Select. GUI thread.

#include <QStyledItemDelegate>

class QAbstractItemView;

class DeviceModelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DeviceModelDelegate(QAbstractItemView* view, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where the check box of a cell is drawn: the style's indicator, centred in the cell.
    QRect indicatorRect(const QStyleOptionViewItem& option) const;

private:
    QAbstractItemView* m_view;
};
