/*
 * Exercises the small widgets of the UI kit one at a time. It covers tab-separated copying from a
 * table view, toast messages placed by alignment and removed by a timer or a click, and a progress
 * dialog whose worker thread is started, stopped and replaced. It also checks the layout, signals
 * and disabled behaviour of the confirm dialog, the switch, the clickable label, the image buttons
 * and the device list. A ProgressDialog subclass and a grid model builder in the anonymous
 * namespace supply the test data.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <atomic>

#include "TestSupport.h"
#include "UI/kit/AudioDeviceList.h"
#include "UI/kit/ClickableLabel.h"
#include "UI/kit/ConfirmDialog.h"
#include "UI/kit/CopyableTableView.h"
#include "UI/kit/ImageButton.h"
#include "UI/kit/ImageCache.h"
#include "UI/kit/ProgressDialog.h"
#include "UI/kit/SwitchControl.h"
#include "UI/kit/ToastFrame.h"
#include "UI/kit/ToggleImageButton.h"

namespace {

// Works through "devices" one by one until stopped; records the calls of the stop hook.
class StepDialog : public ProgressDialog {
public:
    // The counters are atomic because run() increments them on the worker thread while the test
    // reads them on the main thread.
    std::atomic<int> done{0};
    std::atomic<int> stopHooks{0};
    int steps = 5;
    int stepMs = 0;
    // The worker is stopped here, before the members that run() reads (steps, stepMs, the
    // counters) are destroyed.
    ~StepDialog() override { stopWorker(); }

protected:
    void run() override {
        emit _setMessage("working");
        for (int i = 0; i < steps; ++i) {
            // The stop flag is checked only between steps, so a stop lets the current step finish;
            // the Escape test counts on done staying fixed afterwards.
            if (isWorkerStopped()) {
                return;
            }
            QThread::msleep(stepMs);
            ++done;
        }
        // Only a run that completes every step emits _close; a stopped run returns without it,
        // which is why Escape yields Rejected and completion yields Accepted.
        emit _close();
    }
    void stopHook() override { ++stopHooks; }
};

QStandardItemModel* gridModel(int rows, int columns) {
    auto* model = new QStandardItemModel(rows, columns);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Each cell holds "r<row>c<column>", for example "r1c2", so the expected selection
            // strings name the exact cells they come from.
            model->setItem(r, c, new QStandardItem(QString("r%1c%2").arg(r).arg(c)));
        }
    }
    return model;
}

}  // namespace

TEST(CopyableTableView, CopyFormatPadsWithTabsRelativeToTheLeftmostColumn) {
    CopyableTableView view;
    std::unique_ptr<QStandardItemModel> model(gridModel(3, 5));
    view.setModel(model.get());
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    EXPECT_EQ(view.selectionText(), "");
    auto select = [&](int r, int c) {
        view.selectionModel()->select(model->index(r, c), QItemSelectionModel::Select);
    };
    select(0, 1);
    select(0, 3);
    select(1, 2);
    // Worked example: the cells (0,1), (0,3) and (1,2) are selected and the leftmost column is 1.
    // Row 0 gives r0c1, a tab, an empty column 2, a tab, then r0c3. Row 1 gives one tab for the
    // empty column 1, then r1c2. Rows are joined by a newline, with no trailing tabs.
    EXPECT_EQ(view.selectionText(), "r0c1\t\tr0c3\n\tr1c2");
    // A cell whose display value is not text contributes "!".
    model->setData(model->index(1, 2), 42, Qt::DisplayRole);
    // Replacing the text with the integer 42 turns only that cell into "!"; the layout of tabs and
    // newlines is unchanged.
    EXPECT_EQ(view.selectionText(), "r0c1\t\tr0c3\n\t!");
    view.show();
    QApplication::clipboard()->clear();
    // The view is shown before the key press, and Ctrl+C should put exactly the selectionText()
    // string on the cleared clipboard.
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "r0c1\t\tr0c3\n\t!");
}

TEST(ToastFrame, MessageIsPlacedByAlignmentAndMargins) {
    ToastFrame frame;
    frame.resize(400, 300);
    struct Case {
        Qt::Alignment alignment;
        // Beyond -1, the code -2 stands for the bottom edge and -3 for the right edge; any other
        // value is the margin itself.
        int expectedX;  // -1: centred
        int expectedY;
    } cases[] = {
        {Qt::AlignLeft | Qt::AlignTop, 7, 9},
        {Qt::AlignHCenter | Qt::AlignBottom, -1, -2},
        {Qt::AlignRight | Qt::AlignVCenter, -3, -1},
    };
    for (const Case& c : cases) {
        // The last two arguments are the margins: 7 is used horizontally and 9 vertically in the
        // expected positions below.
        frame.showMessage("Please input device name", c.alignment, 7, 9);
        QLabel* label = frame.toastLabel();
        ASSERT_NE(label, nullptr);
        const QSize size = label->size();
        // Worked example: right alignment gives 400 - 7 - label width, and horizontal centring
        // gives (400 - label width) / 2; left alignment is just the margin, 7.
        const int x = c.expectedX == -1   ? (400 - size.width()) / 2
                      : c.expectedX == -3 ? 400 - 7 - size.width()
                                          : 7;
        // In the same way, bottom alignment gives 300 - 9 - label height and vertical centring
        // gives (300 - label height) / 2.
        const int y = c.expectedY == -1   ? (300 - size.height()) / 2
                      : c.expectedY == -2 ? 300 - 9 - size.height()
                                          : 9;
        EXPECT_EQ(label->pos(), QPoint(x, y));
        EXPECT_EQ(label->text(), "Please input device name");
    }
}

TEST(ToastFrame, SecondMessageReplacesFirstAndFirstTimerRemovesIt) {
    ToastFrame frame;
    frame.resize(300, 200);
    frame.show();
    frame.showMessage("IP error");
    QPointer<QLabel> first = frame.toastLabel();
    // Waiting one second puts the first message's timer about halfway to firing when the second
    // message arrives.
    QTest::qWait(1000);
    frame.showMessage("Gateway error");
    QPointer<QLabel> second = frame.toastLabel();
    // Showing a new message destroys the previous label; the QPointer becomes null once that
    // happens.
    EXPECT_TRUE(qamtest::waitUntil([&] { return first.isNull(); }, 500));
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second->text(), "Gateway error");
    // The first message's timer fires about 2 s after it was shown and removes the second one.
    EXPECT_TRUE(qamtest::waitUntil([&] { return frame.toastLabel() == nullptr; }, 3000));
}

TEST(ToastFrame, ClickOnTheMessageRemovesIt) {
    ToastFrame frame;
    frame.resize(300, 200);
    frame.show();
    frame.showMessage("Invalid port");
    QLabel* label = frame.toastLabel();
    ASSERT_NE(label, nullptr);
    // The click goes to the label itself, not the frame, and is enough to remove the message
    // within half a second.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(qamtest::waitUntil([&] { return frame.toastLabel() == nullptr; }, 500));
}

TEST(WaitDialog, FinishedWorkAcceptsTheDialog) {
    StepDialog dialog;
    // The worker runs alongside the modal loop, and its _close signal is what ends exec() with
    // Accepted.
    dialog.startWorker();
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.done, 5);
    EXPECT_EQ(dialog.messageLabel()->text(), "working");
    EXPECT_EQ(dialog.progressBar()->maximum(), 0);  // busy indicator
}

TEST(WaitDialog, EscapeStopsAfterTheCurrentStepAndRejects) {
    StepDialog dialog;
    dialog.steps = 1000;
    dialog.stepMs = 20;
    dialog.startWorker();
    // At 20 ms per step, Escape after 150 ms lands around the seventh step, well inside the 1000
    // steps, so the run is cut short.
    QTimer::singleShot(150, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    const int done = dialog.done;
    EXPECT_GT(done, 0);
    EXPECT_LT(done, 1000);
    // The stop hook runs exactly once for the single stop that Escape triggers.
    EXPECT_EQ(dialog.stopHooks, 1);
    EXPECT_FALSE(dialog.hasWorker());
    // 60 ms covers three more steps at 20 ms each, so an unchanged count shows that the worker has
    // ended.
    QTest::qWait(60);
    EXPECT_EQ(dialog.done, done);  // nothing runs after the stop
}

TEST(WaitDialog, NewWorkerStopsThePreviousOne) {
    StepDialog dialog;
    dialog.steps = 1000;
    dialog.stepMs = 5;
    dialog.startWorker();
    QTest::qWait(30);
    // Starting a second worker while the first still runs stops the first one, calling the hook
    // once.
    dialog.startWorker();
    EXPECT_EQ(dialog.stopHooks, 1);
    dialog.stopWorker();
    EXPECT_EQ(dialog.stopHooks, 2);
    dialog.stopWorker();  // no worker: no hook
    EXPECT_EQ(dialog.stopHooks, 2);
    // The stopped flag stays set after the last stop, even though no worker remains.
    EXPECT_TRUE(dialog.isWorkerStopped());
}

TEST(ConfirmDialog, ButtonsAreLaidOutAndLabelled) {
    ConfirmDialog dialog;
    dialog.setMessage("Do you want to exit the application");
    dialog.setAcceptText("Minimized");
    dialog.setRejectText("Exit");
    dialog.resize(400, 150);
    dialog.show();
    EXPECT_EQ(dialog.acceptButton()->text(), "Minimized");
    EXPECT_EQ(dialog.rejectButton()->text(), "Exit");
    // Worked example: the 400-pixel width is split into two halves of 200. Each 150-wide button is
    // centred in its half at x = 25 and x = 225, directly below the 90-pixel message label, and is
    // 30 pixels high.
    EXPECT_EQ(dialog.acceptButton()->geometry(), QRect((200 - 150) / 2, 90, 150, 30));
    EXPECT_EQ(dialog.rejectButton()->geometry(), QRect(200 + (200 - 150) / 2, 90, 150, 30));
    EXPECT_EQ(dialog.messageLabel()->geometry(), QRect(0, 0, 400, 90));
    EXPECT_GE(dialog.minimumWidth(), 350);
}

TEST(SwitchControl, ClickTogglesAndSlidesDisabledIgnores) {
    SwitchControl control;
    control.resize(control.sizeHint());
    // The switch's preferred size is 38x22; with that width the thumb centre is at 38 - 16 = 22
    // when on and at 8 when off.
    EXPECT_EQ(control.sizeHint(), QSize(38, 22));
    control.show();
    QSignalSpy toggled(&control, &SwitchControl::toggled);
    QTest::mouseClick(&control, Qt::LeftButton);
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.first().first().toBool());
    // The thumb slides by animation, so its position is polled rather than read right after the
    // click.
    EXPECT_TRUE(qamtest::waitUntil([&] { return control.thumbCentre().x() == control.width() - 16; }, 2000));

    control.setEnabled(false);
    QTest::mouseClick(&control, Qt::LeftButton);
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_TRUE(control.isChecked());

    control.setEnabled(true);
    control.setChecked(false);  // from code: animates without the signal
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_TRUE(qamtest::waitUntil([&] { return control.thumbCentre().x() == 8; }, 2000));
}

TEST(ClickableLabel, DisabledLabelIsGreyAndSilent) {
    ClickableLabel label("Scan Device");
    label.setMargins(2, 3, 4, 5);
    const QSize text = label.fontMetrics().size(Qt::TextSingleLine, "Scan Device");
    // The first and third margins (2 + 4) widen the hint, and the second and fourth (3 + 5)
    // heighten it, around the single-line text size.
    EXPECT_EQ(label.sizeHint(), QSize(text.width() + 6, text.height() + 8));
    label.resize(label.sizeHint());
    label.show();
    QSignalSpy clicked(&label, &ClickableLabel::clicked);
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    label.setEnabled(false);
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    // Every drawn text pixel of a disabled label is grey, never black.
    const QImage image = label.grab().toImage();
    bool grey = false, black = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey means exactly 102 in every channel; anything below 60 in all channels counts as
            // black.
            grey = grey || (c.red() == 102 && c.green() == 102 && c.blue() == 102);
            black = black || (c.red() < 60 && c.green() < 60 && c.blue() < 60);
        }
    }
    EXPECT_TRUE(grey);
    EXPECT_FALSE(black);
}

TEST(ImageButtons, ImagesAreCachedPerWidthAndDisabledStateButtonIsSilent) {
    const QString path(":/resources/play.png");
    // Width 0 is used as the image at its own size, which is the base for the aspect-ratio check
    // below.
    const QPixmap own = ImageCache::pixmap(path, 0);
    ASSERT_FALSE(own.isNull());
    const QPixmap small = ImageCache::pixmap(path, 16);
    EXPECT_EQ(small.width(), 16);
    // Worked example: the height keeps the aspect ratio in integer arithmetic, so a 64x48 image
    // scaled to width 16 is 48 * 16 / 64 = 12 high.
    EXPECT_EQ(small.height(), own.height() * 16 / own.width());
    // cachedWidths() counts the widths stored for the path; a repeated request for width 16 must
    // not add another.
    const int widths = ImageCache::cachedWidths(path);
    ImageCache::pixmap(path, 16);
    EXPECT_EQ(ImageCache::cachedWidths(path), widths);  // reused, not scaled again

    ImageButton button(path, 16);
    EXPECT_EQ(button.sizeHint(), QSize(16, 16));
    ToggleImageButton marks(":/resources/point_normal.png", ":/resources/point_selected.png", 15);
    marks.resize(15, 15);
    marks.show();
    QSignalSpy clicked(&marks, &ToggleImageButton::clicked);
    QTest::mouseClick(&marks, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    marks.setEnabled(false);
    QTest::mouseClick(&marks, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(AudioDeviceList, ClickSelectsOneEntryExclusively) {
    AudioDeviceList groups;
    groups.resize(300, 200);
    groups.show();
    groups.setDeviceList({{"mic", "Microphone", 0}, {"spk", "Speaker", 1}, {"line", "Line In", 0}}, "spk");
    ASSERT_EQ(groups.items().size(), 3);
    EXPECT_EQ(groups.selectedId(), "spk");
    // Item 2 at y = 60 means the entries are 30 pixels apart, and each entry is indented 5 pixels
    // in the 300-wide list.
    EXPECT_EQ(groups.items()[2]->geometry(), QRect(5, 60, 295, 20));
    // The child at (60, 10) within the third entry is the widget under its name; the click lands
    // on it, not on the entry frame.
    QWidget* name = groups.items()[2]->childAt(60, 10);
    ASSERT_NE(name, nullptr);
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(5, 5));
    // The selection is polled, so a change applied later in the event loop still counts.
    EXPECT_TRUE(qamtest::waitUntil([&] { return groups.selectedId() == "line"; }, 1000));
    EXPECT_FALSE(groups.items()[1]->isSelected());
    // An initial id that matches no entry leaves the selection empty.
    groups.setDeviceList({{"a", "A", 0}}, "none");
    EXPECT_EQ(groups.selectedId(), "");
}
