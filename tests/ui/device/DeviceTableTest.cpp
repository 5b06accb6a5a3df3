// The device table: model columns and texts, sorting, check flags, the header box, the delegate, edits
// and copying, on a real table view (offscreen).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "TestSupport.h"
#include "UI/device/CheckBoxHeaderView.h"
#include "UI/device/DeviceModel.h"
#include "UI/device/DeviceModelDelegate.h"
#include "UI/kit/CopyableTableView.h"
#include "UiTestRecords.h"
#include "core/RDLocalize.h"

namespace {

using Column = DeviceModel::Column;

// Gives each test a sortable, visible table and a device model created with the view as its
// parent. The helpers read the model's cells row by row, in its current order, and click at points
// the view has really laid out.
class DeviceTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Wide enough for the 1560 pixels of column widths checked below, so every cell has an
        // on-screen rectangle to click.
        view.resize(1900, 400);
        model = new DeviceModel(&view);
        view.setSortingEnabled(true);
        view.show();
        // Waits until the window is exposed, so section positions and visual rectangles are final
        // before any click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Display texts of column c from row 0 down, in whatever order the last sort left.
    QStringList column(int c) const {
        QStringList texts;
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->index(row, c).data().toString();
        }
        return texts;
    }
    // The check flag of each row, read through CheckedRole rather than from the records.
    QList<bool> checks() const {
        QList<bool> flags;
        for (int row = 0; row < model->rowCount(); ++row) {
            flags << model->index(row, Column::CheckColumn).data(DeviceModel::CheckedRole).toBool();
        }
        return flags;
    }
    // visualRect is in viewport coordinates, which is what clicks on view.viewport() expect.
    QPoint cellCentre(int row, int c) const { return view.visualRect(model->index(row, c)).center(); }
    void clickHeader(int section) {
        QHeaderView* header = view.horizontalHeader();
        // sectionViewportPosition allows for horizontal scrolling, so x is the middle of the
        // section as drawn.
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }

    CopyableTableView view;
    DeviceModel* model = nullptr;
};

}  // namespace

TEST_F(DeviceTableTest, ColumnsShowTheRecordsFieldsWithTheirFlags) {
    DeviceRecord* record = uitest::makeRecord({"02:51:a0:00:00:01", "Hall", "10.0.0.5"});
    record->version = "V2.4.1";
    record->setExtra("sipInfo", "100@sip.example");
    record->setExtra("rtpInfo", "239.1.1.1:5004");
    record->setExtra("micVolume", "40");
    record->setExtra("outVolume", "70");
    record->setAccount("admin");
    model->setDevices({record, uitest::makeRecord({"02:51:a0:00:00:02", "Bare", "10.0.0.6"})});

    // The check and play columns are enabled but not selectable; only the name and MAC are
    // editable.
    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const Qt::ItemFlags editable = plain | Qt::ItemIsEditable;
    struct Case {
        int column;
        const char* title;
        int width;
        // A null text marks the two columns that have no display value, the check box and the play
        // icon.
        QString text;  // row 0; null: no display value
        Qt::ItemFlags flags;
    } cases[] = {
        {Column::CheckColumn, "", 30, QString(), Qt::ItemIsEnabled},
        {Column::NumberColumn, "No.", 40, "1", plain},
        {Column::PlayColumn, "", 30, QString(), Qt::ItemIsEnabled},
        {Column::NameColumn, "Device Name", 130, "Hall", editable},
        {Column::MacColumn, "MAC", 200, "02:51:a0:00:00:01", editable},
        {Column::IpColumn, "IP Address", 150, "10.0.0.5", plain},
        {Column::NetmaskColumn, "Netmask", 150, "255.255.255.0", plain},
        {Column::GatewayColumn, "Gateway", 150, "192.168.1.1", plain},
        {Column::SipColumn, "SIP Account", 150, "100@sip.example", plain},
        {Column::RtpColumn, "RTP Multicast IP", 150, "239.1.1.1:5004", plain},
        {Column::VersionColumn, "Firmware Version", 150, "V2.4.1", plain},
        {Column::VolumeColumn, "Volume", 80, "40,70", plain},
        {Column::SystemColumn, "System", 150, "admin", plain},
    };
    // Both counts are checked, so no column goes untested.
    ASSERT_EQ(model->columnCount(), 13);
    ASSERT_EQ(std::size(cases), 13u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const QModelIndex index = model->index(0, c.column);
        EXPECT_EQ(model->headerData(c.column, Qt::Horizontal).toString(), QString::fromLatin1(c.title));
        EXPECT_EQ(view.horizontalHeader()->sectionSize(c.column), c.width);
        EXPECT_EQ(model->flags(index), c.flags);
        if (c.text.isNull()) {
            EXPECT_FALSE(index.data().isValid());
        } else {
            EXPECT_EQ(index.data().toString(), c.text);
            // The edit role gives the same text as the display role, so an editor opens on the
            // shown text.
            EXPECT_EQ(index.data(Qt::EditRole).toString(), c.text);
        }
        EXPECT_EQ(index.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
        // Only the play column has an icon, and only the check column answers CheckedRole.
        EXPECT_EQ(index.data(Qt::DecorationRole).isValid(), c.column == Column::PlayColumn);
        EXPECT_EQ(index.data(DeviceModel::CheckedRole).isValid(), c.column == Column::CheckColumn);
    }
    // Missing extras show as empty text; the volume then is a lone comma.
    EXPECT_EQ(model->index(1, Column::VolumeColumn).data().toString(), ",");
    EXPECT_EQ(model->index(1, Column::SipColumn).data().toString(), "");
    // The number is the row position plus 1.
    EXPECT_EQ(model->index(1, Column::NumberColumn).data().toString(), "2");
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    // Rows past the end and negative rows both give null.
    EXPECT_EQ(model->deviceAt(2), nullptr);
    EXPECT_EQ(model->deviceAt(-1), nullptr);
}

TEST_F(DeviceTableTest, NewListReleasesTheOldRecords) {
    QList<DeviceRecord*> first = uitest::threeDevices();
    // Retaining the record once adds our own hold on it next to the model's.
    first[0]->retain();  // our own reference shows when the model lets go
    model->setDevices(first);
    // Our hold plus the model's makes 2.
    EXPECT_EQ(first[0]->referenceCount(), 2);
    model->setDevices(uitest::threeDevices());
    // Down to 1: the new list made the model release the old records.
    EXPECT_EQ(first[0]->referenceCount(), 1);
    EXPECT_EQ(model->rowCount(), 3);
    model->clearDevices();
    EXPECT_EQ(model->rowCount(), 0);
    // Balances the retain above.
    first[0]->release();
}

TEST_F(DeviceTableTest, HeaderClicksSortNameMacAndIpAsTextOthersKeepTheOrder) {
    model->setDevices(uitest::threeDevices());
    model->deviceAt(1)->checked = true;  // "hall", 192.168.1.10
    const QStringList unsorted = column(Column::IpColumn);

    clickHeader(Column::IpColumn);
    // The order of the first click depends on the header's starting indicator, so it is read back,
    // and the second click must reverse it.
    const Qt::SortOrder first = view.horizontalHeader()->sortIndicatorOrder();
    const QStringList ascending{"192.168.1.10", "192.168.1.100", "192.168.1.9"};
    QStringList reversed = ascending;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(column(Column::IpColumn), first == Qt::AscendingOrder ? ascending : reversed);
    clickHeader(Column::IpColumn);
    EXPECT_EQ(column(Column::IpColumn), first == Qt::AscendingOrder ? reversed : ascending);

    // The check flag travels with its record.
    const int hallRow = static_cast<int>(column(Column::NameColumn).indexOf("hall"));
    EXPECT_EQ(checks(), QList<bool>({hallRow == 0, hallRow == 1, hallRow == 2}));

    model->sort(Column::NameColumn, Qt::AscendingOrder);
    // Ignoring case gives Garden, hall, Lobby; a case-sensitive sort would put "hall" after
    // "Lobby".
    EXPECT_EQ(column(Column::NameColumn), QStringList({"Garden", "hall", "Lobby"}));  // case ignored
    model->sort(Column::MacColumn, Qt::DescendingOrder);
    EXPECT_EQ(column(Column::MacColumn),
              QStringList({"02:00:00:00:00:0c", "02:00:00:00:00:0b", "02:00:00:00:00:0a"}));
    // The number column counts positions, so after any sort it still reads 1, 2, 3.
    EXPECT_EQ(column(Column::NumberColumn), QStringList({"1", "2", "3"}));

    const QStringList before = column(Column::MacColumn);
    // The version column is not sortable: the indicator moves to it but the rows keep their order.
    clickHeader(Column::VersionColumn);
    EXPECT_EQ(column(Column::MacColumn), before);
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), int(Column::VersionColumn));
    model->clearDevices();
    model->sort(Column::IpColumn, Qt::AscendingOrder);  // nothing to sort: no effect, no crash
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(DeviceTableTest, SelectionFollowsItsRecordThroughASort) {
    model->setDevices(uitest::threeDevices());
    view.setCurrentIndex(model->index(0, Column::NameColumn));  // "Lobby"
    model->sort(Column::NameColumn, Qt::AscendingOrder);
    // The current index still points at "Lobby", now on row 2, so the sort must carry the view's
    // current index along with its record.
    EXPECT_EQ(view.currentIndex().data().toString(), "Lobby");
    EXPECT_EQ(view.currentIndex().row(), 2);
}

TEST_F(DeviceTableTest, HeaderBoxSetsEveryRowAndSingleTogglesLeaveIt) {
    model->setDevices(uitest::threeDevices());
    QCheckBox* box = model->header()->checkBox();
    ASSERT_TRUE(box->isVisible());
    // Centred over section 0, and wholly inside the header.
    EXPECT_EQ(box->x(), (30 - box->width()) / 2);
    EXPECT_EQ(box->y(), (model->header()->height() - box->height()) / 2);
    EXPECT_TRUE(model->header()->viewport()->rect().contains(box->geometry()));

    // A sort indicator on another column shows whether the box click was taken for a click on
    // section 0.
    view.horizontalHeader()->setSortIndicator(Column::MacColumn, Qt::AscendingOrder);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(checks(), QList<bool>({true, true, true}));
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorSection(), int(Column::MacColumn));  // not a header click
    EXPECT_EQ(model->checkedDevices().size(), 3);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(checks(), QList<bool>({false, false, false}));
    EXPECT_TRUE(model->checkedDevices().isEmpty());

    // A click on row 1's check cell toggles that row alone, so not every row is checked and the
    // box stays off.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellCentre(1, Column::CheckColumn));
    EXPECT_EQ(checks(), QList<bool>({false, true, false}));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(model->checkedDevices(), QList<DeviceRecord*>({model->deviceAt(1)}));

    // Wider section 0: the box moves to its new centre.
    view.horizontalHeader()->resizeSection(0, 60);
    EXPECT_EQ(box->x(), (60 - box->width()) / 2);
}

TEST_F(DeviceTableTest, HeaderBoxFollowsTheRowsAfterANewSearch) {
    QCheckBox* box = model->header()->checkBox();
    model->setDevices(uitest::threeDevices());
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_EQ(checks(), QList<bool>({true, true, true}));

    // A new search lists new, unchecked records: the box must not claim they are all checked.
    model->setDevices(uitest::threeDevices());
    EXPECT_EQ(checks(), QList<bool>({false, false, false}));
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_TRUE(box->isChecked());

    // Rows toggled one by one: the box is checked exactly while every row is.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellCentre(2, Column::CheckColumn));
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cellCentre(2, Column::CheckColumn));
    EXPECT_TRUE(box->isChecked());
    // With no rows the box is off.
    model->clearDevices();
    EXPECT_FALSE(box->isChecked());
}

TEST_F(DeviceTableTest, DelegateTogglesOnlyInsideTheBoxAndOnSpace) {
    model->setDevices(uitest::threeDevices());
    const QRect cell = view.visualRect(model->index(0, Column::CheckColumn));
    QStyleOptionViewItem option;
    option.rect = cell;
    // The delegate's indicator rectangle for the check cell; being narrower than the cell leaves
    // room to click beside it.
    const QRect box = model->delegate()->indicatorRect(option);
    ASSERT_TRUE(cell.contains(box));
    ASSERT_LT(box.width(), cell.width());

    struct Case {
        const char* what;
        QPoint at;
        Qt::MouseButton button;
        bool toggles;
    } cases[] = {
        {"left click in the box", box.center(), Qt::LeftButton, true},
        {"left click beside the box", QPoint(cell.left() + 1, cell.center().y()), Qt::LeftButton, false},
        {"right click in the box", box.center(), Qt::RightButton, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool before = model->deviceAt(0)->checked;
        QTest::mouseClick(view.viewport(), c.button, {}, c.at);
        // before != toggles is the flipped flag when a toggle is expected and the unchanged flag
        // otherwise.
        EXPECT_EQ(model->deviceAt(0)->checked, before != c.toggles);
    }

    view.setFocus();
    view.setCurrentIndex(model->index(2, Column::CheckColumn));
    // Space on the current check cell toggles it, letter keys do not, and a second space toggles
    // it back.
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(model->deviceAt(2)->checked);
    QTest::keyClick(&view, Qt::Key_A);
    EXPECT_TRUE(model->deviceAt(2)->checked);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_FALSE(model->deviceAt(2)->checked);
}

TEST_F(DeviceTableTest, CheckRolesAndEditsOfNameAndMacAreReportedNotStored) {
    model->setDevices(uitest::threeDevices());
    // modifyData carries an edit the model does not store: its arguments are index, value and
    // role.
    QSignalSpy modified(model, &DeviceModel::modifyData);
    const QModelIndex check = model->index(0, Column::CheckColumn);
    // CheckedRole and CheckStateRole both set the flag, and Qt::Unchecked clears it.
    EXPECT_TRUE(model->setData(check, true, DeviceModel::CheckedRole));
    EXPECT_TRUE(model->deviceAt(0)->checked);
    EXPECT_TRUE(model->setData(check, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(model->deviceAt(0)->checked);
    EXPECT_TRUE(model->setData(check, true, Qt::DisplayRole));  // accepted, changes nothing
    EXPECT_FALSE(model->deviceAt(0)->checked);

    struct Case {
        int column;
        bool reported;
    } cases[] = {{Column::NameColumn, true}, {Column::MacColumn, true}, {Column::IpColumn, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        modified.clear();
        const QModelIndex index = model->index(1, c.column);
        const QString before = index.data().toString();
        // The name and the MAC are reported through modifyData but left unchanged; an edit of the
        // IP is neither stored nor reported.
        EXPECT_FALSE(model->setData(index, "changed", Qt::EditRole));
        EXPECT_EQ(index.data().toString(), before);
        ASSERT_EQ(modified.size(), c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_EQ(modified[0][0].value<QModelIndex>(), index);
            EXPECT_EQ(modified[0][1].toString(), "changed");
            EXPECT_EQ(modified[0][2].toInt(), int(Qt::EditRole));
        }
    }
    // An invalid index is refused.
    EXPECT_FALSE(model->setData(QModelIndex(), "x"));

    // Through the cell editor: the typed name is reported, the cell keeps the stored one.
    modified.clear();
    const QModelIndex name = model->index(2, Column::NameColumn);
    view.setCurrentIndex(name);
    view.edit(name);
    // The line edit the view opened as the cell's editor.
    auto* editor = view.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("Foyer \"1\" \u00dc");
    QTest::keyClick(editor, Qt::Key_Return);
    // Waits up to 2000 ms for the committed name to be reported.
    ASSERT_TRUE(qamtest::waitUntil([&] { return !modified.isEmpty(); }, 2000));
    ASSERT_EQ(modified.size(), 1);
    EXPECT_EQ(modified[0][1].toString(), "Foyer \"1\" \u00dc");
    // The cell still shows the stored name; the typed one only went out through the signal.
    EXPECT_EQ(name.data().toString(), "Garden");
}

TEST_F(DeviceTableTest, CopyPutsTheSelectedCellsOnTheClipboard) {
    model->setDevices(uitest::threeDevices());
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    for (const auto& [row, c] : {std::pair{0, 1}, {0, 3}, {1, 4}}) {
        view.selectionModel()->select(model->index(row, c), QItemSelectionModel::Select);
    }
    QApplication::clipboard()->clear();
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    // Rows are joined by a newline and cells by tabs, and an unselected cell gives an empty text.
    // Row 1 has three empty cells before its MAC in column 4, while row 0 stops at "Lobby", its
    // last selected cell.
    EXPECT_EQ(QApplication::clipboard()->text(), "1\t\tLobby\n\t\t\t02:00:00:00:00:0a");
}

TEST_F(DeviceTableTest, HeaderTitlesFollowTheLanguage) {
    QTemporaryDir dir;
    ASSERT_TRUE(qamtest::writeFile(dir.filePath("Chinese.txt"),
                                   "\"IP Address\" = \"IP \xE5\x9C\xB0\xE5\x9D\x80\";\n"));
    RDLocalize::setLanguageDirectory(dir.path());
    // Watches for the model announcing new header titles when the language changes.
    QSignalSpy changed(model, &QAbstractItemModel::headerDataChanged);
    RDLocalize::setLanguage("Chinese");
    EXPECT_EQ(model->headerData(Column::IpColumn, Qt::Horizontal).toString(), QString::fromUtf8("IP 地址"));
    ASSERT_FALSE(changed.isEmpty());
    // The second and third arguments are the first and last sections: 0 to 12 covers all 13
    // columns.
    EXPECT_EQ(changed.last()[1].toInt(), 0);
    EXPECT_EQ(changed.last()[2].toInt(), 12);
    // A language with no file brings the English title back.
    RDLocalize::setLanguage("Missing");
    EXPECT_EQ(model->headerData(Column::IpColumn, Qt::Horizontal).toString(), "IP Address");
}
