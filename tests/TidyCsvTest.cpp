// The plain table of a recording's run: four-decimal volts for every code against an exact
// reference, the time column's decimals and rounding, the ISO 8601 column across midnight.
#include "TidyCsv.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

namespace {

// code × 10/65536 − 5 rounded half away from zero to four decimals, from its exact expansion.
std::string ExactVolts(std::uint16_t code) {
    // Exact in a double: each code is a multiple of 5/32768, which needs at most 15 decimals, so
    // the 20 printed below lose nothing.
    const double volts = code * (10.0 / 65536) - 5;
    std::array<char, 64> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), volts, std::chars_format::fixed, 20)
            .ptr;
    std::string exact(text.data(), end);
    const bool negative = exact[0] == '-';
    // The flag doubles as an index that skips the minus sign. For code 31744, -0.15625 gives the
    // digits "01562".
    std::string digits = exact.substr(negative, 1) + exact.substr(exact.find('.') + 1, 4);
    // The digits hold the magnitude, so rounding up on a fifth decimal of 5 or more moves away
    // from zero on both sides: "01562" becomes "01563", shown as -0.1563.
    if (exact[exact.find('.') + 5] >= '5') {
        int at = static_cast<int>(digits.size()) - 1;
        // Carries through trailing nines. The leading digit is at most 5, so the loop stops before
        // running off the front.
        while (digits[at] == '9')
            digits[at--] = '0';
        ++digits[at];
    }
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    return std::string(negative && !zero ? "-" : "") + digits.substr(0, 1) + "." + digits.substr(1);
}

// Expects every line, the last included, to end in "\r\n"; the step to the next line relies on
// that end being found.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST(TidyCsvTest, everyCodeShowsItsExactValueInFourDecimals) {
    std::string previous;
    // Neighbouring codes lie 10/65536, about 0.00015 V, apart, which is more than one step of the
    // fourth decimal, so no two of them may give the same text.
    for (std::uint32_t code = 0; code < 65536; ++code) {
        const std::string text = TidyVoltsText(static_cast<std::uint16_t>(code));
        ASSERT_EQ(text, ExactVolts(static_cast<std::uint16_t>(code))) << code;
        ASSERT_NE(text, previous) << "two codes show alike: " << code;
        previous = text;
    }
    EXPECT_EQ(TidyVoltsText(0), "-5.0000");
    EXPECT_EQ(TidyVoltsText(32768), "0.0000");
    EXPECT_EQ(TidyVoltsText(33792), "0.1563"); // 0.15625, a half away from zero
    EXPECT_EQ(TidyVoltsText(31744), "-0.1563");
    EXPECT_EQ(TidyVoltsText(65535), "4.9998");
}

// The expected decimals are one more than the power of ten that reaches the rate, and at least
// three: 1000 Hz takes 4, 1024 Hz takes 5 and 7 Hz takes 3.
TEST(TidyCsvTest, rowsHoldTheTimeInSecondsWithDecimalsForTheRate) {
    const struct {
        std::int64_t Rate;
        std::uint64_t Scan;
        std::string Time;
    } cases[] = {
        {1, 0, "0.000"},
        {1, 2, "2.000"},
        {3, 1, "0.333"},
        {3, 2, "0.667"},
        {3, 3, "1.000"},
        {200, 1, "0.0050"},
        {1000, 1234, "1.2340"},
        {1024, 1, "0.00098"},
        {31250, 31251, "1.000032"},
        {100000, 99999, "0.999990"},
        {7, 6, "0.857"},
        {2147483647, 1, "0.00000000047"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rate << " Hz, scan " << c.Scan);
        TTidyRows tidy(c.Rate);
        PendingRows rows;
        // A row's time follows from its scan's place in the run, so all scans from 0 up to the
        // wanted one are appended. Code 32768 reads 0.0000 V; the single 0 in the last channel of
        // the last scan must appear as -5.0000 at the end of the row, which shows that scans and
        // channels are not shifted.
        std::vector<std::uint16_t> codes((c.Scan + 1) * 16, 32768);
        codes[c.Scan * 16 + 15] = 0;
        tidy.Append(codes, rows);
        const std::vector<std::string> lines = Lines(rows.Text());
        ASSERT_EQ(lines.size(), c.Scan + 1);
        EXPECT_EQ(lines.back(), c.Time + ",0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
                                         "0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
                                         "0.0000,-5.0000");
    }
    EXPECT_EQ(TidyHeaderRow(false),
              "time_s,V0,V1,V2,V3,V4,V5,V6,V7,V8,V9,V10,V11,V12,V13,V14,V15\r\n");
}

TEST(TidyCsvTest, theIsoColumnShowsTheStartTimesOffsetAndCrossesMidnight) {
    // 2024-05-01T23:59:59.9985+02:00 at 1000 Hz: the fourth scan is on the next day.
    const std::int64_t start = 1714600799'998'500'000;
    // The offset is in seconds east of UTC. The date must change at local midnight, when it is
    // still 22:00 in UTC.
    TTidyRows tidy(1000, TIsoClock{start, 2 * 3600});
    PendingRows rows;
    tidy.Append(std::vector<std::uint16_t>(4 * 16, 32768), rows);
    const std::vector<std::string> lines = Lines(rows.Text());
    ASSERT_EQ(lines.size(), 4u);
    // 37 characters cover the 30 of the ISO time, a comma and the six of the seconds column. The
    // fourth scan comes 3 ms after the first: 59.9985 s becomes 00.0015 s of the next day.
    EXPECT_EQ(lines[0].substr(0, 37), "2024-05-01T23:59:59.9985+02:00,0.0000");
    EXPECT_EQ(lines[3].substr(0, 37), "2024-05-02T00:00:00.0015+02:00,0.0030");
    EXPECT_EQ(TidyHeaderRow(true).substr(0, 22), "time_iso,time_s,V0,V1,");

    // The sign covers the minutes too: -05:30 is -(5 * 3600 + 30 * 60) = -19800 s. "Z" is a known
    // offset of 0, whereas a text without a zone gives no offset at all.
    const struct {
        const char* Text;
        std::optional<std::int32_t> Offset;
    } offsets[] = {{"2024-05-01T09:05:03.020000+02:00", 7200},
                   {"2024-05-01T09:05:03.020000-05:30", -19800},
                   {"2024-05-01T09:05:03Z", 0},
                   {"2024-05-01T09:05:03", std::nullopt}};
    for (const auto& o : offsets)
        EXPECT_EQ(UtcOffsetOf(o.Text), o.Offset) << o.Text;
}

} // namespace
