/*
 * Finds attached devices, claims them for a run, checks their model and sends them the
 * analog-input configuration, either for one device or for several. Both selections stop before
 * any device call when KelvorProblem has something to say; otherwise they enumerate, close the
 * indices they do not want, then claim, query and configure. Once a device is claimed, each
 * failure closes it and gives the claim back. The claims are shared by all instruments of the
 * process under claimMutex, which is not held during library calls.
 */
#include "DeviceSelection.h"

#include "Convert.h"
#include "KELVOR.h"
#include "KelvorProblem.h"
#include "LoggingState.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr std::string_view HotplugAdvice = "please hotplug the device and then click Start again.";

// Upper-case hexadecimal, at least four digits, no prefix.
std::string ProductIdText(std::uint32_t productId) {
    // Eight hexadecimal digits hold any 32-bit value, so to_chars cannot run out of room.
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, productId, 16).ptr;
    std::string text(digits, end);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    // 0x42 becomes "0042"; an id of more than four digits is shown whole.
    if (text.size() < 4)
        text.insert(0, 4 - text.size(), '0');
    return text;
}

// Which run holds each index; guarded by claimMutex, since runs of several instruments may start
// and stop on different threads.
std::mutex claimMutex;
// Null means free. The owner pointers are only compared, never followed.
std::array<const void*, LastDeviceIndex + 1> claims{};

// The index must already be in range. The answer may be out of date once the lock is released, so
// ClaimDevice makes its own test under the lock in which it writes.
bool HeldByAnother(std::int32_t index, const void* owner) {
    std::lock_guard lock(claimMutex);
    return claims[static_cast<std::size_t>(index)] &&
           claims[static_cast<std::size_t>(index)] != owner;
}

std::string NotSixteenChannelLine(std::uint32_t productId) {
    return "A device was found(PID " + ProductIdText(productId) +
           "), but it was not a 16-channel TEVRAN* device.";
}

std::string QueryFailureLine(std::uint32_t result) {
    return "Error " + UIntToStr(result) + "querying device. " + std::string(HotplugAdvice);
}

std::string InUseLine(std::int32_t index) {
    return "Device " + IntToStr(index) + " is held by another run.";
}

} // namespace

bool ClaimDevice(std::int32_t index, const void* owner) {
    if (index < 0 || index > LastDeviceIndex)
        return false;
    // Test and write share one lock, so two runs starting together cannot both get the device.
    std::lock_guard lock(claimMutex);
    const void*& claim = claims[static_cast<std::size_t>(index)];
    if (claim && claim != owner)
        return false;
    claim = owner;
    return true;
}

void LetGoOfDevice(std::int32_t index, const void* owner) {
    if (index < 0 || index > LastDeviceIndex)
        return;
    std::lock_guard lock(claimMutex);
    const void*& claim = claims[static_cast<std::size_t>(index)];
    // Another owner's claim stays, which lets the instrument's destructor call this for every
    // index without knowing which ones it holds.
    if (claim == owner)
        claim = nullptr;
}

void CloseDevice(std::int32_t& index, const void* owner) {
    // Closed while the claim still stands: let go first, the device could be claimed and started
    // by another run, then closed under it.
    KELVOR_CloseDevice(index);
    LetGoOfDevice(index, owner);
    index = NoDevice;
}

void BuildAdcConfig(std::vector<std::uint8_t>& block) {
    block.assign(20, 0);
    // One byte for each of the 16 channels; byte 16 keeps the zero from assign.
    std::fill_n(block.begin(), 16, std::uint8_t{3});
    block[17] = 0x15;
    block[18] = 0xF0;
    block[19] = 1;
}

void CloseOtherDevices(std::int32_t deviceIndex) {
    for (std::int32_t index = 0; index <= LastDeviceIndex; ++index)
        if (index != deviceIndex && !HeldByAnother(index, nullptr))
            KELVOR_CloseDevice(index);
}

bool IsSixteenChannelProductId(std::uint32_t productId) {
    // Clears bit 8 and everything above bit 15: 0x8142 becomes 0x8042, which lies in the range,
    // while 0x8045 stays as it is and is refused.
    const std::uint32_t model = productId & 0xFEFFu;
    return model >= 0x8040u && model <= 0x8044u;
}

void ConfigureDevice(std::int32_t& index, std::span<const std::uint8_t> block,
                     const StatusReport& report) {
    // The frequency goes in through a pointer, so the zero that stops the output needs a variable.
    double stopped = 0.0;
    CTR_StartOutputFreq(index, 0, &stopped);
    // The library takes a writable block; it gets a copy so the kept block stays as built.
    std::vector<std::uint8_t> sent(block.begin(), block.end());
    auto length = static_cast<std::uint32_t>(sent.size());
    const std::uint32_t result = ADC_SetConfig(index, sent.data(), &length);
    if (result != 0) {
        report("Error " + UIntToStr(result) + " configuring device; " + std::string(HotplugAdvice));
        // Closes through the library alone, because no owner is known here: the caller still has
        // to let go of the claim, and needs its own copy of the index for that.
        KELVOR_CloseDevice(index);
        index = NoDevice;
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
    if (!ClaimDevice(state.DeviceIndex, &state)) {
        report(InUseLine(state.DeviceIndex));
        // Only the index is reset. The device is in use by the run that holds it, so it must not
        // be closed here.
        state.DeviceIndex = NoDevice;
        return false;
    }
    std::uint32_t productId = 0;
    const std::uint32_t result =
        QueryDeviceInfo(state.DeviceIndex, &productId, nullptr, nullptr, nullptr, nullptr);
    if (result != 0) {
        report(QueryFailureLine(result));
        CloseDevice(state.DeviceIndex, &state);
        return false;
    }
    if (!IsSixteenChannelProductId(productId)) {
        report(NotSixteenChannelLine(productId));
        CloseDevice(state.DeviceIndex, &state);
        return false;
    }
    state.ProductId = productId;
    // Kept because ConfigureDevice overwrites state.DeviceIndex on failure, and the claim is
    // released by the old number.
    const std::int32_t index = state.DeviceIndex;
    ConfigureDevice(state.DeviceIndex, state.AdcConfig, report);
    if (state.DeviceIndex == NoDevice)
        LetGoOfDevice(index, &state);
    return state.DeviceIndex != NoDevice;
}

// Claims and closes nothing, so listing the devices leaves them free for whichever run starts
// next.
std::vector<ChosenDevice> AttachedDevices() {
    if (!KelvorProblem().empty())
        return {};
    GetDevices();
    std::vector<ChosenDevice> attached;
    for (std::int32_t index = 0; index <= LastDeviceIndex; ++index) {
        std::uint32_t productId = 0;
        if (QueryDeviceInfo(index, &productId, nullptr, nullptr, nullptr, nullptr) == 0)
            attached.push_back({index, productId});
    }
    return attached;
}

std::string DeviceLine(std::int32_t index, std::string_view line) {
    return "Device " + IntToStr(index) + ": " + std::string(line);
}

namespace {

// Every attached device whose product id is a 16-channel one, by index; none held by another
// run.
std::vector<std::int32_t> AttachedSixteenChannelDevices(const void* owner) {
    std::vector<std::int32_t> found;
    for (std::int32_t index = 0; index <= LastDeviceIndex; ++index) {
        std::uint32_t productId = 0;
        // The claim is tested first, so a device that another run holds is not even queried.
        if (!HeldByAnother(index, owner) &&
            QueryDeviceInfo(index, &productId, nullptr, nullptr, nullptr, nullptr) == 0 &&
            IsSixteenChannelProductId(productId))
            found.push_back(index);
    }
    return found;
}

// One device of the choice identified and configured; none after its one line.
std::optional<ChosenDevice> SelectOne(std::int32_t index, std::span<const std::uint8_t> block,
                                      const void* owner, const StatusReport& report) {
    // Returns before `fail` can be used, since that would close a device another run is using. The
    // line already names the device and gets no prefix.
    if (!ClaimDevice(index, owner)) {
        report(InUseLine(index));
        return std::nullopt;
    }
    const auto fail = [&](std::string_view line) {
        report(DeviceLine(index, line));
        // CloseDevice sets its argument to NoDevice, so it gets a copy and `index` stays as it
        // was.
        std::int32_t held = index;
        CloseDevice(held, owner);
        return std::nullopt;
    };
    std::uint32_t productId = 0;
    const std::uint32_t result =
        QueryDeviceInfo(index, &productId, nullptr, nullptr, nullptr, nullptr);
    // The library's "no device at that index".
    constexpr std::uint32_t NoDeviceThere = 55;
    if (result == NoDeviceThere)
        return fail("No device found.");
    if (result != 0)
        return fail(QueryFailureLine(result));
    if (!IsSixteenChannelProductId(productId))
        return fail(NotSixteenChannelLine(productId));
    // A copy again: after a failure `index` is still needed to let go of the claim, and the report
    // callback puts it in its line.
    std::int32_t configured = index;
    ConfigureDevice(configured, block,
                    [&](std::string_view line) { report(DeviceLine(index, line)); });
    if (configured == NoDevice) {
        LetGoOfDevice(index, owner);
        return std::nullopt;
    }
    return ChosenDevice{index, productId};
}

} // namespace

std::vector<ChosenDevice> SelectDevices(const DeviceChoice& choice,
                                        std::span<const std::uint8_t> block, const void* owner,
                                        const StatusReport& report) {
    if (const std::string problem = KelvorProblem(); !problem.empty()) {
        report(problem);
        return {};
    }
    GetDevices();
    // Explicit indices are taken as given; one outside 0 to 31 is refused later by ClaimDevice,
    // which ends the whole selection.
    const std::vector<std::int32_t> indices =
        choice.All ? AttachedSixteenChannelDevices(owner) : choice.Indices;
    for (std::int32_t index = 0; index <= LastDeviceIndex; ++index)
        if (std::find(indices.begin(), indices.end(), index) == indices.end() &&
            !HeldByAnother(index, owner))
            KELVOR_CloseDevice(index);
    if (indices.empty()) {
        report("No device found.");
        return {};
    }
    std::vector<ChosenDevice> chosen;
    for (const std::int32_t index : indices) {
        if (const auto device = SelectOne(index, block, owner, report)) {
            chosen.push_back(*device);
            continue;
        }
        // All or nothing: if 0 and 2 are ready and 5 fails, SelectOne has already cleaned up after
        // 5, and this closes 0 and 2 and frees their claims.
        for (ChosenDevice& held : chosen)
            CloseDevice(held.Index, owner);
        return {};
    }
    return chosen;
}
