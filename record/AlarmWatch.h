// The watch on the channels' alarm limits: a taker of every batch that decides on each scan,
// exactly, when a channel enters alarm (beyond a limit for its delay) and when it is back.
#pragma once

#include "CalcValues.h"
#include "ChannelColumns.h"
#include "ScanCut.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum class AlarmState { Above, Below, Back };

// One change of a channel's alarm, at the scan that decided it.
struct AlarmChange {
    // The device channel; -1 for a calculated channel.
    std::int32_t Channel = 0;
    AlarmState State = AlarmState::Above;
    // The run's index of the scan.
    std::int64_t Scan = 0;
    // The channel's name, its value at the scan and the limit crossed, as the line shows them.
    std::string Name;
    std::string Value;
    std::string Limit;
    std::string Unit;
    // "Alarm: Inlet pressure 8.123 bar above 8 bar." or "Alarm over: Inlet pressure back in
    // range at 7.512 bar."
    std::string Line;
    // The calculated channel's index, when the alarm is on one.
    std::optional<std::size_t> Calculated = {};
};

// What to watch on one channel: its column (name, unit, scaling, decimals) and its limits.
struct WatchedChannel {
    ChannelColumn Column;
    ChannelAlarm Alarm;
};

// The watched channels of a setup's sixteen columns and alarms: those with a limit.
std::vector<WatchedChannel> WatchedChannels(std::span<const ChannelColumn> columns,
                                            std::span<const ChannelAlarm> alarms);

class TAlarmWatch final : public TScanSink {
public:
    using Changed = std::function<void(const AlarmChange& change)>;
    // `rate` turns each delay into whole scans; `changed` hears of every change, in scan order.
    // The limits of `calculated` (which takes each batch before the watch) are watched on their
    // values, beside the channels'.
    TAlarmWatch(std::span<const WatchedChannel> channels, std::int32_t rate, Changed changed,
                const TCalcValues* calculated = nullptr);

    void Take(const ScanBatch& batch) override;
    bool Empty() const { return limits_.empty() && calcLimits_.empty(); }
    // The channel is in alarm on one of its limits.
    bool InAlarm(std::int32_t channel) const;

private:
    // The codes of a channel for which a condition holds: lo to hi, empty when lo > hi. The
    // scaling is monotonic, so every condition on a limit is one such interval.
    struct CodeRange {
        std::int32_t Lo = 1;
        std::int32_t Hi = 0;
        bool Holds(std::uint16_t code) const { return Lo <= code && code <= Hi; }
    };
    // One limit of one channel and where its watch stands.
    struct Limit {
        std::size_t Watched = 0;
        std::size_t Channel = 0;
        bool High = true;
        double Value = 0.0;
        CodeRange Beyond;
        CodeRange Back;
        std::int64_t DelayScans = 0;
        bool On = false;
        std::int64_t BeyondScans = 0;
    };

    // One limit of one calculated channel, decided on its values.
    struct CalcLimit {
        std::size_t Calc = 0;
        bool High = true;
        double Value = 0.0;
        double Hysteresis = 0.0;
        std::int64_t DelayScans = 0;
        bool On = false;
        std::int64_t BeyondScans = 0;
    };

    // A change found in a batch, told once the whole batch is looked at, in scan order.
    struct Found {
        std::size_t Limit = 0;
        bool On = false;
        std::int64_t Scan = 0;
        std::uint16_t Code = 0;
        // A calculated channel's limit (calcLimits_) and its value at the scan.
        bool Calculated = false;
        double Value = 0.0;
    };

    void TakeUpTo32(const ScanBatch& batch);
    void StepCalculated(const ScanBatch& batch);
    void StepMeasured(const ScanBatch& batch);
    void Step(std::size_t limit, std::int64_t scan, std::uint16_t code);
    void ReportCalculated(const Found& found) const;
    void Report(const Found& found) const;
    // The codes of each word of a scan for which no limit has anything to do.
    void FindQuietCodes();

    std::vector<WatchedChannel> channels_;
    std::vector<Limit> limits_;
    const TCalcValues* calculated_;
    std::vector<CalcLimit> calcLimits_;
    std::vector<Found> found_;
    std::array<std::uint16_t, ScanWords> quietLo_{};
    std::array<std::uint16_t, ScanWords> quietHi_{};
    // quietHi_ - quietLo_; unused while a word has no quiet codes and every scan is looked at.
    std::array<std::uint16_t, ScanWords> quietSpan_{};
    bool everyScan_ = false;
    Changed changed_;
};
