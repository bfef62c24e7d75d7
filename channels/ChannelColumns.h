// What one logged column of a run measures: the device channel, its name and unit and the
// linear scaling from volts to its quantity. Without TOML, so that the row code can use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ChannelColumn {
    std::int32_t Channel = 0;
    // Empty for a channel nobody described: it shows as V<N>, in volts.
    std::string Name;
    std::string Unit;
    // quantity = volts × Gain + Offset
    double Gain = 1.0;
    double Offset = 0.0;
    std::int32_t Decimals = 3;
};

// The limits a channel is watched for, in its quantity: beyond a limit for DelaySeconds it is in
// alarm, until it is back inside by the hysteresis (none: 1% of the channel's full range).
struct ChannelAlarm {
    std::optional<double> High;
    std::optional<double> Low;
    double DelaySeconds = 0.0;
    std::optional<double> Hysteresis;

    bool Set() const { return High || Low; }
};

// The hysteresis of an alarm on `column`: its own, or 1% of the quantity over the device's 10 V.
double AlarmHysteresisOf(const ChannelColumn& column, const ChannelAlarm& alarm);

// The sixteen channels in volts, as a run without a setup logs them.
std::vector<ChannelColumn> VoltColumns();

// "Inlet pressure [bar]", "Inlet pressure" without a unit, "V7" for an undescribed channel.
std::string ColumnTitle(const ChannelColumn& column);

// The code's scaling as a recording keeps it: quantity = code × Conversion + Offset.
struct CodeScaling {
    double Conversion = 0.0;
    double Offset = 0.0;
};
CodeScaling CodeScalingOf(const ChannelColumn& column);

// The fewest decimals, 3 to 9, whose last digit is no coarser than one code's step of
// `quantityPerCode`: what a column shows when nobody chose its decimals.
std::int32_t CodeStepDecimals(double quantityPerCode);

// The columns are the sixteen channels in volts, in order: a run's files look as without a setup.
bool AreVoltColumns(std::span<const ChannelColumn> columns);
