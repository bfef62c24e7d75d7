/*
 * Keeps the simulated devices by index and replaces the idle ones whenever Enumerate reads the
 * settings text. The other methods look devices up under the same lock, and the devices share one
 * pulse.
 */
#include "SimLibrary.h"

#include <vector>

SimLibrary::SimLibrary(ErrorReport report)
    : report_(std::move(report)), pulse_(std::make_shared<SimPulse>()) {}

void SimLibrary::Enumerate(const char* settingsText) {
    const std::string_view text = settingsText ? settingsText : "";
    const SimSettingsResult parsed = ParseSimSettings(text);
    // Filled before the lock is taken. Bad text leaves these slots empty, so the idle devices
    // vanish below.
    std::array<std::shared_ptr<SimDevice>, kSimMaxDevices> fresh;
    if (parsed.settings) {
        pulse_->SetDelay(parsed.settings->pulseSeconds);
        for (std::uint32_t i = 0; i < parsed.settings->devices; ++i)
            fresh[i] = std::make_shared<SimDevice>(parsed.settings->DeviceAt(i), pulse_);
    }

    // Devices replaced here are destroyed after the lock is released.
    std::vector<std::shared_ptr<SimDevice>> replaced;
    std::lock_guard lock(mutex_);
    if (!parsed.settings) {
        // With no earlier bad text stored, the first one always differs and is reported.
        if (lastBadText_ != text)
            report_("KELVOR_SIM: bad item \"" + parsed.badItem + "\"");
        lastBadText_ = std::string(text);
    } else {
        lastBadText_.reset();
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        // The fresh device for this slot is dropped, and the busy one keeps its old settings.
        if (devices_[i] && devices_[i]->Acquiring())
            continue;
        replaced.push_back(std::move(devices_[i]));
        devices_[i] = std::move(fresh[i]);
    }
}

std::int32_t SimLibrary::ResolveDeviceIndex(std::int32_t index) const {
    std::lock_guard lock(mutex_);
    if (index == -2) {
        for (std::size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i])
                return static_cast<std::int32_t>(i);
        return -1;
    }
    if (index >= 0 && static_cast<std::size_t>(index) < devices_.size() && devices_[index])
        return index;
    return -1;
}

std::shared_ptr<SimDevice> SimLibrary::Device(std::int32_t index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= devices_.size())
        return nullptr;
    return devices_[index];
}

void SimLibrary::CloseDevice(std::int32_t index) {
    // Device has released the lock by now, so waiting for an acquisition thread to end does not
    // block other lookups.
    if (const auto device = Device(index))
        device->Close();
}
