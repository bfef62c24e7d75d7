/*
 * Identifies a file by what stat reports and turns a double into text without the process locale,
 * so only the caller's separator decides the decimal mark.
 */
#include "RecordingFacts.h"

#include <array>
#include <charconv>

#include <sys/stat.h>

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link and its target compare equal; every failure gives
    // none.
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return TFileIdentity{static_cast<std::uint64_t>(status.st_dev),
                         static_cast<std::uint64_t>(status.st_ino)};
}

std::string FormatDecimals(double value, int decimals, std::string_view decimalSeparator) {
    std::array<char, 64> buffer;
    auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                             std::chars_format::fixed, decimals)
                   .ptr;
    std::string text(buffer.data(), end);
    // A small negative value keeps its sign when rounded to zero: -0.00004 with 4 decimals comes
    // out as "-0.0000" and loses its minus here.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text;
}
