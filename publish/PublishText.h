// The payloads a logger publishes: its status and its events as JSON, and the texts they are
// made of. Numbers and times are written the same under every locale.
#pragma once

#include "ChannelColumns.h"
#include "Utf8.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the logger is doing; `Waiting` is a run armed for its trigger.
enum class PublishState { Idle, Waiting, Logging, Stopped };
std::string_view StateName(PublishState state);

struct LoggerStatus {
    PublishState State = PublishState::Idle;
    std::string File;
    std::int32_t Rate = 0;
    std::int64_t Scans = 0;
    // When the run started, nanoseconds since 1970; none before the first run.
    std::optional<std::int64_t> StartNs;
    std::span<const ChannelColumn> Columns;
    // In a run of several devices, the device of each column; empty with one device.
    std::span<const std::int32_t> ColumnDevices = {};
};

// {"state":"logging","file":…,"rate":…,"scans":…,"start":…,"channels":[{"channel":0,…}]}, each
// channel with its "device" in a run of several devices.
std::string StatusJson(const LoggerStatus& report);
// What the broker shows for a logger that is gone: its last will and its goodbye.
std::string OfflineJson();
// {"time":…,"scan":…,"text":…}, the time local with its zone, as recordings give it.
std::string EventJson(std::int64_t unixNs, std::int64_t scan, std::string_view text);

// A JSON string, quotes included; UTF-8 passes as it is, control characters (C0, DEL, C1) are
// escaped and bytes that are no UTF-8 become U+FFFD, so that what comes from the network or a
// file never makes the message unreadable.
std::string JsonString(std::string_view text);
// The shortest text that reads back as `value`, with a point.
std::string PublishedNumber(double value);

// A channel's name and unit as the published data names them: V<N> in V for one nobody
// described; an empty unit for a described channel without one.
std::string PublishedName(const ChannelColumn& column);
std::string PublishedUnit(const ChannelColumn& column);

// A command from the network as a line may show it: cut short, its control characters blanks,
// its bytes UTF-8.
std::string CommandText(std::string_view payload);
// `start`, `stop` or `mark TEXT`, as CommandText gives them.
bool IsCommand(std::string_view text);
