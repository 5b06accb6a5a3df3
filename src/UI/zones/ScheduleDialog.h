#pragma once
// The schedule editor of a zone: "Enable Scheduler", the cycle period (once, daily, weekly,
// monthly) with the matching date or day selector, and the time events. Holds copies only: the
// caller takes the values after "Save". GUI thread.

#include <QString>

#include "UI/kit/BaseDialog.h"
#include "core/RDLocalize.h"
#include "zones/ZoneRecord.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class CalendarView;
class MonthlyView;
class WeeklyView;
class ScheduleEventList;

class ScheduleDialog : public BaseDialog, public RDLocalize {
    Q_OBJECT
public:
    explicit ScheduleDialog(QWidget* parent = nullptr);

    void setValues(bool enabled, int eventRepeatType, const QString& eventRepeat, const QString& events,
                   const QString& eventTime);
    // The same from and into a zone record (the scheduler bit and the four schedule fields).
    void setRecord(const ZoneRecord& zone, bool enabled);
    ZoneRecord applyTo(ZoneRecord zone) const;
    bool isEnabled() const;
    int repeatType() const;
    // Weekly: "7;1;" style weekdays in display order; monthly: days in order; otherwise empty.
    QString repeatDays() const;
    // The selected date at 00:00:00, or the current date and time when none is selected.
    QString eventTime() const;
    QString events() const;

    QCheckBox* enableBox() const { return m_enable; }
    QComboBox* repeatBox() const { return m_repeat; }
    CalendarView* calendarView() const { return m_calendar; }
    WeeklyView* weeklyView() const { return m_weekly; }
    MonthlyView* monthlyView() const { return m_monthly; }
    ScheduleEventList* operatorList() const { return m_operators; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    void retranslate() override;

public slots:
    void onRepeatTypeBoxChanged(int index);
    void onClickAddOperatorButton(bool checked = false);

private:
    void setControlsEnabled(bool enabled);

    QCheckBox* m_enable;
    QLabel* m_repeatLabel;
    QComboBox* m_repeat;
    CalendarView* m_calendar;
    WeeklyView* m_weekly;
    MonthlyView* m_monthly;
    QLabel* m_eventsLabel;
    ScheduleEventList* m_operators;
    QPushButton* m_save;
    QPushButton* m_cancel;
};
