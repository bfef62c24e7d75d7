/*
 * Builds the JSON texts by hand, appending to a string. StatusJson and EventJson put an object
 * together through AppendField, which writes values as given, so text goes through JsonString
 * first while numbers go in bare. No state is kept between calls.
 */
#include "PublishText.h"

#include "RecordingLayout.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

void AppendField(std::string& out, std::string_view key, std::string_view json,
                 bool first = false) {
    // The caller writes the braces and sets first on an object's opening field, which keeps a
    // comma from following the brace.
    if (!first)
        out += ',';
    out += JsonString(key);
    out += ':';
    out += json;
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
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            std::array<char, 8> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte);
            out += escaped.data();
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string PublishedNumber(double value) {
    // The longest double in this form takes 24 characters, as -2.2250738585072014e-308 does, so
    // the conversion fits.
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::string PublishedName(const ChannelColumn& column) {
    return column.Name.empty() ? "V" + std::to_string(column.Channel) : column.Name;
}

std::string PublishedUnit(const ChannelColumn& column) {
    // The name decides, not the unit: a column with unit bar but no name still reads V, in step
    // with PublishedName.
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
