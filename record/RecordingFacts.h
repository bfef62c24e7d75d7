// Small facts a window shows about a recording, without Qt: the UTC offset its start time was
// written with, the file's identity, volts as exact as a code is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The offset from UTC in seconds at the end of an ISO 8601 time ("+02:00", "-05:30", "Z");
// none when the text has none.
std::optional<std::int32_t> UtcOffsetSeconds(std::string_view isoTime);

// A file as the system knows it, whatever name leads to it.
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// None when there is no such file.
std::optional<TFileIdentity> IdentityOf(const std::string& path);

// Fixed-point with `decimals` decimals, rounded to nearest, never "-0.0000".
std::string FormatDecimals(double value, int decimals, std::string_view decimalSeparator);
