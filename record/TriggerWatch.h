// The trigger's watch on every scan: it waits for the condition with the pre-trigger scans kept
// in a bounded ring, and hands the run only the segments around each event.
#pragma once

#include "CalcValues.h"
#include "Condition.h"
#include "DeviceChoice.h"
#include "ScanAccounting.h"
#include "ScanCut.h"
#include "SegmentSink.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The most memory the pre-trigger scans may take.
inline constexpr std::int64_t MostPreTriggerBytes = std::int64_t{256} << 20;

// The options checked against the channels and the rate, in scans.
struct TriggerPlan {
    Condition Trigger;
    // Empty for a condition on a calculated channel, whose values are compared scan by scan.
    std::vector<CodeState> TriggerStates;
    double TriggerHysteresis = 0.0;
    std::optional<Condition> Until;
    std::vector<CodeState> UntilStates;
    std::int64_t PreScans = 0;
    std::int64_t PostScans = 0;
    // Scans from the trigger scan on, at most; 0: no limit.
    std::int64_t LimitScans = 0;
    // Segments in all; 0: until Stop.
    std::int64_t Segments = 1;
    // In a run of several devices, every device but the one whose channel the trigger names:
    // its watch looks at no condition but begins and ends its segments where it is told
    // (FireAt, EndAt), and says nothing, since the deciding device speaks for the run.
    bool Driven = false;
    // A driven watch keeps this many scans beyond the pre-trigger, so that a trigger at an
    // instant it has passed already still finds the scans since then.
    std::int64_t MarginScans = 0;
};

struct TriggerPlanReading {
    std::optional<TriggerPlan> Plan;
    // The one line that says which option cannot be used and why.
    std::string Error;
};

// Checks the trigger's options against `channels` (the sixteen as the setup describes them),
// `rate` and the run's other settings; `where` follows the option in the error line, e.g. " on
// the command line". A condition may name one of `calculated`, whose values the pre-trigger
// keeps too. No plan and no error: the run has no trigger.
TriggerPlanReading MakeTriggerPlan(const RunSettings& settings,
                                   std::span<const ChannelColumn> channels, std::int32_t rate,
                                   std::string_view where = {},
                                   std::span<const CalcDefinition> calculated = {});

// One device of a run of several: its index and its sixteen channels as its setup describes
// them (DescribedColumns of its DeviceSetup).
struct DeviceChannels {
    std::int32_t Index = 0;
    std::vector<ChannelColumn> Columns;
};

// The devices `choice` may take, each with its sixteen channels from `columnsOf`, for the check
// of a trigger: before Start every index 0 to 31 for All, since which it takes is known only then.
std::vector<DeviceChannels>
ChoiceChannels(const DeviceChoice& choice,
               const std::function<std::vector<ChannelColumn>(std::int32_t index)>& columnsOf);

struct DeviceTriggerReading {
    std::optional<TriggerPlan> Plan;
    // The place in `devices` of the device whose channel the trigger names: it decides.
    std::size_t Decider = 0;
    std::string Error;
};

// The trigger of a run of several devices. A condition names one device's channel: D2.V5 for
// any of them, or the name a setup gave it when no other device has a channel of that name;
// UNTIL names a channel of the same device. The plan is the deciding device's; every other
// device's is the same with Driven set.
DeviceTriggerReading MakeDeviceTriggerPlan(const RunSettings& settings,
                                           std::span<const DeviceChannels> devices,
                                           std::int32_t rate, std::string_view where = {});

class TTriggerWatch final : public TScanSink {
public:
    // `calculated` (none without calculated channels) has taken each batch before the watch.
    TTriggerWatch(TriggerPlan plan, std::int32_t rate, TSegmentSink& sink,
                  std::function<void(std::string_view line)> status,
                  const TCalcValues* calculated = nullptr);
    // The calculated values of the batch handed to the sink now, pre-trigger scans included:
    // what the segments' recorders read. None without calculated channels.
    const TCalcValues* SegmentValues() const { return calculated_ ? &handed_ : nullptr; }

    // Acquisition started: the time of day scan 0 is shown with; says that it waits.
    void Begin(std::int64_t startMsOfDay);
    void Take(const ScanBatch& batch) override;

    // The deciding watch of a run of several devices tells `decided` the scan each segment's
    // trigger falls on (`begins`), and the scan after the one that met UNTIL.
    void OnDecided(std::function<void(bool begins, std::int64_t scan)> decided) {
        decided_ = std::move(decided);
    }
    // A driven watch: a segment's trigger at `scan`, with the pre-trigger before it; one at a
    // scan taken already begins at once with the scans kept since it.
    void FireAt(std::int64_t scan);
    // A driven watch: the segment begun last ends POST after `scan`, or at once when that has
    // passed.
    void EndAt(std::int64_t scan);

    // Every segment the run wants has ended.
    bool Done() const { return state_ == State::Done; }
    // More segments are wanted than have ended so far.
    bool WantsMore() const { return plan_.Segments == 0 || segments_ < plan_.Segments; }
    std::int64_t LoggedScans() const { return logged_; }
    std::int64_t Segments() const { return segments_; }
    // The scan at which the segment logged now ends by its limit (or by POST after UNTIL);
    // none while waiting, or without a limit.
    std::optional<std::int64_t> SegmentEnd() const;

private:
    enum class State { Waiting, Logging, Post, Done };

    // The live values passed through, or while the pre-trigger is handed over, the ring's.
    class THandedValues final : public TCalcValues {
    public:
        const TCalcValues* Live = nullptr;
        bool Kept = false;
        std::int64_t First = 0;
        std::vector<std::span<const double>> Spans;

        std::size_t Count() const override { return Live->Count(); }
        const CalcDefinition& Definition(std::size_t calc) const override {
            return Live->Definition(calc);
        }
        std::int64_t FirstScan() const override { return Kept ? First : Live->FirstScan(); }
        std::span<const double> Values(std::size_t calc) const override {
            return Kept ? Spans[calc] : Live->Values(calc);
        }
    };

    // Scan k of the batch for a condition on a calculated channel.
    CodeState CalculatedState(const Condition& condition, const ScanBatch& batch, std::size_t k,
                              double hysteresis) const;

    std::size_t Wait(const ScanBatch& batch, std::size_t k);
    std::size_t WaitDriven(const ScanBatch& batch, std::size_t k);
    void FireDriven(std::int64_t takenAtNs);
    // The segment going on ends POST after `scan`, or at once when that has passed.
    void EndSegmentAt(std::int64_t scan);
    std::size_t Log(const ScanBatch& batch, std::size_t k);
    void Remember(const ScanBatch& batch, std::size_t from, std::size_t to);
    void RememberCalculated(const ScanBatch& batch, std::size_t from, std::size_t scans,
                            std::size_t first);
    // The ring's scans end before `next`; those from `scan` on are the segment's own.
    void Fire(std::int64_t scan, std::int64_t next, std::int64_t takenAtNs);
    void Hand(const ScanBatch& batch);
    void EndSegment();
    std::string TimeOf(std::int64_t scan) const;
    void Say(const std::string& line);

    TriggerPlan plan_;
    std::int32_t rate_;
    TSegmentSink& sink_;
    std::function<void(std::string_view line)> status_;
    std::int64_t startMsOfDay_ = 0;
    std::size_t channel_;
    std::size_t untilChannel_ = 0;

    State state_ = State::Waiting;
    // The condition was false by the hysteresis since the wait began.
    bool armed_ = false;
    // The scan after the segment's last; none while no limit, UNTIL or POST has set it.
    std::int64_t segmentEnd_ = INT64_MAX;
    std::int64_t triggerScan_ = 0;
    std::int64_t segmentScans_ = 0;
    std::int64_t logged_ = 0;
    std::int64_t segments_ = 0;
    // The scan after the last one taken, and when the drain took it.
    std::int64_t taken_ = 0;
    std::int64_t takenAtNs_ = 0;

    // A driven watch's segments told and not begun yet: the trigger's scan and the scan UNTIL
    // was met after (INT64_MAX: not yet).
    struct DrivenSegment {
        std::int64_t Fire = 0;
        std::int64_t End = INT64_MAX;
    };
    std::deque<DrivenSegment> driven_;
    std::function<void(bool begins, std::int64_t scan)> decided_;

    // The pre-trigger ring: the last `capacity_` scans while waiting (PreScans, with a driven
    // watch's margin), `ringCount_` of them ending before `ringHead_`.
    std::size_t capacity_ = 0;
    std::unique_ptr<std::byte[]> ring_;
    // The calculated channels' values of the ring's scans, a ring of `capacity_` each.
    std::unique_ptr<double[]> calcRing_;
    const TCalcValues* calculated_;
    THandedValues handed_;
    std::size_t ringHead_ = 0;
    std::size_t ringCount_ = 0;
};
