#include "ClockFit.h"

#include <algorithm>
#include <cmath>

namespace {

// Positive when b lies below the straight way from a to c, so that b stays on the lower hull.
template <class Point> double Turn(const Point& a, const Point& b, const Point& c) {
    return (b.Scan - a.Scan) * (c.Ns - a.Ns) - (b.Ns - a.Ns) * (c.Scan - a.Scan);
}

} // namespace

TClockFit::TClockFit(double nominalRateHz) : nominalNsPerScan_(1e9 / nominalRateHz) {}

bool TClockFit::Add(std::int64_t scan, std::int64_t hostNs) {
    if (pairs_ == 0) {
        firstScan_ = scan;
        firstNs_ = hostNs;
        hull_.push_back({0, 0});
        pairs_ = 1;
        return true;
    }
    const TPoint point{static_cast<double>(scan - firstScan_),
                       static_cast<double>(hostNs - firstNs_)};
    // The last pair is always the hull's last point.
    const TPoint& last = hull_.back();
    if (point.Scan < last.Scan || (point.Scan == last.Scan && point.Ns >= last.Ns))
        return false;
    if (point.Scan == last.Scan) {
        hull_.pop_back();
    } else {
        ++pairs_;
        scanSum_ += point.Scan;
    }
    while (hull_.size() >= 2 && Turn(hull_[hull_.size() - 2], hull_.back(), point) <= 0)
        hull_.pop_back();
    hull_.push_back(point);
    return true;
}

// The line below every pair with the least total delay is the one that runs along the hull's
// edge above the pairs' mean scan: it is the highest line below the hull there.
std::optional<TClockLine> TClockFit::Line() const {
    if (pairs_ == 0)
        return std::nullopt;
    TPoint anchor = hull_.front();
    double nsPerScan = nominalNsPerScan_;
    if (hull_.size() >= 2) {
        const double mean = scanSum_ / static_cast<double>(pairs_);
        const auto right =
            std::upper_bound(hull_.begin() + 1, hull_.end() - 1, mean,
                             [](double scan, const TPoint& point) { return scan < point.Scan; });
        const TPoint& left = *(right - 1);
        anchor = left;
        nsPerScan = (right->Ns - left.Ns) / (right->Scan - left.Scan);
    }
    if (!std::isfinite(nsPerScan) || nsPerScan <= 0)
        return std::nullopt;
    const double zero = anchor.Ns - nsPerScan * (anchor.Scan + static_cast<double>(firstScan_));
    return TClockLine{firstNs_ + std::llround(zero), nsPerScan};
}

std::int64_t HostNsOfScan(const TClockLine& device, std::int64_t scan) {
    return device.ScanZeroNs + std::llround(device.NsPerScan * static_cast<double>(scan));
}

double CommonSeconds(const TClockLine& reference, double referenceRateHz, const TClockLine& device,
                     std::int64_t scan) {
    // Written so that the reference's own line gives scan / rate exactly.
    const double ratio = device.NsPerScan / reference.NsPerScan;
    const double offset =
        static_cast<double>(device.ScanZeroNs - reference.ScanZeroNs) / reference.NsPerScan;
    return (static_cast<double>(scan) * ratio + offset) / referenceRateHz;
}
