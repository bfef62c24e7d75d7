// The simulated library's settings, read from the environment variable
// KELVOR_SIM: "key=value" items separated by ";".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SimSignal { Wave, Ramp };

inline constexpr std::uint32_t kSimMaxDevices = 32;

// What one simulated device does: the settings every device of an enumeration shares, with those
// given for its index applied.
struct SimDeviceSettings {
    std::uint32_t productId = 0x8040;
    SimSignal signal = SimSignal::Wave;
    std::optional<std::uint64_t> scanLimit; // scans=N
    std::uint32_t burst = 1;                // buffers handed over at a time
    std::optional<std::uint32_t> failQueryDeviceInfo;
    std::optional<std::uint32_t> failSetConfig;
    std::optional<std::uint32_t> failStart;
    std::optional<std::uint32_t> failEnd;
    std::vector<std::uint32_t> failStartOutputFreq; // results of the first non-zero requests
    std::uint32_t ioStatus = 0;
    std::optional<double> unplugSeconds;
    std::string statsPath;     // empty: no statistics file
    double driftPpm = 0.0;     // drift.N: the scan clock this much fast (+) or slow (-)
    double delaySeconds = 0.0; // delay.N: the clock's first scan this much after it is started
};

// What an index's own items (drift.N, delay.N, unplug.N) set for that device alone.
struct SimDeviceOverrides {
    std::optional<double> driftPpm;
    std::optional<double> delaySeconds;
    std::optional<double> unplugSeconds;
};

struct SimSettings {
    std::uint32_t devices = 1;
    SimDeviceSettings device;
    std::array<SimDeviceOverrides, kSimMaxDevices> perDevice{};
    std::optional<double> pulseSeconds; // pulse=SECONDS

    // The settings of the device at `index` (below kSimMaxDevices): an index's own items win.
    SimDeviceSettings DeviceAt(std::uint32_t index) const;
};

struct SimSettingsResult {
    std::optional<SimSettings> settings; // none when an item was bad
    std::string badItem;                 // the first bad item, as written
};

// Parses the variable's text; empty items are skipped, a later key overrides an earlier one.
SimSettingsResult ParseSimSettings(std::string_view text);

// A status code: unsigned 32-bit decimal or "0x" hexadecimal.
std::optional<std::uint32_t> ParseSimCode(std::string_view text);
