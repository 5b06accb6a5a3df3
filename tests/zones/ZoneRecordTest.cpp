// The zone record's text formats and the helpers the scheduler relies on.

#include <QDate>

#include "TestSupport.h"
#include "zones/ZoneRecord.h"

// Files are kept as one newline-terminated text. Parsing drops blank lines, and formatting drops
// empty names and ends each kept name with a newline, so a path with a space passes unchanged. An
// empty text parses to an empty list, not to one empty name.
TEST(ZoneRecordTest, FilesTextRoundTrip) {
    EXPECT_EQ(ZoneRecord::parseFiles("a.mp3\n\nb.mp3\n"), (QStringList{"a.mp3", "b.mp3"}));
    EXPECT_EQ(ZoneRecord::parseFiles(""), QStringList());
    EXPECT_EQ(ZoneRecord::formatFiles({"/m/a b.mp3", "", "c.wav"}), QStringLiteral("/m/a b.mp3\nc.wav\n"));
    ZoneRecord zone;
    zone.setFileList({"x.mp3", "y.mp3"});
    // setFileList stores the formatted text, trailing newline included, and fileList parses it
    // back, so both read and write the one field.
    EXPECT_EQ(zone.files, QStringLiteral("x.mp3\ny.mp3\n"));
    EXPECT_EQ(zone.fileList(), (QStringList{"x.mp3", "y.mp3"}));
}

// An event line is OP;HH:mm. An operation that is not a number falls back to 0, and fields after
// the time are ignored. Validity depends on the time alone: a missing time or an hour of 25 gives
// an invalid event, while operation 2 still parses here.
TEST(ZoneRecordTest, EventLines) {
    const struct {
        const char* line;
        int operation;
        QTime time;
    } cases[] = {
        {"0;07:30", 0, QTime(7, 30)},
        {"1;18:00", 1, QTime(18, 0)},
        {"2;09:00", 2, QTime(9, 0)},
        {"x;10:15", 0, QTime(10, 15)},
        {"1;18:00;extra", 1, QTime(18, 0)},
        {"1", 1, QTime()},
        {"0;25:00", 0, QTime()},
        {"0;noon", 0, QTime()},
    };
    for (const auto& c : cases) {
        const ZoneEvent event = ZoneRecord::parseEvent(c.line);
        EXPECT_EQ(event.operation, c.operation) << c.line;
        EXPECT_EQ(event.time, c.time) << c.line;
        EXPECT_EQ(event.isValid(), c.time.isValid()) << c.line;
    }
    // The blank line is skipped and the second event still gets index 1, so index counts kept
    // events rather than text lines.
    const auto events = ZoneRecord::parseEvents("0;07:30\n\n1;18:00\n");
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].index, 1);
    EXPECT_EQ(events[1].operation, 1);
}

// Repeat days split on ';' and drop any field that is not a number, empty ones included.
TEST(ZoneRecordTest, RepeatDaysAndDayTest) {
    EXPECT_EQ(ZoneRecord::parseRepeatDays("1;3;5"), (QList<int>{1, 3, 5}));
    EXPECT_EQ(ZoneRecord::parseRepeatDays("6;x;;7"), (QList<int>{6, 7}));
    // 2024-06-03 is a Monday. Weekly days count Monday as 1, so "1;3;5" holds on Monday and Friday
    // but not Tuesday. Monthly days are days of the month, so 3 holds on the 3rd and not the 4th.
    const QDate monday(2024, 6, 3);
    ZoneRecord weekly;
    weekly.eventRepeatType = ZoneRecord::RepeatWeekly;
    weekly.eventRepeat = "1;3;5";
    EXPECT_TRUE(weekly.isScheduledOn(monday));
    EXPECT_FALSE(weekly.isScheduledOn(monday.addDays(1)));
    EXPECT_TRUE(weekly.isScheduledOn(monday.addDays(4)));
    ZoneRecord monthly;
    monthly.eventRepeatType = ZoneRecord::RepeatMonthly;
    monthly.eventRepeat = "3;15";
    EXPECT_TRUE(monthly.isScheduledOn(monday));
    EXPECT_FALSE(monthly.isScheduledOn(monday.addDays(1)));
    // With no repeat type set, only the date part of eventTime is compared, so 08:00 on the 4th
    // matches the whole of that day.
    ZoneRecord once;
    once.eventTime = "2024-06-04 08:00:00";
    EXPECT_FALSE(once.isScheduledOn(monday));
    EXPECT_TRUE(once.isScheduledOn(monday.addDays(1)));
    once.eventTime = "garbage";  // counts as today
    EXPECT_TRUE(once.isScheduledOn(monday));
    ZoneRecord daily;
    daily.eventRepeatType = ZoneRecord::RepeatDaily;
    EXPECT_TRUE(daily.isScheduledOn(monday));
    // A repeat type outside the known ones matches no day.
    daily.eventRepeatType = 7;
    EXPECT_FALSE(daily.isScheduledOn(monday));
}

// splitAddress succeeds only with exactly one colon, a non-empty IP before it and a port that
// parses as a number no greater than 65535.
TEST(ZoneRecordTest, AddressNeedsExactlyIpAndPort) {
    const struct {
        const char* address;
        bool ok;
        const char* ip;
        int port;
    } cases[] = {{"239.255.0.0:6000", true, "239.255.0.0", 6000},
                 {"239.255.0.0", false, "", 0},
                 {"239.255.0.0:", false, "", 0},
                 {":6000", false, "", 0},
                 {"239.255.0.0:port", false, "", 0},
                 {"239.255.0.0:70000", false, "", 0},
                 {"1.2.3.4:5:6", false, "", 0}};
    for (const auto& c : cases) {
        ZoneRecord zone;
        zone.address = c.address;
        QString ip;
        int port = 0;
        EXPECT_EQ(zone.splitAddress(&ip, &port), c.ok) << c.address;
        if (c.ok) {
            EXPECT_EQ(ip, QString(c.ip));
            EXPECT_EQ(port, c.port);
        }
    }
}

// Flags are bits: scheduler, sound and files together make 0x409, and clearing files leaves 0x408.
// sourceFlag picks one source from the set bits in a fixed order: device, then files, then sound,
// with the announcement tried last.
TEST(ZoneRecordTest, FlagsAndSourceOrder) {
    ZoneRecord zone;
    zone.setFlag(ZoneRecord::FlagScheduler, true);
    zone.setFlag(ZoneRecord::FlagSound, true);
    zone.setFlag(ZoneRecord::FlagFiles, true);
    EXPECT_EQ(zone.flags, 0x409);
    EXPECT_EQ(zone.sourceFlag(), ZoneRecord::FlagFiles);  // 0x1 is tried before 0x8
    zone.setFlag(ZoneRecord::FlagDevice, true);
    EXPECT_EQ(zone.sourceFlag(), ZoneRecord::FlagDevice);
    zone.setFlag(ZoneRecord::FlagDevice, false);
    zone.setFlag(ZoneRecord::FlagFiles, false);
    EXPECT_EQ(zone.flags, 0x408);
    EXPECT_EQ(zone.sourceFlag(), ZoneRecord::FlagSound);
    // The announcement comes last: a zone that had another source keeps it.
    zone.setFlag(ZoneRecord::FlagAnnouncement, true);
    EXPECT_EQ(zone.flags, 0x2408);
    EXPECT_EQ(zone.sourceFlag(), ZoneRecord::FlagSound);
    zone.setFlag(ZoneRecord::FlagSound, false);
    EXPECT_EQ(zone.sourceFlag(), ZoneRecord::FlagAnnouncement);
    // A port that does not parse falls back to 5060 and a negative expiry to 3600 seconds; a valid
    // port is used as given.
    zone.sipPort = "abc";
    zone.sipExpire = "-5";
    EXPECT_EQ(zone.sipPortNumber(), 5060);
    EXPECT_EQ(zone.sipExpireSeconds(), 3600);
    zone.sipPort = "5070";
    EXPECT_EQ(zone.sipPortNumber(), 5070);
}
