/*
 * Edits one schedule time event: setLine splits an "op;HH:mm;" line into the start or stop choice
 * and the time editor, and line() rebuilds the same shape from the widgets once the caller has
 * accepted the dialog. The two radio buttons share a button group whose ids, 0 and 1, are the op
 * values written back. All texts come from retranslate, which the constructor calls once the
 * layout is built.
 */
#include "UI/zones/ScheduleEventDialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

namespace {
// The same format sets the editor's display and parses in setLine, so the text line() reads from
// the editor parses again unchanged.
const char* const kTimeFormat = "HH:mm";
}

ScheduleEventDialog::ScheduleEventDialog(QWidget* parent)
    : BaseDialog(parent),
      m_timeLabel(new QLabel(this)),
      m_time(new QTimeEdit(this)),
      m_group(new QButtonGroup(this)),
      m_start(new QRadioButton(this)),
      m_stop(new QRadioButton(this)),
      m_cancel(new QPushButton(this)),
      m_confirm(new QPushButton(this)) {
    m_time->setDisplayFormat(QLatin1String(kTimeFormat));
    m_timeLabel->setBuddy(m_time);
    m_start->setIcon(QIcon(QStringLiteral(":/resources/play_single_gray.png")));
    m_stop->setIcon(QIcon(QStringLiteral(":/resources/pause_single_gray.png")));
    // line() reads these ids through checkedId; the group is exclusive, so checking one button
    // unchecks the other.
    m_group->addButton(m_start, 0);
    m_group->addButton(m_stop, 1);
    // Start is the default, so a dialog that never gets a line still has an action and checkedId
    // is 0.
    m_start->setChecked(true);
    auto* grid = new QGridLayout(this);
    grid->addWidget(m_timeLabel, 0, 0);
    grid->addWidget(m_time, 0, 1);
    grid->addWidget(m_start, 1, 0);
    grid->addWidget(m_stop, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    grid->addLayout(buttons, 2, 0, 1, 2);
    m_confirm->setDefault(true);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
}

void ScheduleEventDialog::retranslate() {
    setWindowTitle(translate("Time Event"));
    const auto name = [](QWidget* widget, const QString& text) { widget->setAccessibleName(text); };
    m_timeLabel->setText(translate("Start Time"));
    name(m_time, translate("Start Time"));
    m_start->setText(translate("Start"));
    name(m_start, m_start->text());
    m_stop->setText(translate("Stop"));
    name(m_stop, m_stop->text());
    m_cancel->setText(translate("Cancel"));
    name(m_cancel, m_cancel->text());
    m_confirm->setText(translate("Ok"));
    name(m_confirm, m_confirm->text());
}

void ScheduleEventDialog::setLine(const QString& line) {
    const QStringList fields = line.split(QLatin1Char(';'));
    (fields.value(0).trimmed() == QLatin1String("1") ? m_stop : m_start)->setChecked(true);
    const QTime time = QTime::fromString(fields.value(1).trimmed(), QLatin1String(kTimeFormat));
    // A missing or unparsable time field falls back to 00:00 instead of leaving the previous time
    // in the editor.
    m_time->setTime(time.isValid() ? time : QTime(0, 0));
}

QString ScheduleEventDialog::line() const {
    // Any checked id other than 1 writes 0; the time is the editor's text in kTimeFormat, so Stop
    // at 18:30 gives "1;18:30;".
    return QStringLiteral("%1;%2;").arg(m_group->checkedId() == 1 ? 1 : 0).arg(m_time->text());
}
