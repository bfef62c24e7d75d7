// The trigger's watch on every scan: it waits for the condition with the pre-trigger scans kept
// in a bounded ring, and hands the run only the segments around each event.
#pragma once

#include "CalcValues.h"
#include "Condition.h"
#include "ScanAccounting.h"
#include "ScanCut.h"
#include "SegmentSink.h"

#include <cstddef>
#include <cstdint>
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
    std::size_t Log(const ScanBatch& batch, std::size_t k);
    void Remember(const ScanBatch& batch, std::size_t from, std::size_t to);
    void RememberCalculated(const ScanBatch& batch, std::size_t from, std::size_t scans,
                            std::size_t first);
    void Fire(std::int64_t scan, std::int64_t takenAtNs);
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

    // The pre-trigger ring: the last PreScans scans while waiting, `ringCount_` of them ending
    // before `ringHead_`.
    std::unique_ptr<std::byte[]> ring_;
    // The calculated channels' values of the ring's scans, a ring of PreScans each.
    std::unique_ptr<double[]> calcRing_;
    const TCalcValues* calculated_;
    THandedValues handed_;
    std::size_t ringHead_ = 0;
    std::size_t ringCount_ = 0;
};
