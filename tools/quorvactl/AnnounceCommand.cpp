// "quorvactl announce": a running "quorvactl serve" speaks a text on zones above their programme (the
// chime first when asked for), and this command waits until it has been played out.

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QStringList>
#include <QTextStream>
#include <QThread>

#include "QuorvactlCommand.h"
#include "QuorvactlOutput.h"
#include "service/ZoneServiceLink.h"

namespace {

using QuorvactlOutput::printLine;

// Synthesis of the longest text takes a while on a busy machine.
constexpr int kAnnounceTimeoutMs = 30000;
// Pause between status requests while waiting for an announcement to end.
constexpr int kPollMs = 200;

// Status 2 marks a usage mistake and 1 a failure at run time.
int fail(const QString& message, int status = 1) {
    QTextStream(stderr) << "quorvactl announce: " << message << '\n';
    return status;
}

// For example, the array [3, 7] becomes "3, 7".
QString idList(const QJsonArray& ids) {
    QStringList parts;
    for (const QJsonValue& id : ids) {
        parts << QString::number(id.toInt());
    }
    return parts.join(QStringLiteral(", "));
}

// For example, 1500 ms gives "1.5 s".
QString seconds(int ms) {
    return QString::number(ms / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// Asks until the announcement has ended; its end cause ("played", "taken-over", ...), empty when the
// service went away.
QString waitForEnd(int token, int durationMs) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The sleep comes before each request, so the first check is made 200 ms after the
        // announcement started.
        QThread::msleep(kPollMs);
        const QJsonObject answer =
            ZoneServiceLink::request(QJsonObject{{"request", "announcement"}, {"token", token}});
        // No answer at all, or an answer without ok, returns an empty cause, which the caller
        // reports as the service having stopped.
        if (answer.isEmpty() || !answer.value("ok").toBool()) {
            return QString();
        }
        if (answer.value("ended").toBool()) {
            return answer.value("cause").toString();
        }
        // Gives up 60 s after the expected duration, for example after more than 64 s for a 4000
        // ms announcement.
        if (waited.elapsed() > durationMs + 60000) {
            return QStringLiteral("still-playing");  // a zone that stalls does not hold a script forever
        }
    }
}

int runAnnounce(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.addOption({"zone", "a zone to speak on (repeat for more)", "ID"});
    parser.addOption({"voice", "a language such as en or zh, or a voice (default: en)", "LANG"});
    parser.addOption(
        {"chime", "play a chime first: --chime=FILE the bell sound FILE, --chime each zone's own", "FILE"});
    parser.addOption({"take-over", "take zones that carry another live announcement"});
    parser.addOption({"no-wait", "return once the announcement has started"});
    // A bare --chime (each zone's own) takes no value: the text that may follow it is not a file name.
    QStringList args = QStringList{"announce"} + arguments;
    // Removes every bare --chime so that the parser never takes the following word as its value;
    // --chime=FILE is a different string and still reaches the parser as an option with a value.
    const bool ownChime = args.removeAll(QStringLiteral("--chime")) > 0;
    if (!parser.parse(args)) {
        return fail(parser.errorText(), 2);
    }
    const QStringList texts = parser.positionalArguments();
    // Exactly one text and at least one --zone are required.
    if (texts.size() != 1 || parser.values("zone").isEmpty()) {
        return fail(
            "usage: quorvactl announce --zone ID [--zone ID...] [--voice LANG] [--chime[=FILE]] "
            "[--take-over] [--no-wait] TEXT",
            2);
    }
    QJsonArray zones;
    for (const QString& value : parser.values("zone")) {
        bool ok = false;
        const int id = value.toInt(&ok);
        // Ids that are not integers or are negative are rejected as usage mistakes.
        if (!ok || id < 0) {
            return fail(QStringLiteral("\"%1\" is not a zone id").arg(value), 2);
        }
        zones.append(id);
    }
    QJsonObject request{{"request", "announce"},
                        {"zones", zones},
                        {"text", texts.first()},
                        {"voice", parser.value("voice")},
                        {"takeOver", parser.isSet("take-over")},
                        {"owner", qEnvironmentVariable("USER", QStringLiteral("command line"))}};
    // The chime field is the file name when --chime=FILE was given, otherwise a boolean telling
    // whether a bare --chime asked for each zone's own chime.
    if (parser.isSet("chime")) {
        request.insert("chime", parser.value("chime"));
    } else {
        request.insert("chime", ownChime);
    }
    QString error;
    // The longer timeout covers speech synthesis before the service answers.
    const QJsonObject answer = ZoneServiceLink::request(request, &error, kAnnounceTimeoutMs);
    // An empty answer means the service could not be reached; error holds the link's reason.
    if (answer.isEmpty()) {
        return fail(error + "; run \"quorvactl serve\" first");
    }
    if (!answer.value("ok").toBool()) {
        return fail(answer.value("error").toString());
    }
    const int token = answer.value("token").toInt();
    const int durationMs = answer.value("durationMs").toInt();
    const int chimeMs = answer.value("chimeMs").toInt();
    // The zones printed are those in the service's answer, not those requested.
    printLine(QStringLiteral("announcement %1 on zones %2: %3%4")
                  .arg(token)
                  .arg(idList(answer.value("zones").toArray()), seconds(durationMs),
                       chimeMs > 0 ? QStringLiteral(" (chime %1)").arg(seconds(chimeMs)) : QString()));
    if (parser.isSet("no-wait")) {
        return 0;
    }
    const QString cause = waitForEnd(token, durationMs);
    // Only the cause "played" exits 0; an empty cause or any other cause exits 1.
    if (cause == "played") {
        printLine(QStringLiteral("announcement %1 played").arg(token));
        return 0;
    }
    if (cause.isEmpty()) {
        return fail("the service stopped answering before the announcement ended");
    }
    return fail(QStringLiteral("announcement %1 ended early: %2").arg(token).arg(cause));
}

}  // namespace

QUORVACTL_COMMAND("announce",
                  "--zone ID [--zone ID...] [--voice LANG] [--chime[=FILE]] [--take-over] [--no-wait] TEXT",
                  "a running \"serve\" speaks TEXT on the zones above their programme; waits until played",
                  runAnnounce);
