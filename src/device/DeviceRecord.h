#pragma once
// One audio device found on the network: binary and text addresses, twelve named attributes and an
// ordered map of further attributes. Reference counted: discovery creates it with one reference,
// every further holder retains it and each holder releases it once.
// Any thread; the text fields are plain values written by one worker at a time.

#include <QMap>
#include <QString>
#include <atomic>
#include <cstdint>

class DeviceRecord {
public:
    DeviceRecord();
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    void retain();
    // Drops one reference; the record is deleted when none is left.
    void release();
    int referenceCount() const { return m_references.load(); }

    bool checked = false;  // check box of the device table
    uint8_t macBytes[6] = {};
    uint8_t ipBytes[4] = {};  // network order
    QString mac;              // six lower-case hex groups joined by ':'
    QString name;
    QString type;
    QString ipMode;
    QString version;
    QString ip;
    QString gateway;
    QString netmask;
    QString dns1;
    QString dns2;
    QString sn;
    QString uid;
    QMap<QString, QString> extras;  // every further attribute, ordered by key

    // Stores value into the field named by key (exact match, with the known aliases) or into extras.
    // Null key or value does nothing. Does not touch macBytes/ipBytes.
    void setAttribute(const char* key, const char* value);
    void setAttribute(const QString& key, const QString& value);

    void setExtra(const QString& key, const QString& value) { extras.insert(key, value); }
    QString extra(const QString& key) const { return extras.value(key); }
    // Base-10 value of an extra; missing or malformed gives 0.
    int extraInt(const QString& key) const;
    void setExtraInt(const QString& key, int value) { setExtra(key, QString::number(value)); }

    QString account() const { return extra(QStringLiteral("account")); }
    void setAccount(const QString& value) { setExtra(QStringLiteral("account"), value); }
    QString password() const { return extra(QStringLiteral("password")); }
    void setPassword(const QString& value) { setExtra(QStringLiteral("password"), value); }
    int autoMute() const { return extraInt(QStringLiteral("autoMute")); }
    void setAutoMute(int value) { setExtraInt(QStringLiteral("autoMute"), value); }
    void setSearchType(const QString& value) { setExtra(QStringLiteral("searchType"), value); }

    // Stores the bytes and writes the dotted / colon text form.
    void setIpFromBytes(const uint8_t bytes[4]);
    void setMacFromBytes(const uint8_t bytes[6]);
    // Fill ipBytes / macBytes from text; false (bytes unchanged) unless all parts were read.
    bool parseIp(const QString& text);
    bool parseMac(const QString& text);

    // True for devices found by the ONVIF probe: they are configured over HTTP instead of frames.
    bool usesHttp() const;
    // An ONVIF answer is kept only once its address and netmask are known.
    bool isComplete() const { return !ip.isEmpty() && !netmask.isEmpty(); }

    // Device table orderings: the texts compared ignoring case.
    static bool lessByIp(const DeviceRecord* a, const DeviceRecord* b);
    static bool greaterByIp(const DeviceRecord* a, const DeviceRecord* b);
    static bool lessByMac(const DeviceRecord* a, const DeviceRecord* b);
    static bool greaterByMac(const DeviceRecord* a, const DeviceRecord* b);
    static bool lessByName(const DeviceRecord* a, const DeviceRecord* b);
    static bool greaterByName(const DeviceRecord* a, const DeviceRecord* b);

private:
    ~DeviceRecord();  // only release() deletes
    std::atomic<int> m_references{1};
};
