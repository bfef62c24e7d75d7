/*
 * Checks CodeSpectrum against signals whose spectrum can be worked out by hand: sines, uniform
 * noise and spans too short to split. Each test has Scans build interleaved 16-bit codes, turns
 * one column into a TSpectrum and compares its bins with the expected values. The other columns
 * stay constant, so reading with the wrong stride or channel changes the result.
 */
#include "AmplitudeDensity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Volts per code: 65536 codes span 10 V, so an amplitude of 2 V is about 13107 codes.
constexpr double Conversion = 10.0 / 65536;
constexpr std::size_t Stride = 3;
constexpr std::size_t Channel = 1;

// `scans` scans of three channels, `channel` 1 holding `code(scan)` and the others full scale.
template <typename Code> std::vector<std::uint16_t> Scans(std::size_t scans, Code code) {
    std::vector<std::uint16_t> codes(scans * Stride, 65535);
    for (std::size_t scan = 0; scan < scans; ++scan)
        codes[scan * Stride + Channel] = code(scan);
    return codes;
}

// A sine's amplitude from the power of the bins around its peak.
double PeakAmplitude(const TSpectrum& spectrum, std::size_t peak) {
    // Density squared times the bin width is a bin's mean square in V². A sine of amplitude A has
    // A²/2 in all, hence the root of twice the sum. Three bins on either side gather what spreads
    // from the peak; the peak must be at least 3, as the unsigned peak - 3 would wrap.
    double power = 0;
    for (std::size_t k = peak - 3; k <= peak + 3; ++k)
        power += spectrum.Density[k] * spectrum.Density[k] * spectrum.BinHz;
    return std::sqrt(2 * power);
}

// Sines with an offset, at and between bins, on short and long spans.
TEST(AmplitudeDensityTest, aSineShowsAtItsFrequencyWithItsAmplitude) {
    // Offset and amplitude together must stay within 0 to 65535: 4 V is about 26214 codes, which
    // around 32768 reaches from 6554 to 58982.
    const struct {
        std::size_t Scans;
        double Rate, Hz, Volts, OffsetCodes;
    } cases[] = {
        {100'000, 20'000, 1000, 2.0, 40000},
        {3000, 1000, 123.4, 0.5, 20000},
        {2'000'000, 20'000, 51.7, 4.0, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hz);
        const auto codes = Scans(c.Scans, [&](std::size_t scan) {
            return static_cast<std::uint16_t>(std::lround(
                c.OffsetCodes +
                c.Volts / Conversion * std::sin(2 * std::numbers::pi * c.Hz * scan / c.Rate)));
        });
        const TSpectrum spectrum = CodeSpectrum(codes, Stride, Channel, Conversion, c.Rate);
        EXPECT_LE(spectrum.SegmentScans, 65'536u);
        EXPECT_GE(spectrum.Segments, 7u);
        const std::size_t peak = static_cast<std::size_t>(
            std::max_element(spectrum.Density.begin(), spectrum.Density.end()) -
            spectrum.Density.begin());
        // A sine between two bins peaks at one beside it, so the error may be up to a bin's width.
        EXPECT_NEAR(peak * spectrum.BinHz, c.Hz, spectrum.BinHz);
        EXPECT_NEAR(PeakAmplitude(spectrum, peak), c.Volts, c.Volts * 0.02);
        EXPECT_LT(spectrum.Density[0], spectrum.Density[peak] * 1e-2) << "the offset is gone";
    }
}

// Uniform noise of variance σ² lies flat at √(2σ²/rate) per √Hz.
TEST(AmplitudeDensityTest, whiteNoiseHasItsDensity) {
    constexpr double Rate = 10'000;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(20000, 40000);
    const auto codes =
        Scans(400'000, [&](std::size_t) { return static_cast<std::uint16_t>(noise(random)); });
    const TSpectrum spectrum = CodeSpectrum(codes, Stride, Channel, Conversion, Rate);
    // Equally likely integers, n of them, have the variance (n² - 1)/12. With n = 20001 that is
    // about 0.776 V², or a density near 0.0125 V/√Hz.
    const double variance = (20001.0 * 20001.0 - 1) / 12 * Conversion * Conversion;
    double power = 0;
    // Averages power, not density, and skips the first and last bins, hence the size - 2 below.
    for (std::size_t k = 1; k + 1 < spectrum.Density.size(); ++k)
        power += spectrum.Density[k] * spectrum.Density[k];
    const double level = std::sqrt(power / static_cast<double>(spectrum.Density.size() - 2));
    EXPECT_NEAR(level, std::sqrt(2 * variance / Rate), std::sqrt(2 * variance / Rate) * 0.02);
}

// Shorter than a segment: one segment of the whole span; fewer than two scans: nothing.
TEST(AmplitudeDensityTest, shortSpansAreOneSegmentAndEmptyOnesNothing) {
    EXPECT_EQ(SpectrumSegment(100), 100u);
    EXPECT_EQ(SpectrumSegment(256), 256u);
    EXPECT_EQ(SpectrumSegment(200'000), 32'768u);
    EXPECT_EQ(SpectrumSegment(100'000'000), 65'536u);
    const auto codes = Scans(
        100, [](std::size_t scan) { return static_cast<std::uint16_t>(scan % 2 ? 30000 : 35000); });
    const TSpectrum shortSpan = CodeSpectrum(codes, Stride, Channel, Conversion, 1000);
    EXPECT_EQ(shortSpan.Segments, 1u);
    // 100 scans give 100/2 + 1 bins, 1000/100 = 10 Hz apart, so bin 50 is 500 Hz.
    ASSERT_EQ(shortSpan.Density.size(), 51u);
    EXPECT_DOUBLE_EQ(shortSpan.BinHz, 10);
    EXPECT_EQ(std::max_element(shortSpan.Density.begin(), shortSpan.Density.end()) -
                  shortSpan.Density.begin(),
              50)
        << "alternating codes are at half the rate";
    for (std::size_t scans : {0, 1})
        EXPECT_TRUE(
            CodeSpectrum(std::span(codes).first(scans * Stride), Stride, Channel, Conversion, 1000)
                .Density.empty());
}

} // namespace
