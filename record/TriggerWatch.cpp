/*
 * Turns the trigger options into a checked plan, then cuts the stream of scan batches into
 * segments by that plan. MakeTriggerPlan looks up conditions once for the codes a channel can
 * give, so that the watch needs one table lookup a scan. Take passes each batch through Wait and
 * Log in turn, and one batch may hold several segments. While waiting, scans go to the ring; Fire
 * empties it into the sink ahead of the trigger scan, and Log hands on the rest until segmentEnd_.
 * Begin must come before the first Take, since the status lines' times count from its start time.
 */
#include "TriggerWatch.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Pre-trigger scans handed over at a time, with a flush after each, so that a long pre-trigger
// never needs its rows' text all at once.
constexpr std::size_t PreTriggerPiece = 65536;

// The 1000 added before the conversion keeps the fraction's leading zeros: 1050 ms gives "1050",
// cut to "050", then to "05" without its trailing zero, so "1.05s". Whole seconds get no point at
// all.
std::string SecondsText(std::int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + "s";
}

std::string Invalid(std::string_view what, std::string_view option, std::string_view where,
                    std::string_view why) {
    return "Error: Invalid " + std::string(what) + " " + std::string(option) + std::string(where) +
           ": " + std::string(why) + ".";
}

// The option that needs a trigger, when one is given without it.
std::optional<std::string> NeedsTrigger(const TriggerOptions& options) {
    // The first option that differs from its default is named, so the error line speaks of one
    // option even when several are given.
    if (!options.Until.empty())
        return "UNTIL=" + options.Until;
    if (options.PreMs > 0)
        return "PRE=" + SecondsText(options.PreMs);
    if (options.PostMs > 0)
        return "POST=" + SecondsText(options.PostMs);
    if (options.Rearm != 1)
        return "REARM=" + std::to_string(options.Rearm);
    if (options.Hysteresis)
        return "HYST";
    return std::nullopt;
}

} // namespace

TriggerPlanReading MakeTriggerPlan(const RunSettings& settings,
                                   std::span<const ChannelColumn> channels, std::int32_t rate,
                                   std::string_view where) {
    const TriggerOptions& options = settings.Trigger;
    // Without a trigger, a plan left empty together with an empty error tells the caller to log
    // from Start; any option that depends on a trigger is refused rather than ignored.
    if (options.Trigger.empty()) {
        if (const auto option = NeedsTrigger(options))
            return {std::nullopt, Invalid("option", *option, where, "it needs TRIGGER=")};
        return {};
    }
    const std::string triggerOption = "TRIGGER=" + options.Trigger;
    ConditionReading trigger = ParseCondition(options.Trigger, channels);
    if (!trigger.Read)
        return {std::nullopt, Invalid("trigger", triggerOption, where, trigger.Error)};
    TriggerPlan plan;
    plan.Trigger = std::move(*trigger.Read);
    const double hysteresis = options.Hysteresis.value_or(DefaultHysteresis(plan.Trigger.Column));
    plan.TriggerStates = CodeStates(plan.Trigger, hysteresis);
    // This has to wait for the states, since the hysteresis helps decide which codes arm the
    // trigger.
    if (const auto useless = UselessTrigger(plan.TriggerStates))
        return {std::nullopt, Invalid("trigger", triggerOption, where, *useless)};
    if (!options.Until.empty()) {
        ConditionReading until = ParseCondition(options.Until, channels);
        if (!until.Read)
            return {std::nullopt,
                    Invalid("condition", "UNTIL=" + options.Until, where, until.Error)};
        plan.Until = std::move(*until.Read);
        // UNTIL takes no hysteresis because Log looks for True alone and needs no arming first.
        plan.UntilStates = CodeStates(*plan.Until, 0.0);
        if (std::find(plan.UntilStates.begin(), plan.UntilStates.end(), CodeState::True) ==
            plan.UntilStates.end())
            return {std::nullopt, Invalid("condition", "UNTIL=" + options.Until, where,
                                          "never true in the channel's range")};
    }
    if (options.PostMs > 0 && !plan.Until)
        return {std::nullopt, Invalid("post-trigger time", "POST=" + SecondsText(options.PostMs),
                                      where, "it needs UNTIL=")};
    plan.PreScans = ScansIn(options.PreMs, rate);
    // Dividing the limit instead of multiplying the scans keeps a huge PRE from overflowing the
    // comparison. It also bounds the ring that the constructor allocates from PreScans.
    if (plan.PreScans > MostPreTriggerBytes / static_cast<std::int64_t>(ScanBytes))
        return {std::nullopt,
                Invalid("pre-trigger time", "PRE=" + SecondsText(options.PreMs), where,
                        "at " + std::to_string(rate) +
                            " Hz its scans need more than the 256 MiB it may take")};
    plan.PostScans = ScansIn(options.PostMs, rate);
    plan.LimitScans = RunScanLimit(settings, rate);
    plan.Segments = options.Rearm;
    return {std::move(plan), {}};
}

// The channel is read from plan_, not from the parameter, which has been moved from by then; plan_
// must therefore stay declared before channel_.
TTriggerWatch::TTriggerWatch(TriggerPlan plan, std::int32_t rate, TSegmentSink& sink,
                             std::function<void(std::string_view line)> status)
    : plan_(std::move(plan)), rate_(rate), sink_(sink), status_(std::move(status)),
      channel_(static_cast<std::size_t>(plan_.Trigger.Column.Channel)) {
    if (plan_.Until)
        untilChannel_ = static_cast<std::size_t>(plan_.Until->Column.Channel);
    // Pages are touched only as the ring fills.
    if (plan_.PreScans > 0)
        ring_ = std::make_unique_for_overwrite<std::byte[]>(
            static_cast<std::size_t>(plan_.PreScans) * ScanBytes);
}

void TTriggerWatch::Begin(std::int64_t startMsOfDay) {
    startMsOfDay_ = startMsOfDay;
    Say("Waiting for the trigger: " + ConditionText(plan_.Trigger) + ".");
}

void TTriggerWatch::Take(const ScanBatch& batch) {
    std::size_t k = 0;
    // Wait and Log each return the scan to go on from, so a segment can end and the next wait
    // begin within one batch. Once Done, the rest of the batch is dropped.
    while (k < batch.Count() && state_ != State::Done)
        k = state_ == State::Waiting ? Wait(batch, k) : Log(batch, k);
}

// Looks for the trigger scan from scan k on; the scans before it go to the ring.
std::size_t TTriggerWatch::Wait(const ScanBatch& batch, std::size_t k) {
    const std::size_t from = k;
    const CodeState* states = plan_.TriggerStates.data();
    for (; k < batch.Count(); ++k) {
        // A True before any Arms is passed over: a signal already beyond the level when the wait
        // begins must first fall back by the hysteresis. Other states leave armed_ as it is.
        const CodeState state = states[batch.Code(k, channel_)];
        if (state == CodeState::Arms)
            armed_ = true;
        else if (state == CodeState::True && armed_)
            break;
    }
    // The ring must have these scans before Fire empties it. Scan k itself is left out when it
    // triggers, as Log hands it on as the segment's first scan after the pre-trigger.
    Remember(batch, from, k);
    if (k < batch.Count())
        Fire(batch.First + static_cast<std::int64_t>(k), batch.TakenAtNs);
    return k;
}

// Hands the segment's scans from scan k on up to its end, which a limit, UNTIL or POST sets.
std::size_t TTriggerWatch::Log(const ScanBatch& batch, std::size_t k) {
    const std::size_t from = k;
    const auto scanOf = [&](std::size_t i) { return batch.First + static_cast<std::int64_t>(i); };
    std::size_t end = batch.Count();
    // segmentEnd_ is a scan index of the run and end an index in the batch: with First 1000 and
    // segmentEnd_ 1040, end is 40. The difference is taken first because segmentEnd_ may be
    // INT64_MAX.
    if (segmentEnd_ - batch.First < static_cast<std::int64_t>(end))
        end = static_cast<std::size_t>(segmentEnd_ - batch.First);
    bool until = false;
    if (state_ == State::Logging && plan_.Until) {
        const CodeState* states = plan_.UntilStates.data();
        // The trigger scan is exempt, or an UNTIL already true there would end the segment after
        // one scan. The loop steps past the scan that met the condition, so end then lies just
        // after it.
        for (; k < end && !until; ++k)
            until = scanOf(k) != triggerScan_ &&
                    states[batch.Code(k, untilChannel_)] == CodeState::True;
        end = k;
    }
    // The line comes at the scan that met UNTIL, which is the segment's; POST counts after it.
    const std::size_t met = until ? end - 1 : end;
    const auto hand = [&](std::size_t first, std::size_t last) {
        Hand({batch.Bytes.subspan(first * ScanBytes, (last - first) * ScanBytes), scanOf(first),
              batch.TakenAtNs});
    };
    hand(from, met);
    if (until) {
        state_ = State::Post;
        // The earlier end wins, so POST cannot stretch a segment past its limit. With UNTIL met at
        // scan 1010 and 5 post scans, the end is 1016, or 1012 if the limit says so; with no POST
        // it is 1011 and the segment ends right below.
        segmentEnd_ = std::min(segmentEnd_, scanOf(end) + plan_.PostScans);
        Say("Until at " + TimeOf(scanOf(met)) + ": " + ConditionEventText(*plan_.Until) + ".");
        hand(met, end);
    }
    // Checked in the same call that reaches the end, so Log is not entered again with segmentEnd_
    // behind the batch.
    if (scanOf(end) == segmentEnd_)
        EndSegment();
    return end;
}

void TTriggerWatch::Remember(const ScanBatch& batch, std::size_t from, std::size_t to) {
    const auto capacity = static_cast<std::size_t>(plan_.PreScans);
    if (capacity == 0 || to == from)
        return;
    // Only the last `capacity` scans can matter.
    std::size_t scans = to - from;
    const std::byte* bytes = batch.Scan(from);
    if (scans > capacity) {
        bytes += (scans - capacity) * ScanBytes;
        scans = capacity;
    }
    // Two copies cover the wrap: with capacity 5, head 3 and 4 new scans, two go to slots 3 and 4
    // and two to slots 0 and 1, which leaves the head at 2. Without a wrap the second copy has
    // length zero.
    const std::size_t first = std::min(scans, capacity - ringHead_);
    std::memcpy(ring_.get() + ringHead_ * ScanBytes, bytes, first * ScanBytes);
    std::memcpy(ring_.get(), bytes + first * ScanBytes, (scans - first) * ScanBytes);
    ringHead_ = (ringHead_ + scans) % capacity;
    ringCount_ = std::min(capacity, ringCount_ + scans);
}

void TTriggerWatch::Fire(std::int64_t scan, std::int64_t takenAtNs) {
    const auto capacity = static_cast<std::size_t>(plan_.PreScans);
    const auto pre = static_cast<std::int64_t>(ringCount_);
    state_ = State::Logging;
    // The next segment needs a fresh Arms, seen after this one has ended.
    armed_ = false;
    triggerScan_ = scan;
    segmentScans_ = 0;
    // The limit counts from the trigger scan, so pre-trigger scans come on top of it.
    segmentEnd_ = plan_.LimitScans > 0 ? scan + plan_.LimitScans : INT64_MAX;
    sink_.BeginSegment({scan - pre, scan, ConditionText(plan_.Trigger)});
    // Oldest first: from the ring's tail round to its head.
    std::size_t at = capacity == 0 ? 0 : (ringHead_ + capacity - ringCount_) % capacity;
    std::int64_t first = scan - pre;
    while (ringCount_ > 0) {
        // A piece stops at the ring's physical end because a batch must be contiguous. With
        // capacity 5, head 2 and a full ring, slots 2 to 4 go first, then 0 and 1. The ring keeps
        // no times, so the pieces carry the trigger batch's.
        const std::size_t piece = std::min({ringCount_, capacity - at, PreTriggerPiece});
        Hand({std::span(ring_.get() + at * ScanBytes, piece * ScanBytes), first, takenAtNs});
        sink_.FlushSegment();
        first += static_cast<std::int64_t>(piece);
        at = (at + piece) % capacity;
        ringCount_ -= piece;
    }
    // The ring is now empty, so the next segment's pre-trigger cannot repeat scans of this one; it
    // may come out shorter than PreScans.
    ringHead_ = 0;
    Say("Triggered at " + TimeOf(scan) + ": " + ConditionEventText(plan_.Trigger) + ".");
    if (pre < plan_.PreScans)
        Say("Pre-trigger: " + std::to_string(pre) + " of " + std::to_string(plan_.PreScans) +
            " scans; the trigger came sooner.");
}

void TTriggerWatch::Hand(const ScanBatch& batch) {
    // Log may ask for an empty range, for example when the first scan it looks at meets UNTIL; the
    // sink gets no empty batches.
    if (batch.Bytes.empty())
        return;
    sink_.TakeSegment(batch);
    segmentScans_ += static_cast<std::int64_t>(batch.Count());
    logged_ += static_cast<std::int64_t>(batch.Count());
}

void TTriggerWatch::EndSegment() {
    ++segments_;
    // The time shown is that of the scan after the last one. The line needs segmentEnd_, so it
    // comes before the reset.
    Say("Segment " + std::to_string(segments_) + " ended at " + TimeOf(segmentEnd_) + ": " +
        std::to_string(segmentScans_) + " scans.");
    sink_.EndSegment();
    segmentEnd_ = INT64_MAX;
    // With Segments at 0 this never holds, and the watch goes back to waiting after each segment.
    if (plan_.Segments > 0 && segments_ >= plan_.Segments) {
        state_ = State::Done;
        return;
    }
    state_ = State::Waiting;
    Say("Waiting for the trigger: " + ConditionText(plan_.Trigger) + ".");
}

std::string TTriggerWatch::TimeOf(std::int64_t scan) const {
    return TimeOfDayText(startMsOfDay_ + TScanAccounting::NominalMs(scan, rate_));
}

void TTriggerWatch::Say(const std::string& line) {
    if (status_)
        status_(line);
}
