#pragma once
// One SIP account of a device (a device has two, "sip0" and "sip1") and its JSON form. Value type, any thread.

#include <QByteArray>
#include <QString>

class SipSettings {
public:
    // Longest JSON form a command accepts for one account; longer accounts are refused, never cut.
    static constexpr int kJsonLimit = 255;

    SipSettings() = default;
    virtual ~SipSettings() = default;
    SipSettings(const SipSettings&) = default;
    SipSettings& operator=(const SipSettings&) = default;
    bool operator==(const SipSettings& other) const;

    QString protocol;
    QString account;
    QString authName;
    QString password;
    QString displayName;
    QString serverHost;
    QString serverPort;
    QString proxyStatus;
    QString proxyServer;
    QString proxyPort;
    QString expires;

    bool isValid() const { return !serverHost.isEmpty() && !account.isEmpty(); }
    void clear();

    // Fills every field from the string member of the same name (ignoring case; proxyServer comes from
    // "proxyHost", the name devices report it under); a member that is missing or not a string gives
    // empty text. A text that is not an object leaves the record unchanged and returns false.
    bool fromJson(const QByteArray& objectText);
    // The account as devices expect it in a command, every value JSON-escaped, UTF-8.
    QByteArray toJson() const;
};
