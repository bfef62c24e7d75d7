// One device's scan clock against the host's: from its clock pairs (a scan index, and the host
// time in nanoseconds at which the host had that scan), the host time of each scan, so that the
// scans of devices on clocks of their own can be placed on one time base. A pair names the last
// scan the host had at its time: a buffer's first scan is late by the buffer's length only while
// buffers come full, and the part of a buffer that Stop hands over would make it early.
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

// Host times arrive late by how long a scan took to reach the host (the library's thread waking,
// the hand-off, the drain), never early. A least-squares line through the pairs would sit in the
// middle of that delay and follow every stall; the line here lies below every pair and as close
// to them as it can (the least total delay), so it rests on the pairs that came soonest, and a
// late pair moves it only while no pair about it came sooner. That line runs along the lower
// convex hull of the pairs, which grows by amortised O(1) per pair since scan indices only grow;
// finding its edge above the pairs' mean scan takes O(log hull). Only a pair that came early
// (the wall clock stepped back) can bend it.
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
