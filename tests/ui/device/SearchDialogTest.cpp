// What the discovery dialog keeps of a search: supported types, the first answer per MAC, MAC order.

#include <gtest/gtest.h>

#include "UI/device/DeviceSearchDialog.h"
#include "UiTestRecords.h"

TEST(DeviceSearchDialog, KeepsSupportedTypesOncePerMacInMacOrder) {
    // Kept: KB40 and NPRT60 in any case; dropped: IPC, an empty type, KB400 and " KB40". Names go
    // by MAC ignoring case (01, 0a, 0B), though plain string order would put 0B before 0a.
    const QList<DeviceRecord*> found = uitest::makeRecords({
        {"02:00:00:00:00:0a", "first a", "10.0.0.1", "KB40"},
        {"02:00:00:00:00:0B", "upper b", "10.0.0.2", "nprt60"},
        {"02:00:00:00:00:0c", "camera", "10.0.0.3", "IPC"},
        {"02:00:00:00:00:0a", "second a", "10.0.0.4", "NPRT60"},
        {"02:00:00:00:00:01", "mixed case", "10.0.0.5", "Kb40"},
        {"02:00:00:00:00:02", "no type", "10.0.0.6", ""},
        {"02:00:00:00:00:03", "longer type", "10.0.0.7", "KB400"},
        {"02:00:00:00:00:0d", "space", "10.0.0.8", " KB40"},
    });
    for (DeviceRecord* record : found) {
        // Each record now has a count of 2.
        record->retain();  // ours, to see which ones the filter released
    }
    const QList<DeviceRecord*> kept = DeviceSearchDialog::keepSupported(found);
    QStringList names;
    for (const DeviceRecord* record : kept) {
        names << record->name;
    }
    EXPECT_EQ(names, QStringList({"mixed case", "first a", "upper b"}));
    // The filter takes over the list's references: kept records keep both, dropped ones, including
    // the second 0a answer, are released once.
    for (DeviceRecord* record : found) {
        EXPECT_EQ(record->referenceCount(), kept.contains(record) ? 2 : 1) << record->name.toStdString();
    }
    for (DeviceRecord* record : kept) {
        record->release();
    }
    for (DeviceRecord* record : found) {
        record->release();
    }
    // An empty search keeps nothing.
    EXPECT_TRUE(DeviceSearchDialog::keepSupported({}).isEmpty());
}

TEST(DeviceSearchDialog, WithoutAClientTheSearchEndsAtOnceWithNothing) {
    // With no client, startWorker ends the search at once, so exec returns Accepted without
    // waiting.
    DeviceSearchDialog dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.size(), QSize(300, 100));
    dialog.startWorker();
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.devices().isEmpty());
}
