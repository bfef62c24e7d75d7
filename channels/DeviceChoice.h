// Which devices a run takes: the one the library resolves (the default), every attached
// 16-channel device, or a list of indices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DeviceChoice {
    bool All = false;
    // In the order given, each 0 to 31 and once; the first is the run's time base. Empty with
    // All, where the lowest attached index is.
    std::vector<std::int32_t> Indices;

    bool operator==(const DeviceChoice&) const = default;
};

// "all", or indices 0 to 31 (digits, no leading zero) separated by commas, blanks allowed around
// each ("0,2,5"); none for anything else, a repeated index among them.
std::optional<DeviceChoice> ParseDeviceChoice(std::string_view text);

// The text ParseDeviceChoice reads back to `choice`.
std::string DeviceChoiceText(const DeviceChoice& choice);
