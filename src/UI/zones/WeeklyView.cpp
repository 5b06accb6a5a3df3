/*
 * Seven checkable weekday cells, shown Sunday first. Sunday's value is 7 and Monday to Saturday
 * are 1 to 6. setDays checks the cells whose value appears in the parsed text, and days() writes
 * the checked values in display order.
 */
#include "UI/zones/WeeklyView.h"

#include "core/RDLocalize.h"
#include "zones/ZoneRecord.h"

namespace {
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

WeeklyView::WeeklyView(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < 7; ++i) {
        // With Sunday valued 7, checking Sunday and Monday gives days() "7;1;".
        m_cells.append(new WeekDayCell(QString(), i == 0 ? 7 : i, this));
    }
    retranslate();
    setMinimumSize(7 * 30, 30);
}

void WeeklyView::retranslate() {
    for (int i = 0; i < 7; ++i) {
        const QString text = translate(QLatin1String(kDayNames[i]));
        m_cells[i]->setText(text);
        m_cells[i]->setAccessibleName(text);
    }
}

void WeeklyView::setDays(const QString& text) {
    const QList<int> days = ZoneRecord::parseRepeatDays(text);
    for (WeekDayCell* cell : std::as_const(m_cells)) {
        cell->setChecked(days.contains(cell->value()));
    }
}

QString WeeklyView::days() const {
    QString text;
    for (const WeekDayCell* cell : m_cells) {
        if (cell->isChecked()) {
            text += QStringLiteral("%1;").arg(cell->value());
        }
    }
    return text;
}

void WeeklyView::resizeEvent(QResizeEvent*) {
    // Square cells: the side is the smaller of a seventh of the width and the height, so at 280 by
    // 30 each cell is 26 pixels at x 2, 42, 82 and so on.
    const int side = qMin(width() / 7, height());
    for (int i = 0; i < 7; ++i) {
        m_cells[i]->setGeometry(i * (width() / 7) + 2, 0, side - 4, side - 4);
    }
}
