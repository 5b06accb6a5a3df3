#pragma once
// What quorvactl's device commands share: their options and argument parsing, the adapter and the
// device search, and forEachDevice, which finds the addressed devices, runs one action on each in MAC
// order and reports. Main thread (the device client's threads only print through the message handler).

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "QuorvactlOutput.h"
#include "device/DeviceRecord.h"

class DeviceClient;

namespace DeviceCommands {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoCapture = 3;

// Every line is written whole: the device client's threads log through the message handler while the main
// thread prints.
using QuorvactlOutput::errLine;
using QuorvactlOutput::outLine;

struct Options {
    QCommandLineParser parser;
    QStringList positional;

    bool has(const QString& name) const { return parser.isSet(name); }
    QString value(const QString& name) const { return parser.value(name); }
    QStringList values(const QString& name) const { return parser.values(name); }
};

extern const QCommandLineOption kAdapter;
extern const QCommandLineOption kTimeout;
extern const QCommandLineOption kAll;
extern const QCommandLineOption kJson;
extern const QCommandLineOption kDevice;
extern const QCommandLineOption kAllDevices;
extern const QCommandLineOption kConsecutive;
extern const QCommandLineOption kCommandTimeout;
extern const QCommandLineOption kAccount;
extern const QCommandLineOption kPassword;
extern const QCommandLineOption kYes;
extern const QCommandLineOption kShowPasswords;
extern const QCommandLineOption kVerbose;

// Parses arguments; false (after printing why) on an error or when only help was asked for.
bool parse(Options& options, const QString& command, const QStringList& arguments,
           const QList<QCommandLineOption>& accepted, int minPositional, int maxPositional,
           const QString& usage, int* exitCode);

// A JSON document on standard output (toJson's last line end is the line's).
void printJson(const QJsonDocument& document);

bool readInt(const QString& text, int minimum, int maximum, int* value);

// Releases the search results when the command ends.
struct SearchResult {
    QList<DeviceRecord*> all;
    ~SearchResult() {
        for (DeviceRecord* record : all) {
            record->release();
        }
    }
};

// Reads the search time, opens the adapter and searches into result; 0 or an exit status.
int searchDevices(DeviceClient& client, const Options& options, SearchResult& result);

// One device action: 0 on success; on failure note (or else the device client's lastError()) is the reason.
using DeviceAction =
    std::function<int(DeviceClient&, DeviceRecord*, int index, const Options&, QString* note)>;
// Checks the arguments before any device is contacted, once the number of devices is known (-1 while it
// is not); 0 or an exit status.
using ArgumentCheck = std::function<int(const Options&, int deviceCount)>;

extern const ArgumentCheck kNoCheck;

// Finds the addressed devices, runs action on each in MAC order and reports. Returns the exit status.
int forEachDevice(const QString& command, const QStringList& arguments,
                  const QList<QCommandLineOption>& extra, int minPositional, int maxPositional,
                  const QString& usage, const ArgumentCheck& check, const DeviceAction& action);

}  // namespace DeviceCommands
