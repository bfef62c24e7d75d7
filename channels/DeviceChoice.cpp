/*
 * Turns the text of a device choice into a DeviceChoice and back. The parser cuts the list at its
 * commas from left to right and keeps that order; one bad item makes the whole text unusable. The
 * writer joins the indices without blanks.
 */
#include "DeviceChoice.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace {

// The same bound as SetupDevices, which counts 32 devices.
constexpr std::int32_t LastChoiceIndex = 31;

std::string_view TrimmedItem(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<DeviceChoice> ParseDeviceChoice(std::string_view text) {
    text = TrimmedItem(text);
    DeviceChoice choice;
    if (text == "all") {
        choice.All = true;
        return choice;
    }
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma the rest of the text is the item. An empty text, "0,,2" and a comma at
        // the end all give an empty item, which is refused.
        const std::string_view item = TrimmedItem(text.substr(0, comma));
        // Plain digits, no sign and no leading zero, as a device's index is written.
        if (item.empty() || item.size() > 2 || (item.size() > 1 && item.front() == '0') ||
            !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int32_t index = -1;
        // Cannot fail: the item is one or two digits by now.
        std::from_chars(item.data(), item.data() + item.size(), index);
        if (index > LastChoiceIndex)
            return std::nullopt;
        if (std::find(choice.Indices.begin(), choice.Indices.end(), index) != choice.Indices.end())
            return std::nullopt;
        choice.Indices.push_back(index);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return choice;
}

std::string DeviceChoiceText(const DeviceChoice& choice) {
    if (choice.All)
        return "all";
    std::string text;
    for (const std::int32_t index : choice.Indices) {
        if (!text.empty())
            text += ',';
        text += std::to_string(index);
    }
    return text;
}
