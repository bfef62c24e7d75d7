// What a setup makes of the CSV log: the header's titles and each row's quantities.
#include "ChannelSetup.h"
#include "CsvHeader.h"
#include "CsvRecorder.h"
#include "ScanBytes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every channel of scan k carries Codes[k].
constexpr std::uint16_t Codes[] = {0, 32768, 39322, 65535};
// The four codes span the range: 0 is -5 V, 32768 is 0 V, 39322 is 39322 × 10 / 65536 - 5 =
// 1.000061 V and 65535 is 4.999847 V, one step below +5 V.
constexpr std::size_t Scans = std::size(Codes);
// The first row carries the start time handed to Begin. The later ones carry the step since the
// row before, 1 / 200 Hz = 0.005 s, so these texts hold only for the rate LogOf sets.
const char* const Times[Scans] = {"9:05:07.042", "+.005", "+.005", "+.005"};

// Each scan is ScanWords words of 16 bits, low byte first. Odd words carry the code and even words
// a fixed 0x1234, so a reader that took the wrong word of a pair would log about -4.2889 V instead
// of the expected value.
std::vector<std::byte> ScanBytesOfCodes() {
    std::vector<std::byte> bytes;
    for (const std::uint16_t code : Codes)
        for (int word = 0; word < ScanWords; ++word) {
            const std::uint16_t w = word % 2 ? code : 0x1234;
            bytes.push_back(static_cast<std::byte>(w & 0xFF));
            bytes.push_back(static_cast<std::byte>(w >> 8));
        }
    return bytes;
}

// The log file a run with `setup` writes of the four scans, as the program sets the run up.
std::string LogOf(const ChannelSetup& setup, const std::string& separator) {
    // The recorder's setup points at the volts and quantities texts, so both are declared outside
    // the recorder's block and outlive it.
    const TempDir dir;
    const VoltsText volts(separator);
    RecorderSetup recorderSetup;
    recorderSetup.FileName = dir.File("log.csv");
    recorderSetup.Rate = 200;
    recorderSetup.SyncInterval = std::chrono::milliseconds(0);
    recorderSetup.Volts = &volts;
    // Filled only for a setup that describes channels, yet it must live past that branch, hence a
    // pointer declared out here.
    std::unique_ptr<QuantityText> quantities;
    if (setup.DescribesChannels()) {
        recorderSetup.Columns = LoggedColumns(setup);
        // Built from the same columns the recorder gets, because a field is looked up by its
        // position in that list.
        quantities = std::make_unique<QuantityText>(recorderSetup.Columns, separator);
        recorderSetup.Quantities = quantities.get();
    }
    // A good run has nothing to report, so any news fails the test and shows its line.
    recorderSetup.Report = [](RecorderNews, std::string_view line) { ADD_FAILURE() << line; };
    {
        // The block ends the recorder before the file is read, so the contents are complete.
        TCsvRecorder recorder(recorderSetup);
        recorder.Begin({{}, Times[0], 0});
        const auto bytes = ScanBytesOfCodes();
        recorder.Take({bytes, 0});
        recorder.Close();
    }
    return FileContents(recorderSetup.FileName);
}

struct CsvCase {
    const char* Name;
    const char* Setup;
    const char* Separator;
    // The header's titles after "Time" and, for the channels the setup describes, each scan's
    // field; the other channels are in volts as without a setup.
    std::vector<std::string> Titles;
    // Keyed by channel number, with one text per entry of Codes, in the same order.
    std::map<int, std::vector<std::string>> Fields;
};

TEST(ChannelCsv, aSetupGivesTitlesAndQuantitiesInTheLog) {
    const std::vector<std::string> volts = {"V0", "V1", "V2",  "V3",  "V4",  "V5",  "V6",  "V7",
                                            "V8", "V9", "V10", "V11", "V12", "V13", "V14", "V15"};
    // Builds the sixteen default titles with some replaced and the channels in `off` left out. The
    // map is taken by value because operator[] does not work on a const map; the contains test
    // keeps it from adding entries.
    const auto titles = [&](std::map<int, std::string> named, std::vector<int> off = {}) {
        std::vector<std::string> result;
        for (int n = 0; n < 16; ++n)
            if (std::find(off.begin(), off.end(), n) == off.end())
                result.push_back(named.contains(n) ? named[n] : volts[static_cast<std::size_t>(n)]);
        return result;
    };
    // The expected fields can be worked out by hand. The inlet pressure is 2.5 × volts - 2.5, so
    // 1.000061 V gives 0.00015, written 0.0002. The level is 25 × volts - 25, so 4.999847 V gives
    // 99.996, written 100,0.
    const CsvCase cases[] = {
        {"gain",
         "[channel.0]\nname = \"Load\"\nunit = \"kN\"\ngain = 2\noffset = 1\n",
         ".",
         titles({{0, "Load [kN]"}}),
         // 2 × volts + 1 at -5, 0, 1.000061, 4.999847 V, to the 4 decimals a code needs.
         {{0, {"-9.0000", "1.0000", "3.0001", "10.9997"}}}},
        {"two points, default decimals",
         "[channel.1]\nname = \"Inlet pressure\"\nunit = \"bar\"\npoints = [[1, 0], [5, 10]]\n",
         ".",
         titles({{1, "Inlet pressure [bar]"}}),
         {{1, {"-15.0000", "-2.5000", "0.0002", "9.9996"}}}},
        {"loop, one decimal, regional comma",
         "[channel.2]\nname = \"Level\"\nunit = \"%\"\nloop = [4, 20]\nshunt_ohms = 250\n"
         "range = [0, 100]\ndecimals = 1\n",
         ",",
         titles({{2, "Level [%]"}}),
         {{2, {"-150,0", "-25,0", "0,0", "100,0"}}}},
        {"no decimals, negative gain",
         "[channel.15]\nname = \"Pull\"\ngain = -1000\ndecimals = 0\n",
         ".",
         titles({{15, "Pull"}}),
         {{15, {"5000", "0", "-1000", "-5000"}}}},
        {"channels off",
         "[channel.3]\nenabled = false\n[channel.9]\nenabled = false\n",
         ".",
         titles({}, {3, 9}),
         {}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const SetupReading reading = ParseSetup(c.Setup, "case.toml");
        ASSERT_TRUE(reading.Setup) << reading.Error;
        std::string expected = "\"Time\"";
        for (const std::string& title : c.Titles)
            expected += ",\"" + title + "\"";
        expected += "\r\n";
        for (std::size_t k = 0; k < Scans; ++k) {
            expected += Times[k];
            for (int n = 0; n < 16; ++n) {
                // A described channel takes its listed text and any other enabled one its volts. A
                // channel that is off adds nothing, not even an empty field, so the row keeps in
                // step with the titles.
                const auto given = c.Fields.find(n);
                if (given != c.Fields.end())
                    expected += "," + given->second[k];
                else if (reading.Setup->Channels[static_cast<std::size_t>(n)].Enabled)
                    expected += "," + FormatVolts(SampleVolts(Codes[k]), c.Separator);
            }
            expected += "\r\n";
        }
        EXPECT_EQ(LogOf(*reading.Setup, c.Separator), expected);
    }
}

// Options alone describe no channel: the log is the one a run without a setup writes.
TEST(ChannelCsv, aSetupWithoutChannelTablesChangesNoByte) {
    // LogOf uses its own file name and rate, so these two options have no say in the bytes
    // compared.
    const SetupReading reading = ParseSetup("hz = 200\nlog = \"a.csv\"\n", "case.toml");
    ASSERT_TRUE(reading.Setup) << reading.Error;
    for (const char* separator : {".", ","})
        EXPECT_EQ(LogOf(*reading.Setup, separator), LogOf(ChannelSetup{}, separator));
    // The header row is 94 bytes: 6 for the quoted Time, 10 × 5 for V0 to V9, 6 × 6 for V10 to
    // V15, and 2 for the line end.
    EXPECT_EQ(LogOf(ChannelSetup{}, ".").substr(0, 94), CsvHeaderRow());
}

// Every code of a column against its quantity written out by FormatFixed, at the widths a long
// separator and large quantities need.
TEST(ChannelCsv, everyCodesFieldIsItsQuantity) {
    // At -5 V this column reaches -100617283.945, which is 20 characters with 9 decimals and a
    // one-character separator, and 24 with "<sep>".
    ChannelColumn wide{4, "Big", "Pa", 123456.789, -1e8, 9};
    ChannelColumn small{5, "Small", "A", 1e-3, 0.5, 6};
    const std::vector<ChannelColumn> columns = {wide, small};
    for (const char* separator : {".", "<sep>"}) {
        const QuantityText quantities(columns, separator);
        // The inner counter is 32 bits wide because a 16-bit one would wrap before reaching 65536
        // and never end. Steps of 7 test 9363 codes, from 0 to 65534.
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (std::uint32_t w = 0; w < 65536; w += 7) {
                const double quantity =
                    SampleVolts(static_cast<std::uint16_t>(w)) * columns[c].Gain +
                    columns[c].Offset;
                // Field returns the text with its leading comma. ASSERT stops at the first wrong
                // code rather than reporting thousands.
                ASSERT_EQ(quantities.Field(c, static_cast<std::uint16_t>(w)),
                          "," + FormatFixed(quantity, columns[c].Decimals, separator))
                    << w;
            }
    }
}

} // namespace
