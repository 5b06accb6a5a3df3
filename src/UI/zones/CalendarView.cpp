/*
 * Shows one month as a 6-by-7 grid of day buttons, Monday first, with arrows to the previous and
 * next month. m_month always holds the first day of the shown month, and m_selected holds the
 * chosen date, or an invalid date for none. refresh recomputes each cell's day number, visibility
 * and checked state from these two values. A click on a day sets m_selected, redraws the grid and
 * emits dateSelected, and setSelectedDate jumps to the month of the given date, or to the current
 * month when the date is invalid.
 */
#include "UI/zones/CalendarView.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/RDLocalize.h"

namespace {

// Makes a 24-pixel square button drawn entirely by the first image, with the second image shown
// while it is pressed.
QPushButton* arrowButton(const QString& image, const QString& pressed, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFixedSize(24, 24);
    button->setStyleSheet(QStringLiteral("QPushButton{border-image:url(%1);border:none;}"
                                         "QPushButton:pressed{border-image:url(%2);}")
                              .arg(image, pressed));
    return button;
}

}  // namespace

CalendarView::CalendarView(QWidget* parent)
    : QWidget(parent),
      m_previous(arrowButton(QStringLiteral(":/resources/calendar_prev.png"),
                             QStringLiteral(":/resources/calendar_prev_pressed.png"), this)),
      m_next(arrowButton(QStringLiteral(":/resources/calendar_next.png"),
                         QStringLiteral(":/resources/calendar_next_pressed.png"), this)),
      m_monthLabel(new QLabel(this)) {
    auto* header = new QHBoxLayout;
    header->addWidget(m_previous);
    header->addStretch();
    header->addWidget(m_monthLabel);
    header->addStretch();
    header->addWidget(m_next);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(14);
    // 42 cells cover any month: at most 6 leading cells plus 31 days makes 37.
    for (int i = 0; i < 42; ++i) {
        auto* cell = new CalendarDayCell(QString(), 0, this);
        cell->setFont(font);
        grid->addWidget(cell, i / 7, i % 7);
        connect(cell, &QPushButton::clicked, this, [this, cell] { onCellClicked(cell); });
        m_cells.append(cell);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(header);
    layout->addLayout(grid);
    // Because m_month is always the 1st, stepping by a month never has to clamp the day.
    connect(m_previous, &QPushButton::clicked, this, [this] { showMonth(m_month.addMonths(-1)); });
    connect(m_next, &QPushButton::clicked, this, [this] { showMonth(m_month.addMonths(1)); });
    retranslate();
    setSelectedDate(QDate());
}

void CalendarView::retranslate() {
    m_previous->setAccessibleName(translate("Previous Month"));
    m_previous->setToolTip(translate("Previous Month"));
    m_next->setAccessibleName(translate("Next Month"));
    m_next->setToolTip(translate("Next Month"));
}

void CalendarView::setSelectedDate(const QDate& date) {
    // An invalid date clears the selection.
    m_selected = date.isValid() ? date : QDate();
    showMonth(date.isValid() ? date : QDate::currentDate());
}

void CalendarView::showMonth(const QDate& anyDayOfMonth) {
    // Any day is reduced to the 1st of its month, so the 17th becomes the 1st of the same month.
    m_month = QDate(anyDayOfMonth.year(), anyDayOfMonth.month(), 1);
    refresh();
}

CalendarDayCell* CalendarView::cellFor(const QDate& date) const {
    if (date.year() != m_month.year() || date.month() != m_month.month()) {
        return nullptr;
    }
    // The cell index is the leading count plus the day less one, so for a month starting on a
    // Wednesday, day 1 is cell 2; dates of other months give nullptr, and QList::value also gives
    // nullptr for an index out of range.
    return m_cells.value(m_month.dayOfWeek() - 1 + date.day() - 1);
}

void CalendarView::refresh() {
    m_monthLabel->setText(m_month.toString(QStringLiteral("yyyy-MM")));
    m_monthLabel->setAccessibleName(m_monthLabel->text());
    // Qt's dayOfWeek runs from 1 for Monday to 7 for Sunday, so a month starting on a Wednesday
    // has 2 leading cells.
    const int lead = m_month.dayOfWeek() - 1;  // cells before the 1st (Monday first)
    for (int i = 0; i < m_cells.size(); ++i) {
        CalendarDayCell* cell = m_cells[i];
        // With a lead of 2, cell 0 gets day -1 and is hidden, and cell 2 gets day 1.
        const int day = i - lead + 1;
        const bool inMonth = day >= 1 && day <= m_month.daysInMonth();
        // Cells outside the month get value 0, which onCellClicked ignores.
        cell->setValue(inMonth ? day : 0);
        cell->setText(inMonth ? QString::number(day) : QString());
        cell->setAccessibleName(cell->text());
        cell->setVisible(inMonth);
        // Only the cell of m_selected is checked, and only when that date lies in the shown month.
        const bool selected = inMonth && m_selected == m_month.addDays(day - 1);
        cell->setChecked(selected);  // a click toggled it; the view keeps one date selected
    }
}

void CalendarView::onCellClicked(CalendarDayCell* cell) {
    // Hidden cells carry value 0 and are ignored.
    if (cell->value() <= 0) {
        return;
    }
    // The date is built from the shown month, so the cell's day number alone is enough to identify
    // it.
    m_selected = m_month.addDays(cell->value() - 1);
    refresh();
    emit dateSelected(m_selected);
}
