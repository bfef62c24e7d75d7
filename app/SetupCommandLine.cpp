/*
 * Merges a command line with the options of the setup files it names and checks the outcome before
 * a run. ReadSetupAndCommandLine loads the setups, drops those with a bad option, asks about
 * options that need the user's word, and puts the rest where their SETUP= stands, so that a later
 * value wins over an earlier one. The merged list is read as one command line, against which the
 * calculated channels and then the trigger are checked. Pointers to setup options link these
 * steps, so the loaded setups must stay in place meanwhile. Other functions word the question and
 * name a log relative to its setup.
 */
#include "SetupCommandLine.h"

#include "CalcChannels.h"
#include "Convert.h"
#include "TriggerWatch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <vector>

namespace {

// One setup option's check of its value as text. Key is the option's name in a setup, and What
// completes the message "invalid ..." when Good returns false.
struct OptionCheck {
    std::string_view Key;
    std::string_view What;
    bool (*Good)(std::string_view value);
};

bool GoodInteger(std::string_view value) {
    return TryStrToInt(TrimControls(value)).has_value();
}
bool GoodCount(std::string_view value) {
    return ParseCount(TrimControls(value)).has_value();
}
bool GoodDuration(std::string_view value) {
    return ParseDurationMs(TrimControls(value)).has_value();
}
// A condition can be judged only against the channels, which this signature does not have;
// CheckSetupOptions parses it there instead.
bool AnyText(std::string_view) {
    return true;
}
bool GoodAmount(std::string_view value) {
    return ParseAmount(TrimControls(value)).has_value();
}
// Looks for the program itself, so the answer depends on the machine and not just on the text. An
// empty value passes.
bool GoodProgram(std::string_view value) {
    const std::string program = TrimControls(value);
    return program.empty() || FindAlarmProgram(program).has_value();
}
bool GoodBroker(std::string_view value) {
    return ParseBrokerUrl(TrimControls(value)).Address.has_value() || TrimControls(value).empty();
}
// A line break in the name would split every status line that names the file.
bool GoodLogName(std::string_view value) {
    const std::string name = TrimControls(value);
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}
bool GoodDevices(std::string_view value) {
    return ParseDeviceChoice(TrimControls(value)).has_value();
}
// Unlike GoodDuration this refuses zero.
bool GoodInterval(std::string_view value) {
    const auto ms = ParseDurationMs(TrimControls(value));
    return ms && *ms > 0;
}

constexpr OptionCheck OptionChecks[] = {
    {"hz", "speed", &GoodInteger},
    {"b", "rebuffer mode", &GoodInteger},
    {"log", "log file", &GoodLogName},
    {"scans", "scan count", &GoodCount},
    {"duration", "duration", &GoodDuration},
    {"status", "status interval", &GoodDuration},
    {"sync", "sync interval", &GoodDuration},
    {"split", "split interval", &GoodDuration},
    {"trigger", "trigger", &AnyText},
    {"until", "condition", &AnyText},
    {"pre", "pre-trigger time", &GoodDuration},
    {"post", "post-trigger time", &GoodDuration},
    {"rearm", "segment count", &GoodCount},
    {"hyst", "hysteresis", &GoodAmount},
    {"alarm_command", "alarm command (no such program)", &GoodProgram},
    {"mqtt", "broker", &GoodBroker},
    {"publish", "publish interval", &GoodInterval},
    {"devices", "device choice", &GoodDevices},
};

// The trigger's options checked against the channels the runs will have; the pre-trigger's
// memory at the rate given, so that a run without a display never starts to refuse it.
void CheckTrigger(SetupCommandLine& result, std::string_view where) {
    CommandLineOptions& options = result.Options;
    RunSettings settings;
    ApplyTriggerOptions(options, settings.Trigger);
    settings.Scans = options.Scans.value_or(0);
    settings.DurationMs = options.DurationMs.value_or(0);
    settings.SplitMs = options.SplitMs.value_or(0);
    // A missing or unreadable HZ counts as 200 here, so the trigger can still be checked.
    const std::int32_t rate = TryStrToInt(options.HzText.value_or("200")).value_or(200);
    const ChannelSetup channels = result.Setup.value_or(ChannelSetup{});
    std::string error;
    // With several devices the plan is made over the columns of the chosen ones, each described
    // from its own part of the setup; without a choice it is made over the setup's columns and the
    // calculated channels, which CheckCalculated must have gathered before.
    if (options.Devices) {
        const auto columnsOf = [&](std::int32_t index) {
            return DescribedColumns(DeviceSetup(channels, index));
        };
        error = MakeDeviceTriggerPlan(settings, ChoiceChannels(*options.Devices, columnsOf), rate,
                                      where)
                    .Error;
    } else {
        error =
            MakeTriggerPlan(settings, DescribedColumns(channels), rate, where, result.Calculated)
                .Error;
    }
    if (error.empty())
        return;
    // A refused trigger is treated like a bad value on the command line: the flag is set and the
    // reason joins the status lines.
    options.BadValue = true;
    options.StatusLines.push_back(error);
}

// The calculated channels compiled against the channels at the rate given, so that a run
// without a display never starts to refuse one. A setup's is told at its file's line.
void CheckCalculated(SetupCommandLine& result) {
    // The setup's definitions go in first, then those of the command line are added to them. The
    // list stays in the result even when it does not compile, as the fault below is an index into
    // it.
    if (result.Setup)
        result.Calculated = result.Setup->Calculated;
    for (const CalcDefinition& calc : result.Options.Calc)
        AddCalc(calc, result.Calculated);
    if (result.Calculated.empty())
        return;
    const std::int32_t rate = TryStrToInt(result.Options.HzText.value_or("200")).value_or(200);
    // The rate is raised to at least 1, so a zero or negative HZ does not reach the compiler.
    const CalcCompilation compiled = CompileCalcChannels(
        result.Calculated, DescribedColumns(result.Setup.value_or(ChannelSetup{})),
        std::max(rate, 1));
    if (!compiled.Fault)
        return;
    const CalcDefinition& calc = result.Calculated[compiled.Fault->Channel];
    std::string line = CalcFaultLine(calc, *compiled.Fault);
    // Only a definition with a line number is told at its place in the setup file; one without
    // keeps the text of CalcFaultLine. A position of 5 adds " at character 5", and a position of 0
    // adds nothing.
    if (calc.Line > 0) {
        std::string what = compiled.Fault->What;
        if (compiled.Fault->Position > 0)
            what += " at character " + std::to_string(compiled.Fault->Position);
        line = SetupErrorLine(result.SetupFile, calc.Line, "calc." + calc.Name + ".expr", what);
    }
    result.Options.BadValue = true;
    result.Options.StatusLines.push_back(std::move(line));
}

} // namespace

// Returns the line for the first option that fails, or nothing when all pass. The setup is not
// changed; callers drop the whole setup on an error.
std::optional<std::string> CheckSetupOptions(const ChannelSetup& setup, std::string_view fileName) {
    for (const SetupOption& option : setup.Options) {
        // Conditions name the setup's own channels; an empty one is none. With several devices
        // they name a device's, which the trigger's check against the devices chosen reads.
        if (option.Key == "trigger" || option.Key == "until") {
            const ConditionReading condition =
                ParseCondition(option.Value, DescribedColumns(setup), setup.Calculated);
            // The whole list is searched, since the devices option may stand after the condition
            // it affects.
            const bool devices =
                std::any_of(setup.Options.begin(), setup.Options.end(),
                            [](const SetupOption& other) { return other.Key == "devices"; });
            if (!condition.Read && !devices && !TrimControls(option.Value).empty())
                return SetupErrorLine(fileName, option.Line, option.Key, condition.Error);
            continue;
        }
        const auto check = std::find_if(std::begin(OptionChecks), std::end(OptionChecks),
                                        [&](const OptionCheck& c) { return c.Key == option.Key; });
        // A key without an entry in the table passes here, as mqtt_password_file does.
        if (check == std::end(OptionChecks) || check->Good(option.Value))
            continue;
        // The name is not repeated, because its control character could split the line.
        if (option.Key == "log")
            return SetupErrorLine(fileName, option.Line, option.Key,
                                  "a log file name with a control character");
        // The URL stays out of the line: it may hold a password.
        if (option.Key == "mqtt")
            return SetupErrorLine(fileName, option.Line, "mqtt.url",
                                  "not a broker URL mqtt://HOST[:PORT]/PREFIX or mqtts://… "
                                  "without a password");
        // For hz with the value "fast" the text is: invalid speed "fast".
        return SetupErrorLine(fileName, option.Line, option.Key,
                              "invalid " + std::string(check->What) + " \"" + option.Value + "\"");
    }
    return std::nullopt;
}

namespace {

// The options of a setup that need the user's word, and the line for one left out.
struct RiskyKey {
    // The four names of one option: Option is the key in a loaded setup, Parameter its name once
    // expanded into the command line, FileKey the key as shown to the user, and LeftOut the rest
    // of the status line when it is not taken.
    std::string_view Option;
    std::string_view Parameter;
    std::string_view FileKey;
    std::string_view LeftOut;
};

// RisksOf walks this table in order, so it also sets the order of the question's lines. FileKey
// must agree with the names SetupQuestionText compares.
constexpr RiskyKey RiskyKeys[] = {
    {"alarm_command", "ALARM_COMMAND", "alarm_command",
     "not run: a program a setup names runs only with TRUST_SETUP or a yes in the window"},
    {"mqtt_password_file", "MQTT_PASSWORD_FILE", "mqtt.password_file",
     "not read: a setup's password file is read only with TRUST_SETUP or a yes in the window"},
    {"mqtt", "MQTT", "mqtt.url",
     "not used: a setup's broker is sent a password only with TRUST_SETUP or a yes in the "
     "window"},
};

// The pointer is into the constant table and so stays valid; an option without an entry gives
// null.
const RiskyKey* RiskyKeyOf(std::string_view option) {
    const auto key = std::find_if(std::begin(RiskyKeys), std::end(RiskyKeys),
                                  [&](const RiskyKey& k) { return k.Option == option; });
    return key == std::end(RiskyKeys) ? nullptr : key;
}

// A setup as loaded for one SETUP= parameter. An empty Reading.Setup means it cannot be used, and
// Reading.Error then says why; later steps drop a setup by bringing it into this state.
struct LoadedSetup {
    std::string FileName;
    SetupReading Reading;
};

// A parameter as it stands in the expanded command line, and the setup option it came from.
struct Given {
    std::string Parameter;
    std::string Name;
    std::string Value;
    // Null for a parameter typed on the command line. Otherwise it points into the Options of a
    // LoadedSetup and is good only while that vector is unchanged.
    const SetupOption* Option = nullptr;
};

// A setup's relative log lies beside the setup.
std::string ValueBesideSetup(const SetupOption& option, const std::string& setupFile) {
    // For the setup /data/rig/a.ini, a log of run.csv becomes /data/rig/run.csv. Other options, an
    // empty or absolute name, and a setup named without a folder leave the value as it is.
    const std::filesystem::path folder = std::filesystem::path(setupFile).parent_path();
    const std::string name = TrimControls(option.Value);
    if (option.Key != "log" || name.empty() || folder.empty() ||
        !std::filesystem::path(name).is_relative())
        return option.Value;
    return (folder / name).string();
}

// The parameters with each usable setup's options where its SETUP= stands.
std::vector<Given> Expanded(std::span<const std::string> parameters,
                            const std::vector<LoadedSetup>& setups) {
    std::vector<Given> given;
    // Steps once for each SETUP= parameter, so `setups` must hold one entry for each of them in
    // the same order, the unusable ones included.
    auto setup = setups.begin();
    for (const std::string& parameter : parameters) {
        OptionParameter option = SplitOption(parameter);
        const bool isSetup = option.Name == "SETUP";
        given.push_back({parameter, std::move(option.Name), std::move(option.Value), nullptr});
        if (!isSetup)
            continue;
        // Advanced before the test for a usable setup; otherwise the next SETUP= would get this
        // one's options.
        const LoadedSetup& loaded = *setup++;
        if (!loaded.Reading.Setup)
            continue;
        for (const SetupOption& setupOption : loaded.Reading.Setup->Options) {
            std::string name = setupOption.Key;
            std::transform(name.begin(), name.end(), name.begin(), [](char c) {
                return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            });
            const std::string value = ValueBesideSetup(setupOption, loaded.FileName);
            // The initializers run from left to right, so the name is copied into the parameter
            // text before it is moved away.
            given.push_back({name + "=" + value, std::move(name), value, &setupOption});
        }
    }
    return given;
}

// The last of `given` that sets `name`; none when nothing does.
const Given* Effective(const std::vector<Given>& given, std::string_view name) {
    // Searching from the end makes the place of SETUP= matter: with hz=50 in the setup, "SETUP=a
    // HZ=100" gives 100, while "HZ=100 SETUP=a" gives 50.
    const auto last =
        std::find_if(given.rbegin(), given.rend(), [&](const Given& g) { return g.Name == name; });
    return last == given.rend() ? nullptr : &*last;
}

// Finds the file by the option's address, not its text, since two setups may hold the same key and
// value. The option must still lie in one of the `setups` passed in.
std::string FileOf(const std::vector<LoadedSetup>& setups, const SetupOption* option) {
    for (const LoadedSetup& loaded : setups)
        if (loaded.Reading.Setup) {
            const std::vector<SetupOption>& options = loaded.Reading.Setup->Options;
            if (!options.empty() && option >= &options.front() && option <= &options.back())
                return loaded.FileName;
        }
    return {};
}

// What the setups ask beyond measuring, as the command line and the environment leave it: a
// program, a password file, and a broker that would be sent a password from anywhere.
std::vector<SetupRisk> RisksOf(const std::vector<Given>& given,
                               const std::vector<LoadedSetup>& setups,
                               std::vector<const SetupOption*>& options) {
    const auto nonEmpty = [](const Given* g) { return g && !TrimControls(g->Value).empty(); };
    const char* environmentPassword = std::getenv("VESK_MQTT_PASSWORD");
    // Either source will do, and the password file may be named by a setup or by the command line.
    // Without a password the broker alone is not a risk.
    const bool password = (environmentPassword && *environmentPassword) ||
                          nonEmpty(Effective(given, "MQTT_PASSWORD_FILE"));
    std::vector<SetupRisk> risks;
    for (const RiskyKey& key : RiskyKeys) {
        // Only the value that takes effect counts. If the command line sets the same parameter
        // after the setup, Option is null and there is nothing to ask; an empty value there also
        // ends the matter.
        const Given* last = Effective(given, key.Parameter);
        if (!nonEmpty(last) || !last->Option || (key.Option == "mqtt" && !password))
            continue;
        // A URL is shown as a line may show one, whatever it holds.
        std::string value = TrimControls(last->Value);
        if (key.Option == "mqtt")
            value = RedactedUrl(value);
        risks.push_back({FileOf(setups, last->Option), last->Option->Line, std::string(key.FileKey),
                         std::move(value)});
        // Filled in step with risks, so the same index in both lists means the same option.
        options.push_back(last->Option);
    }
    return risks;
}

// Asked of the parameters as typed, not as expanded, so an option inside a setup does not count as
// the user's word.
bool GivesTrust(std::span<const std::string> parameters) {
    return std::any_of(parameters.begin(), parameters.end(), [](const std::string& parameter) {
        return SplitOption(parameter).Name == "TRUST_SETUP";
    });
}

} // namespace

std::string SetupQuestionText(std::span<const SetupRisk> risks) {
    std::string text;
    for (const SetupRisk& risk : risks) {
        if (risk.Key == "alarm_command")
            text += "run the program \"" + risk.Value + "\" at each alarm";
        else if (risk.Key == "mqtt.password_file")
            text += "read a password from the file \"" + risk.Value + "\"";
        else
            text += "send the password to the broker " + risk.Value;
        text += " (setup \"" + risk.File + "\", line " + std::to_string(risk.Line) + ")\n";
    }
    return text;
}

// The counterpart of ValueBesideSetup, for a log name that is to be stored in a setup. A log in
// the setup's folder or below it becomes relative to that folder, so both can be moved together;
// one elsewhere becomes absolute.
std::string LogNameForSetup(std::string_view log, std::string_view setupFile) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path logPath = fs::absolute(fs::path(log), error).lexically_normal();
    const fs::path folder =
        fs::absolute(fs::path(setupFile), error).lexically_normal().parent_path();
    if (error || log.empty())
        return std::string(log);
    const fs::path relative = logPath.lexically_relative(folder);
    // For a setup in /data/rig, /data/rig/logs/a.csv gives logs/a.csv, which is kept;
    // /data/old/a.csv gives ../old/a.csv, so the absolute path is used. The relative path is empty
    // when the two have no common root, and its first part must not be read then.
    const bool below = !relative.empty() && *relative.begin() != "..";
    return below ? relative.string() : logPath.string();
}

// Makes the parameters for opening one setup. Of the given command line only a TRUST_SETUP is
// carried over, so its other values do not override the setup's.
std::vector<std::string> SetupParameters(const std::string& path,
                                         std::span<const std::string> commandLine) {
    std::vector<std::string> parameters{"SETUP=" + path};
    if (GivesTrust(commandLine))
        parameters.emplace_back("TRUST_SETUP");
    return parameters;
}

void KeepLogBesideSetup(std::vector<SetupOption>& options, std::string_view setupFile) {
    for (SetupOption& option : options)
        if (option.Key == "log")
            option.Value = LogNameForSetup(option.Value, setupFile);
}

// Problems are gathered in the result instead of ending the work, so one call reports them
// together. `load` is called once for each SETUP= in order, and `ask` may be empty, which counts
// as a no.
SetupCommandLine ReadSetupAndCommandLine(std::span<const std::string> parameters,
                                         const SetupLoader& load, std::string_view where,
                                         const SetupQuestion& ask) {
    SetupCommandLine result;
    std::vector<std::string> errors;
    std::vector<LoadedSetup> setups;
    for (const std::string& parameter : parameters)
        if (SplitOption(parameter).Name == "SETUP") {
            std::string fileName = TrimControls(SplitOption(parameter).Value);
            SetupReading reading = load(fileName);
            setups.push_back({std::move(fileName), std::move(reading)});
        }
    // What the setups ask beyond measuring is weighed only for setups that can be used; their
    // program is looked for only once it is taken. A broker URL is checked first, so that one
    // holding a password never reaches the question.
    for (LoadedSetup& loaded : setups) {
        if (!loaded.Reading.Setup)
            continue;
        // A copy, because the program option is taken out just for this first check and must still
        // be there for the question.
        ChannelSetup measuring = *loaded.Reading.Setup;
        std::erase_if(measuring.Options,
                      [](const SetupOption& option) { return option.Key == "alarm_command"; });
        if (auto bad = CheckSetupOptions(measuring, loaded.FileName)) {
            // From here on the setup counts as one that failed to load: Expanded passes over it,
            // so none of its options is asked about or used.
            loaded.Reading.Setup.reset();
            loaded.Reading.Error = std::move(*bad);
        }
    }
    // These pointers lead into `setups`, not into the expanded list, which is gone after the next
    // statement.
    std::vector<const SetupOption*> risky;
    const std::vector<SetupRisk> risks = RisksOf(Expanded(parameters, setups), setups, risky);
    std::vector<std::string> leftOut;
    // The user is asked only when there is a risk and no TRUST_SETUP, and a single yes covers the
    // whole list.
    if (!risks.empty() && !GivesTrust(parameters) && !(ask && ask(risks))) {
        // Done before the options are erased, while the pointers in `risky` can still be read. The
        // size of leftOut is the index of the risk at hand, as one line is added for each.
        for (const SetupRisk& risk : risks)
            leftOut.push_back(SetupErrorLine(risk.File, risk.Line, risk.Key,
                                             RiskyKeyOf(risky[leftOut.size()]->Key)->LeftOut));
        for (LoadedSetup& loaded : setups)
            if (loaded.Reading.Setup)
                std::erase_if(loaded.Reading.Setup->Options, [&](const SetupOption& option) {
                    return std::find(risky.begin(), risky.end(), &option) != risky.end();
                });
    }
    // The second check includes the program of an alarm_command that is still there. A setup
    // dropped earlier arrives with its error already set, so each unusable setup adds one error
    // line.
    for (LoadedSetup& loaded : setups) {
        if (loaded.Reading.Setup)
            if (auto bad = CheckSetupOptions(*loaded.Reading.Setup, loaded.FileName)) {
                loaded.Reading.Setup.reset();
                loaded.Reading.Error = std::move(*bad);
            }
        if (!loaded.Reading.Setup)
            errors.push_back(loaded.Reading.Error);
    }
    // Expanded anew, since options may have been erased and setups dropped since the first time.
    const std::vector<Given> given = Expanded(parameters, setups);
    std::vector<std::string> expanded;
    for (const Given& g : given)
        expanded.push_back(g.Parameter);
    // Set only when the log in effect comes from a setup; a LOG= typed after that SETUP= leaves it
    // unset.
    if (const Given* log = Effective(given, "LOG"); log && log->Option && !log->Value.empty())
        result.SetupLog = TrimControls(log->Value);
    // The last usable setup supplies the channels, while the options of the earlier ones are
    // already in the expanded list.
    for (LoadedSetup& loaded : setups)
        if (loaded.Reading.Setup) {
            result.Setup = std::move(loaded.Reading.Setup);
            result.SetupFile = loaded.FileName;
        }
    result.Options = ReadCommandLine(expanded);
    // Must come before CheckTrigger, whose conditions may name the calculated channels gathered
    // here. Both need the setup and the options already in the result.
    CheckCalculated(result);
    CheckTrigger(result, where);
    result.Options.StatusLines.insert(result.Options.StatusLines.begin(), leftOut.begin(),
                                      leftOut.end());
    // Put in front last, so the lines read: setup errors, options left out, then those of the
    // command line. An unusable setup counts as a bad value; an option merely left out does not.
    if (!errors.empty()) {
        result.Options.BadValue = true;
        result.Options.StatusLines.insert(result.Options.StatusLines.begin(), errors.begin(),
                                          errors.end());
    }
    return result;
}
