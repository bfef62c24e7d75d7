// Small facts a window shows about a recording, without Qt: the file's identity, numbers with a
// fixed number of decimals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
