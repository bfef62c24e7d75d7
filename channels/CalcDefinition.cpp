/*
 * Reads a calculated channel from its one-line option text and keeps a list of such channels with
 * one entry per name. Parsing splits the text, trims the parts and then checks them, and it
 * reports the first problem as a phrase instead of throwing. The expression is checked for
 * presence and length here, not for its syntax.
 */
#include "CalcDefinition.h"

#include <algorithm>

namespace {

constexpr std::size_t LongestText = 100;

// Strips spaces alone, so a tab stays and is then refused in a name or unit. The result points
// into the caller's text.
std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string CalcTitle(const CalcDefinition& calc) {
    return calc.Unit.empty() ? calc.Name : calc.Name + " [" + calc.Unit + "]";
}

std::int32_t CalcDecimalsOf(const CalcDefinition& calc) {
    return calc.Decimals.value_or(CalcDefaultDecimals);
}

// The phrase has no subject, which the caller puts in front: "a name longer than 100 bytes". Empty
// text passes.
std::optional<std::string> CalcTextProblem(std::string_view text) {
    if (text.size() > LongestText)
        return "longer than " + std::to_string(LongestText) + " bytes";
    const bool unusable = std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would count as control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127 || c == '"';
    });
    if (unusable)
        return "holds a control character or a double quote";
    return std::nullopt;
}

CalcOptionReading ParseCalcOption(std::string_view text) {
    // The first equals sign splits, so any later one stays in the expression.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return {std::nullopt, "not NAME[UNIT]=EXPRESSION"};
    std::string_view head = TrimSpaces(text.substr(0, equals));
    const std::string_view expression = TrimSpaces(text.substr(equals + 1));
    CalcDefinition calc;
    if (!head.empty() && head.back() == ']') {
        const std::size_t open = head.rfind('[');
        if (open == std::string_view::npos)
            return {std::nullopt, "not NAME[UNIT]=EXPRESSION"};
        // For "power [W]" the bracket is at 6 of 9 characters, leaving 9 - 6 - 2 = 1 for the unit.
        calc.Unit = std::string(TrimSpaces(head.substr(open + 1, head.size() - open - 2)));
        head = TrimSpaces(head.substr(0, open));
    }
    calc.Name = std::string(head);
    calc.Expression = std::string(expression);
    if (calc.Name.empty())
        return {std::nullopt, "no name"};
    if (auto problem = CalcTextProblem(calc.Name))
        return {std::nullopt, "a name " + *problem};
    if (auto problem = CalcTextProblem(calc.Unit))
        return {std::nullopt, "a unit " + *problem};
    if (calc.Expression.empty())
        return {std::nullopt, "no expression"};
    if (calc.Expression.size() > LongestCalcExpression)
        return {std::nullopt,
                "an expression longer than " + std::to_string(LongestCalcExpression) + " bytes"};
    return {std::move(calc), {}};
}

// A replacement keeps the old position but nothing else of the earlier definition, its limits and
// decimals included.
void AddCalc(CalcDefinition calc, std::vector<CalcDefinition>& calcs) {
    const auto same = std::find_if(calcs.begin(), calcs.end(), [&](const CalcDefinition& earlier) {
        return earlier.Name == calc.Name;
    });
    if (same == calcs.end())
        calcs.push_back(std::move(calc));
    else
        *same = std::move(calc);
}
