#pragma once
// What an account registers with: its server, names, credentials, lifetime and outbound proxy.
// A plain value: any thread, no lock of its own.

#include <QString>

struct SipAccountSettings {
    QString host{};  // the registrar
    int port = 5060;
    QString user{};
    QString altName1{}, altName2{};  // further names a call may give the account
    QString authId{};                // empty: the user
    QString password{};
    QString contact{};  // the Contact to register; empty: our local address
    int expires = 3600;
    QString proxyHost{};  // empty: no outbound proxy
    int proxyPort = 0;
};
