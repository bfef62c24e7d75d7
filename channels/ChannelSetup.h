// A run's setup as a TOML file: the run's options under their command-line names and a
// description of each channel (name, unit, scaling, decimals, on or off).
#pragma once

#include "CalcDefinition.h"
#include "ChannelColumns.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int32_t SetupChannels = 16;
// Device indices a setup's [device.D.channel.N] tables may name: 0 to this less one.
inline constexpr std::int32_t SetupDevices = 32;

// The three forms a linear scaling is given in; Volts for none.
enum class ScalingForm { Volts, Gain, Points, Loop };

struct ChannelDescription {
    // The channel has a table of its own; one without stays V<N> in volts.
    bool Described = false;
    bool Enabled = true;
    std::string Name;
    std::string Unit;
    ScalingForm Form = ScalingForm::Volts;
    // Gain: quantity = volts × Gain + Offset.
    double Gain = 1.0;
    double Offset = 0.0;
    // Points: (volts, quantity) twice.
    std::array<std::array<double, 2>, 2> Points{};
    // Loop: the loop's currents in milliamperes across ShuntOhms, and the quantities they mean.
    std::array<double, 2> Loop{4.0, 20.0};
    double ShuntOhms = 250.0;
    std::array<double, 2> Range{};
    // None: enough to tell one code from the next, at least three.
    std::optional<std::int32_t> Decimals;
    ChannelAlarm Alarm;
};

// A run option as the file gives it, in the text the command line would give it.
struct SetupOption {
    // lower case: hz, b, log, duration, scans, split, sync, status, trigger, until, pre, post,
    // rearm, hyst, alarm_command; from [mqtt]: mqtt, mqtt_user, mqtt_password_file, mqtt_ca,
    // publish, control.
    std::string Key;
    std::string Value;
    std::int64_t Line = 0;
};

struct ChannelSetup {
    std::array<ChannelDescription, SetupChannels> Channels{};
    std::vector<SetupOption> Options;
    // [device.D.channel.N] tables: in a run of several devices, device D's channels that have
    // one; its others are described by [channel.N] or not at all.
    std::map<std::int32_t, std::array<ChannelDescription, SetupChannels>> DeviceChannels;
    // [calc.NAME] tables in the file's order: each may use the ones before it.
    std::vector<CalcDefinition> Calculated;

    // Some channel has a table: the run's files speak of the channels, not of V0 to V15.
    bool DescribesChannels() const;
};

// quantity = volts × Gain + Offset, whatever form the channel's scaling was given in.
struct LinearScale {
    double Gain = 1.0;
    double Offset = 0.0;
};
LinearScale ScaleOf(const ChannelDescription& channel);
// The channel's decimals, its own or the default for its scaling.
std::int32_t DecimalsOf(const ChannelDescription& channel);

// The setup of device `index` in a run of several: its own channel tables in place of those of
// [channel.N], and no device's tables.
ChannelSetup DeviceSetup(const ChannelSetup& setup, std::int32_t index);

// The sixteen channels as the setup describes them, those that are off included.
std::vector<ChannelColumn> DescribedColumns(const ChannelSetup& setup);
// The limits of each of the sixteen channels.
std::array<ChannelAlarm, SetupChannels> ChannelAlarms(const ChannelSetup& setup);
// The columns a run with this setup logs: the enabled channels in order; the sixteen volt
// columns when no channel is described.
std::vector<ChannelColumn> LoggedColumns(const ChannelSetup& setup);

// A setup, or the one line that says why the text cannot be used: the file, the line, the key.
struct SetupReading {
    std::optional<ChannelSetup> Setup;
    std::string Error;
};
SetupReading ParseSetup(std::string_view text, std::string_view fileName);
// The file's text parsed; a file that cannot be read, or is too big to be a setup, is an error.
SetupReading LoadSetup(const std::string& fileName);

// The line of a setup that cannot be used; line 0 leaves out the line.
std::string SetupErrorLine(std::string_view fileName, std::int64_t line, std::string_view key,
                           std::string_view what);

// The name a setup is saved under: `.toml` added when the file's name has no suffix, so that the
// Open Setup dialog, which offers *.toml, shows it.
std::string WithSetupSuffix(const std::string& fileName);

// The setup as TOML that ParseSetup reads back to the same setup.
std::string SetupText(const ChannelSetup& setup);

// Why a setup made in the window could not be used: the key and the words its file would get.
struct SetupProblem {
    std::string Key;
    std::string What;
};
// None when the setup, saved and read back, would be taken as it is.
std::optional<SetupProblem> CheckSetup(const ChannelSetup& setup);

// The channel with its scaling moved so that `volts` reads 0, as a load cell is tared: the
// offset of a gain, the quantities of two points or of a loop's range; volts get a gain of 1.
ChannelDescription ZeroedAt(ChannelDescription channel, double volts);
// The channel's scaling given in `form`, meaning the same quantities (two points at 0 V and
// 5 V); a loop is only ever kept, never made.
ChannelDescription InForm(ChannelDescription channel, ScalingForm form);
