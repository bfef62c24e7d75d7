/*
 * Shows the attached devices as checkable rows and turns the ticks back into a choice for the next
 * runs. Load builds the rows from a stored choice, Tick locks them while a run is going, and Apply
 * reads them and hands the result to the callback. Each row keeps its device index as item data,
 * so the index never has to be parsed from the row's text.
 */
#include "DevicesDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The item's data: the device's index.
constexpr int IndexRole = Qt::UserRole;

QString ItemText(const ChosenDevice& device) {
    // Padded to four hex digits: 0x7a becomes "007A".
    const QString id =
        QStringLiteral("%1").arg(device.ProductId, 4, 16, QLatin1Char('0')).toUpper();
    QString text = QStringLiteral("Device %1, product id %2").arg(device.Index).arg(id);
    if (!IsSixteenChannelProductId(device.ProductId))
        text += QStringLiteral(" (not a 16-channel device)");
    return text;
}

} // namespace

TDevicesDialog::TDevicesDialog(QWidget* parent, RunningSource running, AttachedSource attached,
                               ApplyHandler apply)
    : TNextStartDialog(parent, 200), running_(std::move(running)), attached_(std::move(attached)),
      apply_(std::move(apply)), list_(new QListWidget(this)),
      all_(new QCheckBox(QStringLiteral("Every attached 16-channel device"), this)) {
    setWindowTitle(QStringLiteral("Devices"));
    auto* note = new QLabel(QStringLiteral("The devices of one run, each with a CSV file of its "
                                           "own; the first checked is the run's time base. None "
                                           "checked: the one device the library finds."),
                            this);
    note->setWordWrap(true);
    Layout()->insertWidget(0, note);
    Layout()->insertWidget(1, list_);
    Layout()->insertWidget(2, all_);
    // Disabling the list keeps its ticks, so clearing the box brings them back.
    connect(all_, &QCheckBox::toggled, list_, [this](bool all) { list_->setEnabled(!all); });
}

void TDevicesDialog::Load(const std::optional<DeviceChoice>& choice) {
    list_->clear();
    all_->setChecked(choice && choice->All);
    for (const ChosenDevice& device : attached_()) {
        auto* item = new QListWidgetItem(ItemText(device), list_);
        item->setData(IndexRole, device.Index);
        const bool usable = IsSixteenChannelProductId(device.ProductId);
        // An unusable device stays visible, but its row cannot be ticked.
        item->setFlags(usable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
        const bool chosen = choice && !choice->All &&
                            std::find(choice->Indices.begin(), choice->Indices.end(),
                                      device.Index) != choice->Indices.end();
        // Set even when unchecked, since an item without a check state shows no check box.
        item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
    }
}

bool TDevicesDialog::Apply() {
    // Asked again here because a run may have started since the last Tick.
    if (running_()) {
        ShowRunRefusal(true, "the devices");
        return false;
    }
    std::optional<DeviceChoice> choice;
    if (all_->isChecked()) {
        choice = DeviceChoice{true, {}};
    } else {
        DeviceChoice chosen;
        // Indices follow row order, not the order of the loaded choice: with rows 0, 1, 2, a
        // choice of {2, 0} comes back as {0, 2}.
        for (int row = 0; row < list_->count(); ++row)
            if (list_->item(row)->checkState() == Qt::Checked)
                chosen.Indices.push_back(list_->item(row)->data(IndexRole).toInt());
        // With nothing ticked the choice stays unset instead of holding an empty index list.
        if (!chosen.Indices.empty())
            choice = std::move(chosen);
    }
    apply_(choice);
    Message()->clear();
    return true;
}

void TDevicesDialog::Tick() {
    const bool running = running_();
    // Both conditions are needed: otherwise the end of a run would enable the list while the box
    // is still checked.
    list_->setEnabled(!running && !all_->isChecked());
    all_->setEnabled(!running);
    ShowRunRefusal(running, "the devices");
}
