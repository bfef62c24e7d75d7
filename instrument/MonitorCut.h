// Scans cut from the delivered buffers while the device runs without a run: no file, no limit,
// no split; every whole scan goes to the takers that watch (the live fold, the alarm watch).
#pragma once

#include "ScanCut.h"

#include <cstdint>
#include <span>
#include <string>

struct MonitorCut {
    HeldScan Held;
    // Scans cut since monitoring began: the index of the next batch's first scan.
    std::int64_t Scans = 0;
};

// Hands every whole scan of `buffers` to each of `takers`, in their order, a few kilobytes at a
// time as a run's drain does; a scan cut short is held for the next buffer.
void DrainForMonitor(MonitorCut& cut, std::span<const std::string> buffers, std::int64_t takenAtNs,
                     std::span<TScanSink* const> takers);
