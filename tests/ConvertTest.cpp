/*
 * Checks the conversions between text and 32-bit integers. Two tables feed StrToInt, which throws
 * on bad text, and TryStrToInt, which returns an empty optional, so the two must agree on every
 * entry.
 */
#include "Convert.h"
#include "Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Accepted {
    const char* Text;
    std::int32_t Value;
};

// Hexadecimal digits fill the 32 bits as they stand, so $80000000 is the smallest value and
// $FFFFFFFF is -1, while decimal text must fit the signed range. Leading blanks and zeros are
// skipped.
const Accepted kAccepted[] = {
    {"0", 0},
    {"200", 200},
    {"+200", 200},
    {"+050", 50},
    {"-5", -5},
    {"-0", 0},
    {"   200", 200},
    {" -7", -7},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"0000000000000000000012", 12},
    {"$C8", 200},
    {"$c8", 200},
    {"x64", 100},
    {"X64", 100},
    {"0x64", 100},
    {"0X64", 100},
    {"0xaBcD", 0xABCD},
    {" $10", 16},
    {"$7FFFFFFF", 2147483647},
    {"$80000000", -2147483647 - 1},
    {"$FFFFFFFF", -1},
    {"0xFFFFFFFE", -2},
    {"$000000000FF", 255},
};

TEST(StrToInt, acceptsDecimalWithSignAndHexadecimalAfterEveryPrefix) {
    for (const auto& c : kAccepted) {
        EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Text;
        EXPECT_EQ(TryStrToInt(c.Text), c.Value) << c.Text;
    }
}

// Blanks pass in front of a number but not behind it, a tab not even in front, and hexadecimal
// takes no sign. $100000000 needs 33 bits.
const char* const kRejected[] = {
    "",           "-",           "+",          "$",           "x",
    "X",          "0x",          "0X",         "-$10",        "+$10",
    "-0x10",      "12.5",        "200 ",       "2 00",        "\t200",
    "abc",        "fast",        "1e3",        "$FG",         "0x1G",
    "$100000000", "0x1FFFFFFFF", "2147483648", "-2147483649", "99999999999999999999",
    "$-1",        "0x+1",        "--1",        "+-1",         "00x10",
    " ",          "１２",
};

TEST(StrToInt, rejectsEverythingElseNamingTheTextAsGiven) {
    for (const char* text : kRejected) {
        EXPECT_FALSE(TryStrToInt(text).has_value()) << '"' << text << '"';
        try {
            StrToInt(text);
            // Reached when StrToInt returns instead of throwing.
            ADD_FAILURE() << "no error for \"" << text << '"';
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + std::string(text) + "' is not a valid integer value");
            EXPECT_EQ(error.ClassName(), "EConvertError");
        }
    }
}

TEST(IntToStr, writesPlainDecimalAndUnsignedCodes) {
    EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToStr(50), "50");
    EXPECT_EQ(UIntToStr(0xFFFFFFFFu), "4294967295");
    EXPECT_EQ(ZeroPadded(7, 2), "07");
    EXPECT_EQ(ZeroPadded(2024, 4), "2024");
    // The width is a minimum: longer numbers are not cut.
    EXPECT_EQ(ZeroPadded(12345, 4), "12345");
}

} // namespace
