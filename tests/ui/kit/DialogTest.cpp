/*
 * Checks the dialog base class and the capture permission dialog. It covers centring over an owner
 * widget and how OK and Cancel end a modal exec() with matching results. It also checks that
 * button texts are retranslated when the language changes, falling back to the untranslated key
 * for an unknown language.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "TestSupport.h"
#include "UI/kit/BaseDialog.h"
#include "UI/kit/CapturePermissionDialog.h"
#include "core/RDLocalize.h"

TEST(BaseDialog, HasNoContextHelpButtonAndCentresOverAWidget) {
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    BaseDialog dialog;
    dialog.resize(200, 100);
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    dialog.centreOver(&owner);
    const QRect frame = owner.frameGeometry();
    // Worked example: a frame of 800x600 at (100,100) puts the 200x100 dialog at x = 100 + (800 -
    // 200) / 2 = 400 and y = 100 + (600 - 100) / 2 = 350.
    EXPECT_EQ(dialog.pos(),
              QPoint(frame.left() + (frame.width() - 200) / 2, frame.top() + (frame.height() - 100) / 2));
    const QPoint before = dialog.pos();
    // A null owner is ignored and the position stays as it was.
    dialog.centreOver(nullptr);
    EXPECT_EQ(dialog.pos(), before);
}

TEST(CapturePermissionDialog, OkAcceptsAndCancelRejects) {
    struct Case {
        bool clickOk;
        int result;
    } cases[] = {{true, QDialog::Accepted}, {false, QDialog::Rejected}};
    for (const Case& c : cases) {
        CapturePermissionDialog dialog;
        dialog.setMessage("Allow capture?");
        EXPECT_EQ(dialog.message(), "Allow capture?");
        EXPECT_GE(dialog.width(), 300);
        EXPECT_GE(dialog.okButton()->minimumWidth(), 100);
        QPushButton* button = c.clickOk ? dialog.okButton() : dialog.cancelButton();
        // The click is queued on a zero-delay timer so that it runs inside the event loop that
        // exec() starts; exec() blocks until the click ends it with the expected result.
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        EXPECT_EQ(dialog.exec(), c.result);
    }
}

TEST(CapturePermissionDialog, ButtonTextsFollowTheLanguage) {
    QTemporaryDir dir;
    // The file maps the keys "Ok" and "Cancel" to UTF-8 encoded translations, in the "key" =
    // "value" line format the localizer reads.
    ASSERT_TRUE(qamtest::writeFile(
        dir.filePath("Chinese.txt"),
        "\"Ok\" = \"\xE7\xA1\xAE\xE5\xAE\x9A\"\n\"Cancel\" = \"\xE5\x8F\x96\xE6\xB6\x88\"\n"));
    RDLocalize::setLanguageDirectory(dir.path());
    CapturePermissionDialog dialog;
    EXPECT_EQ(dialog.okButton()->text(), "Ok");
    RDLocalize::setLanguage("Chinese");
    EXPECT_EQ(dialog.okButton()->text(), QString::fromUtf8("确定"));
    EXPECT_EQ(dialog.cancelButton()->text(), QString::fromUtf8("取消"));
    // An unknown language has no file in the directory, so the texts fall back to the untranslated
    // keys.
    RDLocalize::setLanguage("Missing");
    EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
}
