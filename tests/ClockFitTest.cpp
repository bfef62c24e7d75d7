// A device's scan clock fitted from its clock pairs, and scans of drifting devices placed on one
// time base.
#include "ClockFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kUnixNs2027 = 1'798'761'600'000'000'000; // 2027-01-01, UTC
constexpr double kTwoPeriodsNs = 200'000;                       // at 10,000 scans/s

// A device whose clock runs `ppm` fast or slow and whose first scan comes `delaySeconds` after
// the host's moment zero.
struct TrueClock {
    double RateHz;
    double Ppm;
    double DelaySeconds;

    double NsPerScan() const { return 1e9 / (RateHz * (1 + Ppm * 1e-6)); }
    std::int64_t HostNs(std::int64_t scan) const {
        return kUnixNs2027 +
               std::llround(DelaySeconds * 1e9 + NsPerScan() * static_cast<double>(scan));
    }
    // The first scan taken after a host instant.
    std::int64_t ScanAfter(std::int64_t hostNs) const {
        const double scans =
            (static_cast<double>(hostNs - kUnixNs2027) - DelaySeconds * 1e9) / NsPerScan();
        auto scan = static_cast<std::int64_t>(std::floor(scans));
        while (HostNs(scan) <= hostNs)
            ++scan;
        return scan;
    }
};

enum class Delivery {
    Even,  // late by 0 to 3 ms
    Stalls // mostly about 1 ms late, now and then 20 to 300 ms
};

// How late the host sees a pair: never early.
class Lateness {
public:
    Lateness(Delivery delivery, std::uint64_t seed) : delivery_(delivery), random_(seed) {}

    std::int64_t NextNs() {
        if (delivery_ == Delivery::Even)
            return std::llround(std::uniform_real_distribution<double>(0, 3e6)(random_));
        if (std::uniform_real_distribution<double>(0, 1)(random_) < 0.01)
            return std::llround(std::uniform_real_distribution<double>(20e6, 300e6)(random_));
        return std::llround(std::exponential_distribution<double>(1 / 1e6)(random_));
    }

private:
    Delivery delivery_;
    std::mt19937_64 random_;
};

// A pair for each buffer of `bufferScans`: its last scan, stamped when the device took that scan
// plus how late the host saw it.
TClockFit FitOf(const TrueClock& clock, double seconds, std::int64_t bufferScans,
                Lateness lateness) {
    TClockFit fit(clock.RateHz);
    const auto scans = static_cast<std::int64_t>(seconds * clock.RateHz);
    for (std::int64_t last = bufferScans - 1; last < scans; last += bufferScans)
        EXPECT_TRUE(fit.Add(last, clock.HostNs(last) + lateness.NextNs()));
    return fit;
}

struct FitCase {
    double Ppm;
    double DelaySeconds;
    Delivery Late;
    double RateHz = 10'000;
    double Seconds = 600;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.Ppm << " ppm, first scan after " << c.DelaySeconds << " s, "
         << (c.Late == Delivery::Even ? "even" : "stalls") << ", " << c.RateHz << " Hz, "
         << c.Seconds << " s";
}

class ClockFitCases : public testing::TestWithParam<FitCase> {};

// After ten minutes of pairs, one every half second (a buffer at 10,000 scans/s), every scan of
// the run is placed within two scan periods of when the device took it.
TEST_P(ClockFitCases, placesEveryScanWithinTwoPeriodsOfTheTruth) {
    const FitCase c = GetParam();
    const TrueClock clock{c.RateHz, c.Ppm, c.DelaySeconds};
    const auto every = static_cast<std::int64_t>(c.RateHz / 2);
    const TClockFit fit = FitOf(clock, c.Seconds, every, Lateness(c.Late, 42));
    const auto line = fit.Line();
    ASSERT_TRUE(line);
    const auto scans = static_cast<std::int64_t>(c.Seconds * c.RateHz);
    for (std::int64_t scan = 0; scan <= scans; scan += scans / 97)
        EXPECT_NEAR(static_cast<double>(HostNsOfScan(*line, scan) - clock.HostNs(scan)), 0,
                    kTwoPeriodsNs)
            << "scan " << scan;
    EXPECT_NEAR((line->RateHz() / c.RateHz - 1) * 1e6, c.Ppm, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Drifts, ClockFitCases,
    testing::Values(FitCase{-80, 0.0, Delivery::Even}, FitCase{0, 0.02, Delivery::Even},
                    FitCase{50, 0.007, Delivery::Even}, FitCase{100, 0.02, Delivery::Even},
                    FitCase{-80, 0.02, Delivery::Stalls}, FitCase{0, 0.0, Delivery::Stalls},
                    FitCase{50, 0.013, Delivery::Stalls}, FitCase{100, 0.02, Delivery::Stalls},
                    // A day at a million scans a second: scan indices and nanoseconds far
                    // beyond what a double holds exactly together with the Unix time.
                    FitCase{100, 0.02, Delivery::Stalls, 1e6, 86'400}));

// Four devices drifting apart and started up to 20 ms apart see one pulse, each at its next
// scan: placed on the first device's time base, the four agree within two scan periods.
TEST(ClockFit, onePulseLandsAtOneCommonInstantOnDriftingDevices) {
    const TrueClock clocks[] = {
        {10'000, -80, 0.004}, {10'000, 0, 0.02}, {10'000, 50, 0.0}, {10'000, 100, 0.011}};
    std::vector<TClockLine> lines;
    for (std::size_t n = 0; n < 4; ++n) {
        const TClockFit fit = FitOf(clocks[n], 600, 5000, Lateness(Delivery::Stalls, n));
        ASSERT_TRUE(fit.Line());
        lines.push_back(*fit.Line());
    }
    for (const double at : {1.0, 300.0, 599.0}) {
        SCOPED_TRACE(at);
        const std::int64_t pulseNs = kUnixNs2027 + std::llround(at * 1e9);
        std::vector<double> seconds;
        for (std::size_t n = 0; n < 4; ++n)
            seconds.push_back(
                CommonSeconds(lines[0], 10'000, lines[n], clocks[n].ScanAfter(pulseNs)));
        for (std::size_t n = 1; n < 4; ++n)
            EXPECT_NEAR(seconds[n], seconds[0], 2e-4) << "device " << n;
    }
}

TEST(ClockFit, aSingleScanTakesTheNominalRateAndLateOrStrayPairsDoNotCount) {
    TClockFit fit(1000);
    EXPECT_FALSE(fit.Line());
    EXPECT_TRUE(fit.Add(10, kUnixNs2027 + 5'000'000));
    EXPECT_EQ(fit.Line()->ScanZeroNs, kUnixNs2027 - 5'000'000);
    EXPECT_EQ(fit.Line()->NsPerScan, 1e6);
    // The same scan seen earlier moves the line; seen later, or an earlier scan, does not.
    EXPECT_TRUE(fit.Add(10, kUnixNs2027 + 2'000'000));
    EXPECT_FALSE(fit.Add(10, kUnixNs2027 + 3'000'000));
    EXPECT_FALSE(fit.Add(9, kUnixNs2027));
    EXPECT_EQ(fit.Pairs(), 1u);
    EXPECT_EQ(fit.Line()->ScanZeroNs, kUnixNs2027 - 8'000'000);

    // A clock 10% fast: the line follows the pairs that came soonest, not the stalled one.
    EXPECT_TRUE(fit.Add(1010, kUnixNs2027 + 2'000'000 + 909'090'909 + 400'000'000));
    EXPECT_TRUE(fit.Add(2010, kUnixNs2027 + 2'000'000 + 1'818'181'818));
    EXPECT_TRUE(fit.Add(3010, kUnixNs2027 + 2'000'000 + 2'727'272'727 + 1'000));
    EXPECT_EQ(fit.Pairs(), 4u);
    EXPECT_NEAR(fit.Line()->RateHz(), 1100, 0.01);
    EXPECT_NEAR(static_cast<double>(HostNsOfScan(*fit.Line(), 10) - kUnixNs2027), 2e6, 1e3);
}

TEST(ClockFit, theReferencesOwnScansKeepTheirTimes) {
    const TClockLine reference{kUnixNs2027 + 123'456'789, 1e9 / 10'000.3};
    const TClockLine later{reference.ScanZeroNs + 20'000'000, reference.NsPerScan};
    for (const std::int64_t scan : {0LL, 1LL, 7LL, 6'000'001LL, 864'000'000'123LL}) {
        EXPECT_EQ(CommonSeconds(reference, 10'000, reference, scan),
                  static_cast<double>(scan) / 10'000)
            << scan;
        // A device started 20 ms later on the same clock: its scan is 200 of the reference's later.
        EXPECT_NEAR(CommonSeconds(reference, 10'000, later, scan),
                    CommonSeconds(reference, 10'000, reference, scan) + 0.02 * 10'000.3 / 10'000,
                    1e-9 * static_cast<double>(scan) / 10'000 + 1e-9)
            << scan;
    }
}

} // namespace
