/*
 * Turns the TOML text of a setup into a ChannelSetup and back again. LoadSetup hands a file's text
 * to ParseSetup, where ReadSetup walks the root table and passes each key to the reader for its
 * kind. The first value refused is thrown as a SetupFault, which ParseSetup turns into one line of
 * text. ScaleOf reduces each way of giving a scaling to one gain and offset, on which columns,
 * default decimals and zeroing rest. SetupText writes a setup out and CheckSetup reads that text
 * again, so a setup built in memory meets the same rules as a file.
 */
#include "ChannelSetup.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

// No setup comes near this; a bigger file is not read into memory.
constexpr std::uintmax_t LargestSetupBytes = 1024 * 1024;
// Names and units end up in headers, legends and attributes: kept to a line's worth.
constexpr std::size_t LongestText = 100;
// The fault text in Decimals spells this limit out, and FinestCodeStep is its last digit: the
// three change together.
constexpr std::int32_t MostDecimals = 9;
// About 0.000153 V. Multiplied by a channel's gain it is the step of one code in the channel's
// quantity.
constexpr double VoltsPerCode = 10.0 / 65536.0;
// Quantities are written out in full in every row: a scaling that reaches further is a mistake.
constexpr double LargestQuantity = 1e9;
// One code's step below the finest decimal a column shows: its values would read as one number.
constexpr double FinestCodeStep = 1e-9;
// As every duration: at most a year.
constexpr double LongestAlarmDelaySeconds = 365.0 * 24 * 3600;

// A setup that cannot be used, where and why; caught once, at the top.
struct SetupFault {
    // Counted from 1; SetupErrorLine leaves out a line that is not above 0.
    std::int64_t Line;
    // The dotted path from the root, such as "channel.3.gain".
    std::string Key;
    // Follows a colon in the message and has no full stop: SetupErrorLine adds it.
    std::string What;
};

// For a value this is the line where the value itself begins, which is where the user has to look.
std::int64_t LineOf(const toml::node& node) {
    return static_cast<std::int64_t>(node.source().begin.line);
}

// Never returns, so callers use the pointer or optional they have just checked without an else,
// and OptionText can end in it without a return.
[[noreturn]] void Fault(const toml::node& node, std::string key, std::string what) {
    throw SetupFault{LineOf(node), std::move(key), std::move(what)};
}

// TOML can spell inf and nan as numbers, so being a number is not enough. Whole numbers are taken
// as well, which NumberText relies on: it writes 20.0 as "20".
double FiniteNumber(const toml::node& node, const std::string& key) {
    const std::optional<double> value = node.is_number() ? node.value<double>() : std::nullopt;
    if (!value || !std::isfinite(*value))
        Fault(node, key, "not a finite number");
    return *value;
}

// [a, b] of two finite numbers.
std::array<double, 2> NumberPair(const toml::node& node, const std::string& key) {
    // Null for a node that is no array. The size check is what lets both get(0) and get(1) be
    // dereferenced below.
    const toml::array* pair = node.as_array();
    if (!pair || pair->size() != 2)
        Fault(node, key, "not a pair of numbers [a, b]");
    return {FiniteNumber(*pair->get(0), key), FiniteNumber(*pair->get(1), key)};
}

// An expression quotes the names it uses that hold blanks: only it may hold double quotes.
std::string Text(const toml::node& node, const std::string& key, std::size_t longest = LongestText,
                 bool quotes = false) {
    // An empty text passes: callers that need one filled in, as for a channel's name or an
    // expression, check that themselves.
    const std::optional<std::string> text = node.value<std::string>();
    if (!node.is_string() || !text)
        Fault(node, key, "not text");
    // Bytes, not characters: a letter outside ASCII counts as two or more in UTF-8.
    if (text->size() > longest)
        Fault(node, key, "longer than " + std::to_string(longest) + " bytes");
    // A quote would end the CSV header's field; control characters break lines and legends.
    const bool unusable = std::any_of(text->begin(), text->end(), [quotes](char c) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters.
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127 || (c == '"' && !quotes);
    });
    if (unusable)
        Fault(node, key,
              quotes ? "holds a control character" : "holds a control character or a double quote");
    // Published as an InfluxDB tag, where a last backslash has no spelling.
    if (text->ends_with('\\'))
        Fault(node, key, "ends in a backslash");
    return *text;
}

// Only a TOML integer will do: 3.0 is refused although it is whole.
std::int32_t Decimals(const toml::node& node, const std::string& key) {
    const std::optional<std::int64_t> decimals =
        node.is_integer() ? node.value<std::int64_t>() : std::nullopt;
    if (!decimals || *decimals < 0 || *decimals > MostDecimals)
        Fault(node, key, "not a whole number from 0 to 9");
    // The range check above keeps this cast from cutting anything off.
    return static_cast<std::int32_t>(*decimals);
}

// The shortest digits that read back as the same double, whatever the locale, so writing and
// reading a setup repeatedly does not shift its numbers. to_chars writes no terminating zero,
// hence the length from its end pointer.
std::string NumberText(double value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

// An option's value in the text the command line would give it.
std::string OptionText(const toml::node& node, const std::string& key, bool number, bool text) {
    // Whole numbers are taken whatever the flags say: 500 becomes "500". The flags only add
    // fractions and text; booleans, dates, arrays and tables end in the fault.
    if (node.is_integer())
        return std::to_string(node.as_integer()->get());
    if (number && node.is_floating_point())
        return NumberText(node.as_floating_point()->get());
    if (text && node.is_string())
        return node.as_string()->get();
    Fault(node, key, text ? "not a number or text" : "not a whole number");
}

// What a root key accepts besides a whole number, which each of them takes.
struct OptionKind {
    std::string_view Key;
    bool Fraction; // takes a number with a fraction
    bool Text;     // takes text
};

// A key missing here is refused by ReadSetup unless it names one of its tables. With both flags
// off, as for "scans", only whole numbers pass; "hz" takes 100 or a text but not 2.5. Each kind
// that takes a fraction also takes text, and SetupText needs that: it writes 2.5 as "2.5".
constexpr OptionKind OptionKinds[] = {
    {"hz", false, true},      {"b", false, false},     {"log", false, true},
    {"duration", true, true}, {"scans", false, false}, {"split", true, true},
    {"sync", true, true},     {"status", true, true},  {"trigger", false, true},
    {"until", false, true},   {"pre", true, true},     {"post", true, true},
    {"rearm", false, false},  {"hyst", true, true},    {"alarm_command", false, true},
    {"devices", false, true},
};

// Judges the type of the value only; its range or meaning is not looked at here. The line is kept
// for the sort at the end of ReadSetup.
void ReadOption(const OptionKind& kind, const toml::node& node, ChannelSetup& setup) {
    const std::string key(kind.Key);
    std::string value = OptionText(node, key, kind.Fraction, kind.Text);
    setup.Options.push_back({key, std::move(value), LineOf(node)});
}

// The keys of [mqtt] and the command-line options they stand for.
struct MqttKey {
    // The key inside [mqtt], which SetupText also writes back.
    std::string_view Key;
    // The key under which the value stands in setup.Options, beside those of the root.
    std::string_view Option;
    // Whether a number with a fraction is taken, as in OptionKind. Text needs no flag: all but
    // "control" take it.
    bool Fraction;
};

// Read in both directions, by ReadMqtt from key to option and by MqttKeyOf from option to key, so
// neither column may hold a name twice.
constexpr MqttKey MqttKeys[] = {
    {"url", "mqtt", false},
    {"user", "mqtt_user", false},
    {"password_file", "mqtt_password_file", false},
    {"ca", "mqtt_ca", false},
    {"publish", "publish", true},
    {"control", "control", false},
};

// The broker's options; a password never stands in a file that is shared and saved again.
void ReadMqtt(const toml::node& node, ChannelSetup& setup) {
    // Null when mqtt is given as a plain value instead of a table.
    const toml::table* table = node.as_table();
    if (!table)
        Fault(node, "mqtt", "not a table [mqtt]");
    for (auto&& [key, value] : *table) {
        // A plain reference, because the lambda below has to capture it.
        const toml::key& name = key;
        const std::string path = "mqtt." + std::string(name.str());
        // Asked before the lookup, which would only call it an unknown key and not point to
        // password_file.
        if (name == "password")
            Fault(value, path, "a password is never kept in a setup file: give password_file");
        const auto known = std::find_if(std::begin(MqttKeys), std::end(MqttKeys),
                                        [&](const MqttKey& k) { return name == k.Key; });
        if (known == std::end(MqttKeys))
            Fault(value, path, "unknown key");
        std::string text;
        // The one boolean among these keys. It is stored as the text "true" or "false", and
        // SetupText writes that without quotes so that it reads back as a boolean.
        if (known->Key == "control") {
            if (!value.is_boolean())
                Fault(value, path, "not true or false");
            text = value.as_boolean()->get() ? "true" : "false";
        } else {
            // A whole number is accepted here too: user = 42 is stored as the text "42".
            text = OptionText(value, path, known->Fraction, true);
        }
        setup.Options.push_back({std::string(known->Option), std::move(text), LineOf(value)});
    }
}

// Null for an option that belongs to the root of the file. Otherwise the pointer leads into the
// constant table and stays valid.
const MqttKey* MqttKeyOf(std::string_view option) {
    const auto known = std::find_if(std::begin(MqttKeys), std::end(MqttKeys),
                                    [&](const MqttKey& k) { return option == k.Option; });
    return known == std::end(MqttKeys) ? nullptr : known;
}

// The scaling keys of one channel table, each set once.
struct ScalingKeys {
    // Pointers into the parsed table, null for a key not given. They own nothing and hold only
    // while that table lives.
    const toml::node* Gain = nullptr;
    const toml::node* Offset = nullptr;
    const toml::node* Points = nullptr;
    const toml::node* Loop = nullptr;
    // This and Range mean something only beside Loop; ReadScaling refuses them without it and
    // demands both with it.
    const toml::node* Shunt = nullptr;
    const toml::node* Range = nullptr;
};

// Works on keys collected beforehand, because whether one is allowed depends on which others are
// there. Without any key the channel keeps the form it came with.
void ReadScaling(const ScalingKeys& keys, const std::string& prefix, ChannelDescription& channel) {
    const bool gainForm = keys.Gain || keys.Offset;
    // Gain and offset count as one form, together or alone. With gain, offset and points the sum
    // is 2, which is refused.
    const int forms = int{gainForm} + int{keys.Points != nullptr} + int{keys.Loop != nullptr};
    if (forms > 1) {
        // The key named is the one that gives the second form.
        const toml::node* second = keys.Loop ? keys.Loop : keys.Points;
        const std::string key = keys.Loop ? "loop" : "points";
        if (keys.Loop && keys.Points && LineOf(*keys.Points) > LineOf(*keys.Loop))
            Fault(*keys.Points, prefix + "points", "a second scaling of the channel");
        Fault(*second, prefix + key, "a second scaling of the channel");
    }
    // Without this a forgotten loop would leave the two keys without effect and the channel logged
    // unscaled.
    if (!keys.Loop && (keys.Shunt || keys.Range)) {
        const toml::node& stray = keys.Shunt ? *keys.Shunt : *keys.Range;
        Fault(stray, prefix + (keys.Shunt ? "shunt_ohms" : "range"), "needs loop");
    }
    if (gainForm) {
        // One of the two keys is enough: the other value stays as the channel had it.
        channel.Form = ScalingForm::Gain;
        if (keys.Gain)
            channel.Gain = FiniteNumber(*keys.Gain, prefix + "gain");
        if (keys.Offset)
            channel.Offset = FiniteNumber(*keys.Offset, prefix + "offset");
        if (channel.Gain == 0.0)
            Fault(*keys.Gain, prefix + "gain", "a gain of 0");
    } else if (keys.Points) {
        channel.Form = ScalingForm::Points;
        const std::string key = prefix + "points";
        const toml::array* points = keys.Points->as_array();
        if (!points || points->size() != 2)
            Fault(*keys.Points, key, "not two points [[v1, q1], [v2, q2]]");
        channel.Points = {NumberPair(*points->get(0), key), NumberPair(*points->get(1), key)};
        // ScaleOf divides by the difference of these volts.
        if (channel.Points[0][0] == channel.Points[1][0])
            Fault(*keys.Points, key, "two points at the same volts");
        if (channel.Points[0][1] == channel.Points[1][1])
            Fault(*keys.Points, key, "two points of the same quantity: a gain of 0");
    } else if (keys.Loop) {
        channel.Form = ScalingForm::Loop;
        channel.Loop = NumberPair(*keys.Loop, prefix + "loop");
        // Equal currents give equal volts across the shunt, and ScaleOf would divide by 0.
        if (channel.Loop[0] == channel.Loop[1])
            Fault(*keys.Loop, prefix + "loop", "two equal currents");
        // A missing key has no line of its own, so the fault names that key but points to the line
        // of loop.
        if (!keys.Shunt)
            Fault(*keys.Loop, prefix + "shunt_ohms", "missing: a loop needs its shunt");
        if (!keys.Range)
            Fault(*keys.Loop, prefix + "range", "missing: a loop needs its range");
        channel.ShuntOhms = FiniteNumber(*keys.Shunt, prefix + "shunt_ohms");
        // Zero ohms would turn both currents into 0 V, again a division by 0 in ScaleOf.
        if (channel.ShuntOhms <= 0.0)
            Fault(*keys.Shunt, prefix + "shunt_ohms", "not above 0");
        channel.Range = NumberPair(*keys.Range, prefix + "range");
        if (channel.Range[0] == channel.Range[1])
            Fault(*keys.Range, prefix + "range", "two equal ends: a gain of 0");
    }
    // A straight line is furthest from 0 at an end of its span, here -5 V and +5 V. Gain 2.5 with
    // offset 1 gives 11.5 and 13.5, so 13.5 is compared with the limit.
    const LinearScale scale = ScaleOf(channel);
    const double largest = std::max(std::abs(scale.Offset - 5.0 * scale.Gain),
                                    std::abs(scale.Offset + 5.0 * scale.Gain));
    // The key to blame if the scaling as a whole is refused. At most one form is left at this
    // point, so the order matters only between gain and offset.
    const auto [given, key] = keys.Gain     ? std::pair(keys.Gain, "gain")
                              : keys.Points ? std::pair(keys.Points, "points")
                              : keys.Loop   ? std::pair(keys.Loop, "loop")
                                            : std::pair(keys.Offset, "offset");
    // Written as a negation so that a NaN is refused as well. Two points very close in volts can
    // push the gain to infinity, and very distant ones can let it sink to 0: both end here though
    // each number was finite.
    if (!(largest <= LargestQuantity) || scale.Gain == 0.0)
        Fault(*given, prefix + key, "a scaling that reaches past 1e9");
    // A gain of 1e-5 steps by about 1.5e-9 and passes; 1e-6 steps by about 1.5e-10 and is refused.
    // Plain volts are left out: they have no key that could be named.
    if (channel.Form != ScalingForm::Volts && std::abs(scale.Gain) * VoltsPerCode < FinestCodeStep)
        Fault(*given, prefix + key,
              "a scaling whose step of one code is below 1e-9, the finest of 9 decimals");
}

// The alarm keys of one channel table.
struct AlarmKeys {
    // Pointers as in ScalingKeys, shared by device channels and calculated ones.
    const toml::node* High = nullptr;
    const toml::node* Low = nullptr;
    const toml::node* Delay = nullptr;
    const toml::node* Hysteresis = nullptr;
};

// The limits come first, because delay and hysteresis ask Set() whether there is one.
void ReadAlarm(const AlarmKeys& keys, const std::string& prefix, ChannelAlarm& alarm) {
    if (keys.High)
        alarm.High = FiniteNumber(*keys.High, prefix + "alarm_high");
    if (keys.Low)
        alarm.Low = FiniteNumber(*keys.Low, prefix + "alarm_low");
    // Equal limits are refused too: no value would lie between them.
    if (alarm.High && alarm.Low && !(*alarm.Low < *alarm.High))
        Fault(*keys.Low, prefix + "alarm_low", "not below alarm_high");
    if (keys.Delay) {
        const std::string key = prefix + "alarm_delay";
        if (!alarm.Set())
            Fault(*keys.Delay, key, "needs alarm_high or alarm_low");
        alarm.DelaySeconds = FiniteNumber(*keys.Delay, key);
        // The upper end is 31536000 seconds, itself still allowed. Zero is allowed as well and
        // equals giving no delay.
        if (alarm.DelaySeconds < 0.0 || alarm.DelaySeconds > LongestAlarmDelaySeconds)
            Fault(*keys.Delay, key, "not a number of seconds from 0 to a year");
    }
    if (keys.Hysteresis) {
        const std::string key = prefix + "alarm_hysteresis";
        if (!alarm.Set())
            Fault(*keys.Hysteresis, key, "needs alarm_high or alarm_low");
        alarm.Hysteresis = FiniteNumber(*keys.Hysteresis, key);
        // Zero is a valid choice and differs from leaving the key out, which stands for 1% of the
        // full range. With limits 2 and 10 the hysteresis has to stay below 8.
        if (*alarm.Hysteresis < 0.0)
            Fault(*keys.Hysteresis, key, "below 0");
        // Back inside one limit would then be beyond the other.
        if (alarm.High && alarm.Low && *alarm.Hysteresis >= *alarm.High - *alarm.Low)
            Fault(*keys.Hysteresis, key, "not below alarm_high - alarm_low");
    }
}

// `where` is "channel.N" or "device.D.channel.N".
void ReadChannel(const std::string& where, const toml::table& table, ChannelDescription& channel) {
    const std::string prefix = where + ".";
    // Set even for a table without keys: its mere presence makes the channel a described one,
    // which SetupText writes back.
    channel.Described = true;
    ScalingKeys scaling;
    AlarmKeys alarm;
    // Scaling and alarm keys are only collected here and judged after the loop, when all of them
    // are known.
    for (auto&& [name, node] : table) {
        const std::string key = prefix + std::string(name.str());
        if (name == "name") {
            channel.Name = Text(node, key);
            // An empty name stands for a channel without one, which shows as V<N>, so it cannot be
            // given explicitly.
            if (channel.Name.empty())
                Fault(node, key, "empty");
        } else if (name == "unit")
            channel.Unit = Text(node, key);
        else if (name == "enabled") {
            if (!node.is_boolean())
                Fault(node, key, "not true or false");
            channel.Enabled = node.as_boolean()->get();
        } else if (name == "decimals")
            channel.Decimals = Decimals(node, key);
        else if (name == "gain")
            scaling.Gain = &node;
        else if (name == "offset")
            scaling.Offset = &node;
        else if (name == "points")
            scaling.Points = &node;
        else if (name == "loop")
            scaling.Loop = &node;
        else if (name == "shunt_ohms")
            scaling.Shunt = &node;
        else if (name == "range")
            scaling.Range = &node;
        else if (name == "alarm_high")
            alarm.High = &node;
        else if (name == "alarm_low")
            alarm.Low = &node;
        else if (name == "alarm_delay")
            alarm.Delay = &node;
        else if (name == "alarm_hysteresis")
            alarm.Hysteresis = &node;
        else
            Fault(node, key, "unknown key");
    }
    // Has to run before the unit is settled below, which depends on the form it sets.
    ReadScaling(scaling, prefix, channel);
    ReadAlarm(alarm, prefix, channel.Alarm);
    // Asks the table and not the text, so that unit = "" stays a deliberate choice. Without the
    // key, gain = 2 leaves the unit empty, since the quantity is no longer volts, while an
    // unscaled channel gets "V".
    if (channel.Form != ScalingForm::Volts && !table.contains("unit"))
        channel.Unit.clear();
    else if (channel.Form == ScalingForm::Volts && !table.contains("unit"))
        channel.Unit = "V";
}

// "0" to "15" and nothing else: no sign, no leading zero.
std::optional<std::int32_t> ChannelNumber(std::string_view text) {
    // from_chars has to use up the whole text, so "3x" is refused, and an empty text is an error.
    // "03" is refused because it would be a second key for channel 3.
    std::int32_t number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 0 ||
        number >= SetupChannels || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    return number;
}

// The channel tables under `where` ("channel" or "device.D.channel").
void ReadChannels(const toml::node& node, const std::string& where,
                  std::array<ChannelDescription, SetupChannels>& into) {
    // Channels without a table are left as they are in `into`.
    const toml::table* channels = node.as_table();
    if (!channels)
        Fault(node, where, "not a table of channels [" + where + ".N]");
    for (auto&& [name, table] : *channels) {
        const std::string key = where + "." + std::string(name.str());
        const std::optional<std::int32_t> number = ChannelNumber(name.str());
        if (!number)
            Fault(table, key, "a channel outside 0-15");
        if (!table.is_table())
            Fault(table, key, "not a table");
        // The number has passed ChannelNumber and therefore fits the array.
        ReadChannel(key, *table.as_table(), into[static_cast<std::size_t>(*number)]);
    }
}

// [device.D.channel.N]: a device's own channel tables, D from 0 to 31.
void ReadDevices(const toml::node& node, ChannelSetup& setup) {
    const toml::table* devices = node.as_table();
    if (!devices)
        Fault(node, "device", "not a table of devices [device.D.channel.N]");
    for (auto&& [name, table] : *devices) {
        const std::string key = "device." + std::string(name.str());
        const std::string_view text = name.str();
        // The same rules as in ChannelNumber: a whole number, nothing after it and no leading
        // zero, so that one device has one key.
        std::int32_t index = -1;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (error != std::errc() || end != text.data() + text.size() || index < 0 ||
            index > SetupDevices - 1 || (text.size() > 1 && text.front() == '0'))
            Fault(table, key, "a device outside 0-31");
        if (!table.is_table())
            Fault(table, key, "not a table");
        // Creates the device's entry even if its table turns out to be empty. The check after the
        // inner loop refuses that, so each entry that stays holds at least one described channel.
        auto& channels = setup.DeviceChannels[index];
        for (auto&& [inner, value] : *table.as_table()) {
            if (inner != "channel")
                Fault(value, key + "." + std::string(inner.str()), "unknown key");
            ReadChannels(value, key + ".channel", channels);
        }
        if (std::none_of(channels.begin(), channels.end(),
                         [](const ChannelDescription& channel) { return channel.Described; }))
            Fault(table, key, "no channel table [" + key + ".channel.N]");
    }
}

void ReadCalc(const std::string& name, const toml::node& node, ChannelSetup& setup) {
    const std::string prefix = "calc." + name + ".";
    const toml::table* table = node.as_table();
    if (!table)
        Fault(node, "calc." + name, "not a table");
    // The problem's text completes the sentence that begins with "a name".
    if (auto problem = CalcTextProblem(name))
        Fault(node, "calc." + name, "a name " + *problem);
    CalcDefinition calc;
    calc.Name = name;
    // The table's line only serves until expr is found, whose own line then takes its place.
    // ReadCalcs sorts by it.
    calc.Line = LineOf(node);
    AlarmKeys alarm;
    for (auto&& [key, value] : *table) {
        const std::string path = prefix + std::string(key.str());
        if (key == "expr") {
            calc.Expression = Text(value, path, LongestCalcExpression, true);
            calc.Line = LineOf(value);
        } else if (key == "unit")
            calc.Unit = Text(value, path);
        else if (key == "decimals")
            calc.Decimals = Decimals(value, path);
        else if (key == "alarm_high")
            alarm.High = &value;
        else if (key == "alarm_low")
            alarm.Low = &value;
        else if (key == "alarm_delay")
            alarm.Delay = &value;
        else if (key == "alarm_hysteresis")
            alarm.Hysteresis = &value;
        else
            Fault(value, path, "unknown key");
    }
    ReadAlarm(alarm, prefix, calc.Alarm);
    // Catches both a missing expr and expr = "", since Text lets an empty one through.
    if (calc.Expression.empty())
        Fault(node, prefix + "expr", "missing or empty: a calculated channel needs its expression");
    setup.Calculated.push_back(std::move(calc));
}

// Reads all definitions first and then restores their order in the file. The sort is stable, so
// definitions that share a line, as inline tables can, keep the order of their names.
void ReadCalcs(const toml::node& node, ChannelSetup& setup) {
    const toml::table* calcs = node.as_table();
    if (!calcs)
        Fault(node, "calc", "not a table of calculated channels [calc.NAME]");
    for (auto&& [name, table] : *calcs)
        ReadCalc(std::string(name.str()), table, setup);
    // toml++ keeps a table's keys sorted; the file's order is what may use what.
    std::stable_sort(
        setup.Calculated.begin(), setup.Calculated.end(),
        [](const CalcDefinition& a, const CalcDefinition& b) { return a.Line < b.Line; });
}

// Every column's title names one column only, the undescribed channels' V<N> included; the
// fault is told at a name the file gives.
void CheckNamesUnique(const toml::table& root, const ChannelSetup& setup) {
    // From each title to the first channel that bears it. Titles are compared byte by byte, so
    // case counts.
    std::map<std::string, std::int32_t> seen;
    for (std::int32_t n = 0; n < SetupChannels; ++n) {
        const ChannelDescription& channel = setup.Channels[static_cast<std::size_t>(n)];
        const std::string name = channel.Name.empty() ? "V" + std::to_string(n) : channel.Name;
        const auto [earlier, first] = seen.emplace(name, n);
        if (first)
            continue;
        const std::string key = "channel." + std::to_string(n) + ".name";
        const std::string earlierKey = "channel." + std::to_string(earlier->second) + ".name";
        const toml::node* given = root.at_path(key).node();
        Fault(given ? *given : *root.at_path(earlierKey).node(), given ? key : earlierKey,
              "a name used twice");
    }
}

// Each root key goes to exactly one reader, and an unknown one is refused, so a misspelt key is
// not passed over. Checks that span several tables wait until the loop is done.
ChannelSetup ReadSetup(const toml::table& root) {
    ChannelSetup setup;
    for (auto&& [key, node] : root) {
        // clang 14 lets no lambda capture a structured binding.
        const toml::key& name = key;
        const auto kind = std::find_if(std::begin(OptionKinds), std::end(OptionKinds),
                                       [&](const OptionKind& k) { return name == k.Key; });
        if (kind != std::end(OptionKinds))
            ReadOption(*kind, node, setup);
        else if (name == "channel")
            ReadChannels(node, "channel", setup.Channels);
        else if (name == "device")
            ReadDevices(node, setup);
        else if (name == "mqtt")
            ReadMqtt(node, setup);
        else if (name == "calc")
            ReadCalcs(node, setup);
        else
            Fault(node, std::string(name.str()), "unknown key");
    }
    // Needs all sixteen channels, hence after the loop.
    CheckNamesUnique(root, setup);
    // A run logs at least one column.
    if (std::none_of(setup.Channels.begin(), setup.Channels.end(),
                     [](const ChannelDescription& channel) { return channel.Enabled; }))
        Fault(*root.get("channel"), "channel", "every channel is off");
    for (const auto& [index, channels] : setup.DeviceChannels) {
        // Judged on the merged channels: a device can switch off by its own tables just those that
        // the shared ones leave on.
        const ChannelSetup device = DeviceSetup(setup, index);
        if (std::none_of(device.Channels.begin(), device.Channels.end(),
                         [](const ChannelDescription& channel) { return channel.Enabled; }))
            Fault(*root.at_path("device." + std::to_string(index)).node(),
                  "device." + std::to_string(index), "every channel of the device is off");
    }
    // Back in the order of the file, with the options of [mqtt] sorted among those of the root.
    std::sort(setup.Options.begin(), setup.Options.end(),
              [](const SetupOption& a, const SetupOption& b) { return a.Line < b.Line; });
    return setup;
}

// Streaming a toml::value adds the quotes and escapes, so an expression that holds double quotes
// reads back unchanged.
void WriteText(std::ostream& out, std::string_view key, const std::string& value) {
    out << key << " = " << toml::value<std::string>(value) << '\n';
}

// The form that NumberPair reads.
void WritePair(std::ostream& out, std::string_view key, const std::array<double, 2>& pair) {
    out << key << " = [" << NumberText(pair[0]) << ", " << NumberText(pair[1]) << "]\n";
}

// Writes only what was set. A delay of 0 is left out because it equals none.
void WriteAlarm(std::ostream& out, const ChannelAlarm& alarm) {
    if (alarm.High)
        out << "alarm_high = " << NumberText(*alarm.High) << '\n';
    if (alarm.Low)
        out << "alarm_low = " << NumberText(*alarm.Low) << '\n';
    // Written even without a limit, so that reading the text back refuses them as a file would.
    if (alarm.DelaySeconds != 0.0)
        out << "alarm_delay = " << NumberText(alarm.DelaySeconds) << '\n';
    // A hysteresis of 0 is written too: leaving it out would bring back the default of 1%.
    if (alarm.Hysteresis)
        out << "alarm_hysteresis = " << NumberText(*alarm.Hysteresis) << '\n';
}

// `where` is "channel" or "device.D.channel".
void WriteChannel(std::ostream& out, std::string_view where, std::int32_t number,
                  const ChannelDescription& channel) {
    out << "\n[" << where << "." << number << "]\n";
    // Left out when empty, as ReadChannel refuses an empty name.
    if (!channel.Name.empty())
        WriteText(out, "name", channel.Name);
    // Written even when empty: without the key ReadChannel would settle the unit itself and give
    // an unscaled channel "V".
    WriteText(out, "unit", channel.Unit);
    // Only the keys of the form in force. A channel that went through InForm may still hold the
    // numbers of its former form, and writing those too would be refused as a second scaling.
    switch (channel.Form) {
    case ScalingForm::Volts:
        break;
    case ScalingForm::Gain:
        out << "gain = " << NumberText(channel.Gain) << "\noffset = " << NumberText(channel.Offset)
            << '\n';
        break;
    case ScalingForm::Points:
        out << "points = [[" << NumberText(channel.Points[0][0]) << ", "
            << NumberText(channel.Points[0][1]) << "], [" << NumberText(channel.Points[1][0])
            << ", " << NumberText(channel.Points[1][1]) << "]]\n";
        break;
    case ScalingForm::Loop:
        WritePair(out, "loop", channel.Loop);
        out << "shunt_ohms = " << NumberText(channel.ShuntOhms) << '\n';
        WritePair(out, "range", channel.Range);
        break;
    }
    // Written only if chosen, so that otherwise the decimals go on following the scaling.
    if (channel.Decimals)
        out << "decimals = " << *channel.Decimals << '\n';
    if (!channel.Enabled)
        out << "enabled = false\n";
    WriteAlarm(out, channel.Alarm);
}

} // namespace

// Looks at the shared channels only. Tables of a single device count once DeviceSetup has laid
// them over these.
bool ChannelSetup::DescribesChannels() const {
    return std::any_of(Channels.begin(), Channels.end(),
                       [](const ChannelDescription& channel) { return channel.Described; });
}

// The divisions below rely on what ReadScaling has refused: equal volts, equal currents and a
// shunt of 0 ohms.
LinearScale ScaleOf(const ChannelDescription& channel) {
    switch (channel.Form) {
    case ScalingForm::Volts:
        return {};
    case ScalingForm::Gain:
        return {channel.Gain, channel.Offset};
    case ScalingForm::Points: {
        // Points (1 V, 0) and (5 V, 100) give a gain of 100 / 4 = 25 and an offset of 0 - 1 × 25 =
        // -25; 5 V then reads 100.
        const auto& [p1, p2] = channel.Points;
        const double gain = (p2[1] - p1[1]) / (p2[0] - p1[0]);
        return {gain, p1[1] - p1[0] * gain};
    }
    case ScalingForm::Loop: {
        // Milliamperes across ohms give millivolts.
        const double v1 = channel.Loop[0] * channel.ShuntOhms / 1000.0;
        // 4 and 20 mA across 250 ohms are 1 V and 5 V. With a range of 0 to 10 the gain is 10 / 4
        // = 2.5 and the offset -2.5.
        const double v2 = channel.Loop[1] * channel.ShuntOhms / 1000.0;
        const double gain = (channel.Range[1] - channel.Range[0]) / (v2 - v1);
        return {gain, channel.Range[0] - v1 * gain};
    }
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// A chosen number wins; otherwise the step of one code decides. At a gain of 1 that step is about
// 0.00015, which takes four decimals by the rule of CodeStepDecimals.
std::int32_t DecimalsOf(const ChannelDescription& channel) {
    if (channel.Decimals)
        return *channel.Decimals;
    return CodeStepDecimals(ScaleOf(channel).Gain * VoltsPerCode);
}

// Gives all sixteen columns, with the index equal to the channel number, and includes channels
// that are switched off: LoggedColumns drops those.
std::vector<ChannelColumn> DescribedColumns(const ChannelSetup& setup) {
    std::vector<ChannelColumn> columns = VoltColumns();
    for (std::int32_t n = 0; n < SetupChannels; ++n) {
        const ChannelDescription& channel = setup.Channels[static_cast<std::size_t>(n)];
        if (!channel.Described)
            continue;
        ChannelColumn& column = columns[static_cast<std::size_t>(n)];
        const LinearScale scale = ScaleOf(channel);
        // A described channel without a name gets V<N> as its name here, so that its title can
        // carry its unit.
        column.Name = channel.Name.empty() ? "V" + std::to_string(n) : channel.Name;
        column.Unit = channel.Unit;
        column.Gain = scale.Gain;
        column.Offset = scale.Offset;
        column.Decimals = DecimalsOf(channel);
    }
    return columns;
}

// Indexed by channel number, whether the channel is logged or not. Where no limit is given, Set()
// is false.
std::array<ChannelAlarm, SetupChannels> ChannelAlarms(const ChannelSetup& setup) {
    std::array<ChannelAlarm, SetupChannels> alarms{};
    for (std::size_t n = 0; n < alarms.size(); ++n)
        alarms[n] = setup.Channels[n].Alarm;
    return alarms;
}

// The setup as one device sees it: the shared one with the device's own channels laid over it. A
// device without tables gets the shared channels, and the result holds no device tables any more.
ChannelSetup DeviceSetup(const ChannelSetup& setup, std::int32_t index) {
    ChannelSetup device = setup;
    device.DeviceChannels.clear();
    const auto own = setup.DeviceChannels.find(index);
    if (own == setup.DeviceChannels.end())
        return device;
    // An own table replaces the shared one whole, not key by key. If the shared channel 3 has a
    // name and a gain and the device's table only an offset, the name and the gain are not carried
    // over.
    for (std::size_t n = 0; n < device.Channels.size(); ++n)
        if (own->second[n].Described)
            device.Channels[n] = own->second[n];
    return device;
}

// As soon as one channel is described, the others still appear as volts; only those switched off
// are left out.
std::vector<ChannelColumn> LoggedColumns(const ChannelSetup& setup) {
    if (!setup.DescribesChannels())
        return VoltColumns();
    std::vector<ChannelColumn> columns;
    // The loop keeps the returned vector alive to its end, so its columns can be moved out one by
    // one.
    for (ChannelColumn& column : DescribedColumns(setup))
        if (setup.Channels[static_cast<std::size_t>(column.Channel)].Enabled)
            columns.push_back(std::move(column));
    return columns;
}

std::string SetupErrorLine(std::string_view fileName, std::int64_t line, std::string_view key,
                           std::string_view what) {
    std::string text = "Setup \"" + std::string(fileName) + "\"";
    if (line > 0)
        text += ", line " + std::to_string(line);
    if (!key.empty())
        text += ", key " + std::string(key);
    text += ": " + std::string(what) + ".";
    return text;
}

// Either a setup with an empty error text or no setup with a filled one. Both kinds of fault end
// here, so callers need not catch them.
SetupReading ParseSetup(std::string_view text, std::string_view fileName) {
    try {
        const toml::table root = toml::parse(text, fileName);
        return {ReadSetup(root), {}};
    } catch (const toml::parse_error& error) {
        // The parser's description may hold line breaks, which would split the one-line message.
        std::string what(error.description());
        std::replace_if(
            what.begin(), what.end(), [](char c) { return static_cast<unsigned char>(c) < 32; },
            ' ');
        return {std::nullopt,
                SetupErrorLine(fileName, static_cast<std::int64_t>(error.source().begin.line), {},
                               "not TOML: " + what)};
    } catch (const SetupFault& fault) {
        return {std::nullopt, SetupErrorLine(fileName, fault.Line, fault.Key, fault.What)};
    }
}

// "bench" becomes "bench.toml", while "bench.v2" counts as having an extension and stays, as does
// a path that ends in a separator.
std::string WithSetupSuffix(const std::string& fileName) {
    const std::filesystem::path path(fileName);
    return path.has_filename() && !path.has_extension() ? fileName + ".toml" : fileName;
}

// Asks for the size with an error code, so that a missing file becomes a message and not an
// exception, and before any memory is set aside.
SetupReading LoadSetup(const std::string& fileName) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(fileName, error);
    if (error)
        return {std::nullopt,
                SetupErrorLine(fileName, 0, {}, "cannot be read: " + error.message())};
    if (size > LargestSetupBytes)
        return {std::nullopt, SetupErrorLine(fileName, 0, {}, "too big to be a setup")};
    // Binary, so that the bytes read match the size asked for; translated line ends would make the
    // read come up short.
    std::ifstream in(fileName, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // Reads exactly the size found above: a file that has shrunk since then fails here. An empty
    // file passes and gives a setup with nothing set.
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)))
        return {std::nullopt, SetupErrorLine(fileName, 0, {}, "cannot be read")};
    return ParseSetup(text, fileName);
}

// The order of the parts is fixed by TOML: a key after a table header belongs to that table, so
// the options of the root have to come before the first [channel.N].
std::string SetupText(const ChannelSetup& setup) {
    std::ostringstream out;
    // Collected apart, because these options stand among the others in the list but have to come
    // out under one header.
    std::ostringstream mqtt;
    for (const SetupOption& option : setup.Options) {
        if (const MqttKey* key = MqttKeyOf(option.Key)) {
            if (key->Key == "control")
                mqtt << key->Key << " = " << option.Value << '\n';
            else
                WriteText(mqtt, key->Key, option.Value);
            continue;
        }
        // Without a leading minus, so that "-5" counts as a whole number. Such values are written
        // bare because kinds like "scans" refuse text, while "2.5" or "10s" goes out in quotes.
        const std::string_view digits =
            std::string_view(option.Value).substr(option.Value.starts_with('-') ? 1 : 0);
        const bool text = option.Key == "log" || option.Key == "alarm_command" || digits.empty() ||
                          digits.find_first_not_of("0123456789") != std::string_view::npos;
        if (text)
            WriteText(out, option.Key, option.Value);
        else
            out << option.Key << " = " << option.Value << '\n';
    }
    for (std::int32_t n = 0; n < SetupChannels; ++n)
        if (setup.Channels[static_cast<std::size_t>(n)].Described)
            WriteChannel(out, "channel", n, setup.Channels[static_cast<std::size_t>(n)]);
    for (const auto& [index, channels] : setup.DeviceChannels)
        for (std::int32_t n = 0; n < SetupChannels; ++n)
            if (channels[static_cast<std::size_t>(n)].Described)
                WriteChannel(out, "device." + std::to_string(index) + ".channel", n,
                             channels[static_cast<std::size_t>(n)]);
    // In the order they are stored, which ReadCalcs regains from the lines.
    for (const CalcDefinition& calc : setup.Calculated) {
        // The name is quoted, since a bare TOML key could not hold blanks.
        out << "\n[calc." << toml::value<std::string>(calc.Name) << "]\n";
        WriteText(out, "expr", calc.Expression);
        // Unlike a channel's, an empty unit can be left out: ReadCalc puts nothing in its place.
        if (!calc.Unit.empty())
            WriteText(out, "unit", calc.Unit);
        if (calc.Decimals)
            out << "decimals = " << *calc.Decimals << '\n';
        WriteAlarm(out, calc.Alarm);
    }
    if (!mqtt.str().empty())
        out << "\n[mqtt]\n" << mqtt.str();
    return out.str();
}

// Writes the setup as text and reads that back, dropping the result. The problem carries no line,
// as the text exists only here and its lines would mean nothing to the caller.
std::optional<SetupProblem> CheckSetup(const ChannelSetup& setup) {
    try {
        ReadSetup(toml::parse(SetupText(setup)));
        return std::nullopt;
    } catch (const toml::parse_error& error) {
        return SetupProblem{{}, "not TOML: " + std::string(error.description())};
    } catch (const SetupFault& fault) {
        return SetupProblem{fault.Key, fault.What};
    }
}

// Shifts the scaling so that `volts` reads 0, and leaves the gain alone.
ChannelDescription ZeroedAt(ChannelDescription channel, double volts) {
    channel.Described = true;
    // Plain volts have no offset to shift, so the channel first takes the gain form with the same
    // scaling.
    if (channel.Form == ScalingForm::Volts) {
        channel = InForm(std::move(channel), ScalingForm::Gain);
        if (channel.Unit.empty())
            channel.Unit = "V";
    }
    const LinearScale scale = ScaleOf(channel);
    // What the channel shows at these volts now, and so the amount by which points or range have
    // to move.
    const double present = volts * scale.Gain + scale.Offset;
    switch (channel.Form) {
    case ScalingForm::Volts:
    case ScalingForm::Gain:
        // Not the present value subtracted: volts × gain − volts × gain is exactly 0.
        channel.Offset = -(volts * channel.Gain);
        break;
    // Both quantities move by the same amount, which keeps the slope. Points (0 V, 0) and (5 V,
    // 100) zeroed at 0.5 V have a present value of 10 and become -10 and 90.
    case ScalingForm::Points:
        channel.Points[0][1] -= present;
        channel.Points[1][1] -= present;
        break;
    // The range plays the part of the quantities here; currents and shunt describe the wiring and
    // stay.
    case ScalingForm::Loop:
        channel.Range[0] -= present;
        channel.Range[1] -= present;
        break;
    }
    return channel;
}

// Writes the same scaling in another form. Going to plain volts is the exception: only the form
// changes, and the scaling no longer applies.
ChannelDescription InForm(ChannelDescription channel, ScalingForm form) {
    // Currents and shunt cannot be derived from a gain and an offset, so a request for the loop
    // form returns the channel unchanged, still in its old form.
    if (form == channel.Form || form == ScalingForm::Loop)
        return channel;
    // Taken before the form is overwritten, as ScaleOf goes by it.
    const LinearScale scale = ScaleOf(channel);
    channel.Form = form;
    if (form == ScalingForm::Gain) {
        channel.Gain = scale.Gain;
        channel.Offset = scale.Offset;
    } else if (form == ScalingForm::Points) {
        // The line's values at 0 V and 5 V: gain 2 with offset 1 gives the points (0, 1) and (5,
        // 11).
        channel.Points = {{{0.0, scale.Offset}, {5.0, 5.0 * scale.Gain + scale.Offset}}};
    }
    return channel;
}
