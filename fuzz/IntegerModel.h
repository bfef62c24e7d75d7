// A second, plainly written reading of the strict integer text, for the fuzz targets to compare
// against: the text is classified by its shape first and only then given a value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace model {

inline bool AllOf(std::string_view text, bool (*pred)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

inline bool Decimal(char c) {
    return c >= '0' && c <= '9';
}

inline bool Hexadecimal(char c) {
    return Decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline std::string_view WithoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

inline std::int64_t ValueOf(std::string_view digits, int base) {
    std::int64_t value = 0;
    for (const char c : digits)
        value = value * base + (Decimal(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    return value;
}

// At most ten decimal or eight hexadecimal digits remain after the zeros, so int64 holds them.
inline std::optional<std::int32_t> TryStrToInt(std::string_view text) {
    text = text.substr(std::min(text.find_first_not_of(' '), text.size()));
    std::size_t prefix = 0;
    if (text.starts_with("0x") || text.starts_with("0X"))
        prefix = 2;
    else if (text.starts_with("$") || text.starts_with("x") || text.starts_with("X"))
        prefix = 1;
    if (prefix != 0) {
        const std::string_view digits = text.substr(prefix);
        if (!AllOf(digits, Hexadecimal) || WithoutLeadingZeros(digits).size() > 8)
            return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(ValueOf(digits, 16)));
    }
    const bool negative = text.starts_with("-");
    if (negative || text.starts_with("+"))
        text.remove_prefix(1);
    if (!AllOf(text, Decimal) || WithoutLeadingZeros(text).size() > 10)
        return std::nullopt;
    const std::int64_t value = (negative ? -1 : 1) * ValueOf(WithoutLeadingZeros(text), 10);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace model
