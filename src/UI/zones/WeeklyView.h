#pragma once
// Weekday selector of a weekly schedule: "Sun" to "Sat" in one row of equal squares. Its text form
// lists the selected days in display order, Sunday as 7 and Monday to Saturday as 1 to 6 ("7;1;").
// GUI thread.

#include <QList>
#include <QWidget>

#include "UI/zones/DayCell.h"

class WeekDayCell : public DayCell {
    Q_OBJECT
public:
    using DayCell::DayCell;
};

class WeeklyView : public QWidget {
    Q_OBJECT
public:
    explicit WeeklyView(QWidget* parent = nullptr);
    // Clears every cell, then selects the weekdays listed (7 Sunday, 1..6 Monday..Saturday).
    void setDays(const QString& text);
    QString days() const;
    const QList<WeekDayCell*>& cells() const { return m_cells; }
    void retranslate();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<WeekDayCell*> m_cells;
};
