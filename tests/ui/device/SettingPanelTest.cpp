// The name and IP panels without a network: input checks and their toasts, what the fields show, and
// which devices "Set" and "Set All" hand to their dialog.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "PanelTestFixture.h"
#include "TestSupport.h"
#include "UI/device/DeviceModel.h"
#include "UI/device/IpSettingWidget.h"
#include "UI/device/NameSettingWidget.h"
#include "UI/kit/CopyableTableView.h"
#include "UiTestRecords.h"

namespace {

using NamePanelTest = PanelTest<NameSettingWidget>;
using IpPanelTest = PanelTest<IpSettingWidget>;
using Field = IpSettingWidget::Field;

}  // namespace

TEST_F(NamePanelTest, EmptyNameShowsAToastAtTheBottomForAboutTwoSeconds) {
    EXPECT_EQ(panel->currentDeviceLabel()->text(), "Current Device : Lobby");
    EXPECT_EQ(panel->nameEdit()->text(), "Lobby");
    panel->nameEdit()->clear();
    for (QPushButton* button : {panel->setButton(), panel->setAllButton()}) {
        // Both buttons check the name first: the toast shows and no dialog runs, so the model
        // reports no change.
        const auto [toast, ran] = click(button);
        EXPECT_EQ(toast, "Please input device name");
        EXPECT_FALSE(ran);
    }
    QLabel* toast = panel->toastLabel();
    ASSERT_NE(toast, nullptr);
    // The toast's bottom edge is 5 px above the panel's bottom; geometry().bottom() is y + height
    // - 1, so a 300 px panel gives 294.
    EXPECT_EQ(toast->geometry().bottom(), panel->height() - 5 - 1);
    EXPECT_EQ(toast->x(), (panel->width() - toast->width()) / 2);
    // The toast removes itself; 4 s allows for its display time of about two seconds.
    EXPECT_TRUE(qamtest::waitUntil([&] { return panel->toastLabel() == nullptr; }, 4000));

    // A name is sent as typed (quotes and all); without a device client no device confirms, so nothing
    // changes.
    panel->nameEdit()->setText("Foyer \"1\" & \u00dc \u5927\u5385");
    const auto [none, ran] = click(panel->setAllButton());
    EXPECT_TRUE(none.isEmpty());
    // A refreshed table shows that the dialog ran, even though, without a client, no name changed.
    EXPECT_TRUE(ran);
    EXPECT_EQ(model->deviceAt(0)->name, "Lobby");
    EXPECT_EQ(model->deviceAt(1)->name, "hall");

    // With no device, the label and the field are cleared.
    panel->setDevice(nullptr);
    EXPECT_EQ(panel->currentDeviceLabel()->text(), "");
    EXPECT_EQ(panel->nameEdit()->text(), "");
    const auto [nothing, ranWithoutDevice] = click(panel->setButton());
    EXPECT_FALSE(ranWithoutDevice);  // "Set" needs a current device
}

TEST_F(IpPanelTest, AddressesAreCheckedInOrderBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        QStringList fields;  // IP, gateway, netmask, DNS 1, DNS 2
        bool setAll;
        QString toast;  // empty: accepted, the dialog runs
    } cases[] = {
        {"valid", {"192.168.1.20", "192.168.1.1", "255.255.255.0", "8.8.8.8", "8.8.4.4"}, true, ""},
        {"above 255", {"256.1.1.1", "192.168.1.1", "255.255.255.0", "", ""}, false, "IP error"},
        {"leading zero", {"01.2.3.4", "192.168.1.1", "255.255.255.0", "", ""}, false, "IP error"},
        {"three parts", {"1.2.3", "192.168.1.1", "255.255.255.0", "", ""}, false, "IP error"},
        {"trailing blank", {"192.168.1.1 ", "192.168.1.1", "255.255.255.0", "", ""}, false, "IP error"},
        {"full-width stops",
         {"192\u3002168\u3002"
          "1\u3002"
          "1",
          "192.168.1.1", "255.255.255.0", "", ""},
         false,
         "IP error"},
        {"full-width digits",
         {"\uff11\uff19\uff12.168.1.1", "192.168.1.1", "255.255.255.0", "", ""},
         false,
         "IP error"},
        {"empty", {"", "", "", "", ""}, false, "IP error"},
        {"gateway", {"192.168.1.20", "192.168.1.256", "255.255.255.0", "", ""}, false, "Gateway error"},
        {"netmask", {"192.168.1.20", "192.168.1.1", "255.255.255", "", ""}, false, "Netmask error"},
        {"IP first", {"1.2.3", "x", "y", "", ""}, false, "IP error"},
        // Addresses that cannot work together in one subnet are refused before any device changes.
        {"netmask with a hole",
         {"192.168.1.20", "192.168.1.1", "255.0.255.0", "", ""},
         false,
         "netmask 255.0.255.0 is not contiguous (its ones must all be on the left)"},
        {"gateway elsewhere",
         {"192.168.1.20", "10.0.0.1", "255.255.255.0", "8.8.8.8", "8.8.4.4"},
         true,
         "gateway 10.0.0.1 is not a host address of subnet 192.168.1.0/24"},
        {"the gateway itself",
         {"192.168.1.1", "192.168.1.1", "255.255.255.0", "", ""},
         false,
         "192.168.1.1 is the gateway address"},
        {"three devices in a /30",
         {"192.168.1.5", "192.168.1.6", "255.255.255.252", "8.8.8.8", "8.8.4.4"},
         true,
         "subnet 192.168.1.4/30 has 1 free host addresses, 3 devices need one each"},
        {"Set leaves DNS unchecked", {"192.168.1.20", "192.168.1.1", "255.255.255.0", "", "junk"}, false, ""},
        {"Set All checks DNS 1",
         {"192.168.1.20", "192.168.1.1", "255.255.255.0", "", "8.8.8.8"},
         true,
         "Dns1 error"},
        {"Set All checks DNS 2",
         {"192.168.1.20", "192.168.1.1", "255.255.255.0", "8.8.8.8", "8.8.8.8.8"},
         true,
         "Dns2 error"},
    };
    ASSERT_EQ(panel->modeBox()->currentIndex(), int(IpSettingWidget::StaticMode));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int field = 0; field < IpSettingWidget::FieldCount; ++field) {
            panel->edit(static_cast<Field>(field))->setText(c.fields[field]);
        }
        // Lets events queued by the edits run before the click.
        QTest::qWait(0);
        // "Set" checks DNS 1 and 2 only when "Set All" is used, so "junk" in DNS 2 passes with
        // "Set".
        const auto [toast, ran] = click(c.setAll ? panel->setAllButton() : panel->setButton());
        EXPECT_EQ(toast, c.toast);
        EXPECT_EQ(ran, c.toast.isEmpty());
        // Without this the panel would still return the last case's toast.
        dropToast();
        // No device confirmed: the records keep their addresses.
        EXPECT_EQ(model->deviceAt(0)->ip, "192.168.1.9");
    }
}

TEST_F(IpPanelTest, DhcpGreysOutTheAddressFieldsAndFollowsTheDevice) {
    auto enabled = [&] {
        QList<bool> states;
        for (int field = 0; field < IpSettingWidget::FieldCount; ++field) {
            states << panel->edit(static_cast<Field>(field))->isEnabled();
        }
        return states;
    };
    const QList<bool> all(5, true), none(5, false);
    EXPECT_EQ(panel->edit(Field::IpField)->text(), "192.168.1.9");
    EXPECT_EQ(panel->edit(Field::NetmaskField)->text(), "255.255.255.0");
    EXPECT_EQ(enabled(), all);
    panel->modeBox()->setCurrentIndex(IpSettingWidget::DhcpMode);
    EXPECT_EQ(enabled(), none);
    panel->modeBox()->setCurrentIndex(IpSettingWidget::StaticMode);
    EXPECT_EQ(enabled(), all);

    // The device's mode is compared ignoring case.
    for (const char* mode : {"dhcp", "DHCP", "Dhcp"}) {
        model->deviceAt(1)->ipMode = QString::fromLatin1(mode);
        panel->setDevice(model->deviceAt(1));
        EXPECT_EQ(panel->modeBox()->currentIndex(), int(IpSettingWidget::DhcpMode)) << mode;
        EXPECT_EQ(panel->modeBox()->currentText(), "DHCP");
        EXPECT_EQ(enabled(), none);
    }
    model->deviceAt(1)->ipMode = "static";
    panel->setDevice(model->deviceAt(1));
    EXPECT_EQ(panel->modeBox()->currentText(), "Static");
    EXPECT_EQ(enabled(), all);
    EXPECT_EQ(panel->currentDeviceLabel()->text(), "Current Device : hall");

    // No device resets the fields and the mode to static.
    panel->setDevice(nullptr);
    EXPECT_EQ(panel->edit(Field::IpField)->text(), "");
    EXPECT_EQ(panel->modeBox()->currentIndex(), int(IpSettingWidget::StaticMode));

    // DHCP sends no addresses, so nothing is checked.
    panel->setDevice(model->deviceAt(0));
    // Under DHCP no addresses are sent, so this invalid IP is not checked.
    panel->edit(Field::IpField)->setText("not an address");
    panel->modeBox()->setCurrentIndex(IpSettingWidget::DhcpMode);
    const auto [toast, ran] = click(panel->setAllButton());
    EXPECT_TRUE(toast.isEmpty());
    EXPECT_TRUE(ran);
}

TEST_F(IpPanelTest, LaidOutInRowsOfThirtyPixels) {
    // Rows are 30 px apart: the mode at 40, the IP at 70, DNS 2 four rows lower at 190, and the
    // buttons one row more at 220.
    EXPECT_EQ(panel->edit(Field::IpField)->geometry(), QRect(130, 70, 100, 20));
    EXPECT_EQ(panel->edit(Field::Dns2Field)->geometry(), QRect(130, 190, 100, 20));
    EXPECT_EQ(panel->modeBox()->geometry().topLeft(), QPoint(130, 40));
    EXPECT_EQ(panel->setButton()->geometry(), QRect(10, 220, 100, 25));
    EXPECT_EQ(panel->setAllButton()->geometry(), QRect(130, 220, 100, 25));
    EXPECT_EQ(panel->currentDeviceLabel()->geometry(), QRect(10, 10, 1380, 20));
}
