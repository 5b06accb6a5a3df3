/*
 * Shows and edits the time event lines of a schedule, held in m_lines. setEvents, insertLine,
 * removeLine and replaceLine each change m_lines and then call redraw, which rebuilds every table
 * row with its time, its action icon and new edit and delete buttons that carry their row number.
 * insertLine places a line by comparing time fields as text, which orders zero-padded "HH:mm"
 * values correctly. The add button only emits clickAddOperator; editing opens a
 * ScheduleEventDialog and puts the result back through replaceLine.
 */
#include "UI/zones/ScheduleEventList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

#include "UI/zones/ScheduleEventDialog.h"

namespace {

// The text between the first and second ';': "1;08:30;" gives "08:30", and a line without ';'
// gives an empty string.
QString timeField(const QString& line) {
    return line.section(QLatin1Char(';'), 1, 1);
}

// Shared by the edit and delete buttons: a flat 18-pixel icon, with the name used as both the
// accessible name and the tooltip.
void iconButton(QPushButton* button, const QString& image, const QString& name) {
    button->setIcon(QIcon(image));
    button->setIconSize(QSize(18, 18));
    button->setFlat(true);
    button->setAccessibleName(name);
    button->setToolTip(name);
}

}  // namespace

// The row is fixed when the button is made; redraw makes new buttons on every change, so the
// number matches the current m_lines.
ScheduleEventEditButton::ScheduleEventEditButton(int row, QWidget* parent) : QPushButton(parent), m_row(row) {
    iconButton(this, QStringLiteral(":/resources/edit_style.png"), translate("Edit"));
}

ScheduleEventDeleteButton::ScheduleEventDeleteButton(int row, QWidget* parent)
    : QPushButton(parent), m_row(row) {
    iconButton(this, QStringLiteral(":/resources/trash.png"), translate("Delete"));
}

// Three columns (time, action, buttons) with no selection and no in-place editing, so lines change
// only through the buttons and the public methods.
ScheduleEventList::ScheduleEventList(QWidget* parent)
    : QWidget(parent), m_table(new QTableWidget(0, 3, this)), m_add(new QPushButton(this)) {
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_add->setIcon(QIcon(QStringLiteral(":/resources/add.png")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    layout->addWidget(m_add, 0, Qt::AlignLeft);
    connect(m_add, &QPushButton::clicked, this, &ScheduleEventList::clickAddOperator);
    retranslate();
}

void ScheduleEventList::retranslate() {
    m_table->setHorizontalHeaderLabels({translate("Start Time"), translate("Action"), translate("Edit")});
    m_table->setAccessibleName(translate("Time Event"));
    m_add->setText(translate("Add Time Event"));
    m_add->setAccessibleName(m_add->text());
    // redraw runs here because the action texts and button tooltips are translated only when rows
    // are built.
    redraw();
}

void ScheduleEventList::setEvents(const QString& text) {
    // Dropping empty parts means the trailing "\n" that events() writes adds no empty row; the
    // lines are not sorted here.
    m_lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    redraw();
}

QString ScheduleEventList::events() const {
    QString text;
    for (const QString& line : m_lines) {
        text += line + QLatin1Char('\n');
    }
    return text;
}

void ScheduleEventList::insertLine(const QString& line) {
    const QString time = timeField(line);
    int at = 0;
    // Text comparison: "08:30" goes before "18:00", and a new line whose time equals an existing
    // one goes before it. The result is in order only if m_lines already was.
    while (at < m_lines.size() && timeField(m_lines.at(at)) < time) {
        ++at;
    }
    m_lines.insert(at, line);
    redraw();
}

void ScheduleEventList::removeLine(int row) {
    // A row outside the list is ignored and nothing is redrawn.
    if (row >= 0 && row < m_lines.size()) {
        m_lines.removeAt(row);
        redraw();
    }
}

void ScheduleEventList::replaceLine(int row, const QString& line) {
    // An unchanged line returns early and keeps its row; otherwise removal then insertLine lets a
    // changed time move the event to another row.
    if (row < 0 || row >= m_lines.size() || m_lines.at(row) == line) {
        return;
    }
    m_lines.removeAt(row);
    insertLine(line);
}

void ScheduleEventList::onClickEditWidget(ScheduleEventEditButton* widget) {
    const int row = widget->row();
    ScheduleEventDialog dialog(this);
    // value() gives an empty string for a row no longer in the list, which the dialog shows as
    // Start at 00:00.
    dialog.setLine(m_lines.value(row));
    if (dialog.exec() == QDialog::Accepted) {
        replaceLine(row, dialog.line());
    }
}

void ScheduleEventList::onClickDeleteWidget(ScheduleEventDeleteButton* widget) {
    removeLine(widget->row());
}

void ScheduleEventList::redraw() {
    // setItem and setCellWidget replace the previous items and cell widgets of each row, and the
    // table deletes the old ones, including the buttons whose click started this redraw.
    m_table->setRowCount(static_cast<int>(m_lines.size()));
    for (int row = 0; row < m_lines.size(); ++row) {
        const QString& line = m_lines.at(row);
        // Same rule as the event dialog: only a trimmed "1" in the first field counts as Stop.
        const bool stop = line.section(QLatin1Char(';'), 0, 0).trimmed() == QLatin1String("1");
        m_table->setItem(row, 0, new QTableWidgetItem(timeField(line)));
        auto* action = new QTableWidgetItem(QIcon(stop ? QStringLiteral(":/resources/pause_single_gray.png")
                                                       : QStringLiteral(":/resources/play_single_gray.png")),
                                            stop ? translate("Stop") : translate("Start"));
        m_table->setItem(row, 1, action);
        auto* cell = new QWidget(m_table);
        auto* buttons = new QHBoxLayout(cell);
        buttons->setContentsMargins(2, 0, 2, 0);
        auto* edit = new ScheduleEventEditButton(row, cell);
        auto* remove = new ScheduleEventDeleteButton(row, cell);
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        // Queued: the row's buttons are rebuilt by what they start.
        connect(
            edit, &QPushButton::clicked, this,
            [this, button = QPointer<ScheduleEventEditButton>(edit)] {
                // The QPointer is null when a redraw deleted the button before the queued call
                // ran, for example after a click on another row's delete; the call is then
                // dropped.
                if (button) {
                    onClickEditWidget(button);
                }
            },
            Qt::QueuedConnection);
        connect(
            remove, &QPushButton::clicked, this,
            [this, button = QPointer<ScheduleEventDeleteButton>(remove)] {
                if (button) {
                    onClickDeleteWidget(button);
                }
            },
            Qt::QueuedConnection);
        m_table->setCellWidget(row, 2, cell);
    }
}
