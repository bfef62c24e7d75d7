// One device's scan clock against the host's: from its clock pairs (a scan index, and the host
// time in nanoseconds at which the host saw that scan or later), the host time of each scan, so
// that the scans of devices on clocks of their own can be placed on one time base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Host time = ScanZeroNs + scan × NsPerScan, on the clock the pairs were stamped with.
struct TClockLine {
    std::int64_t ScanZeroNs = 0;
    double NsPerScan = 0;

    double RateHz() const { return 1e9 / NsPerScan; }
};

// Host times arrive late by how long the buffer took to reach the host (the buffer's own length,
// the wake-up of the library's thread, the drain), never early. A least-squares line through the
// pairs would sit in the middle of that delay and follow every stall; the line here lies below
// every pair and as close to them as it can (the least total delay): its pairs are those that came
// with the least delay, and a pair that came late, however late, does not move it. That line runs
// along the lower convex hull of the pairs, which grows by amortised O(1) per pair since scan
// indices only grow; finding its edge below the pairs' mean scan takes O(log hull).
// A constant part of the delay (a buffer's length) stays in the line: devices of one run with the
// same buffer length share it, so it cancels between them.
class TClockFit {
public:
    // The scan rate asked for, the rate of the line until two pairs differ in their scans.
    explicit TClockFit(double nominalRateHz);

    // False for a pair that comes before the last one's scan; a pair of the same scan counts
    // only when it is earlier.
    bool Add(std::int64_t scan, std::int64_t hostNs);
    // None before the first pair.
    std::optional<TClockLine> Line() const;
    std::size_t Pairs() const { return pairs_; }

private:
    // A pair relative to the first, so that doubles keep nanoseconds over days.
    struct TPoint {
        double Scan;
        double Ns;
    };

    const double nominalNsPerScan_;
    std::int64_t firstScan_ = 0;
    std::int64_t firstNs_ = 0;
    std::size_t pairs_ = 0;
    double scanSum_ = 0; // of the pairs' relative scans
    std::vector<TPoint> hull_;
};

// The host time (on the pairs' clock) of a device's scan.
std::int64_t HostNsOfScan(const TClockLine& device, std::int64_t scan);

// A device's scan on the time base of a reference device: seconds since the reference device's
// scan 0, counted in its own scans at its nominal rate, so that the reference device's own scans
// keep their times scan / rate.
double CommonSeconds(const TClockLine& reference, double referenceRateHz, const TClockLine& device,
                     std::int64_t scan);
