#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/RDLocalize.h"

namespace {

// A language folder with files written by the test.
class LanguageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        RDLocalize::setLanguageDirectory(m_dir.path());
    }
    void write(const QString& name, const QByteArray& text) {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir m_dir;
};

// Counts retranslations and remembers the text it would show.
class Widget : public RDLocalize {
public:
    int calls = 0;
    QString title;
    void retranslate() override {
        ++calls;
        title = translate("Scan Device");
    }
};

}  // namespace

TEST(LanguageText, LineRules) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;  // nullptr: no entry
    } cases[] = {
        {"  \"Scan Device\"  =  \"扫描设备\" ;", "scan device", "扫描设备"},
        {"Options=Optionen", "options", "Optionen"},
        {"Key = Value;;;  ", "key", "Value"},
        {"\"quoted\"\"=\"\"twice\"\"", "quoted\"", "\"twice\""},  // one quote removed at each end
        {"a=b=c", "a", nullptr},                                  // two "=": ignored
        {"no separator", "no separator", nullptr},
        {"=empty key", "", "empty key"},
    };
    for (const Case& c : cases) {
        const auto table = RDLocalize::parseLanguageText(QString::fromUtf8(c.line));
        if (c.value) {
            ASSERT_TRUE(table.contains(QString::fromUtf8(c.key))) << c.line;
            EXPECT_EQ(table.value(QString::fromUtf8(c.key)), QString::fromUtf8(c.value)) << c.line;
        } else {
            EXPECT_TRUE(table.isEmpty()) << c.line;
        }
    }
}

TEST(LanguageText, BlankLineEndsTheFileAndLaterLinesReplaceEarlier) {
    const auto table = RDLocalize::parseLanguageText("a = 1\r\nb = 2\na = 3\n\nc = 4\n");
    EXPECT_EQ(table.value("a"), "3");
    EXPECT_EQ(table.value("b"), "2");
    EXPECT_FALSE(table.contains("c"));
}

TEST_F(LanguageFixture, TranslateIgnoresCaseAndFallsBackToTheText) {
    write("Test.txt", "\"Scan Device\" = \"Suche\";\n");
    ASSERT_TRUE(RDLocalize::loadLanguage("Test"));
    EXPECT_EQ(RDLocalize::translate("SCAN device"), "Suche");
    EXPECT_EQ(RDLocalize::translate("Unknown Text"), "Unknown Text");
    EXPECT_EQ(RDLocalize::currentLanguage(), "Test");
}

TEST_F(LanguageFixture, FileNameWithTxtIsUsedAsItIs) {
    write("Plain.txt", "x = y\n");
    EXPECT_TRUE(RDLocalize::loadLanguage("Plain.txt"));
    EXPECT_EQ(RDLocalize::translate("x"), "y");
}

TEST_F(LanguageFixture, MissingFileEmptiesTheTableAndKeepsTheName) {
    write("A.txt", "x = y\n");
    ASSERT_TRUE(RDLocalize::loadLanguage("A"));
    EXPECT_FALSE(RDLocalize::loadLanguage("Missing"));
    EXPECT_EQ(RDLocalize::translate("x"), "x");
    EXPECT_EQ(RDLocalize::currentLanguage(), "Missing");
}

TEST_F(LanguageFixture, DirectoryWithTrailingSlashWorks) {
    write("B.txt", "x = z\n");
    RDLocalize::setLanguageDirectory(m_dir.path() + "/");
    EXPECT_TRUE(RDLocalize::loadLanguage("B"));
    EXPECT_EQ(RDLocalize::translate("X"), "z");
}

TEST_F(LanguageFixture, MalformedFileLoadsWhatItCan) {
    // (The text has no NUL: its length is found, not counted by hand.)
    write("Bad.txt", QByteArray("\xEF\xBB\xBFgood = ok\n\xff\xfe garbage = = =\nalso = fine\n"));
    EXPECT_TRUE(RDLocalize::loadLanguage("Bad"));
    EXPECT_EQ(RDLocalize::translate("good"), "ok");
    EXPECT_EQ(RDLocalize::translate("also"), "fine");
}

TEST_F(LanguageFixture, SetLanguageRetranslatesRegisteredWidgetsOnly) {
    write("English.txt", "\"Scan Device\" = \"Scan Device\"\n");
    write("Chinese.txt", "\"Scan Device\" = \"扫描设备\"\n");
    Widget first;
    auto* second = new Widget;
    const int registered = RDLocalize::registeredCount();
    delete second;  // unregisters itself
    EXPECT_EQ(RDLocalize::registeredCount(), registered - 1);
    RDLocalize::setLanguage("Chinese");
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.title, QString::fromUtf8("扫描设备"));
    RDLocalize::setLanguage("English");
    EXPECT_EQ(first.title, "Scan Device");
}

TEST_F(LanguageFixture, LanguageListGivesNamesAndDisplayNames) {
    write("English.txt", "english = English\nchinese = Chinese\n");
    write("Chinese.txt", "english = 英语\n");
    write("Klingon.txt", "x = y\n");
    write(".hidden.txt", "x = y\n");
    write("readme.md", "x = y\n");
    ASSERT_TRUE(RDLocalize::loadLanguage("English"));
    QStringList names, displays;
    RDLocalize::languageList(names, displays);
    ASSERT_EQ(names.size(), displays.size());
    QMap<QString, QString> byName;
    for (int i = 0; i < names.size(); ++i) {
        byName.insert(names[i], displays[i]);
    }
    EXPECT_EQ(byName.value("English"), "English");
    EXPECT_EQ(byName.value("Chinese"), "Chinese");
    EXPECT_TRUE(byName.contains("Klingon"));
    EXPECT_EQ(byName.value("Klingon"), "");
    EXPECT_TRUE(byName.contains(".hidden"));  // the dot is the first character: the whole name stays
    EXPECT_FALSE(byName.contains("readme"));
}

TEST(LanguageFiles, ShippedTablesTranslateEveryKeyOfTheOther) {
    // Every text in one shipped table has an entry in the other.
    QMap<QString, QString> tables[2];
    const char* files[] = {"English.txt", "Chinese.txt"};
    for (int i = 0; i < 2; ++i) {
        QFile file(QStringLiteral(QUORVA_TEST_SOURCE_DIR "/data/language/") + files[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << files[i];
        const QByteArray bytes = file.readAll();
        ASSERT_FALSE(bytes.contains("\n\n")) << files[i] << " has a blank line that hides the rest";
        tables[i] = RDLocalize::parseLanguageText(QString::fromUtf8(bytes));
        EXPECT_EQ(tables[i].size(), bytes.count('\n')) << files[i] << " has a malformed line";
    }
    EXPECT_EQ(tables[0].keys(), tables[1].keys());
    EXPECT_EQ(tables[0].value("english"), "English");
    EXPECT_EQ(tables[0].value("chinese"), "Chinese");
    EXPECT_FALSE(tables[1].value("chinese").isEmpty());
}
