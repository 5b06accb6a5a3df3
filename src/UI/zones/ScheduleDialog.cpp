#include "UI/zones/ScheduleDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "UI/zones/CalendarView.h"
#include "UI/zones/MonthlyView.h"
#include "UI/zones/ScheduleEventDialog.h"
#include "UI/zones/ScheduleEventList.h"
#include "UI/zones/WeeklyView.h"
#include "zones/ZoneRecord.h"

namespace {
const char* const kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";
}

ScheduleDialog::ScheduleDialog(QWidget* parent)
    : BaseDialog(parent),
      m_enable(new QCheckBox(this)),
      m_repeatLabel(new QLabel(this)),
      m_repeat(new QComboBox(this)),
      m_calendar(new CalendarView(this)),
      m_weekly(new WeeklyView(this)),
      m_monthly(new MonthlyView(this)),
      m_eventsLabel(new QLabel(this)),
      m_operators(new ScheduleEventList(this)),
      m_save(new QPushButton(this)),
      m_cancel(new QPushButton(this)) {
    setModal(true);
    resize(460, 620);
    m_repeat->addItems({QString(), QString(), QString(), QString()});
    m_repeatLabel->setBuddy(m_repeat);
    auto* period = new QHBoxLayout;
    period->addWidget(m_repeatLabel);
    period->addWidget(m_repeat, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enable);
    layout->addLayout(period);
    layout->addWidget(m_calendar);
    layout->addWidget(m_weekly);
    layout->addWidget(m_monthly);
    layout->addWidget(m_eventsLabel);
    layout->addWidget(m_operators, 1);
    layout->addLayout(buttons);
    m_save->setDefault(true);
    connect(m_enable, &QCheckBox::toggled, this, &ScheduleDialog::setControlsEnabled);
    connect(m_repeat, &QComboBox::currentIndexChanged, this, &ScheduleDialog::onRepeatTypeBoxChanged);
    connect(m_operators, &ScheduleEventList::clickAddOperator, this,
            [this] { onClickAddOperatorButton(false); });
    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    retranslate();
    setValues(false, ZoneRecord::RepeatOnce, QString(), QString(), QString());
}

void ScheduleDialog::retranslate() {
    setWindowTitle(translate("Scheduler"));
    const auto named = [](QWidget* widget, const QString& text) { widget->setAccessibleName(text); };
    m_enable->setText(translate("Enable Scheduler"));
    named(m_enable, m_enable->text());
    m_repeatLabel->setText(translate("Cycle Period"));
    named(m_repeat, m_repeatLabel->text());
    const char* const periods[] = {"Once only", "Daily", "Weekly", "Monthly"};
    for (int i = 0; i < 4; ++i) {
        m_repeat->setItemText(i, translate(QLatin1String(periods[i])));
    }
    m_eventsLabel->setText(translate("Time Event"));
    m_save->setText(translate("Save"));
    named(m_save, m_save->text());
    m_cancel->setText(translate("Cancel"));
    named(m_cancel, m_cancel->text());
    m_weekly->retranslate();
}

void ScheduleDialog::setValues(bool enabled, int eventRepeatType, const QString& eventRepeat,
                               const QString& events, const QString& eventTime) {
    m_enable->setChecked(enabled);
    setControlsEnabled(enabled);
    const int type =
        eventRepeatType >= ZoneRecord::RepeatDaily && eventRepeatType <= ZoneRecord::RepeatMonthly
            ? eventRepeatType
            : ZoneRecord::RepeatOnce;
    m_weekly->setDays(type == ZoneRecord::RepeatWeekly ? eventRepeat : QString());
    m_monthly->setDays(type == ZoneRecord::RepeatMonthly ? eventRepeat : QString());
    // An unparsable date leaves the calendar on this month with nothing selected: saving then
    // stores the moment of saving.
    m_calendar->setSelectedDate(QDateTime::fromString(eventTime, QLatin1String(kDateTimeFormat)).date());
    m_repeat->setCurrentIndex(type);
    onRepeatTypeBoxChanged(type);
    m_operators->setEvents(events);
}

void ScheduleDialog::onRepeatTypeBoxChanged(int index) {
    m_calendar->setVisible(index == ZoneRecord::RepeatOnce);
    m_weekly->setVisible(index == ZoneRecord::RepeatWeekly);
    m_monthly->setVisible(index == ZoneRecord::RepeatMonthly);
}

void ScheduleDialog::onClickAddOperatorButton(bool) {
    ScheduleEventDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        m_operators->insertLine(dialog.line());
    }
}

void ScheduleDialog::setControlsEnabled(bool enabled) {
    for (QWidget* widget :
         {static_cast<QWidget*>(m_repeat), static_cast<QWidget*>(m_calendar), static_cast<QWidget*>(m_weekly),
          static_cast<QWidget*>(m_monthly), static_cast<QWidget*>(m_operators)}) {
        widget->setEnabled(enabled);
    }
}

bool ScheduleDialog::isEnabled() const {
    return m_enable->isChecked();
}

int ScheduleDialog::repeatType() const {
    return m_repeat->currentIndex();
}

QString ScheduleDialog::repeatDays() const {
    switch (repeatType()) {
        case ZoneRecord::RepeatWeekly:
            return m_weekly->days();
        case ZoneRecord::RepeatMonthly:
            return m_monthly->days();
        default:
            return {};
    }
}

QString ScheduleDialog::eventTime() const {
    const QDate date = m_calendar->selectedDate();
    const QDateTime moment = date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime::currentDateTime();
    return moment.toString(QLatin1String(kDateTimeFormat));
}

QString ScheduleDialog::events() const {
    return m_operators->events();
}

void ScheduleDialog::setRecord(const ZoneRecord& zone, bool enabled) {
    setValues(enabled, zone.eventRepeatType, zone.eventRepeat, zone.events, zone.eventTime);
}

ZoneRecord ScheduleDialog::applyTo(ZoneRecord zone) const {
    zone.setFlag(ZoneRecord::FlagScheduler, isEnabled());
    zone.eventRepeatType = repeatType();
    zone.eventRepeat = repeatDays();
    zone.eventTime = eventTime();
    zone.events = events();
    return zone;
}
