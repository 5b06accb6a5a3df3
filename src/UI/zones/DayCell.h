#pragma once
// One toggle cell of the schedule's day selectors: blue when selected, grey otherwise; a left click
// on an enabled cell toggles it. A checkable button, so keyboards and screen readers reach it too.
// GUI thread.

#include <QPushButton>

class DayCell : public QPushButton {
    Q_OBJECT
public:
    DayCell(const QString& text, int value, QWidget* parent = nullptr);
    // The number the cell stands for (weekday, day of month).
    int value() const { return m_value; }
    void setValue(int value) { m_value = value; }

private:
    int m_value;
};
