// The command-line option pass: HZ, B, LOG and START preset the window's inputs; the options of
// unattended runs (limits, progress, sync, split, the live view) and --help / --version.
#pragma once

#include "DeviceChoice.h"

#include "CalcDefinition.h"
#include "MqttOptions.h"
#include "TriggerOptions.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the pass leaves for the window; an empty optional leaves that input as it is.
struct CommandLineOptions {
    std::optional<std::string> HzText;  // always a valid integer text when set
    std::optional<std::int32_t> Behind; // the radio group clamps it
    std::optional<std::string> LogFileName;
    bool AutoStart = false;
    std::vector<std::string> StatusLines; // in command-line order

    // Unset when absent or bad; durations in milliseconds, 0 meaning off.
    std::optional<std::int64_t> Scans;
    std::optional<std::int64_t> DurationMs;
    std::optional<std::int64_t> StatusMs;
    std::optional<std::int64_t> SyncMs;
    std::optional<std::int64_t> SplitMs;
    bool View = false;
    bool Monitor = false;
    // The trigger's options as given; the conditions are checked against the channels later.
    std::optional<std::string> Trigger;
    std::optional<std::string> Until;
    std::optional<std::int64_t> PreMs;
    std::optional<std::int64_t> PostMs;
    std::optional<std::int64_t> Rearm;
    std::optional<double> Hysteresis;
    // ALARM_COMMAND's program, found where it will be run from; "" turns it off.
    std::optional<std::string> AlarmCommand;
    // Publishing to a broker: on once MQTT= named a usable one (an empty MQTT= turns it off).
    bool Publish = false;
    MqttSettings Mqtt;
    // CALC=NAME[UNIT]=EXPRESSION in command-line order; a name given again replaces the
    // earlier definition where it stands.
    std::vector<CalcDefinition> Calc;
    // DEVICES=: the devices of a run of several; unset for the one the library resolves.
    std::optional<DeviceChoice> Devices;
    // One of the options above had a bad value: a usage error when nobody can see the window.
    bool BadValue = false;

    bool ShowHelp = false;
    bool ShowVersion = false;
    // Recordings to open, in command-line order: every argument without "=" that names no
    // option (nor is a lone "/"), as given.
    std::vector<std::string> Files;
};

// A parameter's option name (upper case, one leading "/" removed) and its value.
struct OptionParameter {
    std::string Name;
    std::string Value;
};
OptionParameter SplitOption(const std::string& parameter);

// Reads the parameters after the program name, in order; later ones override earlier ones.
CommandLineOptions ReadCommandLine(std::span<const std::string> parameters);

// The trigger's options given in `options` replace those of `trigger`.
void ApplyTriggerOptions(const CommandLineOptions& options, TriggerOptions& trigger);

// The trigger's options as typed into the window's fields; "" leaves an option at its default.
struct TriggerFields {
    std::string Trigger;
    std::string Pre;
    std::string Until;
    std::string Post;
    std::string Rearm;
    std::string Hyst;
};
// The options read as the command line reads them, or the line for the first that cannot be
// read, in the command line's words without saying where. The conditions are checked later,
// against the channels.
struct TriggerFieldsReading {
    std::optional<TriggerOptions> Options;
    std::string Error;
};
TriggerFieldsReading ReadTriggerFields(const TriggerFields& fields);
// The fields that ReadTriggerFields reads back as `trigger`; defaults stay empty.
TriggerFields TriggerFieldsOf(const TriggerOptions& trigger);

// Milliseconds as a duration option's text that reads back the same: "90", "1.5".
std::string DurationText(std::int64_t ms);
// The shortest text that reads back as the same number, whatever the locale.
std::string AmountText(double value);

// Removes every character below code 33 from both ends.
std::string TrimControls(std::string_view text);

// The longest duration any option takes: a year of 365 days. Nothing runs that long unattended,
// and every clock the durations are added to stays far from overflowing.
inline constexpr std::int64_t LongestDurationMs = 365LL * 24 * 3600 * 1000;

// A duration as "90", "90s", "1.5m", "2h": digits, an optional fraction, an optional unit; in
// whole milliseconds (finer fractions are cut off). None for anything else, a sign included, and
// for anything longer than LongestDurationMs.
std::optional<std::int64_t> ParseDurationMs(std::string_view text);
// A count of plain decimal digits; none for anything else or beyond 64 bits.
std::optional<std::int64_t> ParseCount(std::string_view text);
// A finite number that is not negative, as "0.05" or "2"; none for anything else.
std::optional<double> ParseAmount(std::string_view text);

// The program ALARM_COMMAND names, as it will be run: a name with "/" as given, another searched
// in PATH; none when no executable file is found there.
std::optional<std::string> FindAlarmProgram(std::string_view program);

// The usage text of --help, every line ending in a line feed.
std::string UsageText();
