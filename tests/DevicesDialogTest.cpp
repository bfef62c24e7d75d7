// The Devices dialog alone: the attached devices listed with index and product id, the checked
// ones handed over as the next runs' choice, nothing changed while a run goes on.
#include "DevicesDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

struct DialogFixture {
    bool running = false;
    std::vector<std::optional<DeviceChoice>> applied;
    TDevicesDialog dialog{
        nullptr, [this] { return running; },
        [] {
            return std::vector<ChosenDevice>{{0, 0x8040}, {2, 0x8144}, {3, 0x8050}};
        },
        [this](const std::optional<DeviceChoice>& choice) { applied.push_back(choice); }};

    QListWidgetItem* Item(int row) const { return dialog.List()->item(row); }
};

TEST(DevicesDialog, listsEachAttachedDeviceAndHandsOverTheCheckedOnes) {
    DialogFixture f;
    f.dialog.Load(DeviceChoice{false, {2}});
    ASSERT_EQ(f.dialog.List()->count(), 3);
    EXPECT_EQ(f.Item(0)->text().toStdString(), "Device 0, product id 8040");
    EXPECT_EQ(f.Item(1)->text().toStdString(), "Device 2, product id 8144");
    EXPECT_EQ(f.Item(2)->text().toStdString(),
              "Device 3, product id 8050 (not a 16-channel device)");
    EXPECT_EQ(f.Item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(f.Item(1)->checkState(), Qt::Checked);
    // A device of another kind cannot be chosen.
    EXPECT_FALSE(f.Item(2)->flags() & Qt::ItemIsUserCheckable);

    f.Item(0)->setCheckState(Qt::Checked);
    ASSERT_TRUE(f.dialog.Apply());
    f.Item(0)->setCheckState(Qt::Unchecked);
    f.Item(1)->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(f.dialog.Apply());
    f.dialog.AllDevices()->setChecked(true);
    ASSERT_TRUE(f.dialog.Apply());
    EXPECT_EQ(f.applied, (std::vector<std::optional<DeviceChoice>>{
                             DeviceChoice{false, {0, 2}}, std::nullopt, DeviceChoice{true, {}}}));

    f.running = true;
    f.dialog.Tick();
    EXPECT_FALSE(f.dialog.OkButton()->isEnabled());
    EXPECT_FALSE(f.dialog.Apply());
    EXPECT_EQ(f.applied.size(), 3u);
    EXPECT_FALSE(f.dialog.Message()->text().isEmpty());
}

} // namespace
