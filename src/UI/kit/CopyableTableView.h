#pragma once
// Table view whose Ctrl+C copies the selected cells as tab-separated text. GUI thread.

#include <QTableView>

class CopyableTableView : public QTableView {
    Q_OBJECT
public:
    explicit CopyableTableView(QWidget* parent = nullptr);
    // The text Ctrl+C puts on the clipboard for the current selection (empty when none).
    QString selectionText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
