// Choosing, checking and configuring the device at the beginning of every Start.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

struct LoggingState;

// Where device selection reports: the window's status log, given by whoever starts the run.
using StatusReport = std::function<void(std::string_view line)>;

inline constexpr std::int32_t NoDevice = -1;
// The library's device indices run from 0 to this.
inline constexpr std::int32_t LastDeviceIndex = 31;

// The 20-byte analog-input configuration: range code 3 on all 16 channels.
void BuildAdcConfig(std::vector<std::uint8_t>& block);

// Closes every device index but `deviceIndex`, results ignored.
void CloseOtherDevices(std::int32_t deviceIndex);

// The 16-channel models, whatever bit 8 and bits 16 to 31 hold.
bool IsSixteenChannelProductId(std::uint32_t productId);

// Stops the counter output and sends `block`; on failure reports it, closes the device and
// sets `index` to NoDevice.
void ConfigureDevice(std::int32_t& index, std::span<const std::uint8_t> block,
                     const StatusReport& report);

// Enumerates, resolves, identifies and configures the device into state.DeviceIndex. False
// after exactly one status line when no usable device is held (DeviceIndex is then NoDevice),
// and without any device call when the device library cannot be used.
bool SelectDevice(LoggingState& state, const StatusReport& report);
