/*
 * Checks calculated channels, which are expressions over measured channels, by comparing each
 * result with the same formula computed in plain C++. The definitions go through
 * CompileCalcChannels with a fixed set of columns and a scan rate, which yields either a channel
 * object or a fault with its place. Fed then hands that object raw bytes of a simulated ramp in
 * consecutive batches and collects the values after each one. The expected side reads the same
 * ramp through Quantity, so both sides start from identical codes. The refusal tests stop at the
 * compilation and compare the fault's channel and its line of text.
 */
#include "CalcChannels.h"

#include "SimScans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// In scans per second, so a window in seconds times 100 is its length in scans. The scan counts in
// the expected formulas are written out for this rate and must change with it.
constexpr double Rate = 100.0;

// Channel 0 "U" in volts × 2, channel 1 "I" crossing 0 at scan 188 of the ramp, channel 2 named
// with a blank; the others V3-V15 in volts.
std::vector<ChannelColumn> Columns() {
    std::vector<ChannelColumn> columns = VoltColumns();
    columns[0] = {0, "U", "V", 2.0, 0.0, 3};
    columns[1] = {1, "I", "A", 0.5, 2.087, 3};
    columns[2] = {2, "Inlet pressure", "bar", 3.0, -1.0, 3};
    return columns;
}

// The ramp's scans, as the simulated device delivers them.
std::vector<std::byte> RampBytes(std::int64_t first, std::int64_t count) {
    std::vector<std::byte> bytes;
    for (std::int64_t scan = first; scan < first + count; ++scan)
        for (std::size_t word = 0; word < ScanWords; ++word) {
            const std::uint16_t value = SimRampWord(static_cast<std::uint64_t>(scan), word);
            // The low byte goes first: a word 0x1234 becomes 0x34, 0x12.
            bytes.push_back(static_cast<std::byte>(value & 0xFF));
            bytes.push_back(static_cast<std::byte>(value >> 8));
        }
    return bytes;
}

// A channel's quantity at a scan of the ramp, as a recording's codes and conversion give it.
double Quantity(std::size_t channel, std::int64_t scan) {
    const ChannelColumn column = Columns()[channel];
    // A channel's code is the odd word of its pair, so channel 2 reads word 5.
    const double code = SimRampWord(static_cast<std::uint64_t>(scan), 2 * channel + 1);
    // For U, with gain 2, code 0 gives -10 and code 32768 gives 32768 * 20/65536 - 10 = 0. Factor
    // and offset are each formed before they are applied to the code; another grouping could round
    // differently in the last bit and break the tests that compare for exact equality.
    return code * (10.0 / 65536.0 * column.Gain) + (-5.0 * column.Gain + column.Offset);
}
double U(std::int64_t scan) {
    return Quantity(0, scan);
}
double I(std::int64_t scan) {
    return Quantity(1, scan);
}

std::unique_ptr<TCalcChannels> Compiled(const std::vector<CalcDefinition>& calcs,
                                        CalcReport report = {}) {
    // A report is optional; without one the compilation gets an empty function.
    CalcCompilation compiled = CompileCalcChannels(calcs, Columns(), Rate, std::move(report));
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a fault
    // the pointer returned is null, so callers assert it before feeding anything. The conditional
    // keeps Fault from being dereferenced when there is none.
    EXPECT_FALSE(compiled.Fault) << (compiled.Fault ? CalcFaultLine(calcs[compiled.Fault->Channel],
                                                                    *compiled.Fault)
                                                    : "");
    return std::move(compiled.Channels);
}

// Each channel's values over `scans` scans, handed over in batches of the sizes given in turn.
std::vector<std::vector<double>> Fed(TCalcChannels& calc, std::int64_t scans,
                                     const std::vector<std::int64_t>& batchSizes = {32}) {
    std::vector<std::vector<double>> values(calc.Count());
    std::int64_t first = 0;
    for (std::size_t b = 0; first < scans; ++b) {
        // The sizes repeat in a cycle and the last batch is cut to what remains. With {32, 5} and
        // 400 scans, ten rounds make 370, then 30 are left and the final batch has 30 scans
        // instead of 32.
        const std::int64_t count = std::min(batchSizes[b % batchSizes.size()], scans - first);
        const std::vector<std::byte> bytes = RampBytes(first, count);
        calc.Take({bytes, first, 0});
        for (std::size_t c = 0; c < calc.Count(); ++c) {
            // Values covers the latest batch only, as the size check shows, so it has to be read
            // and copied here before the next Take.
            const auto batch = calc.Values(c);
            EXPECT_EQ(batch.size(), static_cast<std::size_t>(count));
            values[c].insert(values[c].end(), batch.begin(), batch.end());
        }
        first += count;
    }
    return values;
}

CalcDefinition Calc(std::string name, std::string expression) {
    return {std::move(name), "", std::move(expression), std::nullopt, 0};
}

// Expected returns the formula's value at one scan, counted from the start of the run. It may
// return an infinity or NaN, and the test then wants NaN.
struct ArithmeticCase {
    std::string Expression;
    std::function<double(std::int64_t)> Expected;
};

// Exact equality is wanted here, so each expected formula must do the same operations in the same
// order as its expression. The cases also pin down that V0 still names channel 0 after it was
// renamed to U, and that names with a blank need quotes.
TEST(CalcChannels, ExpressionsOnTheRampEqualTheirFormulaExactly) {
    const ArithmeticCase cases[] = {
        {"U * I", [](auto k) { return U(k) * I(k); }},
        {"U / I", [](auto k) { return U(k) / I(k); }},
        {"\"Inlet pressure\" - 2*U", [](auto k) { return Quantity(2, k) - 2 * U(k); }},
        {"V3 + V0", [](auto k) { return Quantity(3, k) + U(k); }},
        {"V0 - U", [](auto) { return 0.0; }},
        {"sqrt(abs(U)) + exp(I/10)",
         [](auto k) { return std::sqrt(std::abs(U(k))) + std::exp(I(k) / 10); }},
        {"log(abs(U)) + log10(abs(I) + 1)",
         [](auto k) { return std::log(std::abs(U(k))) + std::log10(std::abs(I(k)) + 1); }},
        {"sin(U) + cos(I) * tan(I)",
         [](auto k) { return std::sin(U(k)) + std::cos(I(k)) * std::tan(I(k)); }},
        {"atan2(U, I)", [](auto k) { return std::atan2(U(k), I(k)); }},
        {"min(U, I, 0.5) + max(U, I)",
         [](auto k) {
             // With three arguments, min takes the smallest of them at one scan, although the last
             // is a constant. Only the form with a value and then one constant, as in min(I, 0.07)
             // further down, is a window over time.
             return std::min({U(k), I(k), 0.5}) + std::max(U(k), I(k));
         }},
        {"min(0.25, I)", [](auto k) { return std::min(0.25, I(k)); }},
        {"pow(I, 3) + I^2", [](auto k) { return std::pow(I(k), 3) + std::pow(I(k), 2); }},
        {"floor(U) + ceil(I) + round(4*I)",
         [](auto k) { return std::floor(U(k)) + std::ceil(I(k)) + std::round(4 * I(k)); }},
        {"(I > 0) + (U <= -9.9) * 10 + (I == I)",
         [](auto k) { return (I(k) > 0 ? 1.0 : 0.0) + (U(k) <= -9.9 ? 10.0 : 0.0) + 1.0; }},
        {"I >= 0 ? I : -I", [](auto k) { return I(k) >= 0 ? I(k) : -I(k); }},
        {"1.5e-3 * U + _pi", [](auto k) { return 1.5e-3 * U(k) + std::numbers::pi; }},
    };
    for (const ArithmeticCase& c : cases) {
        SCOPED_TRACE(c.Expression);
        auto calc = Compiled({Calc("x", c.Expression)});
        ASSERT_TRUE(calc);
        const auto values = Fed(*calc, 400, {32, 1, 7});
        for (std::int64_t k = 0; k < 400; ++k) {
            // Both infinities and NaN fail isfinite, so an infinite result of the C++ formula must
            // appear as NaN in the channel. NaN compares unequal to itself, hence the separate
            // isnan branch.
            const double expected = c.Expected(k);
            if (std::isfinite(expected))
                ASSERT_EQ(values[0][k], expected) << "scan " << k;
            else
                ASSERT_TRUE(std::isnan(values[0][k])) << "scan " << k;
        }
    }
}

TEST(CalcChannels, ALaterChannelUsesTheEarlierOnesValues) {
    auto calc = Compiled({Calc("power", "U * I"), Calc("half power", "power / 2"),
                          Calc("ratio", "\"half power\" / power")});
    ASSERT_TRUE(calc);
    const auto values = Fed(*calc, 300);
    for (std::int64_t k = 0; k < 300; ++k) {
        ASSERT_EQ(values[1][k], U(k) * I(k) / 2);
        ASSERT_EQ(values[2][k], U(k) * I(k) / 2 / (U(k) * I(k)));
    }
}

// The window's last `scans` values of f at scan k, fewer at the run's start.
std::vector<double> Window(const std::function<double(std::int64_t)>& f, std::int64_t k,
                           std::int64_t scans) {
    std::vector<double> values;
    // At scan 3 a window of 10 covers scans 0 to 3, at scan 12 it covers 3 to 12. Scan k itself is
    // included, so the result is never empty and Mean never divides by 0.
    for (std::int64_t j = std::max<std::int64_t>(0, k - scans + 1); j <= k; ++j)
        values.push_back(f(j));
    return values;
}
double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values)
        sum += v;
    return sum / static_cast<double>(values.size());
}

struct OverTimeCase {
    std::string Expression;
    std::function<double(std::int64_t)> Expected;
};

// Each expected value is recomputed from scratch at every scan, so it carries no state that could
// drift. That is slow but independent of how the channels keep their windows.
TEST(CalcChannels, FunctionsOverTimeAgreeWithANaiveSumAtEveryScan) {
    const auto power = [](std::int64_t k) { return U(k) * I(k); };
    const auto lowpass = [](std::int64_t k) {
        // The smoothing factor for 5 Hz at 100 scans per second is 1 - exp(-0.314), about 0.27.
        // The filter starts at U(0) instead of 0, so there is no jump at the start of the run.
        const double a = 1 - std::exp(-2 * std::numbers::pi * 5 / Rate);
        double y = U(0);
        for (std::int64_t j = 1; j <= k; ++j)
            y += a * (U(j) - y);
        return y;
    };
    const OverTimeCase cases[] = {
        {"mean(U, 0.1)", [](auto k) { return Mean(Window(U, k, 10)); }},
        {"mean(U * I, 1)", [&](auto k) { return Mean(Window(power, k, 100)); }},
        {"rms(I, 0.25)",
         [](auto k) { return std::sqrt(Mean(Window([](auto j) { return I(j) * I(j); }, k, 25))); }},
        {"min(I, 0.07)",
         [](auto k) {
             // 0.07 * 100 comes out slightly above 7 in doubles, yet the window must be 7 scans;
             // rounding the product up would give 8.
             const auto w = Window(I, k, 7);
             return *std::min_element(w.begin(), w.end());
         }},
        {"max(-abs(U), 0.3) * 2",
         [](auto k) {
             const auto w = Window([](auto j) { return -std::abs(U(j)); }, k, 30);
             return *std::max_element(w.begin(), w.end()) * 2;
         }},
        // Huge values through the window and out again leave the small ones' mean exact.
        {"mean((U < -9.9) * 1e15 + I, 0.1)",
         [](auto k) {
             return Mean(Window([](auto j) { return (U(j) < -9.9 ? 1e15 : 0.0) + I(j); }, k, 10));
         }},
        {"lowpass(U, 5)", lowpass},
        {"integral(I)",
         [](auto k) {
             double sum = 0;
             // Trapezoids between neighbouring scans: scan 0 gives 0, and scan 1 gives the average
             // of I(0) and I(1) times 0.01 s.
             for (std::int64_t j = 1; j <= k; ++j)
                 sum += (I(j - 1) + I(j)) / 2 / Rate;
             return sum;
         }},
        {"derivative(U)", [](auto k) { return k == 0 ? 0.0 : (U(k) - U(k - 1)) * Rate; }},
        {"U - mean(U, 0.05) + rms(mean(I, 0.02), 0.03)",
         [](auto k) {
             const auto meanI = [](auto j) { return Mean(Window(I, j, 2)); };
             return U(k) - Mean(Window(U, k, 5)) +
                    std::sqrt(Mean(Window([&](auto j) { return meanI(j) * meanI(j); }, k, 3)));
         }},
    };
    for (const OverTimeCase& c : cases) {
        SCOPED_TRACE(c.Expression);
        auto calc = Compiled({Calc("x", c.Expression)});
        ASSERT_TRUE(calc);
        // Batches that end inside windows and one bigger than the arrays at first.
        const auto values = Fed(*calc, 700, {32, 3, 100, 1, 250});
        for (std::int64_t k = 0; k < 700; ++k) {
            const double expected = c.Expected(k);
            // The tolerance is absolute up to a magnitude of 1 and relative above it, since the
            // two ways of summing may round differently.
            ASSERT_NEAR(values[0][k], expected, 1e-12 * std::max(1.0, std::abs(expected)))
                << "scan " << k;
        }
    }
}

TEST(CalcChannels, ValuesThatAreNotFiniteAreNaNCountedAndToldOncePerChannel) {
    // Declared before calc because the report refers to it, so it outlives the channels that may
    // call it.
    std::vector<std::string> told;
    auto calc = Compiled({Calc("root", "sqrt(I)"), Calc("fine", "U + 1"),
                          Calc("smooth", "mean(root, 0.1)"), Calc("log", "log(U - V0)")},
                         [&](const std::string& line) { told.push_back(line); });
    ASSERT_TRUE(calc);
    const auto values = Fed(*calc, 400, {32, 5});
    // I is below 0 up to scan 187; a mean over 10 scans holds one of those up to scan 196.
    std::int64_t negative = 0;
    std::int64_t inWindow = 0;
    for (std::int64_t k = 0; k < 400; ++k) {
        negative += I(k) < 0 ? 1 : 0;
        const auto last = Window(I, k, 10);
        const bool any = std::any_of(last.begin(), last.end(), [](double i) { return i < 0; });
        inWindow += any ? 1 : 0;
        EXPECT_EQ(std::isnan(values[0][k]), I(k) < 0) << k;
        EXPECT_EQ(std::isnan(values[2][k]), any) << k;
        EXPECT_TRUE(std::isnan(values[3][k])) << k;
    }
    EXPECT_EQ(negative, 188);
    EXPECT_EQ(inWindow, 197);
    // Scan 250 lies well past the last NaN in the window. A running sum that had taken in a NaN
    // would stay NaN, so this shows that the mean recovers.
    EXPECT_NEAR(values[2][250], Mean(Window([](auto j) { return std::sqrt(I(j)); }, 250, 10)),
                1e-12);
    EXPECT_EQ(calc->NonFiniteCount(0), 188);
    EXPECT_EQ(calc->NonFiniteCount(1), 0);
    EXPECT_EQ(calc->NonFiniteCount(2), 197);
    // U and V0 are the same channel, so the logarithm is taken of 0 at each scan; its negative
    // infinity counts as not finite.
    EXPECT_EQ(calc->NonFiniteCount(3), 400);
    const std::vector<std::string> expected = {
        "Calculated channel \"root\" has no finite value at scan 0; such scans are left empty.",
        "Calculated channel \"smooth\" has no finite value at scan 0; such scans are left empty.",
        "Calculated channel \"log\" has no finite value at scan 0; such scans are left empty."};
    // The list is compared whole: one line per affected channel despite many batches, in the order
    // of definition, and none for "fine".
    EXPECT_EQ(told, expected);
}

struct FaultCase {
    std::string Expression;
    std::string Line;
};

TEST(CalcChannels, AnExpressionThatCannotBeUsedIsOneLineWithItsPlace) {
    // Places count from 1 and point at the cause: in "I + U/(2 - 2*1)" the division sign is
    // character 6, and its divisor is known to be 0 before any scan arrives. At 100 scans per
    // second, 0.001 s is a tenth of a scan.
    const FaultCase cases[] = {
        {"U * X", "unknown name \"X\" at character 5 of \"U * X\"."},
        {"\"Outlet\" + 1", "unknown name \"Outlet\" at character 1 of \"\"Outlet\" + 1\"."},
        {"U + later", "uses \"later\", a calculated channel defined after it (a circle?) at "
                      "character 5 of \"U + later\"."},
        {"x + 1", "uses itself at character 1 of \"x + 1\"."},
        {"mean(U, 3601)", "a window longer than an hour at character 9 of \"mean(U, 3601)\"."},
        {"rms(U, 0.001)", "a window shorter than one scan at character 8 of \"rms(U, 0.001)\"."},
        {"mean(U, -1)", "a window that is not above 0 seconds at character 9 of \"mean(U, -1)\"."},
        {"max(U, 0)", "a window that is not above 0 seconds (max(5, x) is the larger of 5 and x) "
                      "at character 8 of \"max(U, 0)\"."},
        {"mean(U, I)",
         "mean's second argument is not a constant number at character 9 of \"mean(U, I)\"."},
        {"mean(U)", "mean takes a value and a constant at character 1 of \"mean(U)\"."},
        {"integral(U, 2)", "integral takes one value at character 1 of \"integral(U, 2)\"."},
        {"lowpass(U, 0)",
         "a lowpass frequency that is not above 0 Hz at character 12 of \"lowpass(U, 0)\"."},
        {"U / 0", "a division by 0 at character 3 of \"U / 0\"."},
        {"I + U/(2 - 2*1)", "a division by 0 at character 6 of \"I + U/(2 - 2*1)\"."},
        {"U +* I", "unexpected operator \"*\" at character 4 of \"U +* I\"."},
        {"U I", "unexpected variable \"I\" at character 3 of \"U I\"."},
        {"foo(U)", "unexpected token \"foo\" at character 1 of \"foo(U)\"."},
        {"U, I", "a comma outside a function's parentheses at character 2 of \"U, I\"."},
        {"mean(U, 1", "a parenthesis never closed at character 5 of \"mean(U, 1\"."},
        {"\"U", "a quote never closed at character 1 of \"\"U\"."},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.Expression);
        // The faulty channel sits between two valid ones, so "later" exists but is defined too
        // late for it, and the fault's channel index must be 1.
        const std::vector<CalcDefinition> calcs = {Calc("power", "U * I"), Calc("x", c.Expression),
                                                   Calc("later", "U")};
        const CalcCompilation compiled = CompileCalcChannels(calcs, Columns(), Rate);
        ASSERT_TRUE(compiled.Fault);
        EXPECT_FALSE(compiled.Channels);
        EXPECT_EQ(compiled.Fault->Channel, 1u);
        EXPECT_EQ(CalcFaultLine(calcs[1], *compiled.Fault), "Calculated channel \"x\": " + c.Line);
    }
}

TEST(CalcChannels, ANameOfAMeasuredChannelOrUsedTwiceIsRefused) {
    for (const std::string name : {"U", "V5", "Inlet pressure", "power"}) {
        SCOPED_TRACE(name);
        // The expression "I" is valid by itself, so only the name can cause the fault. The first
        // three names belong to measured columns, while "power" repeats the calculated channel
        // before it.
        const std::vector<CalcDefinition> calcs = {Calc("power", "U * I"), Calc(name, "I")};
        const CalcCompilation compiled = CompileCalcChannels(calcs, Columns(), Rate);
        ASSERT_TRUE(compiled.Fault);
        EXPECT_EQ(compiled.Fault->Channel, 1u);
        EXPECT_EQ(compiled.Fault->Position, 0u);
    }
}

} // namespace

namespace {

// Each scan of a window is kept: at 5 kHz an hour's mean fits, another window beside it does not.
TEST(CalcChannels, AllWindowsTogetherAreBounded) {
    // At 5000 scans per second the windows hold 15,000,000 and 3,000,000 scans. Each is below the
    // limit of 16,777,216, but their sum of 18,000,000 is not.
    const std::vector<CalcDefinition> calcs = {Calc("slow", "mean(U, 3000)"),
                                               Calc("fast", "U - rms(I, 600)")};
    // The first definition alone must compile, which shows that the later fault comes from the
    // sum. The fault is then put on the channel whose window goes over the limit, at that window's
    // argument.
    EXPECT_FALSE(CompileCalcChannels(std::span(calcs).first(1), Columns(), 5000.0).Fault);
    const CalcCompilation compiled = CompileCalcChannels(calcs, Columns(), 5000.0);
    ASSERT_TRUE(compiled.Fault);
    EXPECT_EQ(
        CalcFaultLine(calcs[1], *compiled.Fault),
        "Calculated channel \"fast\": windows of more than 16777216 scans in all at this rate "
        "at character 12 of \"U - rms(I, 600)\".");
}

} // namespace
