/*
 * Reads the offset off a time text's tail, asks the file system for a file's identity and prints
 * fixed-point numbers; the functions share no state.
 */
#include "RecordingFacts.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <sys/stat.h>

namespace {

std::optional<int> TwoDigits(std::string_view text) {
    if (text.size() != 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

} // namespace

std::optional<std::int32_t> UtcOffsetSeconds(std::string_view isoTime) {
    if (isoTime.ends_with('Z'))
        return 0;
    if (isoTime.size() < 6)
        return std::nullopt;
    const std::string_view offset = isoTime.substr(isoTime.size() - 6);
    const auto hours = TwoDigits(offset.substr(1, 2));
    const auto minutes = TwoDigits(offset.substr(4, 2));
    // The colon test rejects a bare date: "2024-05-01" ends in "-05-01", whose sign and digits
    // would pass.
    if ((offset[0] != '+' && offset[0] != '-') || offset[3] != ':' || !hours || !minutes)
        return std::nullopt;
    // The sign covers the minutes too: "-05:30" makes 19800, returned as -19800.
    const std::int32_t seconds = *hours * 3600 + *minutes * 60;
    return offset[0] == '-' ? -seconds : seconds;
}

std::optional<TFileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so a link and its target get equal identities.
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
    // -0.00004 at four decimals prints as "-0.0000" and loses its sign here. This comes before the
    // separator is replaced, as the set knows only '.'.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    // to_chars writes '.' in every locale, and no point at all for zero decimals.
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text;
}
