#include "UI/zones/MonthlyView.h"

#include <QGridLayout>

#include "zones/ZoneRecord.h"

MonthlyView::MonthlyView(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    for (int day = 1; day <= 31; ++day) {
        auto* cell = new MonthDayCell(QString::number(day), day, this);
        grid->addWidget(cell, (day - 1) / 7, (day - 1) % 7);
        m_cells.append(cell);
    }
}

void MonthlyView::setDays(const QString& text) {
    const QList<int> days = ZoneRecord::parseRepeatDays(text);
    for (MonthDayCell* cell : std::as_const(m_cells)) {
        cell->setChecked(days.contains(cell->value()));
    }
}

QString MonthlyView::days() const {
    QString text;
    for (const MonthDayCell* cell : m_cells) {
        if (cell->isChecked()) {
            text += QStringLiteral("%1;").arg(cell->value());
        }
    }
    return text;
}
