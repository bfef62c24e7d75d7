// The option pass over any argument vector (the input cut at NUL bytes) against a model of the
// pass: the same options, values and status lines, and a scan-rate text that always converts.
#include "IntegerModel.h"

#include "CommandLine.h"
#include "Convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace {

// Aborts rather than asserts, so a broken rule still stops the run when NDEBUG is defined;
// libFuzzer reports the abort as a crash and keeps the input.
void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Copies the pieces out, so the result does not depend on the fuzzer's buffer. Adjacent NULs give
// an empty argument, but a NUL at the end adds none: "a\0\0b" becomes "a", "", "b", while "a\0" is
// just "a" and empty input gives an empty vector.
std::vector<std::string> Arguments(std::string_view input) {
    std::vector<std::string> arguments;
    while (!input.empty()) {
        // Without a NUL left, find returns npos, and the min turns that into the rest of the
        // input.
        const std::size_t end = std::min(input.find('\0'), input.size());
        arguments.emplace_back(input.substr(0, end));
        // Steps over the NUL as well. The last piece may have none, and remove_prefix past the end
        // is undefined, hence the min.
        input.remove_prefix(std::min(end + 1, input.size()));
    }
    return arguments;
}

// Returns a view into the caller's text, which must outlive it. Space and the control characters
// go; the cast keeps bytes from 0x80 up, which would be negative, and so count as blank, where
// char is signed.
std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) < 33; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// True for empty text as well. ModelDuration relies on that to take "5." with nothing after the
// point; ModelCount and ModelDevices test for empty text themselves.
bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A count: plain digits within 63 bits.
std::optional<std::int64_t> ModelCount(std::string_view text) {
    if (text.empty() || !AllDigits(text))
        return std::nullopt;
    // Wider than the result, so that the step that passes INT64_MAX can be computed and then
    // refused. The value is at most INT64_MAX before each step, so ten times that plus a digit
    // fits easily.
    unsigned __int128 value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > INT64_MAX)
            return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Thrown for an input the model leaves open.
struct NotModelled {};

// The longest duration: a year of 365 days.
constexpr std::int64_t YearMs = 365LL * 86'400'000;

// Digits, an optional fraction and unit; whole milliseconds rounded down, at most a year. With a
// fraction of more digits than 128 bits hold exactly, only whether there is a value is modelled,
// and an input where that decides whether the value is within a year is not modelled at all.
std::optional<std::optional<std::int64_t>> ModelDuration(std::string_view text) {
    // Seconds unless a unit letter follows. The result has two layers: an empty outer optional is
    // a refused text, while a set outer one with an empty inner one is an accepted text whose
    // value is left open.
    std::int64_t unit = 1000;
    // Takes off one letter at most. "1.5ms" loses its s and is then refused, because "5m" is no
    // run of digits; a lone "s" leaves nothing for ModelCount to accept.
    if (!text.empty() && std::string_view("sSmMhH").find(text.back()) != std::string_view::npos) {
        unit = text.back() == 'm' || text.back() == 'M'   ? 60'000
               : text.back() == 'h' || text.back() == 'H' ? 3'600'000
                                                          : 1000;
        text.remove_suffix(1);
    }
    // Splits at the first point; a second one stays in the fraction and fails AllDigits. ".5" is
    // refused since the whole part must have a digit, while "5." passes.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto wholeValue = ModelCount(whole);
    if (!wholeValue || !AllDigits(fraction))
        return std::nullopt;
    const unsigned __int128 wholeMs = static_cast<unsigned __int128>(*wholeValue) * unit;
    // With up to 25 digits, digits * unit stays below 10^25 * 3,600,000 = 3.6 * 10^31, far under
    // the 128-bit limit of about 3.4 * 10^38, so the exact sum further down cannot overflow.
    if (fraction.size() > 25) {
        if (wholeMs > YearMs)
            return std::nullopt;
        // A fraction adds less than one unit. If the whole part plus a full unit is still within
        // the year, so is the value; otherwise the unread digits decide. In hours a year is 8760,
        // so a long fraction after 8759 is accepted with its value open, but after 8760 the input
        // is given up.
        if (wholeMs + unit > YearMs)
            throw NotModelled();
        return std::optional<std::optional<std::int64_t>>(std::optional<std::int64_t>());
    }
    // scale becomes ten to the number of fraction digits. Without a fraction it stays 1 and digits
    // 0, so the sum below adds nothing.
    unsigned __int128 digits = 0, scale = 1;
    for (const char c : fraction) {
        digits = digits * 10 + static_cast<unsigned>(c - '0');
        scale *= 10;
    }
    // Multiplying before dividing keeps the digits that matter, and the integer division rounds
    // down: "1.2345" is 1000 + 2345 * 1000 / 10000 = 1234 ms, and "1.5m" is 60000 + 5 * 60000 / 10
    // = 90000 ms.
    const unsigned __int128 ms = wholeMs + digits * unit / scale;
    // Compared after rounding, so a year plus less than a millisecond still passes:
    // "31536000.0001" comes to exactly YearMs.
    if (ms > YearMs)
        return std::nullopt;
    return std::optional<std::int64_t>(static_cast<std::int64_t>(ms));
}

// One option that takes a number. What is its wording in the error line, Duration picks
// ModelDuration over ModelCount, and the member pointer lets the same row reach the field in both
// the expected and the real options.
struct NumberModel {
    const char* Name;
    const char* What;
    bool Duration;
    std::optional<std::int64_t> CommandLineOptions::*Target;
};

// Used three times: to recognise a name, to set its field in Model, and to compare the fields at
// the end. Names stand in upper case because Model raises the argument's name before comparing.
const NumberModel NumberModels[] = {
    {"SCANS", "scan count", false, &CommandLineOptions::Scans},
    {"DURATION", "duration", true, &CommandLineOptions::DurationMs},
    {"STATUS", "status interval", true, &CommandLineOptions::StatusMs},
    {"SYNC", "sync interval", true, &CommandLineOptions::SyncMs},
    {"SPLIT", "split interval", true, &CommandLineOptions::SplitMs},
    {"PRE", "pre-trigger time", true, &CommandLineOptions::PreMs},
    {"POST", "post-trigger time", true, &CommandLineOptions::PostMs},
    {"REARM", "segment count", false, &CommandLineOptions::Rearm},
};

// A hysteresis, read by its shape first: an optional minus, digits with at most one point among
// them, an optional exponent; only then valued, by the C library's strtod in the C locale. A
// negative value is refused (minus zero is zero), and so is one beyond a double either way: too
// large, or not zero but too small to be told from zero.
std::optional<double> ModelAmount(std::string_view text) {
    // The reading position, shared with the lambda below, which moves it past a run of digits and
    // returns that run, possibly empty.
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        return text.substr(from, at - from);
    };
    const bool minus = text.starts_with('-');
    at += minus ? 1 : 0;
    const std::string_view whole = digits();
    std::string_view fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
    }
    // One side of the point may be empty but not both: ".5" and "5." pass, while ".", "-" and an
    // empty text do not. "+1" and "inf" end here too, as neither starts with a digit, a point or a
    // minus.
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (digits().empty())
            return std::nullopt;
    }
    // Whatever the shape did not consume refuses the text. "0x10" stops at the x, although strtod
    // would read it as hexadecimal.
    if (at != text.size())
        return std::nullopt;
    // Judged from the digits, not from the converted value, because the conversion may underflow.
    // "0e5" is a true zero, "1e-400" is not; the exponent plays no part.
    const bool zero = whole.find_first_not_of('0') == std::string_view::npos &&
                      fraction.find_first_not_of('0') == std::string_view::npos;
    if (minus && !zero)
        return std::nullopt;
    // Made on the first call and kept for the life of the process. It fixes the decimal sign as a
    // point whatever the program's own locale is.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    // The copy supplies the terminating NUL that a view lacks. No end pointer is needed, since the
    // shape check has already accounted for the whole text.
    const double value = strtod_l(std::string(text).c_str(), nullptr, c);
    // "1e999" converts to infinity and "1e-400" to 0 despite its nonzero digit; both are refused.
    if (std::isinf(value) || (value == 0 && !zero))
        return std::nullopt;
    return value;
}

// The options a mistyped name is told the nearest of, in the order of --help.
constexpr std::string_view OptionNames[] = {"HZ",
                                            "B",
                                            "LOG",
                                            "SETUP",
                                            "DEVICES",
                                            "CALC",
                                            "START",
                                            "DURATION",
                                            "SCANS",
                                            "SPLIT",
                                            "SYNC",
                                            "STATUS",
                                            "VIEW",
                                            "MONITOR",
                                            "TRIGGER",
                                            "PRE",
                                            "UNTIL",
                                            "POST",
                                            "REARM",
                                            "HYST",
                                            "ALARM_COMMAND",
                                            "MQTT",
                                            "MQTT_USER",
                                            "MQTT_PASSWORD_FILE",
                                            "MQTT_CA",
                                            "PUBLISH",
                                            "CONTROL",
                                            "MQTT_PLAIN_PASSWORD",
                                            "TRUST_SETUP"};

// Insertions, deletions, changes and swaps of neighbours from a to b, over the whole table.
std::size_t Distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
    // row and column stand for the empty prefix, which is reached by deleting or inserting
    // everything.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of deleting from a, inserting from b, and changing one character, which
            // is free when the two already match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost 1 rather than two changes: "ZH" against "HZ" gives
            // d[0][0] + 1. A swapped pair is not edited again afterwards, so "CA" to "ABC" costs
            // 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean X?" for the first nearest option within a third of its letters (one at
// least, never all of them), "." without one.
std::string Suggestion(const std::string& name) {
    std::optional<std::string_view> best;
    std::size_t bestDistance = 0;
    for (const std::string_view option : OptionNames) {
        const std::size_t length = option.size();
        // DURATION allows 8 / 3 = 2 edits and SCANS 1. HZ gets 1 from the lower bound, and B gets
        // 0 from the upper one, so a different single letter does not suggest it. The table holds
        // no empty name, so length - 1 cannot wrap.
        const std::size_t limit = std::min(std::max<std::size_t>(1, length / 3), length - 1);
        // Far longer names are no typo of an option, and need no table.
        if (name.size() > length + limit)
            continue;
        // Skipping longer names above loses no match: the distance is at least the difference in
        // length, which there exceeds the limit already.
        const std::size_t distance = Distance(name, std::string(option));
        // The strict comparison keeps the earlier of two equally near options, so the order of
        // OptionNames shows in the expected text.
        if (distance <= limit && (!best || distance < bestDistance)) {
            best = option;
            bestDistance = distance;
        }
    }
    return best ? "; did you mean " + std::string(*best) + "?" : ".";
}

// Control characters and DEL become '?', so a line break in an argument cannot split a status
// line. The cast leaves bytes from 0x80 up as they are; quotes inside the text are not escaped.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text)
        quoted += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
    return quoted + "\"";
}

// "all", or distinct indices 0 to 31 in plain digits, comma-separated, blanks and tabs around each.
std::optional<DeviceChoice> ModelDevices(std::string_view text) {
    // Narrower than Trimmed: only spaces and tabs go, so another control character next to a comma
    // makes the item invalid.
    const auto blank = [](std::string_view item) {
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        return item;
    };
    text = blank(text);
    // Case matters here, unlike in option names: "ALL" is read as an item and refused.
    if (text == "all")
        return DeviceChoice{true, {}};
    DeviceChoice choice;
    std::size_t start = 0;
    while (true) {
        // After a trailing comma, start equals the size, which substr allows, and the empty item
        // is refused: "0," and "0,,1" are both invalid.
        const std::size_t comma = text.find(',', start);
        const std::string_view item =
            blank(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        // At most two digits keeps the arithmetic below small, and a leading zero is refused, so
        // "7" is valid and "07" is not.
        if (item.empty() || item.size() > 2 || !AllDigits(item) ||
            (item.size() == 2 && item[0] == '0'))
            return std::nullopt;
        const int index = item.size() == 1 ? item[0] - '0' : (item[0] - '0') * 10 + item[1] - '0';
        if (index > 31 ||
            std::find(choice.Indices.begin(), choice.Indices.end(), index) != choice.Indices.end())
            return std::nullopt;
        // Indices keep the order they were typed in; "3,1" is not sorted.
        choice.Indices.push_back(index);
        if (comma == std::string_view::npos)
            return choice;
        start = comma + 1;
    }
}

// Durations whose value the model leaves open: only that they are set is compared.
using Unmodelled = std::vector<std::optional<std::int64_t> CommandLineOptions::*>;

// Reads the arguments from left to right. A repeated option replaces its earlier value, while
// status lines pile up in order and BadValue, once set, stays set. Throws NotModelled as soon as
// one argument cannot be predicted, and the caller then drops the whole result.
CommandLineOptions Model(const std::vector<std::string>& arguments, Unmodelled& unmodelled) {
    CommandLineOptions options;
    for (const std::string& argument : arguments) {
        const std::size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        // Only the first '=' splits, so a value may contain more of them. A name without one gets
        // an empty value, as if it ended in '=': "SCANS" alone is reported as "SCANS=".
        const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
        // One slash goes, so "/hz=5" is the same as "HZ=5". The argument itself keeps it, which
        // the file test below needs for absolute paths.
        if (name.starts_with('/'))
            name.erase(0, 1);
        // Raises ASCII letters only, independent of the locale.
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        const bool option = name == "HZ" || name == "B" || name == "LOG" || name == "START" ||
                            name == "VIEW" || name == "--HELP" || name == "-H" ||
                            name == "--VERSION" || name == "SETUP" || name == "TRIGGER" ||
                            name == "UNTIL" || name == "HYST" || name == "ALARM_COMMAND" ||
                            name == "CONTROL" || name == "MQTT_PLAIN_PASSWORD" || name == "CALC" ||
                            name == "TRUST_SETUP" || name == "DEVICES" || name == "MONITOR" ||
                            std::any_of(std::begin(NumberModels), std::end(NumberModels),
                                        [&](const NumberModel& n) { return name == n.Name; });
        // A known option name wins over a file of the same name. Everything else without '=' is
        // taken as a file name and does not reach the option chain.
        if (equals == std::string::npos && !name.empty() && !option) {
            // A file is a recording to open, unless its bytes make it a CSV log; so is a
            // recording's name that names no file.
            std::string lower = argument;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c + 32);
            const auto endsIn = [&](const std::string& end) {
                return lower.size() >= end.size() &&
                       lower.compare(lower.size() - end.size(), end.size(), end) == 0;
            };
            const bool recordingName = endsIn(".h5") || endsIn(".hdf5");
            // Zeroed because a recording's name reaches the S_ISREG test even when stat fails. A
            // mode of 0 is no regular file, so the name lands in Files.
            struct stat info {};
            if (::stat(argument.c_str(), &info) != 0 && !recordingName) {
                options.BadValue = true;
                // Quotes the argument as typed but looks for a near option by the raised name
                // without its slash: "/scns" is quoted with the slash and suggests SCANS.
                options.StatusLines.push_back("Error: " + Quoted(argument) +
                                              " is neither an option nor a file" +
                                              Suggestion(name));
            } else if (S_ISREG(info.st_mode)) {
                // What happens to an existing regular file depends on its contents, which the
                // model does not read.
                throw NotModelled();
            } else {
                // Reached by a name that exists but is no regular file, such as a directory, and
                // by a recording's name that stat could not find.
                options.Files.push_back(argument);
            }
            continue;
        }
        if (name == "HZ") {
            const auto hz = model::TryStrToInt(Trimmed(value));
            // The number is written back in plain form rather than kept as typed, and a refused
            // one becomes "200", so after an HZ option the text is set either way.
            options.HzText = hz ? std::to_string(*hz) : "200";
            options.BadValue = options.BadValue || !hz;
            if (!hz)
                options.StatusLines.push_back("Error: Invalid speed HZ=" + value +
                                              " on the command line.");
        } else if (name == "B") {
            const auto behind = model::TryStrToInt(Trimmed(value));
            // A refused B falls back to 0 and adds its line, but unlike HZ it leaves BadValue
            // alone.
            options.Behind = behind.value_or(0);
            if (!behind)
                options.StatusLines.push_back("Error: Invalid rebuffer mode B=" + value +
                                              " on the command line.");
        } else if (name == "LOG") {
            const std::string_view log = Trimmed(value);
            // Trimming comes first, so only control characters inside the name count. Bytes from
            // 0x80 up pass, whether char is signed or not. A refused name leaves the one from an
            // earlier LOG in place.
            if (std::any_of(log.begin(), log.end(),
                            [](char c) { return (c >= 0 && c < ' ') || c == '\x7f'; })) {
                options.BadValue = true;
                options.StatusLines.push_back("Error: Invalid log file name LOG= on the command "
                                              "line: it holds a control character.");
            } else {
                options.LogFileName = std::string(log);
            }
        } else if (name == "START") {
            // The value is not looked at: "START=no" sets the flag too. The same holds for the
            // other plain switches in this chain.
            options.AutoStart = true;
        } else if (name == "VIEW") {
            options.View = true;
        } else if (name == "MONITOR") {
            options.Monitor = true;
        } else if (name == "--HELP" || name == "-H") {
            options.ShowHelp = true;
        } else if (name == "--VERSION") {
            options.ShowVersion = true;
        } else if (name == "TRIGGER") {
            // Kept as trimmed text; whether it is a usable condition is not judged here, nor for
            // UNTIL.
            options.Trigger = std::string(Trimmed(value));
        } else if (name == "UNTIL") {
            options.Until = std::string(Trimmed(value));
        } else if (name == "HYST") {
            // Assigned before the check, so a bad HYST also clears the value of an earlier good
            // one. DEVICES works the same way.
            options.Hysteresis = ModelAmount(Trimmed(value));
            if (!options.Hysteresis) {
                options.BadValue = true;
                options.StatusLines.push_back("Error: Invalid hysteresis HYST=" + value +
                                              " on the command line.");
            }
        } else if (name == "DEVICES") {
            options.Devices = ModelDevices(Trimmed(value));
            if (!options.Devices) {
                options.BadValue = true;
                options.StatusLines.push_back("Error: Invalid device choice DEVICES=" + value +
                                              " on the command line.");
            }
        } else if (name == "ALARM_COMMAND") {
            // Whether a program of that name can be run is the file system's to say.
            if (!Trimmed(value).empty())
                throw NotModelled();
            options.AlarmCommand = std::string();
        } else if (name == "MQTT" || name == "MQTT_USER" || name == "MQTT_PASSWORD_FILE" ||
                   name == "MQTT_CA" || name == "PUBLISH" || name == "CONTROL" ||
                   name == "MQTT_PLAIN_PASSWORD" || name == "CALC") {
            // The broker's options and calculated channels are their own tests' to check.
            throw NotModelled();
        } else if (name != "SETUP" && name != "TRUST_SETUP" && !name.empty() &&
                   std::none_of(std::begin(NumberModels), std::end(NumberModels),
                                [&](const NumberModel& n) { return name == n.Name; })) {
            // Reached with '=' only, and not counted as a bad value: "SCAN=5" is reported as
            // ignored and suggests SCANS. An empty name, as in "=5" or an empty argument, passes
            // without a line.
            options.StatusLines.push_back("Unknown option " + Quoted(name) +
                                          " on the command line, ignored" + Suggestion(name));
        }
        for (const NumberModel& number : NumberModels) {
            if (name != number.Name)
                continue;
            std::optional<std::int64_t>& target = options.*number.Target;
            // A repeated option starts afresh: if an earlier DURATION was left open and this one
            // has a known value, the field must be compared in full again.
            std::erase(unmodelled, number.Target);
            if (!number.Duration) {
                target = ModelCount(Trimmed(value));
            } else if (const auto duration = ModelDuration(Trimmed(value))) {
                // The 0 merely makes the field count as set. The entry in unmodelled keeps the
                // final comparison from reading it as the expected value.
                target = duration->value_or(0);
                if (!*duration)
                    unmodelled.push_back(number.Target);
            } else {
                // A refused number also removes the value an earlier argument had set, which leads
                // to the error line below.
                target.reset();
            }
            if (!target) {
                options.BadValue = true;
                options.StatusLines.push_back("Error: Invalid " + std::string(number.What) + " " +
                                              name + "=" + value + " on the command line.");
            }
        }
    }
    return options;
}

// A bad value's line names it; a refused broker URL says why after it, and one that carries a
// password is never repeated. A name that is no option, or a word that is none and no recording,
// is a line of its own.
bool IsErrorLine(std::string_view line) {
    // The middle of a line holds text from the input, so fixed beginnings and endings are tested
    // instead of whole lines. Where a suggestion or a reason may follow, find takes the place of
    // ends_with.
    return (line.starts_with("Error: Invalid ") &&
            (line.ends_with(" on the command line.") ||
             line == "Error: Invalid log file name LOG= on the command line: it holds a control "
                     "character." ||
             ((line.starts_with("Error: Invalid broker MQTT=") ||
               line.starts_with("Error: Invalid CALC=")) &&
              line.find(" on the command line: ") != std::string_view::npos))) ||
           line.starts_with("Error: MQTT= must not carry a password, ") ||
           (line.starts_with("Unknown option \"") &&
            line.find("\" on the command line, ignored") != std::string_view::npos) ||
           (line.starts_with("Error: \"") &&
            (line.find("\" is neither an option nor a file") != std::string_view::npos ||
             line.find("\" is a CSV log, not a recording; make its recording with: "
                       "vesk-convert ") != std::string_view::npos));
}

} // namespace

// Works in two stages. The checks before Model hold for every input, including those it gives up
// on; the field by field comparison needs a complete prediction.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto arguments = Arguments({reinterpret_cast<const char*>(data), size});
    const CommandLineOptions options = ReadCommandLine(arguments);

    if (options.HzText) {
        // The text must survive the program's own conversion both ways, so it has no blanks or
        // leading zeros: "007" would come back as "7" and fail.
        const auto hz = TryStrToInt(*options.HzText);
        Check(hz && IntToStr(*hz) == *options.HzText);
    }
    for (const std::string& line : options.StatusLines)
        Check(IsErrorLine(line));

    Unmodelled unmodelled;
    CommandLineOptions expected;
    try {
        expected = Model(arguments, unmodelled);
    } catch (const NotModelled&) {
        // Arguments before the unpredictable one may have been modelled already, but that partial
        // result is not compared.
        return 0;
    }
    Check(options.HzText == expected.HzText);
    Check(options.Behind == expected.Behind);
    Check(options.LogFileName == expected.LogFileName);
    Check(options.Files == expected.Files);
    Check(options.AlarmCommand == expected.AlarmCommand);
    Check(options.AutoStart == expected.AutoStart);
    // Compares wording, number and order of the lines, so a changed message in the program needs
    // the same change in Model.
    Check(options.StatusLines == expected.StatusLines);
    Check(options.Devices == expected.Devices);
    // The hysteresis must be the same double, with no tolerance for rounding. Minus zero equals
    // zero here, and NaN cannot come from the model, whose shape check lets only digits through to
    // strtod.
    Check(options.Trigger == expected.Trigger && options.Until == expected.Until &&
          options.Hysteresis == expected.Hysteresis);
    Check(options.Monitor == expected.Monitor);
    Check(options.View == expected.View && options.ShowHelp == expected.ShowHelp &&
          options.ShowVersion == expected.ShowVersion && options.BadValue == expected.BadValue);
    for (const NumberModel& number : NumberModels) {
        // An open duration must be set but may have any value. For the rest the optionals are
        // compared whole, so a field that one side leaves unset must be unset on the other.
        const bool open =
            std::find(unmodelled.begin(), unmodelled.end(), number.Target) != unmodelled.end();
        Check(open ? (options.*number.Target).has_value()
                   : options.*number.Target == expected.*number.Target);
    }
    return 0;
}
