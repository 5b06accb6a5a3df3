// The talk's text messages: what a page may send (and the exact refusal of what it may not), the
// service's replies as the page reads them, and the binary frame header at its byte offsets.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "media/TalkControl.h"

namespace {

QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

}  // namespace

TEST(TalkControlTest, StartAndStopMessagesAreRead) {
    TalkControl::Message m = TalkControl::parse(
        R"({"type":"start","codec":"opus","sampleRate":48000,"channels":2,"zones":[3,0,7],"chime":true,"takeOver":true})");
    ASSERT_EQ(m.type, TalkControl::Message::Type::Start) << m.error.toStdString();
    EXPECT_EQ(m.start.format.codec, TalkFrame::Codec::Opus);
    EXPECT_EQ(m.start.format.sampleRate, 48000);
    EXPECT_EQ(m.start.format.channels, 2);
    EXPECT_EQ(m.start.zones, (QList<int>{3, 0, 7}));
    EXPECT_EQ(m.start.chime, TalkControl::ChimeMode::ZoneDefault);
    EXPECT_TRUE(m.start.takeOver);

    m = TalkControl::parse(R"({"type":"start","codec":"pcm","sampleRate":16000,"channels":1,"zones":[5],
                              "chime":"Westminster 2.mp3"})");
    ASSERT_EQ(m.type, TalkControl::Message::Type::Start) << m.error.toStdString();
    EXPECT_EQ(m.start.format.codec, TalkFrame::Codec::Pcm);
    EXPECT_EQ(m.start.format.pcmFrameBytes(), 640);
    EXPECT_EQ(m.start.chime, TalkControl::ChimeMode::Named);
    EXPECT_EQ(m.start.chimeName, QStringLiteral("Westminster 2.mp3"));
    EXPECT_FALSE(m.start.takeOver);

    m = TalkControl::parse(
        R"({"type":"start","codec":"pcm","sampleRate":44100,"channels":2,"zones":[1],"chime":false})");
    ASSERT_EQ(m.type, TalkControl::Message::Type::Start) << m.error.toStdString();
    EXPECT_EQ(m.start.chime, TalkControl::ChimeMode::None);

    EXPECT_EQ(TalkControl::parse(R"({"type":"stop"})").type, TalkControl::Message::Type::Stop);
}

TEST(TalkControlTest, InvalidMessagesAreRefusedNamingWhatIsWrong) {
    const QByteArray base = R"("type":"start","codec":"opus","sampleRate":48000,"channels":1)";
    struct Case {
        QByteArray text;
        const char* error;  // a part of the message
    };
    const std::vector<Case> cases = {
        {"", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {R"({"type":"start")", "not a JSON object"},
        {R"({"type":"talk"})", "\"type\" must be"},
        {R"({"zones":[1]})", "\"type\" must be"},
        {R"({"type":"stop","now":true})", "\"stop\" takes no other members"},
        {"{" + base + R"(,"zones":[1],"volume":3})", "unknown member \"volume\""},
        {R"({"type":"start","codec":"mp3","sampleRate":48000,"channels":1,"zones":[1]})", "\"codec\""},
        {R"({"type":"start","codec":"opus","sampleRate":"48000","channels":1,"zones":[1]})",
         "\"sampleRate\""},
        {R"({"type":"start","codec":"opus","sampleRate":16000,"channels":1,"zones":[1]})", "48000 for Opus"},
        {R"({"type":"start","codec":"pcm","sampleRate":22050,"channels":1,"zones":[1]})", "for PCM"},
        {R"({"type":"start","codec":"pcm","sampleRate":48000.5,"channels":1,"zones":[1]})", "\"sampleRate\""},
        {R"({"type":"start","codec":"opus","sampleRate":48000,"channels":3,"zones":[1]})", "\"channels\""},
        {"{" + base + "}", "\"zones\""},
        {"{" + base + R"(,"zones":[]})", "\"zones\""},
        {"{" + base + R"(,"zones":5})", "\"zones\""},
        {"{" + base + R"(,"zones":[1,-2]})", "zone ids"},
        {"{" + base + R"(,"zones":[1.5]})", "zone ids"},
        {"{" + base + R"(,"zones":["1"]})", "zone ids"},
        {"{" + base + R"(,"zones":[3000000000]})", "zone ids"},
        {"{" + base + R"(,"zones":[4,4]})", "zone 4 twice"},
        {"{" + base + R"(,"zones":[1],"chime":"../../etc/passwd"})", "\"chime\""},
        {"{" + base + R"(,"zones":[1],"chime":"sub\\bell.wav"})", "\"chime\""},
        {"{" + base + R"(,"zones":[1],"chime":""})", "\"chime\""},
        {"{" + base + R"(,"zones":[1],"chime":7})", "\"chime\""},
        {"{" + base + R"(,"zones":[1],"takeOver":"yes"})", "\"takeOver\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const TalkControl::Message m = TalkControl::parse(c.text);
        EXPECT_EQ(m.type, TalkControl::Message::Type::Invalid);
        EXPECT_TRUE(m.error.contains(QString::fromUtf8(c.error))) << m.error.toStdString();
    }

    QByteArray many = "{" + base + R"(,"zones":[)";
    for (int i = 0; i <= TalkControl::kMaxZones; ++i) {
        many += QByteArray::number(i) + (i < TalkControl::kMaxZones ? "," : "]}");
    }
    EXPECT_TRUE(TalkControl::parse(many).error.contains(QStringLiteral("more than 64 zones")));
    const QByteArray huge = "{" + base + R"(,"zones":[1],"pad":")" + QByteArray(5000, 'x') + "\"}";
    EXPECT_TRUE(TalkControl::parse(huge).error.contains(QStringLiteral("longer than 4096 bytes")));
}

TEST(TalkControlTest, RepliesAreTheJsonThePageReads) {
    const QJsonObject accepted =
        object(TalkControl::accepted({3, 7}, TalkFrame::Format{TalkFrame::Codec::Pcm, 16000, 1}, 60, 1850));
    EXPECT_EQ(accepted.value("type").toString(), "accepted");
    EXPECT_EQ(accepted.value("zones").toArray(), (QJsonArray{3, 7}));
    EXPECT_EQ(accepted.value("codec").toString(), "pcm");
    EXPECT_EQ(accepted.value("sampleRate").toInt(), 16000);
    EXPECT_EQ(accepted.value("channels").toInt(), 1);
    EXPECT_EQ(accepted.value("frameMs").toInt(), 20);
    EXPECT_EQ(accepted.value("bufferMs").toInt(), 60);
    EXPECT_EQ(accepted.value("chimeMs").toInt(), 1850);

    const QJsonObject refused = object(TalkControl::refused(
        TalkControl::RefusalReason::Busy, QStringLiteral("Zone 7 \"Hall\" carries a SIP call."), {7}, true));
    EXPECT_EQ(refused.value("type").toString(), "refused");
    EXPECT_EQ(refused.value("reason").toString(), "busy");
    EXPECT_EQ(refused.value("message").toString(), "Zone 7 \"Hall\" carries a SIP call.");
    EXPECT_EQ(refused.value("zones").toArray(), (QJsonArray{7}));
    EXPECT_TRUE(refused.value("canTakeOver").toBool());

    AudioLevel level;
    level.peak = 0.42f;
    level.rms = 0.1234f;
    const QJsonObject meter = object(TalkControl::level(level));
    EXPECT_EQ(meter.value("type").toString(), "level");
    EXPECT_DOUBLE_EQ(meter.value("peak").toDouble(), 0.42);
    EXPECT_DOUBLE_EQ(meter.value("rms").toDouble(), 0.123);
    EXPECT_DOUBLE_EQ(object(TalkControl::level(AudioLevel())).value("peak").toDouble(), 0.0);

    const QJsonObject ended =
        object(TalkControl::ended(TalkControl::EndReason::Quiet, QStringLiteral("no audio")));
    EXPECT_EQ(ended.value("type").toString(), "ended");
    EXPECT_EQ(ended.value("reason").toString(), "quiet");
    EXPECT_EQ(ended.value("message").toString(), "no audio");
}

TEST(TalkControlTest, FrameHeaderSitsAtItsDocumentedOffsets) {
    const uint8_t audio[] = {0xAA, 0xBB, 0xCC};
    const std::vector<uint8_t> message =
        TalkFrame::build(TalkFrame::Codec::Opus, 0x01020304u, 0xA0B0C0D0u, audio, 3);
    const std::vector<uint8_t> expected = {1, 1, 0, 3, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(message, expected);
    TalkFrame::Header header;
    const uint8_t* payload = nullptr;
    ASSERT_EQ(TalkFrame::parse(message.data(), static_cast<int>(message.size()), &header, &payload),
              TalkFrame::ParseError::None);
    EXPECT_EQ(header.codec, TalkFrame::Codec::Opus);
    EXPECT_EQ(header.payloadBytes, 3);
    EXPECT_EQ(header.sequence, 0x01020304u);
    EXPECT_EQ(header.timestampMs, 0xA0B0C0D0u);
    EXPECT_EQ(payload, message.data() + 12);
    EXPECT_TRUE(
        TalkFrame::build(TalkFrame::Codec::Pcm, 0, 0, audio, TalkFrame::kMaxPayloadBytes + 1).empty());
}
