// The schedule editor offscreen: every repeat type read from and written back to the stored text
// formats, the selectors' cells, the time events' order, and the editor storing a schedule at once.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>

#include "TestSupport.h"
#include "UI/zones/CalendarView.h"
#include "UI/zones/MonthlyView.h"
#include "UI/zones/ScheduleDialog.h"
#include "UI/zones/ScheduleEventDialog.h"
#include "UI/zones/ScheduleEventList.h"
#include "UI/zones/WeeklyView.h"
#include "UI/zones/ZoneEditor.h"
#include "UI/zones/ZoneForm.h"
#include "UI/zones/ZoneWindow.h"
#include "ZoneTestSupport.h"

using namespace zonetest;

namespace {

// The five values ScheduleDialog::setValues takes, which its getters give back.
struct Values {
    bool enabled;
    int type;
    QString repeat;
    QString events;
    QString time;
};

// Reads the getters in setValues's argument order, so a Values can be fed straight back in.
Values read(const ScheduleDialog& dialog) {
    return {dialog.isEnabled(), dialog.repeatType(), dialog.repeatDays(), dialog.events(),
            dialog.eventTime()};
}

}  // namespace

TEST(ZoneScheduler, EveryRepeatTypeRoundTripsThroughTheStoredTexts) {
    struct Case {
        Values stored;
        Values saved;
        const char* shown;  // the one selector visible: calendar, weekly, monthly or none
    };
    // The blank line between events is dropped on saving, which gives cleanEvents.
    const QString events = QStringLiteral("0;07:30;\n\n1;18:00;\n");
    const QString cleanEvents = QStringLiteral("0;07:30;\n1;18:00;\n");
    // Traces: type 0 keeps the date and resets the time to midnight. Type 1 drops its days. Weekly
    // lists Sunday (7) first: "6;7" gives "7;6;". Bad entries go: "x;3;9;;5" gives "3;5;". Monthly
    // sorts and drops 0 and 32. Unknown type 7 falls back to 0 with the calendar. Saved day lists
    // end in ';'.
    const Case cases[] = {
        {{true, 0, "", events, "2026-12-24 13:45:00"},
         {true, 0, "", cleanEvents, "2026-12-24 00:00:00"},
         "calendar"},
        {{true, 1, "1;2", events, "2026-12-24 13:45:00"},
         {true, 1, "", cleanEvents, "2026-12-24 00:00:00"},
         "none"},
        {{true, 2, "6;7", events, ""}, {true, 2, "7;6;", cleanEvents, ""}, "weekly"},
        {{true, 2, "7;1;2;3;4;5;6", "", ""}, {true, 2, "7;1;2;3;4;5;6;", "", ""}, "weekly"},
        {{true, 2, "x;3;9;;5", "", ""}, {true, 2, "3;5;", "", ""}, "weekly"},
        {{true, 3, "31", events, ""}, {true, 3, "31;", cleanEvents, ""}, "monthly"},
        {{true, 3, "15;1;31;0;32", "", ""}, {true, 3, "1;15;31;", "", ""}, "monthly"},
        {{true, 7, "1", events, "2027-01-02 00:00:00"},
         {true, 0, "", cleanEvents, "2027-01-02 00:00:00"},
         "calendar"},
        // Disabled: every control is off, yet the values are still returned and stored.
        {{false, 2, "1;3;5", events, ""}, {false, 2, "1;3;5;", cleanEvents, ""}, "weekly"},
    };
    for (const Case& c : cases) {
        // A label made of the stored days and type, printed with any failure.
        const std::string name = c.stored.repeat.toStdString() + " type " + std::to_string(c.stored.type);
        ScheduleDialog dialog;
        dialog.setValues(c.stored.enabled, c.stored.type, c.stored.repeat, c.stored.events, c.stored.time);
        Values saved = read(dialog);
        EXPECT_EQ(saved.enabled, c.saved.enabled) << name;
        EXPECT_EQ(saved.type, c.saved.type) << name;
        EXPECT_EQ(saved.repeat, c.saved.repeat) << name;
        EXPECT_EQ(saved.events, c.saved.events) << name;
        // The time is checked only where a case pins it; the weekly and monthly cases leave it
        // open.
        if (!c.saved.time.isEmpty()) {
            EXPECT_EQ(saved.time, c.saved.time) << name;
        }
        const QString shown = QString::fromLatin1(c.shown);
        // isHidden is used, not isVisible, because the dialog is never shown and isVisible would
        // be false for all three.
        EXPECT_EQ(!dialog.calendarView()->isHidden(), shown == "calendar") << name;
        EXPECT_EQ(!dialog.weeklyView()->isHidden(), shown == "weekly") << name;
        EXPECT_EQ(!dialog.monthlyView()->isHidden(), shown == "monthly") << name;
        EXPECT_EQ(dialog.repeatBox()->isEnabled(), c.stored.enabled) << name;
        EXPECT_EQ(dialog.operatorList()->isEnabled(), c.stored.enabled) << name;

        // What was saved reopens as the same schedule.
        ScheduleDialog again;
        // Saving must be stable: the saved texts, read in again, give the same texts back.
        again.setValues(saved.enabled, saved.type, saved.repeat, saved.events, saved.time);
        const Values twice = read(again);
        EXPECT_EQ(twice.repeat, saved.repeat) << name;
        EXPECT_EQ(twice.events, saved.events) << name;
        EXPECT_EQ(twice.type, saved.type) << name;
        if (!c.saved.time.isEmpty()) {
            EXPECT_EQ(twice.time, saved.time) << name;
        }
    }
}

TEST(ZoneScheduler, OnceWithoutADateStoresTheMomentOfSaving) {
    ScheduleDialog dialog;
    // An unreadable time leaves no date selected in the calendar.
    dialog.setValues(true, ZoneRecord::RepeatOnce, QString(), QStringLiteral("0;08:00;\n"),
                     QStringLiteral("not a date"));
    EXPECT_FALSE(dialog.calendarView()->selectedDate().isValid());
    // Between the moments before and after the call (the text holds whole seconds).
    QDateTime before = QDateTime::currentDateTime();
    // The saved text drops fractions of a second, so `before` is cut to whole seconds too.
    // Otherwise 10:00:00.700 would come after a saved 10:00:00.
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    // eventTime is read between `before` and `after`, so the moment it stores must fall in that
    // window.
    const QString text = dialog.eventTime();
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime saved = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(saved.isValid()) << text.toStdString();
    EXPECT_LE(before, saved) << text.toStdString();
    EXPECT_LE(saved, after) << text.toStdString();

    // A day picked in the calendar is stored at midnight, after paging to the next month.
    dialog.calendarView()->nextButton()->click();
    const QDate month = dialog.calendarView()->shownMonth();
    EXPECT_EQ(month, QDate(QDate::currentDate().year(), QDate::currentDate().month(), 1).addMonths(1));
    EXPECT_EQ(dialog.calendarView()->monthLabel()->text(), month.toString(QStringLiteral("yyyy-MM")));
    // addDays(9) is the 10th. Clicking it checks that cell only and stores the day at 00:00:00.
    QTest::mouseClick(dialog.calendarView()->cellFor(month.addDays(9)), Qt::LeftButton);
    EXPECT_EQ(dialog.eventTime(), month.addDays(9).toString(QStringLiteral("yyyy-MM-dd")) + " 00:00:00");
    EXPECT_TRUE(dialog.calendarView()->cellFor(month.addDays(9))->isChecked());
    EXPECT_FALSE(dialog.calendarView()->cellFor(month.addDays(8))->isChecked());
}

TEST(ZoneScheduler, SelectorCellsToggleByClickAndListInDisplayOrder) {
    ScheduleDialog dialog;
    // Stored "3" checks cell 3, Wednesday, since Sunday is cell 0.
    dialog.setValues(true, ZoneRecord::RepeatWeekly, QStringLiteral("3"), QString(), QString());
    const QList<WeekDayCell*>& week = dialog.weeklyView()->cells();
    ASSERT_EQ(week.size(), 7);
    EXPECT_EQ(week[0]->text(), QStringLiteral("Sun"));
    EXPECT_TRUE(week[3]->isChecked());           // Wednesday
    QTest::mouseClick(week[1], Qt::LeftButton);  // Monday on
    QTest::mouseClick(week[0], Qt::LeftButton);  // Sunday on
    QTest::mouseClick(week[3], Qt::LeftButton);  // Wednesday off
    // Sunday was clicked after Monday yet comes first, as 7: days are listed in display order, not
    // click order.
    EXPECT_EQ(dialog.repeatDays(), QStringLiteral("7;1;"));

    // The combo switches selectors; each keeps its own cells.
    dialog.repeatBox()->setCurrentIndex(ZoneRecord::RepeatMonthly);
    EXPECT_TRUE(dialog.weeklyView()->isHidden());
    EXPECT_FALSE(dialog.monthlyView()->isHidden());
    // Cells 30 and 0 are days 31 and 1. They are clicked in that order but listed as "1;31;".
    QTest::mouseClick(dialog.monthlyView()->cells().at(30), Qt::LeftButton);
    QTest::mouseClick(dialog.monthlyView()->cells().at(0), Qt::LeftButton);
    EXPECT_EQ(dialog.repeatDays(), QStringLiteral("1;31;"));

    // Disabled cells ignore clicks.
    dialog.enableBox()->setChecked(false);
    QTest::mouseClick(dialog.monthlyView()->cells().at(1), Qt::LeftButton);
    EXPECT_EQ(dialog.repeatDays(), QStringLiteral("1;31;"));
}

TEST(ZoneScheduler, EventsStayInTimeOrderNewestFirstAmongEqualTimes) {
    struct Case {
        QStringList inserted;
        QStringList listed;
    };
    // Sorting goes by the time field alone. "1;07:00;" comes before "0;08:00;", and when times are
    // equal the later insert comes first.
    const Case cases[] = {
        {{"0;08:00;", "1;07:00;", "0;09:00;"}, {"1;07:00;", "0;08:00;", "0;09:00;"}},
        {{"0;08:00;", "1;08:00;"}, {"1;08:00;", "0;08:00;"}},
        {{"1;23:59;", "0;00:00;", "0;12:30;"}, {"0;00:00;", "0;12:30;", "1;23:59;"}},
    };
    for (const Case& c : cases) {
        ScheduleEventList list;
        for (const QString& line : c.inserted) {
            list.insertLine(line);
        }
        EXPECT_EQ(list.lines(), c.listed) << c.inserted.join(' ').toStdString();
        // events() ends every line, the last included, with '\n'.
        EXPECT_EQ(list.events(), c.listed.join('\n') + '\n');
        EXPECT_EQ(list.table()->rowCount(), c.listed.size());
    }
    // Stored lines keep their stored order (they are not re-sorted on reading).
    ScheduleEventList stored;
    stored.setEvents(QStringLiteral("1;18:00;\n0;07:00;\n"));
    EXPECT_EQ(stored.lines(), (QStringList{"1;18:00;", "0;07:00;"}));
}

TEST(ZoneScheduler, AddEditAndDeleteEventsThroughTheirDialogs) {
    ScheduleDialog dialog;
    dialog.setValues(true, ZoneRecord::RepeatDaily, QString(), QStringLiteral("0;08:00;\n"), QString());
    ScheduleEventList* list = dialog.operatorList();

    // Add: 17:45 stop.
    onNextModal([](QWidget* modal) {
        auto* event = qobject_cast<ScheduleEventDialog*>(modal);
        event->timeEdit()->setTime(QTime(17, 45));
        event->stopButton()->setChecked(true);
        event->confirmButton()->click();
    });
    list->addButton()->click();
    // The added stop is written as "1;17:45;" and its table row reads "Stop".
    EXPECT_EQ(list->lines(), (QStringList{"0;08:00;", "1;17:45;"}));
    EXPECT_EQ(list->table()->item(1, 1)->text(), QStringLiteral("Stop"));

    // Edit the 17:45 line to a start at 06:15: it moves to the top.
    QString opened;
    // The edit dialog opens with the row's current line, captured in `opened`.
    onNextModal([&](QWidget* modal) {
        auto* event = qobject_cast<ScheduleEventDialog*>(modal);
        opened = event->line();
        event->timeEdit()->setTime(QTime(6, 15));
        event->startButton()->setChecked(true);
        event->confirmButton()->click();
    });
    list->table()->cellWidget(1, 2)->findChild<ScheduleEventEditButton*>()->click();
    // This waits until the edited line, now a 06:15 start, is first in time order.
    ASSERT_TRUE(qamtest::waitUntil([&] { return list->lines().first() == "0;06:15;"; }, 5000));
    EXPECT_EQ(opened, QStringLiteral("1;17:45;"));
    EXPECT_EQ(list->lines(), (QStringList{"0;06:15;", "0;08:00;"}));

    // Cancelled edits and unchanged lines change nothing; delete removes the row.
    onNextModal([](QWidget* modal) { qobject_cast<ScheduleEventDialog*>(modal)->cancelButton()->click(); });
    // A cancelled dialog leaves the line unchanged. onClickEditWidget is called directly with row
    // 0's edit button.
    list->onClickEditWidget(list->table()->cellWidget(0, 2)->findChild<ScheduleEventEditButton*>());
    EXPECT_EQ(list->lines(), (QStringList{"0;06:15;", "0;08:00;"}));
    // Deleting row 0 leaves the 08:00 line, and the dialog's events text follows the list.
    list->table()->cellWidget(0, 2)->findChild<ScheduleEventDeleteButton*>()->click();
    ASSERT_TRUE(qamtest::waitUntil([&] { return list->lines().size() == 1; }, 5000));
    EXPECT_EQ(dialog.events(), QStringLiteral("0;08:00;\n"));
}

TEST(ZoneScheduler, TheEditorStoresTheScheduleAtOnce) {
    TestZoneStore store;
    ZoneRecord zone = makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000"));
    const int id = store.add(zone);
    ZoneWindow window(nullptr, store.manager());
    ZoneForm* form = window.editor()->form();
    ASSERT_EQ(window.editor()->zoneId(), id);
    // A name typed but not saved, which the schedule's own save must neither store nor reset.
    form->nameEdit()->setText(QStringLiteral("Unsaved name"));

    onNextModal([](QWidget* modal) {
        auto* events = qobject_cast<ScheduleDialog*>(modal);
        events->enableBox()->setChecked(true);
        events->repeatBox()->setCurrentIndex(ZoneRecord::RepeatWeekly);
        // Cells 0 and 1 are Sunday and Monday, stored as "7;1;".
        QTest::mouseClick(events->weeklyView()->cells().at(0), Qt::LeftButton);
        QTest::mouseClick(events->weeklyView()->cells().at(1), Qt::LeftButton);
        events->operatorList()->insertLine(QStringLiteral("0;08:00;"));
        events->saveButton()->click();
    });
    // The button opens the schedule dialog. Its "Save" writes the schedule to the store at once.
    form->schedulerButton()->click();
    const ZoneRecord stored = store.stored(id);
    EXPECT_TRUE(stored.hasFlag(ZoneRecord::FlagScheduler));
    // The schedule is stored beside the zone's FlagFiles source, which stays set.
    EXPECT_TRUE(stored.hasFlag(ZoneRecord::FlagFiles));
    EXPECT_EQ(stored.eventRepeatType, ZoneRecord::RepeatWeekly);
    EXPECT_EQ(stored.eventRepeat, QStringLiteral("7;1;"));
    EXPECT_EQ(stored.events, QStringLiteral("0;08:00;\n"));
    EXPECT_EQ(stored.name, QStringLiteral("Hall"));  // the name edit was not saved with it
    EXPECT_EQ(form->nameEdit()->text(), QStringLiteral("Unsaved name"));
    EXPECT_TRUE(form->schedulerLabel()->isEnabled());
    // The label sums up the repeat type and the event count.
    EXPECT_EQ(form->schedulerLabel()->text(), QStringLiteral("Weekly, 1 events"));

    // "Cancel" stores nothing.
    onNextModal([](QWidget* modal) {
        auto* events = qobject_cast<ScheduleDialog*>(modal);
        events->enableBox()->setChecked(false);
        events->cancelButton()->click();
    });
    form->schedulerButton()->click();
    EXPECT_TRUE(store.stored(id).hasFlag(ZoneRecord::FlagScheduler));
}
