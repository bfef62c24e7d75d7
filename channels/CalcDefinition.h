// A calculated channel as the user defines it: a name, a unit, the expression over the measured
// channels and earlier calculated ones, and its decimals. Without TOML, for the evaluator.
#pragma once

#include "ChannelColumns.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CalcDefinition {
    std::string Name;
    std::string Unit;
    std::string Expression;
    // None: three, as a volt column.
    std::optional<std::int32_t> Decimals;
    // The setup file's line of the table, 0 when given on the command line.
    std::int64_t Line = 0;
    // Its limits, as a measured channel's; without a range, the hysteresis is 0 unless given.
    ChannelAlarm Alarm = {};
};

inline constexpr std::int32_t CalcDefaultDecimals = 3;
// An expression is typed by a person; longer is a mistake, and it bounds the parser's work.
inline constexpr std::size_t LongestCalcExpression = 1000;

// "power [W]", "ratio" without a unit: the column's title in a CSV header.
std::string CalcTitle(const CalcDefinition& calc);
std::int32_t CalcDecimalsOf(const CalcDefinition& calc);

// Why a name or unit cannot be a column's: none when it can. Names and units end up in headers
// and attributes: a line's worth, no quote (it would end the CSV field), no control character.
std::optional<std::string> CalcTextProblem(std::string_view text);

// Adds `calc` behind `calcs`, or in place of the one of the same name.
void AddCalc(CalcDefinition calc, std::vector<CalcDefinition>& calcs);

// `power[W]=U*I` or `ratio=U/I`: the definition, or the reason it cannot be read.
struct CalcOptionReading {
    std::optional<CalcDefinition> Calc;
    std::string Error;
};
CalcOptionReading ParseCalcOption(std::string_view text);
