#include "core/RDLocalize.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringDecoder>

namespace {

struct LanguageState {
    QString directory;
    QString current;
    QMap<QString, QString> table;
    QList<RDLocalize*> registry;
};

LanguageState& state() {
    static LanguageState s;
    return s;
}

// Leading blanks, then trailing blanks and ';', then one quote at each end.
QString cleanPart(QString part) {
    int start = 0;
    while (start < part.size() && part.at(start).isSpace()) {
        ++start;
    }
    part = part.mid(start);
    int end = part.size();
    while (end > 0 && (part.at(end - 1).isSpace() || part.at(end - 1) == ';')) {
        --end;
    }
    part.truncate(end);
    if (part.startsWith('"')) {
        part.remove(0, 1);
    }
    if (part.endsWith('"')) {
        part.chop(1);
    }
    return part;
}

}  // namespace

RDLocalize::RDLocalize() {
    auto& registry = state().registry;
    registry.removeAll(this);
    registry.append(this);
}

RDLocalize::~RDLocalize() {
    state().registry.removeAll(this);
}

void RDLocalize::setLanguageDirectory(const QString& directory) {
    state().directory = directory;
}

QString RDLocalize::languageDirectory() {
    return state().directory;
}

QMap<QString, QString> RDLocalize::parseLanguageText(const QString& text) {
    QMap<QString, QString> table;
    QString normalised = text;
    normalised.replace("\r\n", "\n");
    const QStringList lines = normalised.split('\n');
    for (const QString& line : lines) {
        if (line.isEmpty()) {
            break;  // an empty line ends the file
        }
        const QStringList parts = line.split('=');
        if (parts.size() != 2) {
            continue;
        }
        table.insert(cleanPart(parts.at(0)).toLower(), cleanPart(parts.at(1)));
    }
    return table;
}

bool RDLocalize::loadLanguage(const QString& name) {
    LanguageState& s = state();
    s.table.clear();
    s.current = name;
    const QString fileName = name.endsWith(".txt") ? name : QStringLiteral("%1.txt").arg(name);
    const QString path = s.directory.endsWith('/') ? QStringLiteral("%1%2").arg(s.directory, fileName)
                                                   : QStringLiteral("%1/%2").arg(s.directory, fileName);
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    s.table = parseLanguageText(QString::fromUtf8(bytes));
    return true;
}

bool RDLocalize::setLanguage(const QString& name) {
    const bool loaded = loadLanguage(name);
    const QList<RDLocalize*> copy = state().registry;
    for (RDLocalize* widget : copy) {
        if (state().registry.contains(widget)) {
            widget->retranslate();
        }
    }
    return loaded;
}

QString RDLocalize::currentLanguage() {
    return state().current;
}

QString RDLocalize::translate(const QString& text) {
    const auto& table = state().table;
    const auto it = table.constFind(text.toLower());
    return it == table.constEnd() ? text : it.value();
}

void RDLocalize::languageList(QStringList& names, QStringList& displayNames) {
    names.clear();
    displayNames.clear();
    LanguageState& s = state();
    const QStringList files =
        QDir(s.directory).entryList({"*.txt"}, QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QString& file : files) {
        const int dot = file.lastIndexOf('.');
        const QString name = dot > 0 ? file.left(dot) : file;
        if (name.isEmpty()) {
            continue;
        }
        names << name;
        // An absent display name is added as empty text, as the lookup in the table does.
        displayNames << s.table[name.toLower()];
    }
}

int RDLocalize::registeredCount() {
    return state().registry.size();
}
