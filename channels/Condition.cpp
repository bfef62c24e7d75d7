/*
 * Reads the text of a condition into a Condition, writes it back in several wordings and decides
 * what a code or value means for it. Parse works from the front: TakeName, TakeKind and TakeWord
 * each cut their part off the text, so they must run in that order, and what is left at the end
 * can only be the unit. A fault at any step is thrown as Faulty and becomes the error of
 * ParseCondition. CodeStates and ValueState both decide through StateOf, so device channels and
 * calculated ones follow the same comparisons.
 */
#include "Condition.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

constexpr std::size_t Codes = 65536;
// Indexed by the ConditionKind, so the order must follow the enum's; the blanks belong to the
// text.
constexpr std::string_view Operators[] = {" > ", " < ", " inside ", " outside "};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Folds A to Z only. It serves the words inside and outside; channel names are compared exactly.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string ColumnName(const ChannelColumn& column) {
    return column.Name.empty() ? "V" + std::to_string(column.Channel) : column.Name;
}

// A column without a name counts as volts whatever its Unit holds; a named one may have no unit at
// all.
std::string ColumnUnit(const ChannelColumn& column) {
    return column.Name.empty() ? "V" : column.Unit;
}

// V0-V15 in either case, no sign and no leading zero.
std::optional<std::int32_t> VoltName(std::string_view name) {
    // "V0" passes because the zero is refused only when more characters follow it, as in "V05".
    if (name.size() < 2 || (name[0] != 'V' && name[0] != 'v') ||
        (name.size() > 2 && name[1] == '0'))
        return std::nullopt;
    std::int32_t number = -1;
    const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    // from_chars stops at the first character that is no digit, so the test of `end` is what
    // refuses "V3x"; "V16" fails the range.
    if (error != std::errc() || end != name.data() + name.size() || number < 0 || number > 15)
        return std::nullopt;
    return number;
}

const ChannelColumn* FindChannel(std::string_view name, std::span<const ChannelColumn> channels) {
    // Given names go first: if channel 5 is named "V3", then "V3" means channel 5. Only when no
    // name matches is V<N> taken as a channel number, which also reaches a channel that has a
    // name.
    for (const ChannelColumn& column : channels)
        if (!column.Name.empty() && column.Name == name)
            return &column;
    if (const auto number = VoltName(name))
        for (const ChannelColumn& column : channels)
            if (column.Channel == *number)
                return &column;
    return nullptr;
}

std::optional<double> Number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars would accept a number with text behind it, and also "inf" and "nan"; a limit must
    // be the whole text and finite.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Cuts the first blank-delimited word off `text`.
std::string_view TakeWord(std::string_view& text) {
    text = Trimmed(text);
    // Without a blank the search gives npos; the minimum turns that into the text's length, as
    // substr throws when it starts past the end.
    const std::size_t end = std::min(text.size(), text.find_first_of(" \t"));
    const std::string_view word = text.substr(0, end);
    text = Trimmed(text.substr(end));
    return word;
}

// Carries the error clause out of the nested parsing functions. Only ParseCondition catches it, so
// they must run beneath it.
struct Faulty {
    std::string What;
};

// Needs a text that is not empty, which Parse has checked. An unquoted name also ends at a
// comparison sign, so "V3>2" needs no blanks; inside and outside need one before them.
std::string_view TakeName(std::string_view& text) {
    if (text.front() == '"') {
        const std::size_t close = text.find('"', 1);
        if (close == std::string_view::npos)
            throw Faulty{"a name whose quote is not closed"};
        const std::string_view name = text.substr(1, close - 1);
        text = Trimmed(text.substr(close + 1));
        return name;
    }
    const std::size_t end = std::min(text.size(), text.find_first_of(" \t<>"));
    const std::string_view name = text.substr(0, end);
    text = Trimmed(text.substr(end));
    return name;
}

ConditionKind TakeKind(std::string_view& text) {
    // The sign is cut off alone, so a value may follow it without a blank. The words are taken up
    // to the next blank, and an empty text ends in the error below.
    if (!text.empty() && (text.front() == '>' || text.front() == '<')) {
        const ConditionKind kind =
            text.front() == '>' ? ConditionKind::Above : ConditionKind::Below;
        text = Trimmed(text.substr(1));
        return kind;
    }
    const std::string_view word = TakeWord(text);
    if (SameLetters(word, "inside"))
        return ConditionKind::Inside;
    if (SameLetters(word, "outside"))
        return ConditionKind::Outside;
    throw Faulty{"no comparison: >, <, inside or outside"};
}

double TakeNumber(std::string_view text) {
    const std::optional<double> value = Number(text);
    if (!value)
        throw Faulty{"\"" + std::string(text) + "\" is not a number"};
    return *value;
}

// A calculated channel as the column a condition names: its name and unit, no device channel.
std::optional<Condition> CalculatedNamed(std::string_view name,
                                         std::span<const CalcDefinition> calculated) {
    // Parse asks here only after FindChannel found nothing, so a device channel wins over a
    // calculated one of the same name. The index kept is the position in `calculated`.
    for (std::size_t calc = 0; calc < calculated.size(); ++calc)
        if (calculated[calc].Name == name) {
            Condition condition;
            condition.Column.Channel = -1;
            condition.Column.Name = calculated[calc].Name;
            condition.Column.Unit = calculated[calc].Unit;
            condition.Calculated = calc;
            return condition;
        }
    return std::nullopt;
}

Condition Parse(std::string_view text, std::span<const ChannelColumn> channels,
                std::span<const CalcDefinition> calculated) {
    text = Trimmed(text);
    if (text.empty())
        throw Faulty{"empty"};
    const std::string_view name = TakeName(text);
    Condition condition;
    if (const ChannelColumn* column = FindChannel(name, channels))
        condition.Column = *column;
    else if (auto calc = CalculatedNamed(name, calculated))
        condition = std::move(*calc);
    else
        throw Faulty{"no channel named \"" + std::string(name) + "\""};
    const ChannelColumn* column = &condition.Column;
    condition.Kind = TakeKind(text);
    const bool range =
        condition.Kind == ConditionKind::Inside || condition.Kind == ConditionKind::Outside;
    std::string_view low;
    std::string_view high;
    if (range) {
        // The low end runs to the first "..", so blanks may stand around the dots. From "-1..1 V"
        // come low "-1" and high "1", and "V" stays in `text` for the unit check.
        const std::size_t dots = text.find("..");
        if (dots == std::string_view::npos)
            throw Faulty{"no range LOW..HIGH"};
        low = Trimmed(text.substr(0, dots));
        text = text.substr(dots + 2);
        high = TakeWord(text);
    } else
        low = TakeWord(text);
    if (low.empty() || (range && high.empty()))
        throw Faulty{range ? "no range LOW..HIGH" : "no value"};
    condition.Low = TakeNumber(low);
    condition.LowText = std::string(low);
    if (range) {
        condition.High = TakeNumber(high);
        condition.HighText = std::string(high);
        // Equal ends are refused too.
        if (!(condition.Low < condition.High))
            throw Faulty{"a range whose low end is not below its high end"};
    }
    const std::string unit = ColumnUnit(*column);
    // All that is left is compared as one piece, letter case included, so a unit may hold blanks
    // itself. The blank before the unit is needed: "2.5bar" is taken as one word and is not a
    // number.
    if (!text.empty() && text != unit)
        throw Faulty{"\"" + std::string(text) + "\" is not the channel's unit" +
                     (unit.empty() ? std::string() : " " + unit)};
    return condition;
}

std::string WithUnit(const Condition& condition, std::string value) {
    const std::string unit = ColumnUnit(condition.Column);
    return unit.empty() ? value : value + " " + unit;
}

std::string Values(const Condition& condition) {
    if (condition.Kind == ConditionKind::Above || condition.Kind == ConditionKind::Below)
        return WithUnit(condition, condition.LowText);
    return WithUnit(condition, condition.LowText + ".." + condition.HighText);
}

// The true test goes first; a false value arms only when clear of the limit by the hysteresis. For
// "> 2.5" with hysteresis 0.5, 3 is True, 2.25 is Near and 2 is Arms. NaN fails every comparison
// and so is Near.
CodeState StateOf(const Condition& c, double value, double hysteresis) {
    const auto state = [](bool isTrue, bool arms) {
        return isTrue ? CodeState::True : arms ? CodeState::Arms : CodeState::Near;
    };
    switch (c.Kind) {
    case ConditionKind::Above:
        return state(value > c.Low, value <= c.Low - hysteresis);
    case ConditionKind::Below:
        return state(value < c.Low, value >= c.Low + hysteresis);
    // Both ends belong to the range. For -1..1 with hysteresis 0.5, 1 is True, 1.25 is Near and
    // 1.75 is Arms.
    case ConditionKind::Inside:
        return state(value >= c.Low && value <= c.High,
                     value < c.Low - hysteresis || value > c.High + hysteresis);
    // The ends themselves are false here. Only the range narrowed by the hysteresis at both ends
    // arms: -0.5..0.5 for -1..1 with 0.5. A hysteresis above half the width leaves nothing that
    // arms.
    case ConditionKind::Outside:
        return state(value < c.Low || value > c.High,
                     value >= c.Low + hysteresis && value <= c.High - hysteresis);
    }
    return CodeState::Near;
}

} // namespace

ConditionReading ParseCondition(std::string_view text, std::span<const ChannelColumn> channels,
                                std::span<const CalcDefinition> calculated) {
    try {
        return {Parse(text, channels, calculated), {}};
    } catch (const Faulty& fault) {
        return {std::nullopt, fault.What};
    }
}

std::string ConditionText(const Condition& condition) {
    return ColumnName(condition.Column) + std::string(Operators[int(condition.Kind)]) +
           Values(condition);
}

std::string ConditionEntry(const Condition& condition) {
    const ChannelColumn& column = condition.Column;
    const std::string& name = column.Name;
    // The tests mirror TakeName: a bare name must not begin with a quote or hold a character that
    // would end it, and a quoted one must not hold a quote, since there is no escape for it.
    const bool plain =
        !name.empty() && name.front() != '"' && name.find_first_of(" \t<>") == std::string::npos;
    const bool quotable = !name.empty() && name.find('"') == std::string::npos;
    const std::string written = plain      ? name
                                : quotable ? "\"" + name + "\""
                                           : "V" + std::to_string(column.Channel);
    const bool range =
        condition.Kind == ConditionKind::Inside || condition.Kind == ConditionKind::Outside;
    return written + std::string(Operators[int(condition.Kind)]) + condition.LowText +
           (range ? ".." + condition.HighText : std::string());
}

std::string ConditionEventText(const Condition& condition) {
    // In the order of ConditionKind, like Operators.
    static constexpr std::string_view Verbs[] = {" rose above ", " fell below ", " came inside ",
                                                 " went outside "};
    return ColumnName(condition.Column) + std::string(Verbs[int(condition.Kind)]) +
           Values(condition);
}

double DefaultHysteresis(const ChannelColumn& column) {
    // Conversion is the step in the unit from one code to the next, so codes that span 20 V give
    // 0.2 V. A falling scale has a negative step; without abs the hysteresis would be negative,
    // which CodeStates does not take.
    return 0.01 * std::abs(CodeScalingOf(column).Conversion) * double(Codes);
}

// The table's index is the code itself. It is built from the column's scaling, so it suits
// conditions on device channels; a calculated channel's value goes to ValueState.
std::vector<CodeState> CodeStates(const Condition& condition, double hysteresis) {
    const CodeScaling scaling = CodeScalingOf(condition.Column);
    std::vector<CodeState> states(Codes);
    for (std::size_t code = 0; code < Codes; ++code)
        states[code] =
            StateOf(condition, double(code) * scaling.Conversion + scaling.Offset, hysteresis);
    return states;
}

CodeState ValueState(const Condition& condition, double value, double hysteresis) {
    return StateOf(condition, value, hysteresis);
}

// An empty table counts as never true. A condition that holds for every code passes the first test
// and fails the second, as no code could arm it.
std::optional<std::string> UselessTrigger(std::span<const CodeState> states) {
    if (std::find(states.begin(), states.end(), CodeState::True) == states.end())
        return "never true in the channel's range";
    if (std::find(states.begin(), states.end(), CodeState::Arms) == states.end())
        return "never false by the hysteresis in the channel's range";
    return std::nullopt;
}
