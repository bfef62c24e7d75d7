// A condition on one channel's value in its unit, as a trigger or the end of a segment gives it:
// "NAME > VALUE", "NAME < VALUE", "NAME inside LOW..HIGH", "NAME outside LOW..HIGH".
#pragma once

#include "CalcDefinition.h"
#include "ChannelColumns.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class ConditionKind { Above, Below, Inside, Outside };

struct Condition {
    // The device channel and the column that names and scales it; for a calculated channel its
    // name and unit.
    ChannelColumn Column;
    ConditionKind Kind = ConditionKind::Above;
    // Above and Below compare with Low; Inside and Outside take Low..High.
    double Low = 0.0;
    double High = 0.0;
    // The values as given, so the status lines repeat them as the user wrote them.
    std::string LowText;
    std::string HighText;
    // The calculated channel's index, when the condition is on one: its value is compared, not
    // a code.
    std::optional<std::size_t> Calculated = {};
};

// A condition, or what makes the text unusable (one clause without a full stop).
struct ConditionReading {
    std::optional<Condition> Read;
    std::string Error;
};

// NAME is a column's name (in double quotes when it holds blanks) or V0-V15; values are plain
// numbers, optionally followed by the channel's unit. `channels` are the sixteen channels as
// the setup describes them; NAME may also be one of `calculated`.
ConditionReading ParseCondition(std::string_view text, std::span<const ChannelColumn> channels,
                                std::span<const CalcDefinition> calculated = {});

// "Inlet pressure > 2.5 bar", "V3 inside -1..1 V".
std::string ConditionText(const Condition& condition);
// The condition as the command line takes it back, values without the unit: the name in quotes
// when it holds a blank or a comparison sign, V<N> when it cannot be written even so.
// "\"Inlet pressure\" > 0.7", "V3 inside -1..1".
std::string ConditionEntry(const Condition& condition);
// What happened when it became true: "Inlet pressure rose above 2.5 bar".
std::string ConditionEventText(const Condition& condition);

// 1% of the channel's full range in its unit: the hysteresis when none is given.
double DefaultHysteresis(const ChannelColumn& column);

// What one sample code means for a condition: true; false by at least the hysteresis, which
// arms it; or false but too near to arm it.
enum class CodeState : std::uint8_t { True, Arms, Near };

// The state of every code 0-65535, computed once so that the watch decides each scan with one
// look-up, exactly as the value in the unit compares. `hysteresis` must be finite and >= 0.
std::vector<CodeState> CodeStates(const Condition& condition, double hysteresis);
// The state of one value in the unit; a value that is not finite is Near.
CodeState ValueState(const Condition& condition, double value, double hysteresis);

// Why the table makes a useless trigger: no code is true, or none arms it; none when usable.
std::optional<std::string> UselessTrigger(std::span<const CodeState> states);
