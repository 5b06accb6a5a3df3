#include "UI/zones/MonthlyView.h"

#include <QGridLayout>

#include "zones/ZoneRecord.h"

RDMonthlyView::RDMonthlyView(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    for (int day = 1; day <= 31; ++day) {
        auto* cell = new RDMonthDayView(QString::number(day), day, this);
        grid->addWidget(cell, (day - 1) / 7, (day - 1) % 7);
        m_cells.append(cell);
    }
}

void RDMonthlyView::setDays(const QString& text) {
    const QList<int> days = ZoneRecord::parseRepeatDays(text);
    for (RDMonthDayView* cell : std::as_const(m_cells)) {
        cell->setChecked(days.contains(cell->value()));
    }
}

QString RDMonthlyView::days() const {
    QString text;
    for (const RDMonthDayView* cell : m_cells) {
        if (cell->isChecked()) {
            text += QStringLiteral("%1;").arg(cell->value());
        }
    }
    return text;
}
