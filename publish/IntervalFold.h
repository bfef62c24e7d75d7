// The run's scans folded per publish interval: min, mean and max of each logged channel in its
// unit over exactly the scans of the interval, as InfluxDB line protocol, one line a channel;
// then a line for each calculated channel, tagged calculated=true, over its finite values.
// A taker of each batch in the drain; it allocates only when an interval is complete.
#pragma once

#include "CalcValues.h"
#include "ChannelColumns.h"
#include "ScanCut.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FoldSetup {
    std::vector<ChannelColumn> Columns;
    std::int32_t Rate = 0;
    // Scans of one interval, at least 1.
    std::int64_t IntervalScans = 1;
    // The logger's tag: the topic prefix.
    std::string Logger;
    // The run's start, nanoseconds since 1970: the nominal time of scan 0.
    std::int64_t StartNs = 0;
    // Takes each interval's lines.
    std::function<void(std::string lines)> Deliver;
    // The calculated channels, which take each batch before the fold; none without them.
    const TCalcValues* Calculated = nullptr;
    // The device of a run of several devices, a tag of every line; none with one device.
    std::optional<std::int32_t> Device = std::nullopt;
    // The time of a scan in nanoseconds since 1970, for a device on a clock of its own; none:
    // the nominal time. Asked once an interval.
    std::function<std::int64_t(std::int64_t scan)> ScanNs = {};
};

// Scans in an interval of `ms` milliseconds at `rate`: at least one.
std::int64_t IntervalScansFor(std::int64_t ms, std::int32_t rate);
// The nominal time of scan `scan`: the start plus scan ÷ rate, in nanoseconds.
std::int64_t NominalNs(std::int64_t startNs, std::int64_t scan, std::int32_t rate);
// A tag value of line protocol: commas, equals signs and blanks escaped, line breaks as
// blanks, a trailing backslash (which has no spelling there) as U+FF3C, bytes that are no
// UTF-8 as U+FFFD.
std::string InfluxTag(std::string_view text);

class TIntervalFold final : public TScanSink {
public:
    explicit TIntervalFold(FoldSetup setup);
    void Take(const ScanBatch& batch) override;
    // The run ended: the scans of an unfinished interval go out as an interval of their own.
    void Finish();
    // Scans folded so far, delivered or not.
    std::int64_t Scans() const { return total_; }

private:
    struct Channel {
        std::uint16_t Min = 0xFFFF;
        std::uint16_t Max = 0;
        std::int64_t Sum = 0;
    };
    // A calculated channel over the interval: its finite values only.
    struct Calculated {
        double Min = 0.0;
        double Max = 0.0;
        double Sum = 0.0;
        std::int64_t Scans = 0;
    };
    void FoldScans(const ScanBatch& batch, std::size_t from, std::size_t count);
    void FoldCalculated(const ScanBatch& batch, std::size_t from, std::size_t count);
    void Deliver();
    std::int64_t LastScanNs() const;

    FoldSetup setup_;
    // Each column's tags, made once: "vesk,logger=…,channel=…,unit=… ".
    std::vector<std::string> tags_;
    std::vector<Channel> channels_;
    std::vector<std::string> calcTags_;
    std::vector<Calculated> calculated_;
    std::int64_t scans_ = 0;
    std::int64_t total_ = 0;
    // The run's index of the interval's last scan.
    std::int64_t lastScan_ = 0;
};
