#pragma once
// One zone: a row of table RTP, with its source flags and the text formats of its playlist and
// schedule. A plain value; any thread.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantMap>

// One line of a zone's events: "operation;HH:mm[;...]".
struct ZoneEvent {
    enum Operation { Start = 0, Stop = 1 };
    int index = 0;      // position among the non-empty lines
    int operation = 0;  // text that is not a number counts as 0 (start)
    QTime time;         // invalid: the line never fires
    bool isValid() const { return time.isValid(); }
};

class ZoneRecord {
public:
    enum Flag {
        FlagFiles = 0x1,        // "Audio Medias": the playlist in files
        FlagDevice = 0x2,       // "Audio Source": the capture device
        FlagStream = 0x4,       // "Live Radio": streamUrl
        FlagSound = 0x8,        // "Bell Ringing": soundPath
        FlagScheduler = 0x400,  // the scheduler evaluates events
        FlagSipTrunk = 0x800,   // the zone's SIP account plays incoming calls
        // "Announcement": speaks announceText once. A bit nothing used before, so raw flags values
        // stored earlier keep their meaning.
        FlagAnnouncement = 0x2000,
        // The SIP account also takes calls from its server that name only its user, without the
        // Contact token (a PBX that rewrites the Request-URI). Also a bit nothing used before.
        FlagSipUserCalls = 0x4000,
    };
    enum RepeatType { RepeatOnce = 0, RepeatDaily = 1, RepeatWeekly = 2, RepeatMonthly = 3 };
    enum SoundLoopType { SoundForDuration = 1, SoundCount = 2 };

    int id = -1;
    int sortIndex = 0;
    QString name;
    QString address;  // "IP:port"
    int codec = 0;
    QString files;
    int filesLoops = -1;
    QString deviceId;
    QString deviceName;
    int deviceType = 0;
    QString streamUrl;
    QString sipServer;
    QString sipPort;
    QString sipAccount;
    QString sipAuthId;
    QString sipPassword;
    QString sipName;
    QString sipExpire;
    int sipProxyEnable = 0;
    QString sipProxyServer;
    QString sipProxyPort;
    int soundLoopType = 0;
    QString soundPath;
    int soundDuration = 0;
    int soundLoops = 0;
    int eventRepeatType = 0;
    QString eventRepeat;
    QString eventTime;
    QString events;
    int flags = 0;
    QString talkChime;      // bell sound file name played before a live announcement; empty: none
    QString announceText;   // what an announcement zone speaks
    QString announceVoice;  // its voice (a language such as "en" or "zh"); empty: "en"

    bool hasFlag(int bit) const { return (flags & bit) != 0; }
    void setFlag(int bit, bool on);
    // The source a zone starts with: the first of FlagDevice, FlagFiles, FlagStream, FlagSound,
    // FlagAnnouncement that is set, or 0.
    int sourceFlag() const;

    // address split at ':' into exactly two parts with a port from 1 to 65535.
    bool splitAddress(QString* ip, int* port) const;

    QStringList fileList() const { return parseFiles(files); }
    void setFileList(const QStringList& paths) { files = formatFiles(paths); }
    QList<ZoneEvent> eventList() const { return parseEvents(events); }
    QList<int> repeatDays() const { return parseRepeatDays(eventRepeat); }
    // The date of eventTime ("yyyy-MM-dd HH:mm:ss"); invalid when it does not parse.
    QDate eventDate() const;
    // The scheduler's day test: once on the date of eventTime (an empty or unparsable eventTime
    // counts as today), daily, weekly on the weekdays (1 Monday .. 7 Sunday) or monthly on the days
    // listed in eventRepeat.
    bool isScheduledOn(const QDate& day) const;
    // SIP port and expiry with their defaults (5060, 3600) for text that is not a positive integer.
    int sipPortNumber() const;
    int sipExpireSeconds() const;
    // text as a decimal integer when it is one of 1 or more, else fallback.
    static int positiveOr(const QString& text, int fallback);

    // "a\nb\n": each non-empty path followed by a line feed.
    static QString formatFiles(const QStringList& paths);
    // Split at line feeds, empty parts dropped.
    static QStringList parseFiles(const QString& text);
    static QList<ZoneEvent> parseEvents(const QString& text);
    static ZoneEvent parseEvent(const QString& line, int index = 0);
    // "1;3;5" -> 1, 3, 5; parts that are not integers are ignored.
    static QList<int> parseRepeatDays(const QString& text);

    // Reads a row of "select * from RTP" by column name (missing columns keep their defaults).
    static ZoneRecord fromRow(const QVariantMap& row);
};
