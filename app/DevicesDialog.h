// "Devices": which devices the next runs take. Each attached device with its index and product
// id, checkable when it is a 16-channel one, or every attached device; none checked leaves the
// choice to the device library, one device as without the dialog.
#pragma once

#include "DeviceChoice.h"
#include "DeviceSelection.h"
#include "NextStartDialog.h"

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QListWidget;

class TDevicesDialog : public TNextStartDialog {
public:
    using RunningSource = std::function<bool()>;
    // The devices attached now; asked again at each Load.
    using AttachedSource = std::function<std::vector<ChosenDevice>()>;
    // Takes the choice of the next runs; none: the one device the library resolves.
    using ApplyHandler = std::function<void(const std::optional<DeviceChoice>&)>;

    TDevicesDialog(QWidget* parent, RunningSource running, AttachedSource attached,
                   ApplyHandler apply);

    // Lists the attached devices anew and checks those of `choice`.
    void Load(const std::optional<DeviceChoice>& choice);
    bool Apply() override;
    void Tick() override;

    QListWidget* List() const { return list_; }
    QCheckBox* AllDevices() const { return all_; }

private:
    RunningSource running_;
    AttachedSource attached_;
    ApplyHandler apply_;
    QListWidget* list_;
    QCheckBox* all_;
};
