#include "PublishText.h"

#include "RecordingLayout.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

void AppendField(std::string& out, std::string_view key, std::string_view json,
                 bool first = false) {
    if (!first)
        out += ',';
    out += JsonString(key);
    out += ':';
    out += json;
}

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// The size of the UTF-8 sequence at the front of `text` and whether it is well-formed; an
// ill-formed one is its maximal part that could have begun a character, at least one byte.
struct Utf8Step {
    std::size_t Size = 1;
    bool Valid = false;
};
Utf8Step NextUtf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {1, true};
    std::size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        // No overlong forms, no surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        // Nothing overlong, nothing past U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    for (std::size_t n = 1; n <= follow; ++n) {
        if (n >= text.size())
            return {n, false};
        const auto byte = static_cast<unsigned char>(text[n]);
        if (byte < low || byte > high)
            return {n, false};
        low = 0x80;
        high = 0xBF;
    }
    return {follow + 1, true};
}

void AppendEscaped(std::string& out, unsigned code) {
    std::array<char, 8> escaped{};
    std::snprintf(escaped.data(), escaped.size(), "\\u%04x", code);
    out += escaped.data();
}

} // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = NextUtf8(text);
        out += step.Valid ? text.substr(0, step.Size) : Replacement;
        text.remove_prefix(step.Size);
    }
    return out;
}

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
            out += Replacement;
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
        AppendField(out, "channel", std::to_string(column.Channel), true);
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
    std::string text = ValidUtf8(payload.substr(0, LongestShown));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32)
            c = ' ';
    return text;
}

bool IsCommand(std::string_view text) {
    return text == "start" || text == "stop" || text.starts_with("mark ");
}
