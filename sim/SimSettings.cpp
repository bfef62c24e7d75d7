/*
 * Turns text such as "devices=2; signal=ramp; drift.1=50" into settings. ParseSimSettings cuts it
 * into items, and ApplyItem chooses a parser by key, leaving unknown keys to ApplyDeviceItem. The
 * parsers return no value for bad text, Store turns that into false, and the first item refused
 * ends the parse. SimSettings::DeviceAt then combines the common values with those of one device.
 */
#include "SimSettings.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Returns a view into the same characters, so it is valid only as long as the text passed in.
std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// from_chars over the whole text, nothing left over; never locale-dependent.
template <typename T, typename... Format>
std::optional<T> ParseWhole(std::string_view text, Format... format) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, format...);
    // ec reports a number too large for T, and the end check catches leftovers: "12x" stops at the
    // x.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// More than two characters are required, so a bare "0x" does not count as a prefix and later fails
// as a decimal number.
bool HasHexPrefix(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// from_chars accepts a leading "-" for unsigned types only to reject it; a "+" never.
bool StartsWithDigit(std::string_view text) {
    return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

std::optional<std::uint64_t> ParseCount(std::string_view text) {
    if (!StartsWithDigit(text))
        return std::nullopt;
    return ParseWhole<std::uint64_t>(text);
}

std::optional<std::uint32_t> ParseHex(std::string_view text) {
    // from_chars does not take the prefix itself, even in base 16. With it removed, "0x1F" and
    // "1F" both give 31.
    if (HasHexPrefix(text))
        text.remove_prefix(2);
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    return ParseWhole<std::uint32_t>(text, 16);
}

// A finite decimal number without a sign: seconds, or the size of a clock error.
std::optional<double> ParseDecimal(std::string_view text) {
    // Accepts ".5" but not a lone ".", and keeps out "inf" and "nan", which from_chars would read.
    if (!StartsWithDigit(text) && !(text.size() > 1 && text[0] == '.'))
        return std::nullopt;
    // The fixed format reads no exponent: "1e3" stops after the 1 and is refused for what is left
    // over.
    const auto value = ParseWhole<double>(text, std::chars_format::fixed);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// Parts per million, signed ("+" allowed), less than a million either way: -1e6 stops the clock.
std::optional<double> ParsePpm(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    // ParseDecimal refuses signs, so exactly one is taken off here: "-50" gives -50, while "+-50"
    // fails.
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    const auto magnitude = ParseDecimal(text);
    if (!magnitude || *magnitude >= 1e6)
        return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

// "drift.N" and the like: N is a device index, 0 to 31.
std::optional<std::uint32_t> IndexAfter(std::string_view key, std::string_view prefix) {
    if (!key.starts_with(prefix))
        return std::nullopt;
    // "drift.3" gives 3; "drift." leaves an empty text, which is no count.
    const auto index = ParseCount(key.substr(prefix.size()));
    if (!index || *index >= kSimMaxDevices)
        return std::nullopt;
    return static_cast<std::uint32_t>(*index);
}

std::optional<std::vector<std::uint32_t>> ParseCodeList(std::string_view text) {
    std::vector<std::uint32_t> codes;
    for (;;) {
        const auto comma = text.find(',');
        // Without a comma, substr takes the whole rest as the last code. An empty entry is no
        // code, so "5," refuses the whole list.
        const auto code = ParseSimCode(Trimmed(text.substr(0, comma)));
        if (!code)
            return std::nullopt;
        codes.push_back(*code);
        if (comma == std::string_view::npos)
            return codes;
        text.remove_prefix(comma + 1);
    }
}

// A bad value leaves the target as it was.
template <typename T> bool Store(std::optional<T> value, T& target) {
    if (!value)
        return false;
    target = *value;
    return true;
}

// For settings that may stay unset. The overload above cannot take these, as T would have to be
// two types at once.
template <typename T> bool Store(std::optional<T> value, std::optional<T>& target) {
    if (!value)
        return false;
    target = value;
    return true;
}

// Applies an item of one device's own; false when it is none or its value is bad.
bool ApplyDeviceItem(std::string_view key, std::string_view value, SimSettings& settings) {
    // IndexAfter has checked the range, so perDevice is indexed within its bounds.
    if (const auto index = IndexAfter(key, "drift."))
        return Store(ParsePpm(value), settings.perDevice[*index].driftPpm);
    if (const auto index = IndexAfter(key, "delay."))
        return Store(ParseDecimal(value), settings.perDevice[*index].delaySeconds);
    if (const auto index = IndexAfter(key, "unplug."))
        return Store(ParseDecimal(value), settings.perDevice[*index].unplugSeconds);
    return false;
}

// Applies one item; false when the key is unknown or its value bad.
bool ApplyItem(std::string_view key, std::string_view value, SimSettings& settings) {
    SimDeviceSettings& device = settings.device;
    if (key == "devices") {
        const auto count = ParseCount(value);
        // Zero is allowed and means that no device is attached.
        if (!count || *count > kSimMaxDevices)
            return false;
        settings.devices = static_cast<std::uint32_t>(*count);
        return true;
    }
    if (key == "pid")
        return Store(ParseHex(value), device.productId);
    if (key == "signal") {
        if (value != "wave" && value != "ramp")
            return false;
        device.signal = value == "wave" ? SimSignal::Wave : SimSignal::Ramp;
        return true;
    }
    if (key == "scans")
        return Store(ParseCount(value), device.scanLimit);
    if (key == "burst") {
        const auto count = ParseCount(value);
        // At least one buffer is needed, because a run writes to its first one straight away.
        if (!count || *count == 0 || *count > 1024)
            return false;
        device.burst = static_cast<std::uint32_t>(*count);
        return true;
    }
    if (key == "fail.QueryDeviceInfo")
        return Store(ParseSimCode(value), device.failQueryDeviceInfo);
    if (key == "fail.ADC_SetConfig")
        return Store(ParseSimCode(value), device.failSetConfig);
    if (key == "fail.ADC_BulkContinuousCallbackStart")
        return Store(ParseSimCode(value), device.failStart);
    if (key == "fail.ADC_BulkContinuousEnd")
        return Store(ParseSimCode(value), device.failEnd);
    if (key == "fail.CTR_StartOutputFreq")
        return Store(ParseCodeList(value), device.failStartOutputFreq);
    if (key == "iostatus")
        return Store(ParseSimCode(value), device.ioStatus);
    if (key == "unplug")
        return Store(ParseDecimal(value), device.unplugSeconds);
    if (key == "pulse")
        return Store(ParseDecimal(value), settings.pulseSeconds);
    if (key == "stats") {
        if (value.empty())
            return false;
        device.statsPath = std::string(value);
        return true;
    }
    return ApplyDeviceItem(key, value, settings);
}

} // namespace

// Decimal unless prefixed: "87" and "0x57" are the same code, while "57" is 57. This differs from
// ParseHex, which reads digits without a prefix as hexadecimal too.
std::optional<std::uint32_t> ParseSimCode(std::string_view text) {
    if (HasHexPrefix(text))
        return ParseHex(text);
    if (!StartsWithDigit(text))
        return std::nullopt;
    return ParseWhole<std::uint32_t>(text);
}

// A device's own value wins over the common one: with "unplug=5; unplug.2=9" device 2 gets 9 and
// the others 5. An index outside perDevice makes at() throw.
SimDeviceSettings SimSettings::DeviceAt(std::uint32_t index) const {
    SimDeviceSettings settings = device;
    const SimDeviceOverrides& own = perDevice.at(index);
    settings.driftPpm = own.driftPpm.value_or(settings.driftPpm);
    settings.delaySeconds = own.delaySeconds.value_or(settings.delaySeconds);
    if (own.unplugSeconds)
        settings.unplugSeconds = own.unplugSeconds;
    return settings;
}

// Items apply in order, so a repeated key keeps its last value. Empty text gives the defaults.
SimSettingsResult ParseSimSettings(std::string_view text) {
    SimSettings settings;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        const std::string_view item = Trimmed(text.substr(0, semicolon));
        text =
            semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
        // Allows a semicolon at the end or two in a row.
        if (item.empty())
            continue;
        // Only the first equals sign divides the item, so a stats path may contain others, though
        // no semicolon.
        const auto equals = item.find('=');
        if (equals == std::string_view::npos ||
            !ApplyItem(Trimmed(item.substr(0, equals)), Trimmed(item.substr(equals + 1)), settings))
            return {std::nullopt, std::string(item)};
    }
    return {settings, {}};
}
