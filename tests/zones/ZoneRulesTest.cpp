// The zone rules and the record's JSON form, shared by the zone window, quorvactl and the web API:
// the window's address checks and questions, the problems that keep a zone from being stored, and
// the JSON members a client may send.

#include <QJsonArray>
#include <QJsonDocument>

#include "TestSupport.h"
#include "media/SpeechSynthesizer.h"
#include "zones/ZoneRecordJson.h"
#include "zones/ZoneRules.h"

namespace {

// Builds a zone that passes the rules unless a test changes it. Codec 14 is among the accepted
// codecs, and the default flags select the playlist source alone, so a case that changes one field
// shows only that field's problem.
ZoneRecord makeZone(const QString& name, const QString& address, int flags = ZoneRecord::FlagFiles) {
    ZoneRecord zone;
    zone.name = name;
    zone.address = address;
    zone.codec = 14;
    zone.flags = flags;
    return zone;
}

}  // namespace

// Only the text before the first colon must be an IPv4 address, so a bare address passes while a
// host name or a space-separated port fails. normaliseAddress turns the full-width colon into ':'
// and leaves every other text as it was, invalid text included.
TEST(ZoneRules, AddressCheckAcceptsAnIpBeforeTheFirstColon) {
    struct Case {
        const char16_t* text;
        bool valid;
        const char16_t* stored;
    };
    const Case cases[] = {
        {u"239.255.0.1:6000", true, u"239.255.0.1:6000"},
        {u"239.255.0.1\uFF1A6000", true, u"239.255.0.1:6000"},  // full-width colon of an IME
        {u"239.255.0.1", true, u"239.255.0.1"},                 // no port: the check passes
        {u"zone-a:6000", false, u"zone-a:6000"},
        {u"", false, u""},
        {u"239.255.0.1 6000", false, u"239.255.0.1 6000"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(ZoneRules::isValidAddress(text), c.valid) << text.toStdString();
        EXPECT_EQ(ZoneRules::normaliseAddress(text), QString::fromUtf16(c.stored)) << text.toStdString();
    }
}

// Hall has id 7, so a zone carrying id 7 is taken as Hall itself and is not compared with its own
// stored destination.
TEST(ZoneRules, AddressQuestionsForDoubtfulPortsAndSharedGroups) {
    ZoneRecord other = makeZone(QStringLiteral("Hall"), QStringLiteral("239.255.0.1:6000"));
    other.id = 7;
    struct Case {
        const char* address;
        int id;
        QStringList expectedParts;  // each must appear in one question
    };
    // These are questions, not refusals. An odd port, a port outside 2..65534 or a missing port
    // each asks one question. Another zone already on the same group and port is named in its
    // question, while the same group with a different even port asks nothing.
    const Case cases[] = {
        {"239.255.0.2:6000", -1, {}},
        {"239.255.0.2:6001", -1, {QStringLiteral("6001 is odd")}},
        {"239.255.0.2:0", -1, {QStringLiteral("even number from 2 to 65534")}},
        {"239.255.0.2:65535", -1, {QStringLiteral("even number from 2 to 65534")}},
        {"239.255.0.2", -1, {QStringLiteral("even number from 2 to 65534")}},
        {"239.255.0.1:6000", -1, {QStringLiteral("\"Hall\" already sends to 239.255.0.1:6000")}},
        {"239.255.0.1\xEF\xBC\x9A"
         "6000",
         -1,
         {QStringLiteral("\"Hall\" already sends")}},
        {"239.255.0.1:6000", 7, {}},  // the zone itself
        {"239.255.0.1:6002", -1, {}},
    };
    for (const Case& c : cases) {
        ZoneRecord zone = makeZone(QStringLiteral("New"), QString::fromUtf8(c.address));
        zone.id = c.id;
        const QStringList questions = ZoneRules::addressQuestions(zone, {other});
        // Checking the count makes each case ask exactly its listed questions. The parts are
        // searched in the joined text, so each part only needs to appear somewhere in it.
        EXPECT_EQ(questions.size(), c.expectedParts.size())
            << c.address << ": " << questions.join('|').toStdString();
        for (const QString& part : c.expectedParts) {
            EXPECT_TRUE(questions.join('|').contains(part))
                << c.address << ": " << questions.join('|').toStdString();
        }
    }
}

// Each case goes through applyJson first, so JSON spellings such as "weekly" or "once" reach the
// rules as record values. problems reports every reason in a fixed order instead of stopping at
// the first, as the capture case with two problems shows.
TEST(ZoneRules, ProblemsNameEveryReasonAZoneCannotBeStored) {
    const struct {
        const char* json;
        QStringList expected;  // each must be one of the problems, in this order
    } cases[] = {
        {R"({"address":"239.1.1.1:5004","flags":1})", {}},
        {R"({"address":"239.1.1.1:5004","flags":2048,"sipServer":"pbx","sipAccount":"2001"})", {}},
        {R"({"address":"nowhere","flags":1})", {"address \"nowhere\" is not IPv4-ADDRESS:PORT"}},
        {R"({"address":"239.1.1.1:5004","codec":3,"flags":1})",
         {"codec 3 is not one of 0, 8, 9, 10, 11, 14"}},
        {R"({"address":"239.1.1.1:5004","flags":0})",
         {"no source is selected (--source playlist, stream, bell, capture or announcement, or --sip-trunk "
          "on)"}},
        {R"({"address":"239.1.1.1:5004","flags":3})", {"more than one source is selected (flags 0x3)"}},
        {R"({"address":"239.1.1.1:5004","flags":2,"deviceType":4})",
         {"a capture zone needs --device-id (see quorvactl audio-devices)",
          "device type 4 is not 0 (capture) or 1 (loopback)"}},
        {R"({"address":"239.1.1.1:5004","flags":8192,"announceText":"Lunch is served","announceVoice":"zh"})",
         {}},
        {R"({"address":"239.1.1.1:5004","flags":8192})",
         {"an announcement zone needs a text to speak (--announce-text)"}},
        {R"({"address":"239.1.1.1:5004","flags":8192,"announceText":" \n\t "})",
         {"an announcement zone needs a text to speak (--announce-text)"}},
        {R"({"address":"239.1.1.1:5004","flags":8193,"announceText":"Hello"})",
         {"more than one source is selected (flags 0x2001)"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"announceText":""})", {}},  // only its own source needs it
        {R"({"address":"239.1.1.1:5004","flags":2049})",
         {"a SIP trunk zone needs --sip-server and --sip-account"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"events":["0;8:00","2;09:00"],"eventRepeatType":1})",
         {"event \"0;8:00\" is not OP;HH:mm",
          "event \"2;09:00\": the operation must be 0 (start) or 1 (stop)"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"eventRepeatType":"weekly","eventRepeat":"0;8"})",
         {"repeat day \"0\" is not a number from 1 to 7", "repeat day \"8\" is not a number from 1 to 7"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"eventRepeatType":2})",
         {"a weekly schedule needs --repeat-days"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"eventRepeatType":"once","events":"0;08:00"})",
         {"a once-only schedule needs its date (--event-time yyyy-MM-dd)"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"eventTime":"tomorrow"})",
         {"event time \"tomorrow\" is not yyyy-MM-dd HH:mm:ss"}},
        {R"({"address":"239.1.1.1:5004","flags":1,"soundLoops":-1})",
         {"loop counts and durations must not be negative (files loops: -1 is forever)"}},
    };
    // In the cases, 8192 selects the announcement source and 2048 the SIP trunk. Whitespace-only
    // announcement text counts as none, while an empty text on a playlist zone is no problem. A
    // once-only schedule needs eventTime even when events are given, and a negative soundLoops is
    // refused.
    for (const auto& c : cases) {
        // The address is left empty so each JSON case must supply its own.
        ZoneRecord zone = makeZone("Hall", "");
        QString error;
        ASSERT_TRUE(ZoneRecordJson::applyJson(QJsonDocument::fromJson(c.json).object(), &zone, &error))
            << c.json << ": " << qPrintable(error);
        // Joining both lists compares the problems and their order as one string, so a missing,
        // extra or reordered problem shows in the failure.
        EXPECT_EQ(ZoneRules::problems(zone).join(" | "), c.expected.join(" | ")) << c.json;
    }
    // warnings takes the day as an argument, so the check does not depend on the clock. 2026-01-05
    // has passed on the 6th, but nothing is warned on the 5th itself.
    ZoneRecord once = makeZone("Hall", "239.1.1.1:5004");
    once.events = QStringLiteral("0;08:00");
    once.eventTime = QStringLiteral("2026-01-05 00:00:00");
    EXPECT_EQ(ZoneRules::warnings(once, QDate(2026, 1, 6)),
              QStringList{"the once-only date 2026-01-05 has passed: its events will not fire"});
    EXPECT_TRUE(ZoneRules::warnings(once, QDate(2026, 1, 5)).isEmpty());
}

// applyJson maps the API spellings onto columns. The id sent is ignored, "g722" becomes codec 9,
// and a files array becomes newline text with a trailing newline while an events array is joined
// without one. A date-only eventTime gets 00:00:00, and runState is accepted, unlike an unknown
// member such as levels.
TEST(ZoneRecordJson, MembersAreTheColumnsOfKnownKindsAndRoundTrip) {
    ZoneRecord zone;
    QString error;
    const QJsonObject members = QJsonDocument::fromJson(R"({
        "id": 99, "runState": {"running": true}, "name": "Hall", "address": "239.1.1.1:5004",
        "codec": "g722", "files": ["/m/a.mp3", "/m/b.mp3"], "eventRepeatType": "monthly",
        "eventRepeat": "1;15", "eventTime": "2026-03-01", "events": ["0;07:00", "1;08:00"],
        "flags": 1025, "sipPassword": "pw", "talkChime": "ding dong.wav",
        "announceText": "Die Bibliothek schließt 五分钟", "announceVoice": "zh"})")
                                    .object();
    ASSERT_TRUE(ZoneRecordJson::applyJson(members, &zone, &error)) << qPrintable(error);
    EXPECT_EQ(zone.id, -1) << "the id is the store's";
    EXPECT_EQ(zone.codec, 9);
    EXPECT_EQ(zone.files, "/m/a.mp3\n/m/b.mp3\n");
    EXPECT_EQ(zone.eventRepeatType, ZoneRecord::RepeatMonthly);
    EXPECT_EQ(zone.eventTime, "2026-03-01 00:00:00");
    EXPECT_EQ(zone.events, "0;07:00\n1;08:00");
    EXPECT_EQ(zone.talkChime, "ding dong.wav");
    EXPECT_EQ(zone.announceText, QString::fromUtf8("Die Bibliothek schließt 五分钟"));
    EXPECT_EQ(zone.announceVoice, "zh");

    // Applying the emitted object to a fresh record and emitting again gives the same object, so
    // no column is lost. Flags 1025 include the files bit, hence "playlist", and the summary names
    // the repeat type, its days and the event count.
    const QJsonObject json = ZoneRecordJson::toJson(zone);
    EXPECT_EQ(json.size(), ZoneRecordJson::fields().size() + 1);  // every column and the id
    ZoneRecord again;
    ASSERT_TRUE(ZoneRecordJson::applyJson(json, &again, &error)) << qPrintable(error);
    EXPECT_EQ(ZoneRecordJson::toJson(again), json);
    EXPECT_EQ(ZoneRecordJson::sourceName(again), "playlist");
    EXPECT_EQ(ZoneRecordJson::scheduleSummary(again), "monthly 1;15, 2 events");

    // Each refusal names the member. Unknown members are refused, as are values of the wrong JSON
    // type, fractional or string flags, flags beyond 32 bits, and codec or repeat names that are
    // not known. A talkChime must be a bare file name without slash, backslash, ".." or control
    // characters, and a newline shows as "?" in the message. An announceVoice must be an installed
    // voice, and empty strings mean no chime and the default voice.
    const struct {
        const char* json;
        const char* error;
    } refused[] = {
        {R"({"colour":"red"})", "unknown zone field \"colour\""},
        {R"({"levels":{}})", "unknown zone field \"levels\""},
        {R"({"name":5})", "zone field \"name\" has a value of the wrong kind"},
        {R"({"flags":1.5})", "zone field \"flags\" has a value of the wrong kind"},
        {R"({"flags":"1"})", "zone field \"flags\" has a value of the wrong kind"},
        {R"({"flags":4294967296})", "zone field \"flags\" has a value of the wrong kind"},
        {R"({"codec":"opus"})", "zone field \"codec\" has a value of the wrong kind"},
        {R"({"codec":3})", nullptr},  // a number is taken; the rules refuse it
        {R"({"eventRepeatType":"yearly"})", "zone field \"eventRepeatType\" has a value of the wrong kind"},
        {R"({"files":[1]})", "zone field \"files\" has a value of the wrong kind"},
        {R"({"events":{"a":1}})", "zone field \"events\" has a value of the wrong kind"},
        {R"({"talkChime":"","announceVoice":"","announceText":""})", nullptr},  // none, default voice
        {R"({"talkChime":"../../etc/passwd"})",
         "zone field \"talkChime\": the talk chime \"../../etc/passwd\" is not the file name of a bell "
         "sound"},
        {R"({"talkChime":"/srv/sounds/bell.wav"})",
         "zone field \"talkChime\": the talk chime \"/srv/sounds/bell.wav\" is not the file name of a bell "
         "sound"},
        {R"({"talkChime":"a\\b.wav"})",
         "zone field \"talkChime\": the talk chime \"a\\b.wav\" is not the file name of a bell sound"},
        {R"({"talkChime":".."})",
         "zone field \"talkChime\": the talk chime \"..\" is not the file name of a bell sound"},
        {R"({"talkChime":"bell\n.wav"})",
         "zone field \"talkChime\": the talk chime \"bell?.wav\" is not the file name of a bell sound"},
        {R"({"talkChime":7})", "zone field \"talkChime\" has a value of the wrong kind"},
        {R"({"announceVoice":"en-us"})", nullptr},
        {R"({"announceVoice":"klingon"})",
         "zone field \"announceVoice\": the voice \"klingon\" is not an installed voice (a language such as "
         "en or zh)"},
        {R"({"announceText":["a"]})", "zone field \"announceText\" has a value of the wrong kind"},
    };
    // The text limit counts characters, not UTF-16 units: 2000 characters outside the BMP pass.
    const QString longest =
        QString::fromUtf8("\xF0\x9F\x94\x94").repeated(SpeechSynthesizer::kMaxTextCharacters);
    // At exactly kMaxTextCharacters the text is taken. One more character is refused, and error
    // reports the count found, 2001.
    ZoneRecord spoken;
    EXPECT_TRUE(ZoneRecordJson::applyJson({{"announceText", longest}}, &spoken, &error)) << qPrintable(error);
    EXPECT_FALSE(ZoneRecordJson::applyJson({{"announceText", longest + "x"}}, &spoken, &error));
    EXPECT_EQ(error,
              "zone field \"announceText\": the announcement text has 2001 characters; at most 2000 "
              "are spoken");
    for (const auto& c : refused) {
        ZoneRecord target;
        // error is shared with earlier calls, and accepted cases must leave it empty, so a message
        // left over from the previous case would fail them.
        error.clear();
        EXPECT_EQ(ZoneRecordJson::applyJson(QJsonDocument::fromJson(c.json).object(), &target, &error),
                  c.error == nullptr)
            << c.json;
        EXPECT_EQ(error, c.error ? QString::fromLatin1(c.error) : QString()) << c.json;
    }
}
