#pragma once
// Horizontal table header with a check box over section 0 that checks or unchecks every row. GUI thread.

#include <QHeaderView>

class QCheckBox;

class CheckBoxHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit CheckBoxHeaderView(QWidget* parent = nullptr);
    QCheckBox* checkBox() const { return m_checkBox; }

public slots:
    // Places the box again when section 0 changed its width.
    void onSectionResized(int logicalIndex, int oldSize, int newSize);

protected:
    void updateGeometries() override;

private:
    void placeCheckBox();

    QCheckBox* m_checkBox;
};
