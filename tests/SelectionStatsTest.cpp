/*
 * Feeds random 16-bit codes to TSelectionStats in chunks and compares each channel's figures with
 * sums made scan by scan. The codes lie interleaved, one per channel for each scan, and the chunks
 * end between scans, never inside one. Channel then turns what Add has gathered into volts.
 */
#include "SelectionStats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Code 0 is -5 V, 32768 is 0 V and 65535 about 4.99985 V. The step is 5/32768, which a double
// holds exactly, so no volts here are rounded.
constexpr double Conversion = 10.0 / 65536;
constexpr double Offset = -5.0;

struct StatsCase {
    const char* Name;
    std::size_t Scans;
    std::size_t Chunk; // scans handed over at a time
    std::uint16_t Low, High;
};

// Against the volts of every scan, summed one by one in long double.
TEST(SelectionStatsTest, matchesBruteForceOverTheCodesInAnyChunking) {
    const StatsCase cases[] = {
        {"one scan", 1, 1, 0, 65535},
        {"within one block", 200, 200, 30000, 30100},
        {"across blocks, in uneven chunks", 70'000, 333, 0, 65535},
        {"a constant at full scale", 50'000, 4096, 65535, 65535},
        {"the lowest code", 1000, 7, 0, 0},
    };
    std::mt19937 random(7);
    for (const StatsCase& c : cases) {
        std::uniform_int_distribution<int> codeOf(c.Low, c.High);
        std::vector<std::uint16_t> codes(c.Scans * StatsChannels);
        for (std::uint16_t& code : codes)
            code = static_cast<std::uint16_t>(codeOf(random));
        TSelectionStats stats;
        for (std::size_t scan = 0; scan < c.Scans; scan += c.Chunk) {
            // The last chunk may be short: 70'000 scans by 333 make 210 full chunks and one of 70.
            const std::size_t count = std::min(c.Chunk, c.Scans - scan);
            stats.Add(std::span(codes).subspan(scan * StatsChannels, count * StatsChannels));
        }
        for (std::size_t n = 0; n < StatsChannels; ++n) {
            long double sum = 0, squares = 0;
            // Both start outside the range of volts, so the first scan replaces them.
            double low = 1e9, high = -1e9;
            for (std::size_t scan = 0; scan < c.Scans; ++scan) {
                const double volts = codes[scan * StatsChannels + n] * Conversion + Offset;
                sum += volts;
                squares += static_cast<long double>(volts) * volts;
                low = std::min(low, volts);
                high = std::max(high, volts);
            }
            const TChannelStats got = stats.Channel(n, Conversion, Offset);
            SCOPED_TRACE(std::string(c.Name) + ", channel " + std::to_string(n));
            EXPECT_EQ(got.Scans, c.Scans);
            // Exact equality holds because an extreme is the volts of one code; mean and RMS
            // gather rounding and get a tolerance.
            EXPECT_EQ(got.Min, low);
            EXPECT_EQ(got.Max, high);
            EXPECT_EQ(got.PeakToPeak, high - low);
            EXPECT_NEAR(got.Mean, static_cast<double>(sum / c.Scans), 1e-12);
            EXPECT_NEAR(got.Rms, static_cast<double>(std::sqrt(squares / c.Scans)), 1e-12);
        }
    }
}

TEST(SelectionStatsTest, nothingSelectedHasNoScans) {
    const TChannelStats none = TSelectionStats().Channel(3, Conversion, Offset);
    // Without any Add the figures must be 0, not the NaN that dividing by no scans would give.
    EXPECT_EQ(none.Scans, 0u);
    EXPECT_EQ(none.Rms, 0);
}

} // namespace
