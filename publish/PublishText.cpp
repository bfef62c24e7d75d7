/*
 * Writes the logger's payloads by appending piece after piece to one string, and turns what
 * arrives from the broker into text fit for a line. Texts reach the JSON through JsonString, which
 * walks them with NextUtf8, while numbers go in as bare digits. CommandText has to run before
 * IsCommand, which compares the bytes exactly as it gets them. Nothing is kept between calls.
 */
#include "PublishText.h"

#include "RecordingLayout.h"
#include "Utf8.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

// `json` goes in as it stands, so the caller hands over a finished value: a text already through
// JsonString, a number or `null`. Only the key is quoted here.
void AppendField(std::string& out, std::string_view key, std::string_view json,
                 bool first = false) {
    if (!first)
        out += ',';
    out += JsonString(key);
    out += ':';
    out += json;
}

void AppendEscaped(std::string& out, unsigned code) {
    std::array<char, 8> escaped{};
    std::snprintf(escaped.data(), escaped.size(), "\\u%04x", code);
    out += escaped.data();
}

} // namespace

std::string_view StateName(PublishState state) {
    switch (state) {
    case PublishState::Idle:
        return "idle";
    case PublishState::Waiting:
        return "waiting";
    case PublishState::Logging:
        return "logging";
    case PublishState::Stopped:
        return "stopped";
    }
    return "idle";
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const Utf8Step step = NextUtf8(text);
        const auto lead = static_cast<unsigned char>(text[0]);
        if (!step.Valid) {
            out += Utf8Replacement;
        } else if (lead == '"' || lead == '\\') {
            out += '\\';
            out += text[0];
        } else if (lead < 0x20 || lead == 0x7F) {
            AppendEscaped(out, lead);
        } else if (lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            // U+0080 to U+009F, the C1 controls.
            AppendEscaped(out, static_cast<unsigned char>(text[1]));
        } else {
            out += text.substr(0, step.Size);
        }
        text.remove_prefix(step.Size);
    }
    out += '"';
    return out;
}

std::string PublishedNumber(double value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::string PublishedName(const ChannelColumn& column) {
    return column.Name.empty() ? "V" + std::to_string(column.Channel) : column.Name;
}

// The name decides here too, not the unit: a column without a name is given in V even if its Unit
// is filled.
std::string PublishedUnit(const ChannelColumn& column) {
    return column.Name.empty() ? "V" : column.Unit;
}

std::string StatusJson(const LoggerStatus& report) {
    std::string out = "{";
    AppendField(out, "state", JsonString(StateName(report.State)), true);
    AppendField(out, "file", JsonString(report.File));
    AppendField(out, "rate", std::to_string(report.Rate));
    AppendField(out, "scans", std::to_string(report.Scans));
    AppendField(out, "start", report.StartNs ? JsonString(IsoLocalTime(*report.StartNs)) : "null");
    out += ",\"channels\":[";
    for (std::size_t n = 0; n < report.Columns.size(); ++n) {
        const ChannelColumn& column = report.Columns[n];
        out += n == 0 ? "{" : ",{";
        // The device, when there is one, opens the object, so the channel is the first field only
        // without it; otherwise a comma would be missing or stand too many.
        const bool ofDevice = n < report.ColumnDevices.size();
        if (ofDevice)
            AppendField(out, "device", std::to_string(report.ColumnDevices[n]), true);
        AppendField(out, "channel", std::to_string(column.Channel), !ofDevice);
        AppendField(out, "name", JsonString(PublishedName(column)));
        AppendField(out, "unit", JsonString(PublishedUnit(column)));
        out += '}';
    }
    out += "]}";
    return out;
}

std::string OfflineJson() {
    return R"({"state":"offline"})";
}

std::string EventJson(std::int64_t unixNs, std::int64_t scan, std::string_view text) {
    std::string out = "{";
    AppendField(out, "time", JsonString(IsoLocalTime(unixNs)), true);
    AppendField(out, "scan", std::to_string(scan));
    AppendField(out, "text", JsonString(text));
    out += '}';
    return out;
}

std::string CommandText(std::string_view payload) {
    constexpr std::size_t LongestShown = 200;
    // The cut at 200 bytes may split a character, whose rest then becomes a replacement of three
    // bytes: 199 letters and half of a two-byte character give 202 bytes. Byte 200 is then inside
    // the replacement, so the second cut steps back to 199.
    std::string text = ValidUtf8(payload.substr(0, LongestShown));
    // Replacements may have made it longer: cut it again, between characters.
    if (text.size() > LongestShown) {
        std::size_t end = LongestShown;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
    // character beyond ASCII would turn into blanks.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return text;
}

bool IsCommand(std::string_view text) {
    // The blank belongs to the test: `mark` alone is no command, `mark ` with nothing after it is
    // one.
    return text == "start" || text == "stop" || text.starts_with("mark ");
}
