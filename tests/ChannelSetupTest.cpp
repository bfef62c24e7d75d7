/*
 * Checks how a setup text becomes options, channel scalings, alarms and calculated channels, and
 * how it is written back. Most tests send a TOML text through ParseSetup, then look at the setup
 * itself or at what LoggedColumns, ScaleOf and DeviceSetup derive from it. Refused texts are
 * compared with the start of the one-line message they must give. The later tests change a setup
 * in memory, by CheckSetup, ZeroedAt and InForm, and hold the result to the scaling it had before.
 * Tests share no state; each parses its own text.
 */
#include "ChannelSetup.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

namespace {

// For texts that are expected to parse. A fatal ASSERT cannot be used in a function that returns a
// value, so a refused text is reported with its error and the test goes on with an empty setup.
// Tests that index into a list therefore assert its size first.
ChannelSetup Parsed(std::string_view text) {
    const SetupReading reading = ParseSetup(text, "plant.toml");
    EXPECT_TRUE(reading.Setup) << reading.Error;
    return reading.Setup.value_or(ChannelSetup{});
}

// The reference points into the setup passed in. With a temporary setup, such as DeviceSetup's
// result, it has to be used within the same expression. The number is not checked against the 16
// channels.
const ChannelDescription& Channel(const ChannelSetup& setup, std::size_t n) {
    return setup.Channels[n];
}

TEST(ChannelSetup, ReadsOptionsInFileOrderAsCommandLineTexts) {
    const ChannelSetup setup = Parsed(R"(
hz = 1000
log = "day.h5"
duration = 1.5
split = "1h"
b = -1
scans = 20
sync = 0
status = "2s"
)");
    ASSERT_EQ(setup.Options.size(), 8u);
    const std::pair<std::string, std::string> expected[] = {
        {"hz", "1000"}, {"log", "day.h5"}, {"duration", "1.5"}, {"split", "1h"},
        {"b", "-1"},    {"scans", "20"},   {"sync", "0"},       {"status", "2s"}};
    for (std::size_t k = 0; k < setup.Options.size(); ++k) {
        EXPECT_EQ(setup.Options[k].Key, expected[k].first);
        EXPECT_EQ(setup.Options[k].Value, expected[k].second);
        EXPECT_EQ(setup.Options[k].Line, static_cast<std::int64_t>(k + 2));
    }
    EXPECT_FALSE(setup.DescribesChannels());
    EXPECT_TRUE(AreVoltColumns(LoggedColumns(setup)));
}

// One scaling as the body of a [channel.3] table, with the gain and offset per volt, the decimals
// and the title expected of its column.
struct ScaleCase {
    const char* Table;
    double Gain;
    double Offset;
    std::int32_t Decimals;
    const char* Title;
};

TEST(ChannelSetup, EachScalingFormGivesItsLine) {
    const ScaleCase cases[] = {
        // 1-5 V for 0-10 bar.
        {"name = \"Inlet pressure\"\nunit = \"bar\"\npoints = [[1, 0], [5, 10]]", 2.5, -2.5, 4,
         "Inlet pressure [bar]"},
        {"name = \"Load\"\nunit = \"kN\"\ngain = 200\noffset = -3", 200.0, -3.0, 3, "Load [kN]"},
        {"name = \"Flow\"\nunit = \"l/min\"\ngain = 0.01\ndecimals = 7", 0.01, 0.0, 7,
         "Flow [l/min]"},
        // 4-20 mA across 250 ohms: 1-5 V for 0-100 %.
        {"name = \"Level\"\nunit = \"%\"\nloop = [4, 20]\nshunt_ohms = 250\nrange = [0, 100]", 25.0,
         -25.0, 3, "Level [%]"},
        {"name = \"Raw\"", 1.0, 0.0, 4, "Raw [V]"},
        {"name = \"Count\"\noffset = 2", 1.0, 2.0, 4, "Count"},
        {"unit = \"mV\"\ngain = 1000", 1000.0, 0.0, 3, "V3 [mV]"},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.Table);
        const ChannelSetup setup = Parsed(std::string("[channel.3]\n") + c.Table);
        // No channel is off here, so a column's index equals its channel's number. Column 4 has no
        // table and must keep its bare title, untouched by its neighbour's scaling.
        const std::vector<ChannelColumn> columns = LoggedColumns(setup);
        ASSERT_EQ(columns.size(), 16u);
        const ChannelColumn& column = columns[3];
        EXPECT_DOUBLE_EQ(column.Gain, c.Gain);
        EXPECT_DOUBLE_EQ(column.Offset, c.Offset);
        EXPECT_EQ(column.Decimals, c.Decimals);
        EXPECT_EQ(ColumnTitle(column), c.Title);
        EXPECT_EQ(ColumnTitle(columns[4]), "V4");
    }
}

// With channel 0 off, the first column is channel 1, so an index into the logged columns is no
// channel number. Channel 15 has a name but neither unit nor scaling, and so is titled in volts.
TEST(ChannelSetup, ChannelsOffAreNotLogged) {
    const ChannelSetup setup =
        Parsed("[channel.0]\nenabled = false\n[channel.15]\nname = \"Last\"\n");
    const std::vector<ChannelColumn> columns = LoggedColumns(setup);
    ASSERT_EQ(columns.size(), 15u);
    EXPECT_EQ(columns.front().Channel, 1);
    EXPECT_EQ(columns.back().Channel, 15);
    EXPECT_EQ(ColumnTitle(columns.back()), "Last [V]");
}

// A setup text that must be refused, and the beginning of the message it must give. Only the
// beginning is compared, so a case may leave the end of a long message open.
struct ErrorCase {
    const char* Text;
    const char* Line;
};

// A fault is reported at the key that causes it. Where a key is missing there is no such line, so
// a loop without its shunt is reported at the loop's line and a calculated channel without an
// expression at its table's header. Of two channels with one name, the later is reported. A
// channel number has to be written plainly: 01 is refused although it would mean 1.
TEST(ChannelSetup, EverySetupThatCannotBeUsedIsOneLineWithFileLineAndKey) {
    // Some limits need working out. The points (0, 0) and (1e-9, 1) make a gain of 1e9, which at 5
    // V reaches 5e9 and so passes 1e9. A loop range of 0 to 1e-6 over 1 to 5 V is 2.5e-7 per volt,
    // and one code of 10 / 65536 V is then about 3.8e-11, below 1e-9. A hysteresis of 0.5 between
    // alarms at 0.5 and 1 is refused because it must stay below their distance, not equal it.
    const ErrorCase cases[] = {
        {"hz = 100\nthis is not toml\n", "Setup \"plant.toml\", line 2: not TOML: "},
        {"hz = 100\nspeed = 3\n", "Setup \"plant.toml\", line 2, key speed: unknown key."},
        {"[mqtt]\npassword = \"x\"\n", "Setup \"plant.toml\", line 2, key mqtt.password: a "
                                       "password is never kept in a setup file: give "
                                       "password_file."},
        {"[mqtt]\ncontrol = \"yes\"\n",
         "Setup \"plant.toml\", line 2, key mqtt.control: not true or false."},
        {"[channel.2]\nname = \"A\"\ncolour = \"red\"\n",
         "Setup \"plant.toml\", line 3, key channel.2.colour: unknown key."},
        {"[channel.16]\nname = \"A\"\n",
         "Setup \"plant.toml\", line 1, key channel.16: a channel outside 0-15."},
        {"[channel.-1]\n", "Setup \"plant.toml\", line 1, key channel.-1: a channel outside 0-15."},
        {"[channel.01]\n", "Setup \"plant.toml\", line 1, key channel.01: a channel outside 0-15."},
        {"[channel.1]\ngain = 2\npoints = [[0, 0], [1, 1]]\n",
         "Setup \"plant.toml\", line 3, key channel.1.points: a second scaling of the channel."},
        {"[channel.1]\nloop = [4, 20]\nshunt_ohms = 250\nrange = [0, 1]\noffset = 1\n",
         "Setup \"plant.toml\", line 2, key channel.1.loop: a second scaling of the channel."},
        {"[channel.1]\npoints = [[1, 0], [1, 10]]\n",
         "Setup \"plant.toml\", line 2, key channel.1.points: two points at the same volts."},
        {"[channel.1]\npoints = [[1, 5], [2, 5]]\n",
         "Setup \"plant.toml\", line 2, key channel.1.points: two points of the same quantity: a "
         "gain of 0."},
        {"[channel.1]\nloop = [4, 4]\nshunt_ohms = 250\nrange = [0, 1]\n",
         "Setup \"plant.toml\", line 2, key channel.1.loop: two equal currents."},
        {"[channel.1]\nloop = [4, 20]\nshunt_ohms = 0\nrange = [0, 1]\n",
         "Setup \"plant.toml\", line 3, key channel.1.shunt_ohms: not above 0."},
        {"[channel.1]\nloop = [4, 20]\nrange = [0, 1]\n",
         "Setup \"plant.toml\", line 2, key channel.1.shunt_ohms: missing: a loop needs its "
         "shunt."},
        {"[channel.1]\nrange = [0, 1]\n",
         "Setup \"plant.toml\", line 2, key channel.1.range: needs loop."},
        {"[channel.1]\ngain = 0\n",
         "Setup \"plant.toml\", line 2, key channel.1.gain: a gain of 0."},
        {"[channel.1]\ngain = nan\n",
         "Setup \"plant.toml\", line 2, key channel.1.gain: not a finite number."},
        {"[channel.1]\ngain = 1e300\n",
         "Setup \"plant.toml\", line 2, key channel.1.gain: a scaling that reaches past 1e9."},
        {"[channel.1]\npoints = [[0, 0], [1e-9, 1]]\n",
         "Setup \"plant.toml\", line 2, key channel.1.points: a scaling that reaches past 1e9."},
        {"[channel.1]\ngain = 1e-300\n",
         "Setup \"plant.toml\", line 2, key channel.1.gain: a scaling whose step of one code is "
         "below 1e-9, the finest of 9 decimals."},
        {"[channel.1]\nloop = [4, 20]\nshunt_ohms = 250\nrange = [0, 1e-6]\n",
         "Setup \"plant.toml\", line 2, key channel.1.loop: a scaling whose step of one code is "
         "below 1e-9"},
        {"[channel.1]\nname = \"ends\\\\\"\n",
         "Setup \"plant.toml\", line 2, key channel.1.name: ends in a backslash."},
        {"[channel.1]\nunit = \"V\\\\\"\n",
         "Setup \"plant.toml\", line 2, key channel.1.unit: ends in a backslash."},
        {"[channel.1]\ndecimals = 10\n",
         "Setup \"plant.toml\", line 2, key channel.1.decimals: not a whole number from 0 to 9."},
        {"[channel.1]\ndecimals = -1\n",
         "Setup \"plant.toml\", line 2, key channel.1.decimals: not a whole number from 0 to 9."},
        {"[channel.1]\nname = \"A\\tB\"\n",
         "Setup \"plant.toml\", line 2, key channel.1.name: holds a control character or a double "
         "quote."},
        {"[channel.1]\nunit = \"\\\"\"\n",
         "Setup \"plant.toml\", line 2, key channel.1.unit: holds a control character or a double "
         "quote."},
        {"[channel.1]\nname = \"\"\n", "Setup \"plant.toml\", line 2, key channel.1.name: empty."},
        {"[channel.1]\nname = \"P\"\n[channel.9]\nname = \"P\"\n",
         "Setup \"plant.toml\", line 4, key channel.9.name: a name used twice."},
        // Channel 2 keeps V2, which channel 1 takes as its name.
        {"[channel.1]\nname = \"V2\"\n",
         "Setup \"plant.toml\", line 2, key channel.1.name: a name used twice."},
        {"[channel.1]\nenabled = 1\n",
         "Setup \"plant.toml\", line 2, key channel.1.enabled: not true or false."},
        {"[channel.1]\nname = 5\n", "Setup \"plant.toml\", line 2, key channel.1.name: not text."},
        {"hz = 1.5\n", "Setup \"plant.toml\", line 1, key hz: not a number or text."},
        {"b = \"1\"\n", "Setup \"plant.toml\", line 1, key b: not a whole number."},
        {"[channel.0]\nenabled = false\n[channel.1]\nenabled = false\n[channel.2]\nenabled = "
         "false\n"
         "[channel.3]\nenabled = false\n[channel.4]\nenabled = false\n[channel.5]\nenabled = "
         "false\n"
         "[channel.6]\nenabled = false\n[channel.7]\nenabled = false\n[channel.8]\nenabled = "
         "false\n"
         "[channel.9]\nenabled = false\n[channel.10]\nenabled = false\n[channel.11]\nenabled = "
         "false\n[channel.12]\nenabled = false\n[channel.13]\nenabled = false\n[channel.14]\n"
         "enabled = false\n[channel.15]\nenabled = false\n",
         "Setup \"plant.toml\", line 1, key channel: every channel is off."},
        {"channel = 3\n",
         "Setup \"plant.toml\", line 1, key channel: not a table of channels [channel.N]."},
        {"[channel.1]\nalarm_high = \"8\"\n",
         "Setup \"plant.toml\", line 2, key channel.1.alarm_high: not a finite number."},
        {"[channel.1]\nalarm_high = 2\nalarm_low = 2\n",
         "Setup \"plant.toml\", line 3, key channel.1.alarm_low: not below alarm_high."},
        {"[channel.1]\nalarm_delay = 2\n",
         "Setup \"plant.toml\", line 2, key channel.1.alarm_delay: needs alarm_high or "
         "alarm_low."},
        {"[channel.1]\nalarm_low = 1\nalarm_delay = -0.5\n",
         "Setup \"plant.toml\", line 3, key channel.1.alarm_delay: not a number of seconds from 0 "
         "to a year."},
        {"[channel.1]\nalarm_low = 1\nalarm_delay = 4e7\n",
         "Setup \"plant.toml\", line 3, key channel.1.alarm_delay: not a number of seconds from 0 "
         "to a year."},
        {"[channel.1]\nalarm_hysteresis = 0.1\n",
         "Setup \"plant.toml\", line 2, key channel.1.alarm_hysteresis: needs alarm_high or "
         "alarm_low."},
        {"[channel.1]\nalarm_high = 1\nalarm_hysteresis = -0.1\n",
         "Setup \"plant.toml\", line 3, key channel.1.alarm_hysteresis: below 0."},
        {"[calc.power]\nunit = \"W\"\n",
         "Setup \"plant.toml\", line 1, key calc.power.expr: missing or empty: a calculated "
         "channel needs its expression."},
        {"[calc.power]\nexpr = 3\n",
         "Setup \"plant.toml\", line 2, key calc.power.expr: not text."},
        {"[calc.power]\nexpr = \"U*I\"\ndecimals = 12\n",
         "Setup \"plant.toml\", line 3, key calc.power.decimals: not a whole number from 0 to 9."},
        {"[calc.power]\nexpr = \"U\\tI\"\n",
         "Setup \"plant.toml\", line 2, key calc.power.expr: holds a control character."},
        {"[calc.power]\nexpr = \"U*I\"\nformula = \"x\"\n",
         "Setup \"plant.toml\", line 3, key calc.power.formula: unknown key."},
        {"[calc.power]\nexpr = \"U*I\"\nalarm_high = 1\nalarm_low = 2\n",
         "Setup \"plant.toml\", line 4, key calc.power.alarm_low: not below alarm_high."},
        {"[calc.\"a\\\"b\"]\nexpr = \"U\"\n",
         "Setup \"plant.toml\", line 1, key calc.a\"b: a name holds a control character or a "
         "double quote."},
        {"calc = 1\n", "Setup \"plant.toml\", line 1, key calc: not a table of calculated "
                       "channels [calc.NAME]."},
        {"[channel.1]\nalarm_high = 1\nalarm_low = 0.5\nalarm_hysteresis = 0.5\n",
         "Setup \"plant.toml\", line 4, key channel.1.alarm_hysteresis: not below alarm_high - "
         "alarm_low."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const SetupReading reading = ParseSetup(c.Text, "plant.toml");
        EXPECT_FALSE(reading.Setup);
        // The comparison stops at the expected beginning, which keeps the TOML parser's own
        // wording, after "not TOML: ", out of the test.
        EXPECT_TRUE(reading.Error.starts_with(c.Line)) << reading.Error;
        // The message has to fit on one line, also where it carries text from the TOML parser.
        EXPECT_EQ(reading.Error.find('\n'), std::string::npos) << reading.Error;
    }
}

// Only the last part of the path counts. The dot in "dir.d" is no suffix, nor is the leading dot
// of ".bench", so both get ".toml". A suffix that is there stays, whatever it is and in whatever
// case. A path that names no file, as "dir/" or the empty one, is returned unchanged.
TEST(ChannelSetup, aSetupSavedWithoutSuffixGetsToml) {
    const std::pair<const char*, const char*> cases[] = {
        {"bench", "bench.toml"},
        {"dir.d/bench", "dir.d/bench.toml"},
        {".bench", ".bench.toml"},
        {"bench.toml", "bench.toml"},
        {"bench.TOML", "bench.TOML"},
        {"bench.cfg", "bench.cfg"},
        {"dir/", "dir/"},
        {"", ""},
    };
    for (const auto& [name, saved] : cases)
        EXPECT_EQ(WithSetupSuffix(name), saved) << name;
}

// [device.D.channel.N] describes device D's channel in a run of several, in place of
// [channel.N]; the device's other channels keep the common tables.
TEST(ChannelSetup, aDevicesOwnChannelTablesTakeThePlaceOfTheCommonOnes) {
    const ChannelSetup setup = Parsed(R"(
devices = "0,2"
[channel.5]
name = "Inlet"
unit = "bar"
gain = 2
[device.2.channel.5]
name = "Outlet"
unit = "l/min"
gain = 3
alarm_high = 4
[device.2.channel.6]
enabled = false
)");
    ASSERT_EQ(setup.Options.size(), 1u);
    EXPECT_EQ(setup.Options[0].Value, "0,2");
    // DeviceSetup works out the setup of one device. Device 0 has no tables of its own and gets
    // the common ones; device 2 gets its own channels 5 and 6 in place of them. The result is a
    // complete setup with no device tables left in it, as the check of DeviceChannels shows.
    const ChannelSetup first = DeviceSetup(setup, 0);
    const ChannelSetup second = DeviceSetup(setup, 2);
    EXPECT_EQ(Channel(first, 5).Name, "Inlet");
    EXPECT_EQ(ScaleOf(Channel(first, 5)).Gain, 2.0);
    EXPECT_TRUE(Channel(first, 6).Enabled);
    EXPECT_EQ(Channel(second, 5).Name, "Outlet");
    EXPECT_EQ(Channel(second, 5).Unit, "l/min");
    EXPECT_EQ(ScaleOf(Channel(second, 5)).Gain, 3.0);
    EXPECT_EQ(Channel(second, 5).Alarm.High, 4.0);
    EXPECT_FALSE(Channel(second, 6).Enabled);
    EXPECT_EQ(LoggedColumns(second).size(), 15u);
    EXPECT_TRUE(second.DeviceChannels.empty());
    // Saved and read back, the device's tables stay its own.
    const ChannelSetup again = Parsed(SetupText(setup));
    EXPECT_EQ(SetupText(again), SetupText(setup));
    EXPECT_EQ(Channel(DeviceSetup(again, 2), 5).Name, "Outlet");
    EXPECT_FALSE(Channel(DeviceSetup(again, 2), 6).Enabled);

    // Device numbers follow the same rule as channel numbers: 0 to 31, without a leading zero. A
    // device table holds only channel tables, so a name directly under [device.1] is an unknown
    // key. Keys inside a device's channel are reported with the whole path, device included.
    const ErrorCase cases[] = {
        {"[device.32.channel.0]\nname = \"A\"\n",
         "Setup \"plant.toml\", line 1, key device.32: a device outside 0-31."},
        {"[device.02.channel.0]\n", "Setup \"plant.toml\", line 1, key device.02: a device "
                                    "outside 0-31."},
        {"[device.1]\nname = \"A\"\n",
         "Setup \"plant.toml\", line 2, key device.1.name: unknown key."},
        {"[device.1.channel.16]\n",
         "Setup \"plant.toml\", line 1, key device.1.channel.16: a channel outside 0-15."},
        {"[device.1.channel.3]\ncolour = 1\n",
         "Setup \"plant.toml\", line 2, key device.1.channel.3.colour: unknown key."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const SetupReading reading = ParseSetup(c.Text, "plant.toml");
        EXPECT_FALSE(reading.Setup);
        EXPECT_TRUE(reading.Error.starts_with(c.Line)) << reading.Error;
    }
}

// The text holds each scaling form, both alarm limits, calculated channels, a quoted name with a
// space, escaped quotes, a unit outside ASCII and numbers without an exact binary form, such as
// 249.9 and -0.1. All of these have to survive being written and parsed again.
TEST(ChannelSetup, SavedTextReadsBackToTheSameSetup) {
    const ChannelSetup setup = Parsed(R"(
alarm_command = "notify-plant"
hz = 500
b = -1
log = "a \"quoted\" name.csv"
duration = 0.25
[channel.0]
name = "Inlet pressure"
unit = "bar"
points = [[1, 0], [5, 10]]
decimals = 2
[channel.7]
name = "Level"
unit = "m³"
loop = [4, 20]
shunt_ohms = 249.9
range = [-0.5, 3.25]
[channel.12]
enabled = false
[channel.13]
gain = -0.1
offset = 1e-7
alarm_high = 0.25
alarm_low = -0.125
alarm_delay = 1.5
alarm_hysteresis = 0.01
[channel.14]
alarm_low = -3
[calc.power]
expr = "V0 * V13"
unit = "W"
decimals = 1
alarm_high = 50
alarm_delay = 0.5
alarm_hysteresis = 2
[calc."flow rate"]
expr = "mean(power, 1) / 2"
[mqtt]
url = "mqtts://broker/lab/rig1"
publish = 0.5
control = true
)");
    const std::string text = SetupText(setup);
    ASSERT_EQ(setup.Calculated.size(), 2u);
    const ChannelSetup again = Parsed(text);
    // Equal texts alone would not prove much: a field that SetupText left out would be missing
    // from both. The fields are therefore compared one by one below.
    EXPECT_EQ(SetupText(again), text);
    ASSERT_EQ(again.Options.size(), setup.Options.size());
    for (std::size_t k = 0; k < setup.Options.size(); ++k)
        EXPECT_EQ(again.Options[k].Value, setup.Options[k].Value);
    // Gain and offset are compared for equality, not nearness, so SetupText has to write its
    // numbers with enough digits to read back as the same double. ScaleOf derives both by the same
    // arithmetic on each side, so a lost last digit in a point, a shunt or a range can show up
    // here.
    for (std::size_t n = 0; n < 16; ++n) {
        const LinearScale a = ScaleOf(Channel(setup, n));
        const LinearScale b = ScaleOf(Channel(again, n));
        EXPECT_EQ(a.Gain, b.Gain) << n;
        EXPECT_EQ(a.Offset, b.Offset) << n;
        EXPECT_EQ(Channel(setup, n).Name, Channel(again, n).Name);
        EXPECT_EQ(Channel(setup, n).Unit, Channel(again, n).Unit);
        EXPECT_EQ(Channel(setup, n).Enabled, Channel(again, n).Enabled);
        EXPECT_EQ(DecimalsOf(Channel(setup, n)), DecimalsOf(Channel(again, n)));
        const ChannelAlarm& alarm = Channel(again, n).Alarm;
        EXPECT_EQ(alarm.High, Channel(setup, n).Alarm.High) << n;
        EXPECT_EQ(alarm.Low, Channel(setup, n).Alarm.Low) << n;
        EXPECT_EQ(alarm.DelaySeconds, Channel(setup, n).Alarm.DelaySeconds) << n;
        EXPECT_EQ(alarm.Hysteresis, Channel(setup, n).Alarm.Hysteresis) << n;
    }
    ASSERT_EQ(again.Calculated.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(again.Calculated[k].Name, setup.Calculated[k].Name);
        EXPECT_EQ(again.Calculated[k].Expression, setup.Calculated[k].Expression);
        EXPECT_EQ(again.Calculated[k].Unit, setup.Calculated[k].Unit);
        EXPECT_EQ(again.Calculated[k].Decimals, setup.Calculated[k].Decimals);
        EXPECT_EQ(again.Calculated[k].Alarm.High, setup.Calculated[k].Alarm.High);
        EXPECT_EQ(again.Calculated[k].Alarm.DelaySeconds, setup.Calculated[k].Alarm.DelaySeconds);
        EXPECT_EQ(again.Calculated[k].Alarm.Hysteresis, setup.Calculated[k].Alarm.Hysteresis);
    }
    // The comparisons above set one parse against the other and would miss a value that both had
    // lost. These compare with the numbers in the text itself. A key that was not given must also
    // stay unset: channel 14 has a low alarm but no hysteresis, and the second calculated channel
    // has no alarm.
    EXPECT_EQ(again.Calculated[0].Alarm.High, 50.0);
    EXPECT_EQ(again.Calculated[0].Alarm.Hysteresis, 2.0);
    EXPECT_FALSE(again.Calculated[1].Alarm.Set());
    EXPECT_EQ(Channel(again, 13).Alarm.High, 0.25);
    EXPECT_EQ(Channel(again, 14).Alarm.Low, -3.0);
    EXPECT_FALSE(Channel(again, 14).Alarm.Hysteresis);
    ASSERT_FALSE(again.Options.empty());
    EXPECT_EQ(again.Options.front().Key, "alarm_command");
    EXPECT_EQ(again.Options.front().Value, "notify-plant");
}

TEST(ChannelSetup, CalculatedChannelsKeepTheFilesOrder) {
    // A later table may use an earlier one, whatever their names' order.
    const ChannelSetup setup = Parsed(R"(
[calc.zeta]
expr = "V0 * 2"
unit = "V"

[calc."inlet flow"]
decimals = 4
expr = "zeta + 1"
)");
    // "zeta" stands first although "inlet flow" sorts before it, so a container ordered by name
    // would fail here and leave the second expression using a channel that comes after it.
    ASSERT_EQ(setup.Calculated.size(), 2u);
    EXPECT_EQ(setup.Calculated[0].Name, "zeta");
    EXPECT_EQ(CalcTitle(setup.Calculated[0]), "zeta [V]");
    EXPECT_EQ(CalcDecimalsOf(setup.Calculated[0]), 3);
    EXPECT_EQ(setup.Calculated[1].Name, "inlet flow");
    EXPECT_EQ(setup.Calculated[1].Expression, "zeta + 1");
    EXPECT_EQ(setup.Calculated[1].Line, 8);
    EXPECT_EQ(CalcTitle(setup.Calculated[1]), "inlet flow");
    EXPECT_EQ(CalcDecimalsOf(setup.Calculated[1]), 4);
}

TEST(ChannelSetup, LoadsAFileAndRefusesOneThatCannotBeRead) {
    const TempDir dir;
    const std::string path = dir.File("plant.toml");
    // The stream is a temporary, so it is closed, and the text written out, at the end of this
    // statement, before LoadSetup opens the file.
    std::ofstream(path) << "[channel.2]\nname = \"Torque\"\nunit = \"Nm\"\n";
    const SetupReading reading = LoadSetup(path);
    ASSERT_TRUE(reading.Setup) << reading.Error;
    EXPECT_EQ(reading.Setup->Channels[2].Name, "Torque");

    // A file that cannot be read is refused through Error, like a text that cannot be parsed, but
    // the message names the whole path and has no line. A folder's path is refused as well.
    const SetupReading missing = LoadSetup(dir.File("none.toml"));
    EXPECT_FALSE(missing.Setup);
    EXPECT_TRUE(
        missing.Error.starts_with("Setup \"" + dir.File("none.toml") + "\": cannot be read"))
        << missing.Error;
    const SetupReading folder = LoadSetup(dir.Path().string());
    EXPECT_FALSE(folder.Setup);
}

TEST(ChannelSetup, ASetupMadeInTheWindowIsCheckedAsItsFileWouldBe) {
    ChannelSetup setup = Parsed("[channel.2]\nname = \"Load\"\ngain = 2\n");
    // CheckSetup returns the first problem, or nothing for a setup that can be used. The unedited
    // setup has to pass first, or the cases below could be failing for a reason other than their
    // edit.
    EXPECT_FALSE(CheckSetup(setup));
    // One edit that spoils the setup, with the problem it must lead to. The lambdas capture
    // nothing, which lets them convert to a plain function pointer. Key and What are the parts
    // that a parsed file's message joins with the file's name and the line; a setup made in memory
    // has neither.
    struct Case {
        void (*Edit)(ChannelSetup&);
        const char* Key;
        const char* What;
    };
    const Case cases[] = {
        {[](ChannelSetup& s) { s.Channels[2].Gain = 0; }, "channel.2.gain", "a gain of 0"},
        {[](ChannelSetup& s) { s.Channels[2].Name = "V5"; }, "channel.2.name", "a name used twice"},
        {[](ChannelSetup& s) { s.Channels[2].Unit = "k\"N"; }, "channel.2.unit",
         "holds a control character or a double quote"},
        {[](ChannelSetup& s) { s.Channels[2].Name = "Lo\tad"; }, "channel.2.name",
         "holds a control character or a double quote"},
        {[](ChannelSetup& s) { s.Channels[2].Offset = std::nan(""); }, "channel.2.offset",
         "not a finite number"},
        {[](ChannelSetup& s) {
             // The text gave channel 2 a gain, so the form is changed along with the points; both
             // points lie at 1 V, and no gain can be worked out from them.
             s.Channels[2].Form = ScalingForm::Points;
             s.Channels[2].Points = {{{1, 3}, {1, 4}}};
         },
         "channel.2.points", "two points at the same volts"},
        {[](ChannelSetup& s) {
             for (ChannelDescription& channel : s.Channels) {
                 channel.Described = true;
                 channel.Enabled = false;
             }
         },
         "channel", "every channel is off"},
    };
    for (const Case& c : cases) {
        // Each case edits its own copy, so that one fault does not carry over into the next case.
        ChannelSetup edited = setup;
        c.Edit(edited);
        const std::optional<SetupProblem> problem = CheckSetup(edited);
        ASSERT_TRUE(problem) << c.Key;
        EXPECT_EQ(problem->Key, c.Key);
        EXPECT_EQ(problem->What, c.What);
    }
}

TEST(ChannelSetup, ZeroMovesTheScalingSoThePresentVoltsReadZeroInEachForm) {
    const ChannelSetup setup = Parsed(R"(
[channel.0]
name = "Load"
unit = "kN"
gain = 200
offset = -3
[channel.1]
points = [[1, 0], [5, 10]]
[channel.2]
loop = [4, 20]
shunt_ohms = 250
range = [0, 100]
)");
    // Channels 0 to 2 take the three scaling forms, and channel 3, which has no table, is plain
    // volts. That form has no offset to move, so zeroing turns it into the gain form, while the
    // others keep theirs. For channel 0 at 1.5 V the new offset is -200 * 1.5 = -300. Channel 1
    // reads 5 at 3 V, so zeroing it there lowers its whole line by 5.
    for (std::size_t n = 0; n < 4; ++n) {
        for (const double volts : {-4.99, 0.0, 1.2345, 3.0}) {
            const ChannelDescription zeroed = ZeroedAt(Channel(setup, n), volts);
            const LinearScale before = ScaleOf(Channel(setup, n));
            const LinearScale after = ScaleOf(zeroed);
            EXPECT_EQ(zeroed.Form, n == 3 ? ScalingForm::Gain : Channel(setup, n).Form) << n;
            EXPECT_NEAR(volts * after.Gain + after.Offset, 0.0, 1e-12) << n << " " << volts;
            // Taring shifts the quantity only: a step in volts means as much as before.
            EXPECT_NEAR(after.Gain, before.Gain, 1e-12 * std::abs(before.Gain)) << n;
            EXPECT_TRUE(zeroed.Described);
        }
    }
    EXPECT_EQ(ZeroedAt(Channel(setup, 0), 1.5).Offset + 1.5 * 200, 0.0);
    EXPECT_EQ(ZeroedAt(Channel(setup, 3), 1.5).Unit, "V");
    EXPECT_EQ(ZeroedAt(Channel(setup, 0), 1.5).Unit, "kN");
}

TEST(ChannelSetup, AScalingGivenInAnotherFormMeansTheSameQuantities) {
    const ChannelSetup setup = Parsed(R"(
[channel.0]
gain = -2.5
offset = 7
[channel.1]
points = [[1, 0], [5, 10]]
[channel.2]
loop = [4, 20]
shunt_ohms = 250
range = [0, 100]
)");
    // Channel 3 is plain volts, a gain of 1 and an offset of 0, and has to come through both forms
    // as well. The loop of channel 2 becomes a gain of 25 and an offset of -25, or two points on
    // that line. Working a gain out of two points may round, hence the small tolerance.
    for (std::size_t n = 0; n < 4; ++n)
        for (const ScalingForm form : {ScalingForm::Gain, ScalingForm::Points}) {
            const LinearScale before = ScaleOf(Channel(setup, n));
            const ChannelDescription changed = InForm(Channel(setup, n), form);
            EXPECT_EQ(changed.Form, form);
            EXPECT_NEAR(ScaleOf(changed).Gain, before.Gain, 1e-12) << n;
            EXPECT_NEAR(ScaleOf(changed).Offset, before.Offset, 1e-12) << n;
        }
    // A loop is shown as it was given, and is no form to change into.
    EXPECT_EQ(InForm(Channel(setup, 0), ScalingForm::Loop).Form, ScalingForm::Gain);
    // Volts is left out of the loop above because it has no gain or offset to carry a scaling
    // over: after this change the points no longer count, so only the form is checked.
    EXPECT_EQ(InForm(Channel(setup, 1), ScalingForm::Volts).Form, ScalingForm::Volts);
}

} // namespace
