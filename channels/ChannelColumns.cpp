/*
 * Derives from a column's linear scaling what rows, recordings and alarms need: a title, the scale
 * from raw code to quantity, the decimals worth showing and a default hysteresis.
 */
#include "ChannelColumns.h"

#include <algorithm>
#include <cmath>

namespace {

// The device's conversion: volts = code × 10/65536 − 5.
constexpr double VoltsPerCode = 10.0 / 65536.0;
constexpr double VoltsAtCodeZero = -5.0;
constexpr std::int32_t Channels = 16;

} // namespace

std::vector<ChannelColumn> VoltColumns() {
    std::vector<ChannelColumn> columns(Channels);
    for (std::int32_t n = 0; n < Channels; ++n)
        columns[static_cast<std::size_t>(n)].Channel = n;
    return columns;
}

std::string ColumnTitle(const ChannelColumn& column) {
    if (column.Name.empty())
        return "V" + std::to_string(column.Channel);
    if (column.Unit.empty())
        return column.Name;
    return column.Name + " [" + column.Unit + "]";
}

CodeScaling CodeScalingOf(const ChannelColumn& column) {
    // Puts volts = code × 10/65536 − 5 into the column's own line: with Gain 2 and Offset 1,
    // Conversion is 20/65536 and Offset is −5 × 2 + 1 = −9.
    return {VoltsPerCode * column.Gain, VoltsAtCodeZero * column.Gain + column.Offset};
}

std::int32_t CodeStepDecimals(double quantityPerCode) {
    // One code of 10/65536 V is about 0.00015, whose −log10 of 3.8 rounds up to 4 decimals; a step
    // of 0 gives infinity, clamped to 9.
    const double needed = std::ceil(-std::log10(std::abs(quantityPerCode)));
    return static_cast<std::int32_t>(std::clamp(needed, 3.0, 9.0));
}

double AlarmHysteresisOf(const ChannelColumn& column, const ChannelAlarm& alarm) {
    return alarm.Hysteresis.value_or(0.1 * std::abs(column.Gain));
}

bool AreVoltColumns(std::span<const ChannelColumn> columns) {
    if (columns.size() != Channels)
        return false;
    for (std::size_t n = 0; n < columns.size(); ++n) {
        const ChannelColumn& column = columns[n];
        if (column.Channel != static_cast<std::int32_t>(n) || !column.Name.empty() ||
            column.Gain != 1.0 || column.Offset != 0.0 || column.Decimals != 3)
            return false;
    }
    return true;
}
