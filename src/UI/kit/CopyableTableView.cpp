#include "UI/kit/CopyableTableView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <algorithm>

CopyableTableView::CopyableTableView(QWidget* parent) : QTableView(parent) {}

QString CopyableTableView::selectionText() const {
    QModelIndexList cells = selectedIndexes();
    if (cells.isEmpty()) {
        return QString();
    }
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    int leftmost = cells.first().column();
    for (const QModelIndex& cell : cells) {
        leftmost = std::min(leftmost, cell.column());
    }
    QString text;
    int row = -1;
    int column = leftmost;
    for (const QModelIndex& cell : cells) {
        if (cell.row() != row) {
            if (row >= 0) {
                text += '\n';
            }
            row = cell.row();
            column = leftmost;
        }
        text += QString(cell.column() - column, '\t');
        column = cell.column();
        const QVariant value = cell.data(Qt::DisplayRole);
        text += value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("!");
    }
    return text;
}

void CopyableTableView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectionText();
        if (!text.isEmpty()) {
            QApplication::clipboard()->setText(text);
        }
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}
