// The devices a simulated library sees, enumerated afresh from the settings text.
#pragma once

#include "SimDevice.h"
#include "SimPulse.h"
#include "SimSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class SimLibrary {
public:
    // Receives one line (without its line end) for each bad setting.
    using ErrorReport = std::function<void(std::string_view line)>;

    explicit SimLibrary(ErrorReport report);

    // settingsText null: the variable is not set, so the defaults apply. A bad setting is
    // reported once (until the text changes) and leaves no device attached. A device in the
    // middle of an acquisition stays at its index until the acquisition ends.
    void Enumerate(const char* settingsText);
    // -2: the first device's index; a real index: itself if a device is there; else -1.
    std::int32_t ResolveDeviceIndex(std::int32_t index) const;
    // Shared, so that a call in progress survives a new enumeration.
    std::shared_ptr<SimDevice> Device(std::int32_t index) const;
    void CloseDevice(std::int32_t index);

private:
    const ErrorReport report_;
    // One for the library's life, so that devices of different enumerations running together
    // share it too.
    const std::shared_ptr<SimPulse> pulse_;
    // Guards devices_ and lastBadText_.
    mutable std::mutex mutex_;
    std::array<std::shared_ptr<SimDevice>, kSimMaxDevices> devices_;
    std::optional<std::string> lastBadText_;
};
