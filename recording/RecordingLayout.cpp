/*
 * Builds the group and dataset names of a recording from numbers and reads run numbers and device
 * indices back out of names. Parsing is the strict inverse of naming: a name counts only if
 * formatting the parsed number again gives the same text. AppendNumber formats the numbers in the
 * names and in the local time, so a change to its padding also changes which names are accepted.
 * CutAtCharacter stands apart and shortens UTF-8 text.
 */
#include "RecordingLayout.h"

#include <charconv>
#include <ctime>

namespace {

// Appends the value with at least `digits` digits, zeros in front.
void AppendNumber(std::string& text, std::int64_t value, int digits) {
    // An int64 takes at most 20 characters with its sign, so to_chars cannot run out of room and
    // its error code needs no look.
    std::array<char, 24> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    const auto length = static_cast<int>(end - buffer.data());
    text.append(static_cast<std::size_t>(std::max(0, digits - length)), '0');
    text.append(buffer.data(), end);
}

// Plain division rounds toward zero, which is wrong for times before 1970: -1 / 1'000'000'000
// gives 0, and since 0 > -1 the result becomes -1. The divisor has to be positive.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

} // namespace

std::string RecordingLayout::RunName(std::int64_t number) {
    std::string name = "run_";
    AppendNumber(name, number, 4);
    return name;
}

std::int64_t RecordingLayout::RunNumber(std::string_view name) {
    constexpr std::string_view prefix = "run_";
    if (name.size() < prefix.size() + 4 || !name.starts_with(prefix))
        return 0;
    name.remove_prefix(prefix.size());
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    // Only the name RunName gives: "run_01000" or "run_+001" are another program's groups.
    if (error != std::errc() || end != name.data() + name.size() || number < 1 ||
        RunName(number).substr(prefix.size()) != name)
        return 0;
    return number;
}

std::string RecordingLayout::DeviceGroupName(std::int64_t index) {
    std::string name = "device_";
    AppendNumber(name, index, 1);
    return name;
}

std::int64_t RecordingLayout::DeviceIndex(std::string_view name) {
    constexpr std::string_view prefix = "device_";
    if (!name.starts_with(prefix))
        return -1;
    name.remove_prefix(prefix.size());
    std::int64_t index = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
    // Formatting again rejects zeros in front: "device_02" parses as 2 but would be written
    // "device_2". Failure is -1 because 0 is a valid index.
    if (error != std::errc() || end != name.data() + name.size() || index < 0 ||
        index > MostDeviceIndex || DeviceGroupName(index).substr(prefix.size()) != name)
        return -1;
    return index;
}

std::string RecordingLayout::SummaryName(std::uint64_t blockScans) {
    std::string name = "summary_";
    AppendNumber(name, static_cast<std::int64_t>(blockScans), 1);
    return name;
}

std::string IsoLocalTime(std::int64_t unixNs) {
    const std::int64_t seconds = FloorDiv(unixNs, 1'000'000'000);
    // Never negative, thanks to FloorDiv: for unixNs = -1, seconds is -1 and the rest is
    // 999'999'999 ns, so micros is 999999.
    const std::int64_t micros = (unixNs - seconds * 1'000'000'000) / 1000;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    std::string text;
    AppendNumber(text, local.tm_year + 1900, 4);
    text += '-';
    AppendNumber(text, local.tm_mon + 1, 2);
    text += '-';
    AppendNumber(text, local.tm_mday, 2);
    text += 'T';
    AppendNumber(text, local.tm_hour, 2);
    text += ':';
    AppendNumber(text, local.tm_min, 2);
    text += ':';
    AppendNumber(text, local.tm_sec, 2);
    text += '.';
    AppendNumber(text, micros, 6);
    // The sign is written apart from the digits, so that an offset of -1800 s still reads "-00:30"
    // although its hours are 0.
    const long offset = local.tm_gmtoff;
    text += offset < 0 ? '-' : '+';
    AppendNumber(text, std::abs(offset) / 3600, 2);
    text += ':';
    AppendNumber(text, std::abs(offset) / 60 % 60, 2);
    return text;
}

std::string_view CutAtCharacter(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // Here bytes < text.size(), so text[end] can be read. An "a" and a two-byte character cut to 2
    // bytes: text[2] is a continuation byte, text[1] is not, and "a" remains.
    std::size_t end = bytes;
    // Back over continuation bytes (10xxxxxx) to the start of the character that did not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
