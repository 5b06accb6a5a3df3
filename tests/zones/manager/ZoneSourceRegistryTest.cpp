// The source registry's one row per kind: which record flag selects a kind, the number the zone list
// and the service show, the name quorvactl shows, the rules a record of the kind must meet and the
// broadcaster its builder makes.

#include "TestSupport.h"
#include "zones/ZoneRecord.h"
#include "zones/ZoneRules.h"
#include "zones/broadcast/ZoneBroadcaster.h"
#include "zones/manager/ZoneSourceRegistry.h"

namespace {

struct KindCase {
    ZoneSourceKind kind;
    int number;
    const char* name;
    int flag;             // the record flag that selects it (0: none)
    int deviceType;       // for the capture kinds
    const char* rule;     // the problem of a record of the kind with nothing filled in (null: none)
    ZoneStartMode start;  // the mode its builder is reached by
    bool built;           // the registry builds its broadcaster
};

const KindCase kKinds[] = {
    {ZoneSourceKind::Playlist, 1, "playlist", ZoneRecord::FlagFiles, 0, nullptr, ZoneStartMode::ByUser, true},
    {ZoneSourceKind::Capture, 2, "capture", ZoneRecord::FlagDevice, 0,
     "a capture zone needs --device-id (see quorvactl audio-devices)", ZoneStartMode::ByUser, true},
    {ZoneSourceKind::CaptureOther, 3, "capture", ZoneRecord::FlagDevice, 1,
     "a capture zone needs --device-id (see quorvactl audio-devices)", ZoneStartMode::ByScheduler, true},
    {ZoneSourceKind::Stream, 4, "stream", ZoneRecord::FlagStream, 0, nullptr, ZoneStartMode::ByUser, true},
    {ZoneSourceKind::Bell, 5, "bell", ZoneRecord::FlagSound, 0, nullptr, ZoneStartMode::ByScheduler, true},
    {ZoneSourceKind::SipCall, 6, "sip", ZoneRecord::FlagSipTrunk, 0,
     "a SIP trunk zone needs --sip-server and --sip-account", ZoneStartMode::BySipCall, true},
    {ZoneSourceKind::Live, 7, "talk", 0, 0, nullptr, ZoneStartMode::ByLive, false},
    {ZoneSourceKind::Announcement, 8, "announcement", ZoneRecord::FlagAnnouncement, 0,
     "an announcement zone needs a text to speak (--announce-text)", ZoneStartMode::ByUser, true},
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name << " (" << c.number << ")";
}

ZoneRecord recordOf(const KindCase& c) {
    ZoneRecord zone;
    zone.id = 1;
    zone.name = QStringLiteral("kind");
    zone.address = QStringLiteral("239.255.10.1:5004");
    zone.codec = 14;
    zone.flags = c.flag;
    zone.deviceType = c.deviceType;
    return zone;
}

class ZoneSourceKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ZoneSourceKindTest, FlagKindNameRulesAndBuilderAreOneRow) {
    const KindCase c = GetParam();
    const ZoneSourceKindRow* row = ZoneSourceRegistry::row(c.kind);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, c.kind);
    EXPECT_EQ(static_cast<int>(c.kind), c.number);
    EXPECT_EQ(ZoneSourceRegistry::kindName(c.kind), QString::fromLatin1(c.name));

    // flag -> kind: the first kind of a shared flag is the one its record selects.
    if (c.flag != 0) {
        const ZoneSourceKindRow* selected = ZoneSourceRegistry::rowOfFlag(c.flag);
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->kind, c.kind == ZoneSourceKind::CaptureOther ? ZoneSourceKind::Capture : c.kind);
    }

    // kind -> rules: the row's rules are the ones the zone rules apply to a record of the kind.
    const ZoneRecord zone = recordOf(c);
    const QStringList ruled = row->rules ? row->rules(zone) : QStringList();
    EXPECT_EQ(ruled, c.rule ? QStringList{QString::fromLatin1(c.rule)} : QStringList());
    if (c.flag != 0) {
        const QStringList problems = ZoneRules::problems(zone);
        for (const QString& problem : ruled) {
            EXPECT_TRUE(problems.contains(problem)) << problems.join(QLatin1Char('|')).toStdString();
        }
    }

    // kind -> builder: what the registry builds for the record is of this kind, nothing started.
    if (c.built) {
        const ZoneSourceBuild built = ZoneSourceRegistry::build(zone, c.start);
        ASSERT_TRUE(built.broadcaster) << "no broadcaster built";
        EXPECT_EQ(built.kind, c.kind);
        EXPECT_EQ(built.broadcaster->sourceCount(), 1);
        EXPECT_EQ(built.currentTrack, c.kind == ZoneSourceKind::Playlist ? 0 : -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneSourceKindTest, ::testing::ValuesIn(kKinds), [](const auto& info) {
    return std::string(info.param.name) + std::to_string(info.param.number);
});

TEST(ZoneSourceRegistry, EveryKindHasARowAndNothingElseDoes) {
    for (int number = 1; number <= 8; ++number) {
        EXPECT_NE(ZoneSourceRegistry::row(static_cast<ZoneSourceKind>(number)), nullptr) << number;
    }
    EXPECT_EQ(ZoneSourceRegistry::row(ZoneSourceKind::None), nullptr);
    EXPECT_EQ(ZoneSourceRegistry::row(static_cast<ZoneSourceKind>(9)), nullptr);
    EXPECT_EQ(ZoneSourceRegistry::kindName(ZoneSourceKind::None), QStringLiteral("-"));
    EXPECT_EQ(ZoneSourceRegistry::kindName(static_cast<ZoneSourceKind>(9)), QStringLiteral("-"));
    EXPECT_EQ(ZoneSourceRegistry::rowOfFlag(0), nullptr);
    EXPECT_EQ(ZoneSourceRegistry::rowOfFlag(ZoneRecord::FlagScheduler), nullptr);
}

// A record's SIP trunk flag never selects the call as its programme: started by the user, a SIP
// trunk zone without a source has nothing to build.
TEST(ZoneSourceRegistry, RecordFlagsNeverBuildASipCallOrAnUnknownMode) {
    ZoneRecord zone = recordOf(kKinds[5]);
    ASSERT_EQ(zone.flags, ZoneRecord::FlagSipTrunk);
    EXPECT_FALSE(ZoneSourceRegistry::build(zone, ZoneStartMode::ByUser).broadcaster);
    zone.flags = ZoneRecord::FlagFiles;
    EXPECT_FALSE(ZoneSourceRegistry::build(zone, ZoneStartMode::BySipCall).broadcaster);
    EXPECT_FALSE(ZoneSourceRegistry::build(zone, ZoneStartMode::ByLive).broadcaster);
    EXPECT_FALSE(ZoneSourceRegistry::build(zone, static_cast<ZoneStartMode>(7)).broadcaster);
}

}  // namespace
