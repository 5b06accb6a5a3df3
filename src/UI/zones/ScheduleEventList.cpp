#include "UI/zones/ScheduleEventList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

#include "UI/zones/ScheduleEventDialog.h"

namespace {

QString timeField(const QString& line) {
    return line.section(QLatin1Char(';'), 1, 1);
}

void iconButton(QPushButton* button, const QString& image, const QString& name) {
    button->setIcon(QIcon(image));
    button->setIconSize(QSize(18, 18));
    button->setFlat(true);
    button->setAccessibleName(name);
    button->setToolTip(name);
}

}  // namespace

RDScheduleEventEditWidget::RDScheduleEventEditWidget(int row, QWidget* parent)
    : QPushButton(parent), m_row(row) {
    iconButton(this, QStringLiteral(":/resources/edit_style.png"), translate("Edit"));
}

RDScheduleEventDeleteWidget::RDScheduleEventDeleteWidget(int row, QWidget* parent)
    : QPushButton(parent), m_row(row) {
    iconButton(this, QStringLiteral(":/resources/trash.png"), translate("Delete"));
}

RDScheduleEventListWidget::RDScheduleEventListWidget(QWidget* parent)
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
    connect(m_add, &QPushButton::clicked, this, &RDScheduleEventListWidget::clickAddOperator);
    retranslate();
}

void RDScheduleEventListWidget::retranslate() {
    m_table->setHorizontalHeaderLabels({translate("Start Time"), translate("Action"), translate("Edit")});
    m_table->setAccessibleName(translate("Time Event"));
    m_add->setText(translate("Add Time Event"));
    m_add->setAccessibleName(m_add->text());
    redraw();
}

void RDScheduleEventListWidget::setEvents(const QString& text) {
    m_lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    redraw();
}

QString RDScheduleEventListWidget::events() const {
    QString text;
    for (const QString& line : m_lines) {
        text += line + QLatin1Char('\n');
    }
    return text;
}

void RDScheduleEventListWidget::insertLine(const QString& line) {
    const QString time = timeField(line);
    int at = 0;
    while (at < m_lines.size() && timeField(m_lines.at(at)) < time) {
        ++at;
    }
    m_lines.insert(at, line);
    redraw();
}

void RDScheduleEventListWidget::removeLine(int row) {
    if (row >= 0 && row < m_lines.size()) {
        m_lines.removeAt(row);
        redraw();
    }
}

void RDScheduleEventListWidget::replaceLine(int row, const QString& line) {
    if (row < 0 || row >= m_lines.size() || m_lines.at(row) == line) {
        return;
    }
    m_lines.removeAt(row);
    insertLine(line);
}

void RDScheduleEventListWidget::onClickEditWidget(RDScheduleEventEditWidget* widget) {
    const int row = widget->row();
    RDScheduleEventDialog dialog(this);
    dialog.setLine(m_lines.value(row));
    if (dialog.exec() == QDialog::Accepted) {
        replaceLine(row, dialog.line());
    }
}

void RDScheduleEventListWidget::onClickDeleteWidget(RDScheduleEventDeleteWidget* widget) {
    removeLine(widget->row());
}

void RDScheduleEventListWidget::redraw() {
    m_table->setRowCount(static_cast<int>(m_lines.size()));
    for (int row = 0; row < m_lines.size(); ++row) {
        const QString& line = m_lines.at(row);
        const bool stop = line.section(QLatin1Char(';'), 0, 0).trimmed() == QLatin1String("1");
        m_table->setItem(row, 0, new QTableWidgetItem(timeField(line)));
        auto* action = new QTableWidgetItem(QIcon(stop ? QStringLiteral(":/resources/pause_single_gray.png")
                                                       : QStringLiteral(":/resources/play_single_gray.png")),
                                            stop ? translate("Stop") : translate("Start"));
        m_table->setItem(row, 1, action);
        auto* cell = new QWidget(m_table);
        auto* buttons = new QHBoxLayout(cell);
        buttons->setContentsMargins(2, 0, 2, 0);
        auto* edit = new RDScheduleEventEditWidget(row, cell);
        auto* remove = new RDScheduleEventDeleteWidget(row, cell);
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        // Queued: the row's buttons are rebuilt by what they start.
        connect(
            edit, &QPushButton::clicked, this,
            [this, button = QPointer<RDScheduleEventEditWidget>(edit)] {
                if (button) {
                    onClickEditWidget(button);
                }
            },
            Qt::QueuedConnection);
        connect(
            remove, &QPushButton::clicked, this,
            [this, button = QPointer<RDScheduleEventDeleteWidget>(remove)] {
                if (button) {
                    onClickDeleteWidget(button);
                }
            },
            Qt::QueuedConnection);
        m_table->setCellWidget(row, 2, cell);
    }
}
