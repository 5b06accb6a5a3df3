#include "RDConfigure.h"

#include <QSettings>

#include "RDPaths.h"

namespace {
const char* const kLanguage = "language";
const char* const kNetwork = "network";
const char* const kRunAtStartup = "run start up";
const char* const kSipPort = "sip port";
}  // namespace

RDConfigure::RDConfigure() : RDConfigure(filePath()) {}

RDConfigure::RDConfigure(const QString& path) : m_settings(new QSettings(path, QSettings::IniFormat, this)) {}

RDConfigure::~RDConfigure() = default;

QString RDConfigure::filePath() {
    return RDPaths::configurationFile();
}

void RDConfigure::initDefaults() {
    if (!m_settings->contains(kLanguage)) {
        m_settings->setValue(kLanguage, QStringLiteral("English"));
    }
    if (!m_settings->contains(kRunAtStartup)) {
        m_settings->setValue(kRunAtStartup, false);
    }
    m_settings->sync();
}

QString RDConfigure::language() const {
    return m_settings->value(kLanguage).toString();
}

void RDConfigure::storeLanguage(const QString& language) {
    m_settings->setValue(kLanguage, language);
}

QString RDConfigure::network() const {
    return m_settings->value(kNetwork).toString();
}

void RDConfigure::storeNetwork(const QString& pcapName) {
    m_settings->setValue(kNetwork, pcapName);
}

bool RDConfigure::runAtStartup() const {
    return m_settings->value(kRunAtStartup, false).toBool();
}

void RDConfigure::storeRunAtStartup(bool enabled) {
    m_settings->setValue(kRunAtStartup, enabled);
}

int RDConfigure::localSipPort() const {
    bool ok = false;
    const int port = m_settings->value(kSipPort, kDefaultSipPort).toInt(&ok);
    return ok ? port : kDefaultSipPort;
}

void RDConfigure::storeLocalSipPort(int port) {
    m_settings->setValue(kSipPort, port);
}
