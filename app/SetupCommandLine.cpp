#include "SetupCommandLine.h"

#include "CalcChannels.h"
#include "Convert.h"
#include "TriggerWatch.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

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
bool AnyText(std::string_view) {
    return true;
}
bool GoodAmount(std::string_view value) {
    return ParseAmount(TrimControls(value)).has_value();
}
bool GoodProgram(std::string_view value) {
    const std::string program = TrimControls(value);
    return program.empty() || FindAlarmProgram(program).has_value();
}
bool GoodBroker(std::string_view value) {
    return ParseBrokerUrl(TrimControls(value)).Address.has_value() || TrimControls(value).empty();
}
bool GoodInterval(std::string_view value) {
    const auto ms = ParseDurationMs(TrimControls(value));
    return ms && *ms > 0;
}

constexpr OptionCheck OptionChecks[] = {
    {"hz", "speed", &GoodInteger},
    {"b", "rebuffer mode", &GoodInteger},
    {"log", "log file", &AnyText},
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
    const std::int32_t rate = TryStrToInt(options.HzText.value_or("200")).value_or(200);
    const ChannelSetup channels = result.Setup.value_or(ChannelSetup{});
    const TriggerPlanReading plan =
        MakeTriggerPlan(settings, DescribedColumns(channels), rate, where);
    if (plan.Error.empty())
        return;
    options.BadValue = true;
    options.StatusLines.push_back(plan.Error);
}

// The calculated channels compiled against the channels at the rate given, so that a run
// without a display never starts to refuse one. A setup's is told at its file's line.
void CheckCalculated(SetupCommandLine& result) {
    if (result.Setup)
        result.Calculated = result.Setup->Calculated;
    for (const CalcDefinition& calc : result.Options.Calc)
        AddCalc(calc, result.Calculated);
    if (result.Calculated.empty())
        return;
    const std::int32_t rate = TryStrToInt(result.Options.HzText.value_or("200")).value_or(200);
    const CalcCompilation compiled = CompileCalcChannels(
        result.Calculated, DescribedColumns(result.Setup.value_or(ChannelSetup{})),
        std::max(rate, 1));
    if (!compiled.Fault)
        return;
    const CalcDefinition& calc = result.Calculated[compiled.Fault->Channel];
    std::string line = CalcFaultLine(calc, *compiled.Fault);
    if (calc.Line > 0) {
        std::string what = compiled.Fault->What;
        if (compiled.Fault->Position > 0)
            what += " at character " + std::to_string(compiled.Fault->Position);
        line = SetupErrorLine(result.SetupFile, calc.Line, "calc." + calc.Name + ".expr", what);
    }
    result.Options.BadValue = true;
    result.Options.StatusLines.push_back(std::move(line));
}

// The setup's options as the parameters that give them on the command line.
void AppendSetupParameters(const ChannelSetup& setup, std::vector<std::string>& parameters) {
    for (const SetupOption& option : setup.Options) {
        std::string name = option.Key;
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
        parameters.push_back(name + "=" + option.Value);
    }
}

} // namespace

std::optional<std::string> CheckSetupOptions(const ChannelSetup& setup, std::string_view fileName) {
    for (const SetupOption& option : setup.Options) {
        // Conditions name the setup's own channels; an empty one is none.
        if (option.Key == "trigger" || option.Key == "until") {
            const ConditionReading condition =
                ParseCondition(option.Value, DescribedColumns(setup));
            if (!condition.Read && !TrimControls(option.Value).empty())
                return SetupErrorLine(fileName, option.Line, option.Key, condition.Error);
            continue;
        }
        const auto check = std::find_if(std::begin(OptionChecks), std::end(OptionChecks),
                                        [&](const OptionCheck& c) { return c.Key == option.Key; });
        if (check == std::end(OptionChecks) || check->Good(option.Value))
            continue;
        // The URL stays out of the line: it may hold a password.
        if (option.Key == "mqtt")
            return SetupErrorLine(fileName, option.Line, "mqtt.url",
                                  "not a broker URL mqtt://HOST[:PORT]/PREFIX or mqtts://… "
                                  "without a password");
        return SetupErrorLine(fileName, option.Line, option.Key,
                              "invalid " + std::string(check->What) + " \"" + option.Value + "\"");
    }
    return std::nullopt;
}

SetupCommandLine ReadSetupAndCommandLine(std::span<const std::string> parameters,
                                         const SetupLoader& load, std::string_view where) {
    SetupCommandLine result;
    std::vector<std::string> errors;
    std::vector<std::string> expanded;
    for (const std::string& parameter : parameters) {
        expanded.push_back(parameter);
        if (SplitOption(parameter).Name != "SETUP")
            continue;
        const std::string fileName = TrimControls(SplitOption(parameter).Value);
        SetupReading reading = load(fileName);
        if (reading.Setup)
            if (auto bad = CheckSetupOptions(*reading.Setup, fileName)) {
                reading.Setup.reset();
                reading.Error = std::move(*bad);
            }
        if (!reading.Setup) {
            errors.push_back(std::move(reading.Error));
            continue;
        }
        AppendSetupParameters(*reading.Setup, expanded);
        result.Setup = std::move(reading.Setup);
        result.SetupFile = fileName;
    }
    result.Options = ReadCommandLine(expanded);
    CheckTrigger(result, where);
    CheckCalculated(result);
    if (!errors.empty()) {
        result.Options.BadValue = true;
        result.Options.StatusLines.insert(result.Options.StatusLines.begin(), errors.begin(),
                                          errors.end());
    }
    return result;
}
