#include "ScanRows.h"

#include "CsvHeader.h"

#include "Exceptions.h"
#include "ScanBytes.h"
#include "TheseUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

// Thousandths of w × 10/65536 − 5 rounded half away from zero, written out by hand.
std::string ReferenceVolts(std::uint16_t w, std::string_view separator) {
    const std::int64_t numerator = (std::int64_t{w} - 32768) * 5000;
    const std::int64_t magnitude = numerator < 0 ? -numerator : numerator;
    const std::int64_t thousandths = (2 * magnitude + 32768) / 65536;
    std::string text = (numerator < 0 && thousandths != 0) ? "-" : "";
    text += std::to_string(thousandths / 1000);
    text += separator;
    const std::string fraction = std::to_string(1000 + thousandths % 1000);
    text += fraction.substr(1);
    return text;
}

TimeColumn RunningAt(std::int32_t hz, std::string startTime = "9:05:03.020") {
    TimeColumn time;
    time.ResetForFile(hz, std::move(startTime));
    return time;
}

// Every scan of a buffer made into a row, as the drain does; the first failure, if any.
std::optional<std::string> LogEveryScan(TimeColumn& time, const VoltsText& volts,
                                        std::span<const std::byte> bytes, PendingRows& rows) {
    HeldScan held;
    std::optional<std::string> failure;
    CutIntoScans(held, bytes, 32, [&](std::span<const std::byte> scans) {
        const ScanBatch batch{scans};
        for (std::size_t k = 0; k < batch.Count(); ++k)
            if (auto f = LogScanRow(time, volts, batch.Scan(k), rows); f && !failure)
                failure = f;
    });
    return failure;
}

// The scan of the worked rows: unused first samples 0x1234, telling second samples.
std::vector<std::uint16_t> TellingScan() {
    const std::uint16_t seconds[ChannelCount] = {0x8000, 0xFFFF, 0x0000, 0x9C40, 0x7FFC, 0x7FFF,
                                                 0x0800, 0x8800, 0xC000, 0x4000, 0x8000, 0x8000,
                                                 0x8000, 0x8000, 0x8000, 0x8000};
    std::vector<std::uint16_t> words;
    for (const std::uint16_t second : seconds) {
        words.push_back(0x1234);
        words.push_back(second);
    }
    return words;
}

const std::string TellingValues = ",0.000,5.000,-5.000,1.104,-0.001,0.000,-4.688,0.313,2.500,"
                                  "-2.500,0.000,0.000,0.000,0.000,0.000,0.000";

} // namespace

struct TimeCase {
    std::int32_t hz;
    std::vector<std::string> texts; // rows 2 to 7
    std::vector<std::int32_t> accumulators;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.hz << " Hz";
}

class TimeColumnTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeColumnTest, laterRowsShowWholeMillisecondsGathered) {
    const TimeCase& c = GetParam();
    TimeColumn state = RunningAt(c.hz);
    std::array<char, 16> scratch;
    EXPECT_EQ(NextTimeText(state, scratch), "9:05:03.020");
    EXPECT_FALSE(state.FirstScanPending);
    EXPECT_EQ(state.TimeAccumulator, 0);
    for (std::size_t row = 0; row < c.texts.size(); ++row) {
        EXPECT_EQ(NextTimeText(state, scratch), c.texts[row]) << "row " << row + 2;
        EXPECT_EQ(state.TimeAccumulator, c.accumulators[row]) << "row " << row + 2;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TimeColumnTest,
    testing::Values(
        TimeCase{200, {"+.005", "+.005", "+.005", "+.005", "+.005", "+.005"}, {0, 0, 0, 0, 0, 0}},
        TimeCase{1000, {"+.001", "+.001", "+.001", "+.001", "+.001", "+.001"}, {0, 0, 0, 0, 0, 0}},
        TimeCase{2000, {"", "+.001", "", "+.001", "", "+.001"}, {1000, 0, 1000, 0, 1000, 0}},
        TimeCase{3, {"+.333", "+.333", "+.334", "+.333", "+.333", "+.334"}, {1, 2, 0, 1, 2, 0}},
        TimeCase{
            1, {"+1.000", "+1.000", "+1.000", "+1.000", "+1.000", "+1.000"}, {0, 0, 0, 0, 0, 0}},
        TimeCase{600,
                 {"+.001", "+.002", "+.002", "+.001", "+.002", "+.002"},
                 {400, 200, 0, 400, 200, 0}},
        TimeCase{3000, {"", "", "+.001", "", "", "+.001"}, {1000, 2000, 0, 1000, 2000, 0}},
        // A run may start with a negative rate; the same arithmetic then gives negative counts.
        TimeCase{
            -3, {"+-.333", "+-.333", "+-.334", "+-.333", "+-.333", "+-.334"}, {1, 2, 0, 1, 2, 0}}),
    [](const auto& info) {
        const std::int32_t hz = info.param.hz;
        return (hz < 0 ? "minus" + std::to_string(-hz) : std::to_string(hz)) + "Hz";
    });

// Over rows 2 to k the times shown add up to (k − 1) × 1000 / rate ms, rounded down.
TEST(TimeColumn, incrementsAddUpToTheNominalTime) {
    for (const std::int32_t hz : {1, 2, 3, 7, 16, 200, 441, 999, 1000, 1001, 2000, 44100}) {
        TimeColumn state = RunningAt(hz);
        std::array<char, 16> scratch;
        NextTimeText(state, scratch);
        std::int64_t shownMs = 0;
        for (std::int64_t row = 2; row <= 5000; ++row) {
            const std::string text(NextTimeText(state, scratch));
            if (!text.empty()) {
                ASSERT_EQ(text.substr(0, 1), "+");
                const auto point = text.find('.');
                ASSERT_EQ(text.size() - point, 4U) << text;
                const std::string digits = text.substr(1, point - 1) + text.substr(point + 1);
                shownMs += std::stoll(digits);
            }
            ASSERT_EQ(shownMs, (row - 1) * 1000 / hz) << hz << " Hz, row " << row;
            ASSERT_GE(state.TimeAccumulator, 0);
            ASSERT_LT(state.TimeAccumulator, hz);
        }
    }
}

// A later file of a split run starts with a time of its own, then shows what one file holding
// every scan of the run would have shown from there on.
TEST(TimeColumn, aLaterFileGoesOnAsOneFileWouldHave) {
    for (const std::int32_t hz : {3, 7, 200, 600, 2000, 44100}) {
        for (const std::int64_t first : {1, 5, 1000, 123457}) {
            TimeColumn whole = RunningAt(hz);
            std::array<char, 16> scratch;
            for (std::int64_t scan = 0; scan <= first; ++scan)
                NextTimeText(whole, scratch);
            TimeColumn later;
            later.ResetForFile(hz, "10:00:00.000", first);
            EXPECT_EQ(NextTimeText(later, scratch), "10:00:00.000");
            for (int row = 0; row < 50; ++row) {
                const std::string expected(NextTimeText(whole, scratch));
                ASSERT_EQ(NextTimeText(later, scratch), expected)
                    << hz << " Hz, first scan " << first << ", row " << row;
            }
        }
    }
}

// Adding 1000 near the 32-bit limit must not wrap into a negative accumulator.
TEST(TimeColumn, hugeRateDoesNotOverflowTheAccumulator) {
    TimeColumn state = RunningAt(std::numeric_limits<std::int32_t>::max());
    state.FirstScanPending = false;
    state.TimeAccumulator = std::numeric_limits<std::int32_t>::max() - 500;
    std::array<char, 16> scratch;
    EXPECT_EQ(NextTimeText(state, scratch), "+.001");
    EXPECT_EQ(state.TimeAccumulator, 500);
}

TEST(VoltsText, everyCodeMatchesFormatVoltsAndTheIntegerReference) {
    for (const std::string_view separator : {".", ",", "\xD9\xAB"}) {
        const VoltsText table(separator);
        for (std::int32_t code = 0; code < 65536; ++code) {
            const auto w = static_cast<std::uint16_t>(code);
            const std::string reference = ReferenceVolts(w, separator);
            ASSERT_EQ(FormatVolts(SampleVolts(w), separator), reference) << "code " << code;
            ASSERT_EQ(table.Field(w), "," + reference) << "code " << code;
        }
    }
}

TEST(VoltsText, tellingSamples) {
    const struct {
        std::uint16_t w;
        double volts;
        const char* text;
    } cases[] = {
        {0x0000, -5, "-5.000"},
        {0x0001, -4.999847412109375, "-5.000"},
        {0x0800, -4.6875, "-4.688"},
        {0x4000, -2.5, "-2.500"},
        {0x7800, -0.3125, "-0.313"},
        {0x7FFC, -0.0006103515625, "-0.001"},
        {0x7FFD, -0.000457763671875, "0.000"},
        {0x7FFF, -0.000152587890625, "0.000"},
        {0x8000, 0, "0.000"},
        {0x8004, 0.0006103515625, "0.001"},
        {0x8800, 0.3125, "0.313"},
        {0x9C40, 1.103515625, "1.104"},
        {0xC000, 2.5, "2.500"},
        {0xF800, 4.6875, "4.688"},
        {0xFFFF, 4.999847412109375, "5.000"},
    };
    const VoltsText table(".");
    for (const auto& c : cases) {
        EXPECT_EQ(SampleVolts(c.w), c.volts) << c.w;
        EXPECT_EQ(FormatVolts(c.volts, "."), c.text) << c.w;
        EXPECT_EQ(table.Field(c.w), std::string(",") + c.text) << c.w;
    }
}

TEST(FormatVolts, roundsTheExactBinaryValueHalfAwayFromZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {std::bit_cast<double>(NaNSentinel), ""},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {-0.0, "0.000"},
        {-4.0625, "-4.063"},
        {0.0005, "0.001"},                 // just above the tie in binary
        {-0.0005, "-0.001"},               //
        {0.0004999999999999999, "0.000"},  // just below it
        {-0.0004999999999999999, "0.000"}, // negative, zero after rounding
        {1.0005, "1.000"},                 // below the tie in binary
        {2.0005, "2.001"},                 // above it
        {999.9995, "1000.000"},            // carry into a new digit
        {9.9995, "9.999"},
        {123456.7895, "123456.789"},
        {1e20, "100000000000000000000.000"},
        {std::numeric_limits<double>::denorm_min(), "0.000"},
        {-std::numeric_limits<double>::denorm_min(), "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVolts(c.value, "."), c.text) << c.value;

    const std::string largest = FormatVolts(-std::numeric_limits<double>::max(), ".");
    EXPECT_EQ(largest.substr(0, 18), "-17976931348623157");
    EXPECT_EQ(largest.size(), 1U + 309U + 4U);
    EXPECT_EQ(largest.substr(largest.size() - 4), ".000");
}

// The same rule at other decimals; none leaves out the separator.
TEST(FormatFixed, roundsHalfAwayFromZeroAtEveryDecimalCount) {
    const struct {
        double value;
        std::int32_t decimals;
        const char* text;
    } cases[] = {
        {2.5, 0, "3"},         {-2.5, 0, "-3"},
        {-0.4, 0, "0"},        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},                    // exact ties
        {0.15, 1, "0.1"},      {1.05, 1, "1.1"}, // below and above the tie in binary
        {999.95, 1, "1000.0"}, {0.000000001, 9, "0.000000001"},
        {-5.0, 4, "-5.0000"},  {1e9, 9, "1000000000.000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFixed(c.value, c.decimals, "."), c.text) << c.value << " " << c.decimals;
    EXPECT_EQ(FormatFixed(-1.25, 1, "<,>"), "-1<,>3");
    const std::string longSeparator(70, ';');
    EXPECT_EQ(FormatFixed(-1.25, 1, longSeparator), "-1" + longSeparator + "3");
}

// A calculated channel's field is FormatFixed's text, and the empty field where the value is
// not finite; written in place, several in a row.
TEST(FormatFixed, calculatedFieldsAreItsTextOrEmpty) {
    const double values[] = {0.125,        -0.0001,  1e300,     -2.5,
                             std::nan(""), INFINITY, -INFINITY, -1.7976931348623157e308};
    std::vector<char> row((FixedTextRoom + 1) * std::size(values));
    char* end = row.data();
    std::string expected;
    for (const double value : values) {
        end = WriteCalcField(end, value, 2, ",");
        expected += "," + (std::isfinite(value) ? FormatFixed(value, 2, ",") : "");
    }
    EXPECT_EQ(std::string_view(row.data(), static_cast<std::size_t>(end - row.data())), expected);
    EXPECT_TRUE(expected.starts_with(",0,13,0,00,1000000000000000052504760")) << expected;
    EXPECT_NE(expected.find(",-2,50,,,,-17976931348623157"), std::string::npos) << expected;
    EXPECT_EQ(
        CsvHeaderRow(VoltColumns(), std::vector<CalcDefinition>{{"power", "W", "V0*V1", 2, 0},
                                                                {"ratio", "", "V0/V1", {}, 0}})
            .substr(80),
        ",\"V14\",\"V15\",\"power [W]\",\"ratio\"\r\n");
}

// A field made without FormatFixed's exact digits still has its text: values of every size, with
// exact ties, the doubles either side of them and ones that round up to a new digit.
TEST(FormatFixed, calculatedFieldsFarFromATieHaveItsTextToo) {
    std::mt19937_64 random(43);
    std::vector<double> values = {0.0,    -0.0,   0.0005, -0.0005,      0.9995, 9.5,           -9.5,
                                  0x1p52, 0x1p53, 4.5e15, 123456.789e3, 1e-12,  -0.49999999999};
    for (int k = 0; k < 3000; ++k) {
        const double magnitude = std::ldexp(1.0, static_cast<int>(random() % 80) - 30);
        const double value = (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * magnitude;
        values.push_back(value);
        // A tie at some decimals and its neighbours.
        const double tie = (std::round(value * 1000) + 0.5) / 1000;
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, 1e300));
    }
    std::array<char, FixedTextRoom + 1> field{};
    for (const std::string_view separator : {".", "<,>"})
        for (const double value : values)
            for (std::int32_t decimals = 0; decimals <= 9; ++decimals) {
                const char* end = WriteCalcField(field.data(), value, decimals, separator);
                ASSERT_EQ(std::string_view(field.data() + 1, end),
                          FormatFixed(value, decimals, separator))
                    << value << " " << decimals;
            }
}

// A batch's fields made ahead of the rows are WriteCalcField's, every size and tie among them,
// non-finite values and scans the values do not hold included, whatever the batch's length.
TEST(FormatFixed, calculatedFieldsOfABatchAreEachValuesField) {
    std::mt19937_64 random(4305);
    std::vector<double> values = {0.0,      -0.0,      0.0005,       -0.0005,    2.5,
                                  -2.5,     0.125,     -0.0001,      1e15,       -1e15,
                                  1e-300,   -1e-300,   99999999.4,   99999999.5, -99999999.6,
                                  INFINITY, -INFINITY, std::nan(""), 1e300,      0x1p52};
    for (int k = 0; k < 2000; ++k) {
        const double magnitude = std::ldexp(1.0, static_cast<int>(random() % 60) - 30);
        const double value = (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * magnitude;
        const double tie = (std::round(value * 100) + 0.5) / 100;
        values.insert(values.end(), {value, value, value, tie, std::nextafter(tie, 0.0)});
    }
    std::shuffle(values.begin() + 20, values.end(), random);
    std::array<char, FixedTextRoom + 1> expected{};
    std::array<char, FixedTextRoom + 1> made{};
    CalcFieldColumn column;
    for (const std::string_view separator : {".", ",", "<,>"})
        for (std::int32_t decimals = 0; decimals <= 9; ++decimals)
            for (const std::size_t batch : {std::size_t{32}, std::size_t{7}}) {
                for (std::size_t first = 0; first < values.size(); first += batch) {
                    const std::size_t count = std::min(batch, values.size() - first);
                    // One scan before the values and one after them: empty fields.
                    const auto held = std::span(values).subspan(first, count);
                    column.Make(held, -1, count + 2, decimals, separator);
                    for (std::size_t k = 0; k < count + 2; ++k) {
                        const double value = k == 0 || k == count + 1 ? std::nan("") : held[k - 1];
                        const char* want =
                            WriteCalcField(expected.data(), value, decimals, separator);
                        const char* end = column.Write(k, made.data());
                        ASSERT_EQ(std::string_view(made.data(), end),
                                  std::string_view(expected.data(), want))
                            << value << " " << decimals << " " << separator;
                    }
                    column.Make(held, 0, count, decimals, separator);
                    for (std::size_t k = 0; k < count; ++k) {
                        const char* want =
                            WriteCalcField(expected.data(), held[k], decimals, separator);
                        const char* end = column.Write(k, made.data());
                        ASSERT_EQ(std::string_view(made.data(), end),
                                  std::string_view(expected.data(), want))
                            << held[k] << " " << decimals << " " << separator;
                    }
                }
            }
}

class RowsTest : public testing::Test {
protected:
    // Feeds the telling scan through the cutter and makes its row.
    std::optional<std::string> LogTellingScan() {
        const Buffer buffer = BytesOf(TellingScan());
        return LogEveryScan(state, volts, buffer.Data(), rows);
    }

    TimeColumn state = RunningAt(200);
    VoltsText volts{"."};
    PendingRows rows;
};

TEST_F(RowsTest, tellingScanBytesAreLowByteFirst) {
    const Buffer buffer = BytesOf(TellingScan());
    const std::vector<std::byte> first(buffer.Data().begin(), buffer.Data().begin() + 8);
    const std::vector<std::byte> expected = {std::byte{0x34}, std::byte{0x12}, std::byte{0x00},
                                             std::byte{0x80}, std::byte{0x34}, std::byte{0x12},
                                             std::byte{0xFF}, std::byte{0xFF}};
    EXPECT_EQ(first, expected);
}

TEST_F(RowsTest, firstAndLaterRowsAt200Hz) {
    EXPECT_FALSE(LogTellingScan());
    EXPECT_FALSE(LogTellingScan());
    EXPECT_EQ(rows.Text(), "9:05:03.020" + TellingValues + "\r\n+.005" + TellingValues + "\r\n");
    EXPECT_EQ(rows.RowCount(), 2U);
}

TEST_F(RowsTest, secondRowAt2000HzHasAnEmptyTime) {
    state = RunningAt(2000);
    LogTellingScan();
    rows.Clear();
    EXPECT_TRUE(rows.Empty());
    EXPECT_FALSE(LogTellingScan());
    EXPECT_EQ(rows.Text(), TellingValues + "\r\n");
}

TEST_F(RowsTest, commaSeparatorGivesThirtyThreePiecesAndKeepsTheTimePoint) {
    volts = VoltsText(",");
    LogTellingScan();
    rows.Clear();
    LogTellingScan();
    std::string row(rows.Text());
    ASSERT_EQ(row.substr(row.size() - 2), "\r\n");
    row.resize(row.size() - 2);
    std::vector<std::string> pieces;
    std::string left, right = row;
    do {
        SplitAt(right, ',', left, right);
        pieces.push_back(left);
    } while (!right.empty());
    ASSERT_EQ(pieces.size(), 33U);
    EXPECT_EQ(pieces[0], "+.005");
    EXPECT_EQ(pieces[13], "-4"); // channel 6: -4,688
    EXPECT_EQ(pieces[14], "688");
}

// Every row after the first fails on the division; the rows made so far stay intact and the
// accumulator keeps what the failed rows added.
TEST_F(RowsTest, zeroRateDropsEveryLaterRowWithDivisionByZero) {
    state = RunningAt(0);
    EXPECT_FALSE(LogTellingScan());
    const std::string firstRow(rows.Text());
    for (std::int32_t row = 2; row <= 4; ++row) {
        EXPECT_EQ(LogTellingScan(), "Exception logging scan: EDivByZero = Division by zero");
        EXPECT_EQ(rows.Text(), firstRow);
        EXPECT_EQ(rows.RowCount(), 1U);
        EXPECT_EQ(state.TimeAccumulator, (row - 1) * 1000);
    }
    const Buffer buffer = BytesOf(TellingScan());
    EXPECT_THROW(AppendScanRow(state, volts, buffer.Data().data(), rows), EDivByZero);
    EXPECT_EQ(rows.Text(), firstRow);
}

// Enough rows to outgrow the first allocation, with one- and two-byte separators, each row
// as the slow formatter would write it; a cleared batch starts again from nothing.
TEST_F(RowsTest, manyRowsMatchTheSlowFormatterAcrossGrowth) {
    for (const std::string_view separator : {".", "\xD9\xAB"}) {
        volts = VoltsText(separator);
        state = RunningAt(1000, "13:40:00.500");
        rows.Clear();
        std::mt19937 random(7);
        std::vector<std::uint16_t> words(32 * 3000);
        for (auto& w : words)
            w = static_cast<std::uint16_t>(random());
        const Buffer buffer = BytesOf(words);
        ASSERT_FALSE(LogEveryScan(state, volts, buffer.Data(), rows));

        std::string expected;
        for (std::size_t scan = 0; scan < 3000; ++scan) {
            expected += scan == 0 ? "13:40:00.500" : "+.001";
            for (std::int32_t n = 0; n < ChannelCount; ++n)
                expected += "," + FormatVolts(SampleVolts(words[scan * 32 + 2 * n + 1]), separator);
            expected += "\r\n";
        }
        ASSERT_EQ(rows.RowCount(), 3000U);
        EXPECT_EQ(rows.Text(), expected);
    }
}

// Every sample code once, in every channel position by turns, under rates whose time texts come
// from each source a row copies from: the start time, the worked-out steps, an empty text and
// the texts of the general arithmetic.
TEST_F(RowsTest, everyCodeInEveryChannelMatchesTheReference) {
    std::vector<std::uint16_t> words(65536 * 2);
    for (std::size_t code = 0; code < 65536; ++code) {
        const std::size_t scan = code / ChannelCount;
        const std::size_t channel = (code + scan) % ChannelCount;
        words[scan * 32 + 2 * channel] = 0x1234;
        words[scan * 32 + 2 * channel + 1] = static_cast<std::uint16_t>(code);
    }
    const Buffer buffer = BytesOf(words);
    for (const std::int32_t hz : {1000, 3, 1, 2000, -3}) {
        state = RunningAt(hz, "23:59:59.999");
        TimeColumn timeState = state;
        std::array<char, 16> scratch;
        rows.Clear();
        ASSERT_FALSE(LogEveryScan(state, volts, buffer.Data(), rows));

        std::string expected;
        for (std::size_t scan = 0; scan < words.size() / 32; ++scan) {
            expected += NextTimeText(timeState, scratch);
            for (std::int32_t n = 0; n < ChannelCount; ++n)
                expected += "," + ReferenceVolts(words[scan * 32 + 2 * n + 1], ".");
            expected += "\r\n";
        }
        ASSERT_EQ(rows.Text(), expected) << hz << " Hz";
    }
}

namespace {

// Scalings as setups give them, and whether their fields are made by arithmetic.
struct ScalingCase {
    double gain;
    double offset;
    std::int32_t decimals;
    bool arithmetic;
};

const double TwoPointGain = 10.0 / (4.7 - 1.3);

const ScalingCase ScalingCases[] = {
    {2.5, -2.5, 3, true},                         // two points: 1-5 V to 0-10 bar
    {TwoPointGain, -1.3 * TwoPointGain, 6, true}, // two points that no double holds exactly
    {25.0, -25.0, 4, true},                       // a 4-20 mA loop across 250 ohms to 0-100
    {1.0, 0.0, 0, true},                          // no decimals
    {0.1, 0.0, 0, true},                          // negative values that round to 0
    {2.0, 0.0, 1, true},                          // exact ties
    {1.0, 0.0005, 3, true},                       // ties after the offset
    {0.01, -1.25, 7, true},                       // the most decimals of the arithmetic
    {1.0, 0.0, 9, false},                         // more
    {-17.5, 3.0, 3, true},                        // a negative gain
    {1e6, 0.0, 3, false},                         // a large gain
    {1e-6, 1e-3, 6, true},                        // a tiny gain
    {12345.678, -1e5, 2, false},                  // a large offset: too many whole units
    {1.97, 0.0, 7, true},                         // just within eight digits
    {2.0, 0.0, 7, false},                         // just beyond
};

std::vector<ChannelColumn> ScalingColumns() {
    std::vector<ChannelColumn> columns;
    for (const ScalingCase& c : ScalingCases) {
        ChannelColumn column;
        column.Channel = static_cast<std::int32_t>(columns.size());
        column.Gain = c.gain;
        column.Offset = c.offset;
        column.Decimals = c.decimals;
        columns.push_back(column);
    }
    return columns;
}

// Scan w holds code w in every channel.
std::vector<std::uint16_t> EveryCodeScans() {
    std::vector<std::uint16_t> words(65536 * 32);
    for (std::size_t code = 0; code < 65536; ++code)
        for (std::size_t n = 0; n < ChannelCount; ++n)
            words[code * 32 + 2 * n + 1] = static_cast<std::uint16_t>(code);
    return words;
}

// The rows of `scans` without their time, as the drain's batches make them: pieces of 31 scans,
// so that a piece's last scan is made alone as well as in a pair.
std::vector<std::string> FieldsOfRows(const QuantityText& quantities,
                                      const std::vector<std::uint16_t>& words) {
    const Buffer buffer = BytesOf(words);
    TimeColumn time = RunningAt(1000);
    PendingRows rows;
    HeldScan held;
    CutIntoScans(held, buffer.Data(), 31, [&](std::span<const std::byte> scans) {
        LogQuantityRows(time, quantities, scans, rows,
                        [](const std::string& failure) { ADD_FAILURE() << failure; });
    });
    std::vector<std::string> fields;
    std::string_view text = rows.Text();
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "a row without its end";
            break;
        }
        const std::size_t start = text.find(',');
        fields.emplace_back(text.substr(start, end - start));
        text.remove_prefix(end + 2);
    }
    return fields;
}

} // namespace

// Every code of every scaling against FormatFixed, byte for byte, field by field and in the rows.
TEST(QuantityText, everyCodeOfEveryScalingIsFormatFixedText) {
    const std::vector<ChannelColumn> columns = ScalingColumns();
    const std::string_view separators[] = {".", ","};
    std::vector<QuantityText> quantities;
    for (const std::string_view separator : separators)
        quantities.emplace_back(columns, separator);
    // Arithmetic keeps a few codes near a tie exact; too wide a scaling takes a table.
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (ScalingCases[c].arithmetic)
            EXPECT_LT(quantities[0].CodesOffArithmetic(c), 100U) << "column " << c;
        else
            EXPECT_EQ(quantities[0].CodesOffArithmetic(c), 65536U) << "column " << c;
    // The rows without their time, with the first separator.
    std::vector<std::string> expected(65536);
    std::vector<char> room(quantities[0].RowRoom());
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t code = 0; code < 65536; ++code) {
            const auto w = static_cast<std::uint16_t>(code);
            const std::string text = FormatFixed(
                SampleVolts(w) * columns[c].Gain + columns[c].Offset, columns[c].Decimals, "|");
            for (std::size_t s = 0; s < std::size(separators); ++s) {
                std::string field = "," + text;
                if (const std::size_t bar = field.find('|'); bar != std::string::npos)
                    field.replace(bar, 1, separators[s]);
                const char* end = quantities[s].WriteField(c, w, room.data());
                ASSERT_EQ(std::string_view(room.data(), end), field)
                    << "column " << c << ", code " << code << ", separator " << separators[s];
                if (s == 0)
                    expected[code] += field;
            }
        }

    const std::vector<std::string> rows = FieldsOfRows(quantities[0], EveryCodeScans());
    ASSERT_EQ(rows.size(), 65536U);
    for (std::size_t code = 0; code < 65536; ++code)
        ASSERT_EQ(rows[code], expected[code]) << "row " << code;
}

namespace {

// Sixteen scalings whose fields the vector row makes, one a channel: every number of decimals
// it takes, values either side of zero, exact ties, codes crowding near ties, and one too wide
// for the scalar arithmetic.
const ChannelColumn VectorScalings[] = {
    {0, "", "", 2.5, -2.5, 3},        {1, "", "", TwoPointGain, -1.3 * TwoPointGain, 6},
    {2, "", "", 25.0, -25.0, 4},      {3, "", "", 1.0, 0.0, 0},
    {4, "", "", 0.1, 0.0, 0},         {5, "", "", 2.0, 0.0, 1},
    {6, "", "", 1.0, 0.0005, 3},      {7, "", "", 0.01, -1.25, 7},
    {8, "", "", -17.5, 3.0, 3},       {9, "", "", 1e-6, 1e-3, 6},
    {10, "", "", 12345.678, -1e5, 2}, {11, "", "", 1.97, 0.0, 7},
    {12, "", "", 1.0, 0.0, 3},        {13, "", "", 1.0, 0.0, 4},
    {14, "", "", 1.0, 0.0, 5},        {15, "", "", 3.3, -0.7, 2},
};

// The fields of a row of the scan's codes, each made by FormatFixed.
std::string ExpectedFields(std::span<const ChannelColumn> columns,
                           const std::vector<std::uint16_t>& words, std::size_t scan,
                           std::string_view separator) {
    std::string fields;
    for (const ChannelColumn& column : columns) {
        const std::uint16_t w = words[scan * 32 + 2 * static_cast<std::size_t>(column.Channel) + 1];
        fields += ",";
        fields +=
            FormatFixed(SampleVolts(w) * column.Gain + column.Offset, column.Decimals, separator);
    }
    return fields;
}

// A setup of everyCodeIsFormatFixedText with FormatFixed's fields of every code, worked out once
// for all the instruction sets.
struct EveryCodeCase {
    std::vector<ChannelColumn> Columns;
    std::string Separator;
    std::vector<std::string> Expected;
};

// All sixteen channels and every other one, under both separators.
const std::vector<EveryCodeCase>& EveryCodeCases() {
    static const std::vector<EveryCodeCase> cases = [] {
        std::vector<ChannelColumn> odd;
        for (const ChannelColumn& column : VectorScalings)
            if (column.Channel % 2 == 1)
                odd.push_back(column);
        const std::vector<std::uint16_t> words = EveryCodeScans();
        std::vector<EveryCodeCase> made;
        for (const std::vector<ChannelColumn>& columns :
             {std::vector<ChannelColumn>(std::begin(VectorScalings), std::end(VectorScalings)),
              odd})
            for (const std::string separator : {".", ","}) {
                EveryCodeCase c{columns, separator, {}};
                c.Expected.reserve(65536);
                for (std::size_t code = 0; code < 65536; ++code)
                    c.Expected.push_back(ExpectedFields(columns, words, code, separator));
                made.push_back(std::move(c));
            }
        return made;
    }();
    return cases;
}

using Rows = QuantityText::Rows;

// Whether the processor runs the rows of `rows`.
bool Runs(Rows rows) {
#if defined(__x86_64__)
    switch (rows) {
    case Rows::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
               __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    case Rows::Avx2:
        return __builtin_cpu_supports("avx2");
    case Rows::Scalar:
        return true;
    }
    return false;
#else
    return rows == Rows::Scalar;
#endif
}

const char* NameOf(Rows rows) {
    switch (rows) {
    case Rows::Avx512:
        return "Avx512";
    case Rows::Avx2:
        return "Avx2";
    case Rows::Scalar:
        break;
    }
    return "Scalar";
}

class QuantityRowsTest : public testing::TestWithParam<Rows> {
protected:
    void SetUp() override {
        if (!Runs(GetParam()))
            GTEST_SKIP() << "the processor lacks these instructions";
    }
};

} // namespace

void PrintTo(QuantityText::Rows rows, std::ostream* os) {
    *os << NameOf(rows);
}

// Every code in every channel through the rows against FormatFixed, for all sixteen channels and
// for every other one.
TEST_P(QuantityRowsTest, everyCodeIsFormatFixedText) {
    const std::vector<std::uint16_t> words = EveryCodeScans();
    for (const EveryCodeCase& c : EveryCodeCases()) {
        const QuantityText quantities(c.Columns, c.Separator, GetParam());
        ASSERT_EQ(quantities.RowsMadeBy(), GetParam());
        const std::vector<std::string> rows = FieldsOfRows(quantities, words);
        ASSERT_EQ(rows.size(), 65536U);
        for (std::size_t code = 0; code < 65536; ++code)
            ASSERT_EQ(rows[code], c.Expected[code])
                << c.Columns.size() << " columns, code " << code << ", " << c.Separator;
    }
}

// Random codes, with a tie in one channel of every third scan, first and second of a pair alike:
// that scan's row is written by the scalar fields, the others as the rows are made, and both are
// exact.
TEST_P(QuantityRowsTest, aScanWithAFieldNearATieIsWrittenExactly) {
    // Channel 5 shows volts × 2 with one decimal: code 4096 is -8.75, an exact tie.
    const std::uint16_t tie = 4096;
    ASSERT_EQ(FormatFixed(SampleVolts(tie) * 2.0, 1, "."), "-8.8");
    std::mt19937 random(7);
    std::vector<std::uint16_t> words(4096 * 32);
    for (std::size_t k = 0; k < words.size(); ++k)
        words[k] = static_cast<std::uint16_t>(random());
    for (std::size_t scan = 0; scan < 4096; scan += 3)
        words[scan * 32 + 2 * 5 + 1] = tie;
    const QuantityText quantities(VectorScalings, ".", GetParam());
    ASSERT_EQ(quantities.RowsMadeBy(), GetParam());
    const std::vector<std::string> rows = FieldsOfRows(quantities, words);
    ASSERT_EQ(rows.size(), 4096U);
    for (std::size_t scan = 0; scan < rows.size(); ++scan)
        ASSERT_EQ(rows[scan], ExpectedFields(VectorScalings, words, scan, ".")) << "scan " << scan;
}

// A batch's rows made in one go against the same scans row by row, time column and failures
// included: a start row, carries of the rest, an empty time, a 0 Hz run's dropped rows.
TEST_P(QuantityRowsTest, aBatchMakesTheRowsOfItsScansOneByOne) {
    struct Case {
        std::int32_t hz;
        std::int64_t firstScan;
        std::size_t piece;
    };
    const Case cases[] = {{1000, 0, 32},
                          {3, 1, 5},
                          {7, 0, 1},
                          {2000, 3, 2},
                          {0, 0, 4},
                          {-5, 0, 3},
                          {std::numeric_limits<std::int32_t>::max(), 9, 7}};
    std::mt19937 random(11);
    std::vector<std::uint16_t> words(41 * 32);
    for (auto& w : words)
        w = static_cast<std::uint16_t>(random());
    // A near tie in channel 5 of a few scans.
    for (const std::size_t scan : {4, 9, 10})
        words[scan * 32 + 2 * 5 + 1] = 4096;
    const Buffer buffer = BytesOf(words);
    const QuantityText quantities(VectorScalings, ".", GetParam());
    for (const Case& c : cases) {
        TimeColumn single;
        single.ResetForFile(c.hz, "9:05:03.020", c.firstScan);
        TimeColumn batched = single;
        PendingRows oneByOne;
        PendingRows inBatches;
        std::vector<std::string> singleFailures;
        std::vector<std::string> batchFailures;
        HeldScan held;
        CutIntoScans(held, buffer.Data(), c.piece, [&](std::span<const std::byte> scans) {
            const ScanBatch batch{scans};
            for (std::size_t k = 0; k < batch.Count(); ++k)
                if (auto failure = LogQuantityRow(single, quantities, batch.Scan(k), oneByOne))
                    singleFailures.push_back(*failure);
            LogQuantityRows(batched, quantities, scans, inBatches,
                            [&](const std::string& failure) { batchFailures.push_back(failure); });
        });
        EXPECT_EQ(inBatches.Text(), oneByOne.Text()) << c.hz << " Hz";
        EXPECT_EQ(inBatches.RowCount(), oneByOne.RowCount()) << c.hz << " Hz";
        EXPECT_EQ(batchFailures, singleFailures) << c.hz << " Hz";
        EXPECT_EQ(batched.TimeAccumulator, single.TimeAccumulator) << c.hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Instructions, QuantityRowsTest,
                         testing::Values(Rows::Avx512, Rows::Avx2, Rows::Scalar),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// Setups the vector rows do not take, whose rows are made field by field.
TEST(QuantityText, wideOrUnorderedColumnsAreMadeFieldByField) {
    struct Case {
        const char* what;
        std::vector<ChannelColumn> columns;
        std::string_view separator;
    };
    const Case cases[] = {
        {"a long separator", {{0, "", "", 1.0, 0.0, 3}}, "<sep>"},
        {"eight decimals", {{0, "", "", 1.0, 0.0, 8}}, "."},
        {"eight digits and more", {{0, "", "", 2.0, 0.0, 7}}, "."},
        {"channels out of order", {{3, "", "", 1.0, 0.0, 3}, {1, "", "", 1.0, 0.0, 3}}, "."},
        {"a channel twice", {{1, "", "", 1.0, 0.0, 3}, {1, "", "", 2.0, 0.0, 3}}, "."},
        {"no columns", {}, "."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuantityText(c.columns, c.separator).RowsMadeBy(), Rows::Scalar) << c.what;
}
