#pragma once
// Day-of-month selector of a monthly schedule: 31 cells labelled 1 to 31. Its text form lists the
// selected days in order ("1;15;31;"). GUI thread.

#include <QList>
#include <QWidget>

#include "UI/zones/DayCell.h"

class MonthDayCell : public DayCell {
    Q_OBJECT
public:
    using DayCell::DayCell;
};

class MonthlyView : public QWidget {
    Q_OBJECT
public:
    explicit MonthlyView(QWidget* parent = nullptr);
    // Clears every cell, then selects the days listed (1..31; other parts are ignored).
    void setDays(const QString& text);
    QString days() const;
    const QList<MonthDayCell*>& cells() const { return m_cells; }

private:
    QList<MonthDayCell*> m_cells;
};
