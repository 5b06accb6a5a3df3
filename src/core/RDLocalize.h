#pragma once
// User-interface language: the translation table loaded from "<language dir>/<name>.txt" and the
// registry of widgets to retranslate when the language changes. Main thread only.

#include <QMap>
#include <QString>
#include <QStringList>

// Mix-in base of every retranslatable widget: registered while it lives.
class RDLocalize {
public:
    RDLocalize();
    virtual ~RDLocalize();
    RDLocalize(const RDLocalize&) = delete;
    RDLocalize& operator=(const RDLocalize&) = delete;

    // Sets every user-visible text again through translate().
    virtual void retranslate() = 0;

    static void setLanguageDirectory(const QString& directory);
    static QString languageDirectory();
    // Replaces the table with the entries of the named file; false (and an empty table) when missing.
    static bool loadLanguage(const QString& name);
    // loadLanguage, then retranslate() on every registered widget.
    static bool setLanguage(const QString& name);
    static QString currentLanguage();
    // The translation of text (looked up ignoring case), or text itself.
    static QString translate(const QString& text);
    // Language names (file base names) and their display names from the current table.
    static void languageList(QStringList& names, QStringList& displayNames);

    // Parses language-file text into key (lower-cased) -> value entries.
    static QMap<QString, QString> parseLanguageText(const QString& text);
    static int registeredCount();
};

// Shorthand used by widgets when they set a text.
inline QString translate(const QString& text) {
    return RDLocalize::translate(text);
}
