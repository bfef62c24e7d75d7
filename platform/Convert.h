// Strict text-to-integer conversion: decimal with an optional sign, or
// hexadecimal after "$", "x", "X", "0x" or "0X" read as 32 unsigned bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value, or nothing when the text is not a valid integer.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

// As TryStrToInt, raising EConvertError "'TEXT' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// Plain decimal text: "-" before a negative number, no "+", no leading zeros.
std::string IntToStr(std::int64_t value);
std::string UIntToStr(std::uint64_t value);

// "%.Nd" without printf: at least `width` digits, zero-filled.
std::string ZeroPadded(std::int64_t value, int width);
