#pragma once
// Date picker of a one-time schedule: the month shown as "yyyy-MM" between previous and next
// buttons, and a grid of day cells (weeks start on Monday). Clicking a day selects that date; at
// most one date is selected. GUI thread.

#include <QDate>
#include <QList>
#include <QWidget>

#include "UI/zones/DayCell.h"

class QLabel;
class QPushButton;

class CalendarDayCell : public DayCell {
    Q_OBJECT
public:
    using DayCell::DayCell;
};

class CalendarView : public QWidget {
    Q_OBJECT
public:
    explicit CalendarView(QWidget* parent = nullptr);

    // Selects date and shows its month; an invalid date clears the selection and shows this month.
    void setSelectedDate(const QDate& date);
    QDate selectedDate() const { return m_selected; }
    QDate shownMonth() const { return m_month; }
    void showMonth(const QDate& anyDayOfMonth);
    // The cell of a day of the shown month, or nullptr.
    CalendarDayCell* cellFor(const QDate& date) const;
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QLabel* monthLabel() const { return m_monthLabel; }
    void retranslate();

signals:
    void dateSelected(const QDate& date);

private:
    void refresh();
    void onCellClicked(CalendarDayCell* cell);

    QPushButton* m_previous;
    QPushButton* m_next;
    QLabel* m_monthLabel;
    QList<CalendarDayCell*> m_cells;  // 6 weeks of 7 days
    QDate m_month;                    // first day of the month shown
    QDate m_selected;
};
