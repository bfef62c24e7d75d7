// The scans of a logging run: how many it has taken, where its limit and the files of a split
// run fall, and the time of day each later file starts with.
#pragma once

#include "DeviceChoice.h"
#include "SystemServices.h"
#include "TriggerOptions.h"

#include <cstdint>
#include <optional>
#include <string>

// The options of unattended runs, set once from the command line; every run takes them.
struct RunSettings {
    // Run limits; 0: none. The smaller of the two counts when both are given.
    std::int64_t Scans = 0;
    std::int64_t DurationMs = 0;
    // Interval of "Logged N scans." without a display; 0: none.
    std::int64_t StatusMs = 0;
    std::int64_t SyncMs = 1000;
    std::int64_t SplitMs = 0;
    // A trigger makes the run log segments around events; the limits count from its scan.
    TriggerOptions Trigger = {};
    // Set for a run of several devices (DEVICES=); unset, the one device the library resolves.
    std::optional<DeviceChoice> Devices = {};
};

// Scans in `ms` milliseconds at `rate`: at least one for any time; 0 for no time or no rate.
std::int64_t ScansIn(std::int64_t ms, std::int32_t rate);
// Scans a run at `rate` may log under `settings`: the smaller of SCANS and rate × DURATION;
// 0 when neither applies.
std::int64_t RunScanLimit(const RunSettings& settings, std::int32_t rate);

// The scan count as the window shows it: a 32-bit counter that wraps, its sign bit cleared.
std::int32_t ShownScanCount(std::int64_t scans);

// Milliseconds since midnight of a local time.
std::int64_t MsOfDay(const LocalTime& time);
// "H:MM:SS.mmm" of `msOfDay` milliseconds after midnight, a later day's wrapped into this one:
// the first row of a block and the status lines show times so.
std::string TimeOfDayText(std::int64_t msOfDay);
inline std::string TimeOfDayText(const LocalTime& time) {
    return TimeOfDayText(MsOfDay(time));
}

class TScanAccounting {
public:
    // `limit`: the scans the run may take, 0 for any number; `splitEvery`: scans per file, 0 for
    // one file.
    TScanAccounting(std::int64_t limit, std::int64_t splitEvery)
        : limit_(limit), splitEvery_(splitEvery) {}

    // Scans taken so far, counted past 32 bits.
    std::int64_t Scans() const { return scans_; }
    bool LimitReached() const { return limit_ > 0 && scans_ >= limit_; }
    // Scans that may be taken before the limit or the next file's first scan; at least 1 while
    // the limit is not reached.
    std::int64_t ScansToBoundary() const;
    // The next scan taken begins a new file, which is not open yet.
    bool SplitDue() const;
    void Count(std::int64_t scans) { scans_ += scans; }
    // The next file is open from the next scan on.
    void NextFile();

    // The number of the file open now (1 for the first) and of the file scan `scan` belongs to.
    std::int64_t FileNumber() const { return fileNumber_; }
    std::int64_t FileOf(std::int64_t scan) const;
    std::int64_t FileFirstScan() const { return fileFirstScan_; }

    // Whole milliseconds of nominal time before scan `scan` at `rate`, as the time column adds
    // them up.
    static std::int64_t NominalMs(std::int64_t scan, std::int32_t rate);

private:
    const std::int64_t limit_;
    const std::int64_t splitEvery_;
    std::int64_t scans_ = 0;
    std::int64_t fileNumber_ = 1;
    std::int64_t fileFirstScan_ = 0;
};
