#include "core/RDConfigure.h"

#include <QFile>
#include <QSaveFile>
#include <QSettings>

#include "core/RDLog.h"
#include "core/RDPaths.h"

namespace {
const char* const kLanguage = "language";
const char* const kNetwork = "network";
const char* const kRunAtStartup = "run start up";
const char* const kSipPort = "sip port";

// QSettings decodes a value that starts with "@Variant(" or "@DateTime(" with QDataStream when it loads
// the file, and a damaged length field inside one asks for gigabytes. Escapes, quotes and line
// continuations can spell that start in many ways, but every one needs an '@' in the line or a numeric
// escape that makes one. This program never writes either, so a line with one is not ours (the whole
// line is looked at: carriage returns and escapes can move where QSettings splits key from value).
bool holdsSerializedValue(const QByteArray& line) {
    if (line.contains('@')) {
        return true;
    }
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        if (line[i] != '\\') {
            continue;
        }
        const char next = line[++i];  // an escaped backslash is skipped whole
        if ((next >= '0' && next <= '7') || next == 'x' || next == 'X' || next == 'u' || next == 'U') {
            return true;
        }
    }
    return false;
}

// Leaves such lines out of the file before QSettings reads it, keeping the file as it was beside it
// ("conf.ini.damaged"). False when the file still holds one (it could not be rewritten).
bool dropSerializedValues(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return true;  // absent or unreadable: QSettings reads nothing from it either
    }
    const QByteArray content = file.readAll();
    file.close();
    QByteArrayList kept;
    QStringList dropped;
    const QByteArrayList lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A value continues on the next line after a backslash at the end of its line.
        QByteArray line = lines[i];
        while ((line.endsWith('\\') || line.endsWith("\\\r")) && i + 1 < lines.size()) {
            line += '\n' + lines[++i];
        }
        if (holdsSerializedValue(line)) {
            dropped << QString::fromUtf8(line.left(line.indexOf('=')).trimmed().left(40));
        } else {
            kept << line;
        }
    }
    if (dropped.isEmpty()) {
        return true;
    }
    const QString backup = path + QStringLiteral(".damaged");
    QFile::remove(backup);
    QSaveFile rewritten(path);
    if (!QFile::copy(path, backup) || !rewritten.open(QIODevice::WriteOnly) ||
        rewritten.write(kept.join('\n')) < 0 || !rewritten.commit()) {
        RDLOG("%s holds values this program never writes (%s) and cannot be rewritten; settings are not "
              "read from it\n",
              qPrintable(path), qPrintable(dropped.join(QStringLiteral(", "))));
        return false;
    }
    RDLOG("%s: left out values this program never writes (%s); the file as it was is kept as %s\n",
          qPrintable(path), qPrintable(dropped.join(QStringLiteral(", "))), qPrintable(backup));
    return true;
}

// Where the settings are read: the file itself, or, when it holds values that cannot be left out,
// a path that does not exist (defaults, nothing stored).
QString safeSettingsPath(const QString& path) {
    return dropSerializedValues(path) ? path : path + QStringLiteral(".unreadable/conf.ini");
}

}  // namespace

RDConfigure::RDConfigure() : RDConfigure(filePath()) {}

RDConfigure::RDConfigure(const QString& path)
    : m_settings(new QSettings(safeSettingsPath(path), QSettings::IniFormat, this)) {}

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
