#pragma once
// Command line of quorva-devsim and the devices it describes. Main thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "DevsimDevice.h"

struct DevsimOptions {
    QString interfaceName;
    int httpPort = 80;
    bool assignAddresses = false;
    bool quiet = false;
    QList<std::shared_ptr<DevsimDevice>> devices;

    // Parses the arguments (after the program name) and builds the devices. False with error set on a
    // mistake; false with error empty when only the help was asked for (printed to helpText).
    bool parse(const QStringList& arguments, QString* error, QString* helpText);
};
