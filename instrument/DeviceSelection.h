// Choosing, checking and configuring the device at the beginning of every Start.
#pragma once

#include "DeviceChoice.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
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

// Closes every device index but `deviceIndex` and those another run holds, results ignored.
void CloseOtherDevices(std::int32_t deviceIndex);

// A device held by a run: no other run may select, close or start it until it is let go.
// `owner` is the logging state that holds it; a claim it holds already is granted again.
bool ClaimDevice(std::int32_t index, const void* owner);
void LetGoOfDevice(std::int32_t index, const void* owner);
// Closes the device, lets go of the owner's claim and sets `index` to NoDevice.
void CloseDevice(std::int32_t& index, const void* owner);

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

// One device of a run of several, held and configured.
struct ChosenDevice {
    std::int32_t Index = -1;
    std::uint32_t ProductId = 0;
};

// Every device that answers at its index, whatever its product id, after a fresh enumeration;
// none when the library cannot be used. For the window's list, between runs.
std::vector<ChosenDevice> AttachedDevices();

// The status line of device `index` in a run of several: "Device 2: " and the line a run of one
// device shows.
std::string DeviceLine(std::int32_t index, std::string_view line);

// The devices of `choice`, each identified and configured, in the choice's order (with All, each
// attached 16-channel device by index); every other index closed. Empty after exactly one status
// line, the line of one device for that device, when any of them cannot be used: the others are
// then closed again. No device call when the library cannot be used.
std::vector<ChosenDevice> SelectDevices(const DeviceChoice& choice,
                                        std::span<const std::uint8_t> block, const void* owner,
                                        const StatusReport& report);
