/*
 * Turns command-line parameters into a CommandLineOptions, and holds the parsers and formatters
 * that a set of trigger text fields shares with it. ReadCommandLine splits each parameter with
 * SplitOption and passes the value to the Apply function for its name, which stores it or adds a
 * status line. A bad value does not end the reading: later parameters are still read, and BadValue
 * tells the caller afterwards. ReadTriggerFields runs the same Apply functions on a scratch
 * CommandLineOptions, so fields and options obey the same rules. Words without "=" that name no
 * option are sorted into files to open, CSV logs and mistyped options.
 */
#include "CommandLine.h"

#include "Convert.h"
#include "CsvHeader.h"
#include "LogFileNames.h"
#include "TheseUtils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Without the cast, the bytes of a UTF-8 letter would be negative where char is signed, count as
// below 33 and be trimmed off a name. DEL (127) does not count here; ApplyLog tests for it itself.
bool IsControlOrBlank(char c) {
    return static_cast<unsigned char>(c) < 33;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through
// unchanged.
void UpperCaseAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

// The number is written out again from its value, so HzText does not keep blanks typed around it.
// Only the form is checked here, not the range.
void ApplyHz(const std::string& value, CommandLineOptions& options) {
    if (const auto hz = TryStrToInt(TrimControls(value))) {
        options.HzText = IntToStr(*hz);
        return;
    }
    // The window starts with the default rate; a run without a display must not.
    options.HzText = "200";
    options.BadValue = true;
    options.StatusLines.push_back("Error: Invalid speed HZ=" + value + " on the command line.");
}

// A bad B falls back to 0 and gives a status line, but unlike a bad HZ it does not set BadValue.
// UsageText accordingly leaves B out of the bad values that end with status 2.
void ApplyBehind(const std::string& value, CommandLineOptions& options) {
    if (const auto item = TryStrToInt(TrimControls(value))) {
        options.Behind = *item;
        return;
    }
    options.Behind = 0;
    options.StatusLines.push_back("Error: Invalid rebuffer mode B=" + value +
                                  " on the command line.");
}

// The options that take a count or a duration: name, what a bad value is called, the parser
// and where the value goes.
struct NumberOption {
    // In upper case, as SplitOption leaves the name it is compared with.
    std::string_view Name;
    std::string_view What;
    // Returns no value for text it cannot read, which is the one sign of an error that ApplyNumber
    // looks at.
    std::optional<std::int64_t> (*Parse)(std::string_view text);
    // A pointer to member, so that one loop can fill a different field for each entry.
    std::optional<std::int64_t> CommandLineOptions::*Target;
};

// An entry here is enough for ApplyNumber, IsNumberOption, IsOptionName and ReadCommandLine to
// know the option; SuggestedNames and UsageText are lists of their own. The parser decides the
// unit: SCANS=90 stores 90, DURATION=90 stores 90000 milliseconds.
const NumberOption NumberOptions[] = {
    {"SCANS", "scan count", &ParseCount, &CommandLineOptions::Scans},
    {"DURATION", "duration", &ParseDurationMs, &CommandLineOptions::DurationMs},
    {"STATUS", "status interval", &ParseDurationMs, &CommandLineOptions::StatusMs},
    {"SYNC", "sync interval", &ParseDurationMs, &CommandLineOptions::SyncMs},
    {"SPLIT", "split interval", &ParseDurationMs, &CommandLineOptions::SplitMs},
    {"PRE", "pre-trigger time", &ParseDurationMs, &CommandLineOptions::PreMs},
    {"POST", "post-trigger time", &ParseDurationMs, &CommandLineOptions::PostMs},
    {"REARM", "segment count", &ParseCount, &CommandLineOptions::Rearm},
};

// MQTT=URL: a URL with a password is refused without repeating it.
void ApplyBroker(const std::string& value, CommandLineOptions& options) {
    const std::string url = TrimControls(value);
    // Turned off first, so an empty MQTT= and a refused URL both leave publishing off, even when
    // an earlier value had turned it on.
    options.Publish = false;
    if (url.empty())
        return;
    BrokerUrlReading reading = ParseBrokerUrl(url);
    if (!reading.Address) {
        options.BadValue = true;
        options.StatusLines.push_back(std::move(reading.Error));
        return;
    }
    options.Mqtt.Address = std::move(*reading.Address);
    options.Publish = true;
}

void ApplyPublishInterval(const std::string& value, CommandLineOptions& options) {
    const auto ms = ParseDurationMs(TrimControls(value));
    // Zero is tested after the conversion: PUBLISH=0.0004 is 0.4 ms, which ParseDurationMs cuts to
    // 0, so it is refused like PUBLISH=0. A refused value leaves the earlier interval in place.
    if (ms && *ms > 0) {
        options.Mqtt.PublishMs = *ms;
        return;
    }
    options.BadValue = true;
    options.StatusLines.push_back("Error: Invalid publish interval PUBLISH=" + value +
                                  " on the command line.");
}

// CONTROL alone or CONTROL=true turns it on, CONTROL=false off, as a setup file gives it;
// MQTT_PLAIN_PASSWORD likewise.
void ApplyFlag(std::string_view name, const std::string& value, bool& flag,
               CommandLineOptions& options) {
    std::string text = TrimControls(value);
    UpperCaseAscii(text);
    if (text.empty() || text == "TRUE" || text == "1") {
        flag = true;
    } else if (text == "FALSE" || text == "0") {
        flag = false;
    } else {
        // A word such as YES ends here: the flag keeps the value it had, and the line repeats the
        // word as typed, not the upper-case copy.
        options.BadValue = true;
        options.StatusLines.push_back("Error: Invalid " + std::string(name) + "=" + value +
                                      " on the command line.");
    }
}

// A line break in the name would split every status line that names the file; the name is not
// repeated for the same reason.
void ApplyLog(const std::string& value, CommandLineOptions& options) {
    // Trimmed before the test, so a line break at either end is dropped and only one inside the
    // name is refused. Blanks inside the name stay.
    std::string name = TrimControls(value);
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; })) {
        options.BadValue = true;
        options.StatusLines.push_back(
            "Error: Invalid log file name LOG= on the command line: it holds a control character.");
        return;
    }
    options.LogFileName = std::move(name);
}

void ApplyDevices(const std::string& value, CommandLineOptions& options) {
    // Stored before it is tested, so an earlier good choice does not outlive a later bad one.
    options.Devices = ParseDeviceChoice(TrimControls(value));
    if (options.Devices)
        return;
    options.BadValue = true;
    options.StatusLines.push_back("Error: Invalid device choice DEVICES=" + value +
                                  " on the command line.");
}

bool IsNumberOption(const std::string& name) {
    return std::any_of(std::begin(NumberOptions), std::end(NumberOptions),
                       [&](const NumberOption& option) { return option.Name == name; });
}

// Decides which words without "=" are options and not files. The name comes in upper case and
// without a leading slash, so the word view is the option even where a file has that name, while
// ./view is looked for as a file. Taking in the number options means that DURATION without a value
// is reported as a bad duration, not as a missing file.
bool IsOptionName(const std::string& name) {
    static constexpr std::string_view Names[] = {
        "HZ",     "B",           "LOG",           "START",   "VIEW",
        "--HELP", "-H",          "--VERSION",     "SETUP",   "TRIGGER",
        "UNTIL",  "HYST",        "ALARM_COMMAND", "CONTROL", "MQTT_PLAIN_PASSWORD",
        "CALC",   "TRUST_SETUP", "MONITOR",       "DEVICES"};
    return std::find(std::begin(Names), std::end(Names), name) != std::end(Names) ||
           IsNumberOption(name);
}

// Starts with a blank because it directly follows the value in a message. It is the default place
// named by ApplyNumber and ApplyHysteresis; ReadTriggerFields passes an empty one instead, as its
// texts come from fields.
constexpr std::string_view OnTheCommandLine = " on the command line";

// Each good CALC= goes into the same list through AddCalc; one that cannot be parsed leaves the
// list as it was.
void ApplyCalc(const std::string& value, CommandLineOptions& options) {
    CalcOptionReading reading = ParseCalcOption(TrimControls(value));
    if (!reading.Calc) {
        options.BadValue = true;
        options.StatusLines.push_back("Error: Invalid CALC=" + value +
                                      std::string(OnTheCommandLine) + ": " + reading.Error + ".");
        return;
    }
    AddCalc(std::move(*reading.Calc), options.Calc);
}

// The names a mistyped one is compared with, in the order of --help.
constexpr std::string_view SuggestedNames[] = {"HZ",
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

// Edits from one text to the other, a swap of neighbours counting as one (STRAT, START).
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Only three rows of the distance table are needed: last is the row for one letter less of a,
    // before the row for two letters less, which the swap case reaches back to, and row is the one
    // being filled.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // The row for an empty a: reaching the first j letters of b takes j insertions.
    std::iota(last.begin(), last.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of dropping a letter of a, adding a letter of b, and replacing one by
            // the other, which costs nothing when they are equal.
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] != b[j - 1])});
            // For STRAT and START at i = 4 and j = 4, the pairs RA and AR cross, so the cost is
            // that of ST against ST, 0, plus 1. Without this case the swap would cost 2, over the
            // limit of 1 that NearestOption gives a name of five letters.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // The two swaps move the rows on without copying: last becomes before, row becomes last,
        // and the oldest row is left to be overwritten in the next round.
        std::swap(before, last);
        std::swap(last, row);
    }
    // After the final swap the finished row is in last. With an empty a the loop never ran, and
    // this is the length of b.
    return last[b.size()];
}

// The option nearest to `name` (upper case), when one is near enough to be what was meant: a
// third of its letters wrong at most, and never all of them.
std::optional<std::string_view> NearestOption(std::string_view name) {
    std::optional<std::string_view> nearest;
    std::size_t nearestDistance = 0;
    for (const std::string_view option : SuggestedNames) {
        // SCANS allows 1 edit, DURATION 2 and MQTT_PASSWORD_FILE 6. HZ gets 1 from the lower
        // bound. For B the cap of size - 1 gives 0; with 1 allowed, any single letter would count
        // as a mistyped B.
        const std::size_t limit =
            std::min(std::max<std::size_t>(1, option.size() / 3), option.size() - 1);
        // Two texts are at least as far apart as their lengths differ, so a larger difference
        // rules the option out without working out the distance. Taking the smaller from the
        // larger keeps the unsigned subtraction from wrapping.
        const std::size_t longer = std::max(name.size(), option.size());
        if (longer - std::min(name.size(), option.size()) > limit)
            continue;
        const std::size_t distance = EditDistance(name, option);
        // Only a strictly smaller distance replaces the one found, so among equally near options
        // the first in SuggestedNames wins.
        if (distance <= limit && (!nearest || distance < nearestDistance)) {
            nearest = option;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// Gives the end of the status line with its question mark or full stop, so callers add neither.
// The name must be in upper case, as the option names are compared letter by letter.
std::string DidYouMean(std::string_view name) {
    const auto nearest = NearestOption(name);
    return nearest ? "; did you mean " + std::string(*nearest) + "?" : ".";
}

// A word of the command line in quotes for a status line, which it must not break.
std::string InQuotes(std::string_view text) {
    std::string shown = "\"";
    for (const char c : text)
        shown += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
    return shown + "\"";
}

// A parameter as the shell takes it back: in single quotes unless it needs none.
std::string ShellWord(const std::string& word) {
    // An empty word is not plain: it has to become '' or the shell would drop it.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._-+/,:@%=").find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Whether `path` is a regular file that begins as each of VESK's CSV logs does.
bool IsCsvLog(const std::string& path) {
    const std::string header = CsvHeaderRow();
    // Compares only the header's first column name with its comma, so the rest of the row does not
    // matter. This counts on the header row holding a comma: without one, npos + 1 wraps to 0 and
    // the text to compare would be empty.
    const std::string start = header.substr(0, header.find(',') + 1);
    std::string head(start.size(), '\0');
    // Closes the file on each way out of the function; a failed open leaves -1, which is not
    // closed.
    struct TOpened {
        int Fd;
        ~TOpened() {
            if (Fd >= 0)
                ::close(Fd);
        }
    };
    // Not blocking on a FIFO; the file is checked once open.
    const TOpened file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info {};
    // The type is taken from the open descriptor, not from the path, so the file tested is the one
    // that is read.
    if (file.Fd < 0 || ::fstat(file.Fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // A file shorter than the header's start gives a short read and is no log.
    return ::read(file.Fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
           head == start;
}

// A word without "=" that is no option: a recording to open when it names a file or a recording, a
// CSV log the converter makes one of, or a mistyped option.
void ApplyWord(const std::string& word, const std::string& name, CommandLineOptions& options) {
    // word is the parameter as typed and serves for the file; name has lost its case and a leading
    // slash and serves only for the suggestion.
    struct stat info {};
    // A recording's name is a recording to open even when missing: its window says why it
    // cannot be opened.
    if (::stat(word.c_str(), &info) != 0 && !IsRecordingFileName(word)) {
        options.BadValue = true;
        options.StatusLines.push_back("Error: " + InQuotes(word) +
                                      " is neither an option nor a file" + DidYouMean(name));
        return;
    }
    // Tested by content, not by extension, so a log under any name is found. A recording that is
    // missing cannot be opened there, gives false and goes on to Files.
    if (IsCsvLog(word)) {
        // Only the extension changes, so demo.csv leads to the advice vesk-convert demo.csv
        // demo.h5, with the recording beside its log.
        const std::string recording = std::filesystem::path(word).replace_extension(".h5");
        options.BadValue = true;
        options.StatusLines.push_back(
            "Error: " + InQuotes(word) +
            " is a CSV log, not a recording; make its recording with: vesk-convert " +
            ShellWord(word) + " " + ShellWord(recording));
        return;
    }
    // Whether the file really is a recording is not checked here.
    options.Files.push_back(word);
}

// A bad value leaves the option unset and reports it as a bad HZ is reported, saying `where`.
void ApplyNumber(const std::string& name, const std::string& value, CommandLineOptions& options,
                 std::string_view where = OnTheCommandLine) {
    for (const NumberOption& option : NumberOptions) {
        if (name != option.Name)
            continue;
        std::optional<std::int64_t>& target = options.*option.Target;
        // Assigned before the test, so a bad value also clears one given earlier. The parsers
        // accept no surrounding blanks, so these are trimmed here.
        target = option.Parse(TrimControls(value));
        if (!target) {
            options.BadValue = true;
            options.StatusLines.push_back("Error: Invalid " + std::string(option.What) + " " +
                                          name + "=" + value + std::string(where) + ".");
        }
        return;
    }
}

void ApplyHysteresis(const std::string& value, CommandLineOptions& options,
                     std::string_view where = OnTheCommandLine) {
    // As in ApplyNumber, a bad value clears an earlier one.
    options.Hysteresis = ParseAmount(TrimControls(value));
    if (!options.Hysteresis) {
        options.BadValue = true;
        options.StatusLines.push_back("Error: Invalid hysteresis HYST=" + value +
                                      std::string(where) + ".");
    }
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    // A folder usually has its execute bit set as well, so the test for a regular file is needed.
    // stat follows symbolic links, so a link to a program counts as the program.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program is looked for now, so a typo ends a run without a display before it starts.
void ApplyAlarmCommand(const std::string& value, CommandLineOptions& options) {
    const std::string program = TrimControls(value);
    if (program.empty()) {
        // An empty string is stored, not an empty optional, so ALARM_COMMAND= can be told from the
        // option not being given.
        options.AlarmCommand = std::string();
        return;
    }
    options.AlarmCommand = FindAlarmProgram(program);
    // A program that is not found leaves AlarmCommand without a value; the status line shows what
    // was typed.
    if (!options.AlarmCommand) {
        options.BadValue = true;
        options.StatusLines.push_back("Error: Invalid alarm command ALARM_COMMAND=" + value +
                                      " on the command line.");
    }
}

} // namespace

// Lays the options that were given over what trigger already holds, and leaves the rest. Given is
// what counts, not the value: PRE=0 or an empty UNTIL= replaces an earlier setting.
void ApplyTriggerOptions(const CommandLineOptions& options, TriggerOptions& trigger) {
    trigger.Trigger = options.Trigger.value_or(trigger.Trigger);
    trigger.Until = options.Until.value_or(trigger.Until);
    trigger.PreMs = options.PreMs.value_or(trigger.PreMs);
    trigger.PostMs = options.PostMs.value_or(trigger.PostMs);
    trigger.Rearm = options.Rearm.value_or(trigger.Rearm);
    if (options.Hysteresis)
        trigger.Hysteresis = options.Hysteresis;
}

TriggerFieldsReading ReadTriggerFields(const TriggerFields& fields) {
    CommandLineOptions options;
    // The two conditions are only trimmed here, not parsed, and are stored even when empty, so an
    // error in a condition does not show in this reading.
    options.Trigger = TrimControls(fields.Trigger);
    options.Until = TrimControls(fields.Until);
    // A blank field is skipped, as ApplyNumber would refuse empty text; the value then stays that
    // of a fresh TriggerOptions. The empty last argument leaves the place out of the message:
    // "Error: Invalid pre-trigger time PRE=5x."
    for (const auto& [name, value] :
         {std::pair{"PRE", &fields.Pre}, std::pair{"POST", &fields.Post},
          std::pair{"REARM", &fields.Rearm}})
        if (!TrimControls(*value).empty())
            ApplyNumber(name, *value, options, {});
    if (!TrimControls(fields.Hyst).empty())
        ApplyHysteresis(fields.Hyst, options, {});
    // Only the first problem is returned, in the order PRE, POST, REARM, HYST.
    if (!options.StatusLines.empty())
        return {std::nullopt, options.StatusLines.front()};
    TriggerOptions trigger;
    ApplyTriggerOptions(options, trigger);
    return {trigger, {}};
}

TriggerFields TriggerFieldsOf(const TriggerOptions& trigger) {
    // Filled by position: the condition to stop on is the third member, after the pre-trigger
    // time, and the members left empty are set below if they have something to show.
    TriggerFields fields{trigger.Trigger, {}, trigger.Until, {}, {}, {}};
    if (trigger.PreMs != 0)
        fields.Pre = DurationText(trigger.PreMs);
    if (trigger.PostMs != 0)
        fields.Post = DurationText(trigger.PostMs);
    // The default is shown as a blank field, which ReadTriggerFields reads back as the same
    // default.
    if (trigger.Rearm != TriggerOptions{}.Rearm)
        fields.Rearm = std::to_string(trigger.Rearm);
    if (trigger.Hysteresis)
        fields.Hyst = AmountText(*trigger.Hysteresis);
    return fields;
}

// Writes seconds without a unit, a form ParseDurationMs reads back to the same number of
// milliseconds. Expects ms not to be negative.
std::string DurationText(std::int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (const std::int64_t rest = ms % 1000) {
        // Adding 1000 and cutting off the first digit keeps the leading zeros: for 1050 ms the
        // rest is 50, 1050 gives "050", and without its last zero the text is "1.05". The rest is
        // not 0 here, so a digit always remains.
        std::string fraction = std::to_string(1000 + rest).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

std::string AmountText(double value) {
    std::array<char, 32> text{};
    // The shortest text that reads back as the same double, with a point in any locale; 32
    // characters are enough for it. ParseAmount therefore gets the exact value again.
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::optional<double> ParseAmount(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number, so "5 V" is refused. from_chars also accepts "inf" and
    // "nan", which the finite test turns away.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

std::optional<std::string> FindAlarmProgram(std::string_view program) {
    if (program.empty())
        return std::nullopt;
    // A name with a slash is a path and is not searched for in PATH, as in a shell.
    if (program.find('/') != std::string_view::npos) {
        std::string path(program);
        return IsExecutableFile(path) ? std::optional(std::move(path)) : std::nullopt;
    }
    const char* searched = std::getenv("PATH");
    // With PATH unset the loop still runs once, on an empty entry, so just the current folder is
    // looked in.
    std::string_view rest = searched ? searched : "";
    while (true) {
        const std::size_t colon = rest.find(':');
        // Without a further colon the count is npos and the folder is all that remains. For
        // "/usr/bin::/bin" the folders are /usr/bin, the current one and /bin, and the first with
        // an executable file of that name wins.
        const std::string_view folder = rest.substr(0, colon);
        // An empty entry is the current folder, as the shell has it.
        std::string path =
            (folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(program);
        if (IsExecutableFile(path))
            return path;
        // Tested after the entry has been tried, so the last folder counts too, also an empty one
        // after a closing colon.
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<std::int64_t> ParseCount(std::string_view text) {
    std::int64_t count = 0;
    // from_chars would accept a minus sign, so the first character must be a digit. That makes
    // every count returned zero or more.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Refuses a number too large for 64 bits, and anything left after the digits.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return count;
}

// Gives whole milliseconds, cutting off any smaller part. "90" and "90s" are 90000, "1.5m" is
// 60000 + 30000 = 90000. Digits are required before the point, so ".5" is refused while "5." is
// accepted.
std::optional<std::int64_t> ParseDurationMs(std::string_view text) {
    std::int64_t unitMs = 1000;
    if (!text.empty()) {
        // Takes off one letter only: "1ms" loses its s, and the m that is left makes ParseCount
        // refuse it. Seconds are the unit when no letter is given.
        switch (text.back()) {
        case 's':
        case 'S':
            text.remove_suffix(1);
            break;
        case 'm':
        case 'M':
            unitMs = 60'000;
            text.remove_suffix(1);
            break;
        case 'h':
        case 'H':
            unitMs = 3'600'000;
            text.remove_suffix(1);
            break;
        default:
            break;
        }
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto wholeCount = ParseCount(whole);
    // Also refuses a second point, which would be part of the fraction. An empty fraction passes.
    const bool fractionDigits =
        std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!wholeCount || !fractionDigits)
        return std::nullopt;
    // Dividing the limit comes before the multiplications below, so that a huge count cannot
    // overflow them.
    if (*wholeCount > LongestDurationMs / unitMs)
        return std::nullopt;
    // floor(0.fraction × unitMs) for any number of digits: multiplying the digits by unitMs from
    // the last one on, the carry out of the first is the whole part.
    std::int64_t extraMs = 0;
    // For "0.25" in seconds: 5 × 1000 / 10 = 500, then (2 × 1000 + 500) / 10 = 250. The carry
    // stays below unitMs after each step, so a long row of digits cannot overflow.
    for (auto digit = fraction.rbegin(); digit != fraction.rend(); ++digit)
        extraMs = ((*digit - '0') * unitMs + extraMs) / 10;
    // The first check looked at the whole units alone; this one counts the fraction too. With the
    // limit of 8760h that UsageText gives, 8760.5h passes the first and fails here.
    if (*wholeCount * unitMs > LongestDurationMs - extraMs)
        return std::nullopt;
    return *wholeCount * unitMs + extraMs;
}

// Takes blanks and control characters off both ends and leaves those inside. Text of nothing else
// becomes empty, which callers treat as no value or as a bad one.
std::string TrimControls(std::string_view text) {
    while (!text.empty() && IsControlOrBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsControlOrBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

OptionParameter SplitOption(const std::string& parameter) {
    OptionParameter option;
    SplitAt(parameter, '=', option.Name, option.Value);
    // One slash at most is removed, so /hz=500 gives HZ and 500. The value keeps its case and its
    // blanks; the Apply functions trim it where they need to.
    if (!option.Name.empty() && option.Name.front() == '/')
        option.Name.erase(0, 1);
    UpperCaseAscii(option.Name);
    return option;
}

// Reads from left to right, so a later value of an option replaces an earlier one, while files,
// CALC channels and status lines add up. The caller must look at BadValue, as options come back
// even after an error.
CommandLineOptions ReadCommandLine(std::span<const std::string> parameters) {
    CommandLineOptions options;
    for (const std::string& parameter : parameters) {
        const auto [name, value] = SplitOption(parameter);
        // Comes first so that a path is not taken for an unknown option. It passes the parameter,
        // since name has lost the case and leading slash a path needs. A mistyped word without "="
        // becomes a bad value in ApplyWord, while an unknown NAME=value falls to the last branch
        // and only gives a line.
        if (!name.empty() && parameter.find('=') == std::string::npos && !IsOptionName(name))
            ApplyWord(parameter, name, options);
        else if (name == "HZ")
            ApplyHz(value, options);
        else if (name == "B")
            ApplyBehind(value, options);
        else if (name == "LOG")
            ApplyLog(value, options);
        else if (name == "START")
            options.AutoStart = true;
        else if (name == "VIEW")
            options.View = true;
        else if (name == "MONITOR")
            options.Monitor = true;
        else if (name == "--HELP" || name == "-H")
            options.ShowHelp = true;
        else if (name == "--VERSION")
            options.ShowVersion = true;
        else if (name == "ALARM_COMMAND")
            ApplyAlarmCommand(value, options);
        else if (name == "SETUP" || name == "TRUST_SETUP")
            continue; // read before, where it stands, by ReadSetupAndCommandLine
        else if (name == "TRIGGER")
            options.Trigger = TrimControls(value);
        else if (name == "CALC")
            ApplyCalc(value, options);
        else if (name == "DEVICES")
            ApplyDevices(value, options);
        else if (name == "UNTIL")
            options.Until = TrimControls(value);
        else if (name == "HYST")
            ApplyHysteresis(value, options);
        else if (name == "MQTT")
            ApplyBroker(value, options);
        else if (name == "MQTT_USER")
            options.Mqtt.User = TrimControls(value);
        else if (name == "MQTT_PASSWORD_FILE")
            options.Mqtt.PasswordFile = TrimControls(value);
        else if (name == "MQTT_CA")
            options.Mqtt.CaFile = TrimControls(value);
        else if (name == "PUBLISH")
            ApplyPublishInterval(value, options);
        else if (name == "CONTROL")
            ApplyFlag(name, value, options.Mqtt.Control, options);
        else if (name == "MQTT_PLAIN_PASSWORD")
            ApplyFlag(name, value, options.Mqtt.PlainPassword, options);
        else if (IsNumberOption(name))
            ApplyNumber(name, value, options);
        // Ignored, as it always was, but no longer without a word.
        else if (!name.empty())
            options.StatusLines.push_back("Unknown option " + InQuotes(name) +
                                          std::string(OnTheCommandLine) + ", ignored" +
                                          DidYouMean(name));
    }
    return options;
}

// The defaults, limits and option names here are written by hand and must follow the code, such as
// the 200 that ApplyHz falls back to. The text starts right after the opening parenthesis so that
// no blank line is printed first, and it must not hold a closing parenthesis directly followed by
// a double quote, which would end the raw string.
std::string UsageText() {
    return R"(Usage: vesk [OPTION]... [FILE.h5]...
Log every scan of a 16-channel TEVRAN data-acquisition device, in volts, as one row of a CSV file.
Options are NAME=value; case does not matter and a leading / is allowed. Any other argument
without "=" is a recording to open in a window of its own (Ctrl+O in the window opens one too).
A NAME=value that is no option is ignored with one line naming the nearest option; a word that
is neither an option nor a file, or a CSV log to open, is one line (a CSV log's names the
vesk-convert command that makes its recording).

  HZ=n          scan rate in scans per second (default 200)
  B=n           when processing falls behind: 0 keep buffering (default), 1 warn,
                2 warn and stop the run when more than four buffers wait
  LOG=file      the log file; each run appends a header row and its rows; a name
                ending in .h5 or .hdf5 is an HDF5 recording instead, a run group a run
  SETUP=file    a setup file (TOML): the run's options by their names in lower case (hz, b,
                log, duration, scans, split, sync, status, trigger, pre, until, post, rearm,
                hyst, devices) and a [channel.N] table for each
                channel to name, scale (gain/offset, two points, or a 4-20 mA loop), give
                decimals, switch off, or watch for alarms (alarm_high, alarm_low in the
                channel's unit, alarm_delay in seconds, alarm_hysteresis); alarm_command
                is ALARM_COMMAND; options after SETUP= override the file's; a relative
                log lies beside the setup, and is appended to only when it is a regular
                file that is empty or a log (no symbolic link, FIFO or other file)
  DEVICES=all|N,N,...
                log several devices in one run: every attached 16-channel device, or
                those indices (0 to 31, the first the run's time base); each device gets a
                CSV file of its own, LOG's name with _D and its index (demo_D2.csv, split
                demo_D2_0002.csv), its channels named D2.V0 to D2.V15 unless a setup's
                [device.N.channel.M] names them, each row's time the seconds of the run's
                common time from every device's fitted clock; all devices start or none;
                TRIGGER and UNTIL name one device's channel (D2.V5), and its trigger and
                UNTIL begin and end every device's segment at the same instant
  TRUST_SETUP   take a setup's alarm_command, its password_file and its broker with a
                password; without it (and without a yes in the window) they are left out
  CALC=NAME[UNIT]=EXPR
                a calculated channel (give it in quotes to the shell), e.g.
                CALC='power[W]=U*I': EXPR over the channels by name ("quoted" when the
                name holds blanks) or V0-V15, in their units, and earlier calculated
                channels, with + - * / ^, comparisons, ?:, abs sqrt exp log log10 sin cos
                tan atan2 min max pow floor ceil round, and over time mean(x, T),
                rms(x, T), min(x, T), max(x, T) over the last T seconds (T a number, at
                most an hour), lowpass(x, HZ), integral(x), derivative(x); CALC= may be
                given several times, after a setup's [calc.NAME] tables (expr, unit,
                decimals); one that cannot be used is a bad value
  START         press Start at once, with every other option applied
  DURATION=t    stop after exactly rate x t scans; t in seconds or with a unit s, m, h
                (90, 90s, 2m, 1h), at most a year (8760h); 0: no limit
  SCANS=n       stop after exactly n scans; 0: no limit
  SPLIT=t       start a new file every rate x t scans: demo.csv, demo_0002.csv, ...;
                t as for DURATION; 0: one file
  SYNC=s        flush the file's data to storage at most every s seconds (default 1; 0: off);
                s as for DURATION
  STATUS=s      without a display, print "Logged N scans." every s seconds during a run;
                s as for DURATION
  VIEW          open the live view of the sixteen signals
  MONITOR       run the device without writing anything: live values, Zero and alarms
                before Start, and again after each Stop
  TRIGGER=COND  wait for COND before logging: NAME > VALUE, NAME < VALUE,
                NAME inside LOW..HIGH or NAME outside LOW..HIGH; NAME a channel's name
                ("quoted" when it holds blanks) or V0-V15, values in its unit; it fires on
                the first scan where COND becomes true after having been false by at least
                the hysteresis; DURATION and SCANS then count from that scan, and each
                segment logged is a run of its own in the file
  PRE=t         log the t seconds before the trigger scan too (at most 256 MiB of scans);
                t as for DURATION
  UNTIL=COND    end a segment at the first scan after the trigger scan where COND is true
  POST=t        with UNTIL, log t seconds more after that scan
  REARM=n       n segments in all, waiting for the trigger again after each (default 1;
                0: until Stop)
  HYST=x        the trigger's hysteresis in its channel's unit (default 1% of the
                channel's full range)
  ALARM_COMMAND=program
                run the program (no shell, no arguments; a name without / is looked for
                in PATH) at each change of a channel's alarm, with VESK_ALARM_CHANNEL,
                _CHANNEL_NUMBER, _STATE (above, below, back), _VALUE, _LIMIT, _UNIT, _SCAN
                and _TEXT (the status line) in its environment; at most one at a time per
                channel and four in all, never waited for, ended with all it started after
                60 s or when VESK ends; its failure is told once a run
  MQTT=url      publish to an MQTT broker, mqtt://HOST[:PORT]/PREFIX or mqtts://... (TLS,
                the certificate checked against the system's authorities): PREFIX/status
                (retained JSON), PREFIX/data (min, mean, max of each channel per interval in
                InfluxDB line protocol), PREFIX/events (the status lines); a URL holding a
                password is refused
  MQTT_USER=name      the user name at the broker
  MQTT_PASSWORD_FILE=file  the password: the file's first line (VESK_MQTT_PASSWORD wins)
  MQTT_CA=file  the certificate authority that signed the broker's certificate
  PUBLISH=t     the data interval (default 1 s); t as for DURATION
  MQTT_PLAIN_PASSWORD  send the password over plain mqtt:// too, where anyone on the way
                can read it (without it a password goes only over mqtts://)
  CONTROL       take start, stop and mark TEXT from PREFIX/command (needs MQTT_USER and a
                password); CONTROL=0 turns it off
  FILE.h5       open the recording in a window: its runs whole or down to single scans, the
                exact volts under the mouse, its events; Follow keeps up with a recording
                being written (needs a display); given only files, only their windows
                open and the program ends with the last
  -h, --help    show this text and exit
  --version     show the version and exit

During a run, the Mark button (with the text typed beside it), the key M and SIGUSR1 mark
the present scan: "Mark N at H:MM:SS.mmm: TEXT", an event of a recording. Channels with
alarm limits give "Alarm: NAME VALUE above LIMIT." and "Alarm over: ..." lines.

Environment:
  KELVOR_LIBRARY  the device library to use (a path); --version names the one found
  KELVOR_SIM      what the simulated device library simulates, e.g. "signal=ramp;scans=1000"
  VESK_MQTT_PASSWORD  the password at the broker (never give it on the command line)
  VESK_READER_SECONDS  how long the process that reads a recording may take to answer
                       (default 10)
  DISPLAY, WAYLAND_DISPLAY  the display for the window; when neither is set, or the
                            one named cannot be opened, VESK runs without a display
                            (QT_QPA_PLATFORM, when set, decides)

Without a display the program ends with the run, with the exit status:
  0  the run ended by Stop, SIGINT, SIGTERM or SIGHUP, or its limit, and every scan was
     written
  1  no run could start, or the run ended on a fault or with scans not written
  2  a usage error: START missing, a recording to open (it needs a display), a word that is
     neither an option nor a file, a CSV log to open, or a bad value
     of HZ, DURATION, SCANS, SPLIT, SYNC, STATUS, DEVICES, ALARM_COMMAND, MQTT, PUBLISH,
     CONTROL or MQTT_PLAIN_PASSWORD
     (a duration over a year is bad too), a trigger option or calculated channel that cannot
     be used, or a setup file that cannot be used
)";
}
