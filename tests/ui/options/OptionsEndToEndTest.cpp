// The options dialog as a user meets it: the program under a virtual X server in a network namespace
// of its own, driven over the accessibility bus; a screenshot of every tab, and the language switched
// to Chinese and back with the tool bar following.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSettings>

#include "AtspiDriverSupport.h"
#include "TestSupport.h"

using namespace qamtest;

TEST(OptionsEndToEnd, OpenedFromTheToolBarLanguageSwitchedAndBack) {
    QAM_REQUIRE_ROOT();
    for (const char* tool : {"Xvfb", "dbus-run-session", "unshare", "import", "xdotool"}) {
        QAM_REQUIRE_TOOL(tool);
    }
    QAM_REQUIRE_ATSPI();
    uitest::DriverSession session;
    ASSERT_TRUE(session.ok());
    // The screenshots stay in the build folder for a reviewer's eye.
    const QString shots = binDir() + "/../screenshots";
    ASSERT_TRUE(QDir().mkpath(shots));
    ASSERT_TRUE(session.start("options_driver.py", {"--shots", shots}, "1280x800"));
    ChildProcess& driver = session.driver();
    const auto explain = [&] { return session.explain(); };
    EXPECT_EQ(driver.waitForExit(150000), 0) << explain();
    EXPECT_TRUE(driver.output().contains("tool bar in Chinese")) << explain();
    EXPECT_TRUE(driver.output().contains("tool bar in English")) << explain();
    for (const char* name : {"options-general.png", "options-network.png", "options-about.png"}) {
        const QImage shot(shots + "/" + name);
        EXPECT_EQ(shot.size(), QSize(1280, 800)) << name;
    }
    // The last choice is what the next start uses.
    QSettings conf(session.data() + "/conf.ini", QSettings::IniFormat);
    EXPECT_EQ(conf.value("language").toString(), "English");
}
