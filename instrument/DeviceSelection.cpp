#include "DeviceSelection.h"

#include "Convert.h"
#include "KELVOR.h"
#include "KelvorProblem.h"
#include "LoggingState.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

constexpr std::string_view HotplugAdvice = "please hotplug the device and then click Start again.";

// Upper-case hexadecimal, at least four digits, no prefix.
std::string ProductIdText(std::uint32_t productId) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, productId, 16).ptr;
    std::string text(digits, end);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    if (text.size() < 4)
        text.insert(0, 4 - text.size(), '0');
    return text;
}

void ReleaseDevice(std::int32_t& index) {
    KELVOR_CloseDevice(index);
    index = NoDevice;
}

} // namespace

void BuildAdcConfig(std::vector<std::uint8_t>& block) {
    block.assign(20, 0);
    std::fill_n(block.begin(), 16, std::uint8_t{3});
    block[17] = 0x15;
    block[18] = 0xF0;
    block[19] = 1;
}

void CloseOtherDevices(std::int32_t deviceIndex) {
    for (std::int32_t index = 0; index <= LastDeviceIndex; ++index)
        if (index != deviceIndex)
            KELVOR_CloseDevice(index);
}

bool IsSixteenChannelProductId(std::uint32_t productId) {
    const std::uint32_t model = productId & 0xFEFFu;
    return model >= 0x8040u && model <= 0x8044u;
}

void ConfigureDevice(std::int32_t& index, std::span<const std::uint8_t> block,
                     const StatusReport& report) {
    double stopped = 0.0;
    CTR_StartOutputFreq(index, 0, &stopped);
    // The library takes a writable block; it gets a copy so the kept block stays as built.
    std::vector<std::uint8_t> sent(block.begin(), block.end());
    auto length = static_cast<std::uint32_t>(sent.size());
    const std::uint32_t result = ADC_SetConfig(index, sent.data(), &length);
    if (result != 0) {
        report("Error " + UIntToStr(result) + " configuring device; " + std::string(HotplugAdvice));
        ReleaseDevice(index);
    }
}

bool SelectDevice(LoggingState& state, const StatusReport& report) {
    if (const std::string problem = KelvorProblem(); !problem.empty()) {
        report(problem);
        return false;
    }
    GetDevices();
    state.DeviceIndex = ResolveDeviceIndex(-2);
    CloseOtherDevices(state.DeviceIndex);
    if (state.DeviceIndex == NoDevice) {
        report("No device found.");
        return false;
    }
    std::uint32_t productId = 0;
    const std::uint32_t result =
        QueryDeviceInfo(state.DeviceIndex, &productId, nullptr, nullptr, nullptr, nullptr);
    if (result != 0) {
        report("Error " + UIntToStr(result) + "querying device. " + std::string(HotplugAdvice));
        ReleaseDevice(state.DeviceIndex);
        return false;
    }
    if (!IsSixteenChannelProductId(productId)) {
        report("A device was found(PID " + ProductIdText(productId) +
               "), but it was not a 16-channel TEVRAN* device.");
        ReleaseDevice(state.DeviceIndex);
        return false;
    }
    state.ProductId = productId;
    ConfigureDevice(state.DeviceIndex, state.AdcConfig, report);
    return state.DeviceIndex != NoDevice;
}
