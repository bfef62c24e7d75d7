/*
 * Checks the trigger options against the channels and the rate, giving either a plan or an error
 * line, and then cuts a run's scans into segments by that plan. The plan holds a table of states
 * by sample code, so the watch looks a scan up instead of comparing voltages. Take moves through
 * each batch in turns: while waiting, scans go into a ring for the pre-trigger; a trigger empties
 * the ring into the sink; from then on scans go straight to the sink until the segment's end. A
 * driven plan looks for no conditions itself and is told its triggers and ends through FireAt and
 * EndAt. Segment ends are exclusive scan indices, with INT64_MAX for an end not known yet.
 */
#include "TriggerWatch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Pre-trigger scans handed over at a time, with a flush after each, so that a long pre-trigger
// never needs its rows' text all at once.
constexpr std::size_t PreTriggerPiece = 65536;

// Adding 1000 keeps the leading zeros of the fraction, and trailing ones are cut: 1050 ms gives
// "1050", then "050", then "05", so the text is "1.05s". Whole seconds get no point at all.
std::string SecondsText(std::int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + "s";
}

// `where` joins the option without a space, so a caller that has one to show brings its own
// leading space.
std::string Invalid(std::string_view what, std::string_view option, std::string_view where,
                    std::string_view why) {
    return "Error: Invalid " + std::string(what) + " " + std::string(option) + std::string(where) +
           ": " + std::string(why) + ".";
}

// The option that needs a trigger, when one is given without it.
std::optional<std::string> NeedsTrigger(const TriggerOptions& options) {
    // The first option found is the one reported. Each is compared with its default, so REARM=1
    // given without a trigger passes unnoticed.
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

// Has three outcomes: a plan, an error, or neither when no trigger is asked for. The checks run in
// order and the first that fails gives the error.
TriggerPlanReading MakeTriggerPlan(const RunSettings& settings,
                                   std::span<const ChannelColumn> channels, std::int32_t rate,
                                   std::string_view where,
                                   std::span<const CalcDefinition> calculated) {
    const TriggerOptions& options = settings.Trigger;
    if (options.Trigger.empty()) {
        if (const auto option = NeedsTrigger(options))
            return {std::nullopt, Invalid("option", *option, where, "it needs TRIGGER=")};
        return {};
    }
    const std::string triggerOption = "TRIGGER=" + options.Trigger;
    ConditionReading trigger = ParseCondition(options.Trigger, channels, calculated);
    if (!trigger.Read)
        return {std::nullopt, Invalid("trigger", triggerOption, where, trigger.Error)};
    TriggerPlan plan;
    plan.Trigger = std::move(*trigger.Read);
    // A calculated channel has no range of codes to look through: without HYST it arms at the
    // threshold itself.
    if (plan.Trigger.Calculated) {
        plan.TriggerHysteresis = options.Hysteresis.value_or(0.0);
    } else {
        // Without HYST the default comes from the column's own range, which is why the condition
        // has to be read first.
        const double hysteresis =
            options.Hysteresis.value_or(DefaultHysteresis(plan.Trigger.Column));
        // One state for each sample code, worked out here once; Wait indexes the table with the
        // raw code of each scan.
        plan.TriggerStates = CodeStates(plan.Trigger, hysteresis);
        if (const auto useless = UselessTrigger(plan.TriggerStates))
            return {std::nullopt, Invalid("trigger", triggerOption, where, *useless)};
    }
    if (!options.Until.empty()) {
        ConditionReading until = ParseCondition(options.Until, channels, calculated);
        if (!until.Read)
            return {std::nullopt,
                    Invalid("condition", "UNTIL=" + options.Until, where, until.Error)};
        plan.Until = std::move(*until.Read);
        // A calculated UNTIL gets no table and cannot be checked in advance, since its values are
        // known only during the run.
        if (!plan.Until->Calculated) {
            // UNTIL needs no arming, so its hysteresis is zero and only the True entries matter
            // later. A table without one would leave a segment that UNTIL could never end.
            plan.UntilStates = CodeStates(*plan.Until, 0.0);
            if (std::find(plan.UntilStates.begin(), plan.UntilStates.end(), CodeState::True) ==
                plan.UntilStates.end())
                return {std::nullopt, Invalid("condition", "UNTIL=" + options.Until, where,
                                              "never true in the channel's range")};
        }
    }
    // POST counts from the scan that met UNTIL, so without UNTIL it would have nothing to start
    // from.
    if (options.PostMs > 0 && !plan.Until)
        return {std::nullopt, Invalid("post-trigger time", "POST=" + SecondsText(options.PostMs),
                                      where, "it needs UNTIL=")};
    plan.PreScans = ScansIn(options.PreMs, rate);
    // The pre-trigger keeps each scan's calculated values beside its codes.
    const auto scanBytes =
        static_cast<std::int64_t>(ScanBytes + calculated.size() * sizeof(double));
    // The limit is divided rather than PreScans multiplied, so a huge PRE cannot overflow the
    // comparison.
    if (plan.PreScans > MostPreTriggerBytes / scanBytes)
        return {std::nullopt,
                Invalid("pre-trigger time", "PRE=" + SecondsText(options.PreMs), where,
                        "at " + std::to_string(rate) +
                            " Hz its scans need more than the 256 MiB it may take")};
    plan.PostScans = ScansIn(options.PostMs, rate);
    // Zero means no limit to Fire, which then leaves the segment's end open.
    plan.LimitScans = RunScanLimit(settings, rate);
    // Zero here keeps the watch rearming without end, as EndSegment tests for a positive count.
    plan.Segments = options.Rearm;
    return {std::move(plan), {}};
}

namespace {

// The columns a condition may name for one device of several: each channel as D<N>.V<M> (in
// volts when the setup does not describe it), and by the name the setup gave it.
std::vector<ChannelColumn> ConditionColumns(const DeviceChannels& device) {
    // A described channel is entered twice, so a condition may use either name: channel 3 of
    // device 2 is found as D2.V3 and by its own name, with the same unit and scaling. One without
    // a name is entered once.
    std::vector<ChannelColumn> columns;
    for (const ChannelColumn& column : device.Columns) {
        ChannelColumn named = column;
        named.Name = "D" + std::to_string(device.Index) + ".V" + std::to_string(column.Channel);
        if (column.Name.empty())
            named.Unit = "V";
        columns.push_back(std::move(named));
        if (!column.Name.empty())
            columns.push_back(column);
    }
    return columns;
}

// The device a condition's name begins with, D<N>. (after an opening quote), if it does.
std::optional<std::int32_t> DevicePrefix(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\"");
    if (start == std::string_view::npos || text[start] != 'D')
        return std::nullopt;
    std::size_t at = start + 1;
    std::int32_t index = 0;
    // The bound on `index` keeps the number from overflowing: it stops growing at four significant
    // digits. In D12345.V0 the loop ends at 1234, the next character is 5 and not a point, and the
    // text counts as having no prefix.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && index < 1000)
        index = index * 10 + (text[at++] - '0');
    // At least one digit and a following point are required, so a channel name that merely starts
    // with D is not taken for a device.
    if (at == start + 1 || at >= text.size() || text[at] != '.')
        return std::nullopt;
    return index;
}

// Device is a position in the run's list of devices, not the library's index; the caller looks the
// index up when it needs to show it.
struct DeviceCondition {
    std::optional<std::size_t> Device;
    std::string Error;
};

// The one device whose channel `text` names.
DeviceCondition DeviceOf(std::string_view text, std::span<const DeviceChannels> devices,
                         std::span<const std::vector<ChannelColumn>> columns) {
    std::vector<ChannelColumn> all;
    for (const auto& device : columns)
        all.insert(all.end(), device.begin(), device.end());
    // Reading against all devices' columns together first tells a condition that is wrong
    // everywhere from one that merely belongs to another device, and gives the error text for the
    // former.
    const ConditionReading any = ParseCondition(text, all);
    if (!any.Read) {
        const auto prefix = DevicePrefix(text);
        // A prefix of a device that is not in the run gets a clearer message than an unknown
        // channel name would.
        if (prefix && std::none_of(devices.begin(), devices.end(),
                                   [&](const DeviceChannels& d) { return d.Index == *prefix; }))
            return {std::nullopt, "device " + std::to_string(*prefix) + " is not in the run"};
        return {std::nullopt, any.Error};
    }
    std::optional<std::size_t> found;
    // Each device's columns are then tried alone. A name from the setup that two devices share
    // reads on both and is refused, while the D<N>.V<M> form differs between devices.
    for (std::size_t d = 0; d < columns.size(); ++d) {
        if (!ParseCondition(text, columns[d]).Read)
            continue;
        if (found)
            return {std::nullopt, "a channel of more than one device: name it as D<N>.V<M>"};
        found = d;
    }
    return {found, {}};
}

} // namespace

// With All set, every index from 0 to 31 is asked for, whether or not a device is there; what an
// absent one yields is up to `columnsOf`.
std::vector<DeviceChannels>
ChoiceChannels(const DeviceChoice& choice,
               const std::function<std::vector<ChannelColumn>(std::int32_t index)>& columnsOf) {
    // The library's indices, as DEVICES= takes them.
    constexpr std::int32_t Indices = 32;
    std::vector<DeviceChannels> devices;
    if (choice.All)
        for (std::int32_t index = 0; index < Indices; ++index)
            devices.push_back({index, columnsOf(index)});
    for (const std::int32_t index : choice.Indices)
        devices.push_back({index, columnsOf(index)});
    return devices;
}

// Finds the device that the conditions name and makes the plan from that device's columns alone.
// The number returned beside the plan is the device's position in `devices`, and stays 0 when
// there is no plan to place.
DeviceTriggerReading MakeDeviceTriggerPlan(const RunSettings& settings,
                                           std::span<const DeviceChannels> devices,
                                           std::int32_t rate, std::string_view where) {
    const TriggerOptions& options = settings.Trigger;
    std::vector<std::vector<ChannelColumn>> columns;
    for (const DeviceChannels& device : devices)
        columns.push_back(ConditionColumns(device));
    // With no trigger the plain reading still runs, so that UNTIL, PRE and the like given alone
    // are refused here too.
    if (options.Trigger.empty() || columns.empty()) {
        TriggerPlanReading plain = MakeTriggerPlan(settings, {}, rate, where);
        return {std::move(plain.Plan), 0, std::move(plain.Error)};
    }
    const DeviceCondition trigger = DeviceOf(options.Trigger, devices, columns);
    if (!trigger.Device)
        return {std::nullopt, 0,
                Invalid("trigger", "TRIGGER=" + options.Trigger, where, trigger.Error)};
    if (!options.Until.empty()) {
        const DeviceCondition until = DeviceOf(options.Until, devices, columns);
        if (!until.Device)
            return {std::nullopt, 0,
                    Invalid("condition", "UNTIL=" + options.Until, where, until.Error)};
        // The watch reads both conditions from the same batches, which hold one device's scans, so
        // UNTIL cannot look at another device.
        if (*until.Device != *trigger.Device)
            return {std::nullopt, 0,
                    Invalid("condition", "UNTIL=" + options.Until, where,
                            "it must name a channel of the trigger's device " +
                                std::to_string(devices[*trigger.Device].Index))};
    }
    TriggerPlanReading plan = MakeTriggerPlan(settings, columns[*trigger.Device], rate, where);
    return {std::move(plan.Plan), *trigger.Device, std::move(plan.Error)};
}

TTriggerWatch::TTriggerWatch(TriggerPlan plan, std::int32_t rate, TSegmentSink& sink,
                             std::function<void(std::string_view line)> status,
                             const TCalcValues* calculated)
    : plan_(std::move(plan)), rate_(rate), sink_(sink), status_(std::move(status)),
      channel_(plan_.Trigger.Calculated ? 0
                                        : static_cast<std::size_t>(plan_.Trigger.Column.Channel)),
      calculated_(calculated) {
    if (plan_.Until && !plan_.Until->Calculated)
        untilChannel_ = static_cast<std::size_t>(plan_.Until->Column.Channel);
    // A driven watch hears of a trigger after its scans have gone by, so the ring is larger by the
    // margin; FireDriven trims the surplus before the segment begins.
    capacity_ = static_cast<std::size_t>(plan_.PreScans + (plan_.Driven ? plan_.MarginScans : 0));
    // Pages are touched only as the ring fills.
    if (capacity_ > 0)
        ring_ = std::make_unique_for_overwrite<std::byte[]>(capacity_ * ScanBytes);
    // The calculated values are kept channel by channel, each in its own stretch of `capacity_`
    // doubles, at the same slots as the codes in the byte ring.
    if (calculated_) {
        handed_.Live = calculated_;
        handed_.Spans.resize(calculated_->Count());
        if (capacity_ > 0)
            calcRing_ = std::make_unique_for_overwrite<double[]>(calculated_->Count() * capacity_);
    }
}

// Finds the value by the scan's index in the run, as the batch and the values may start at
// different scans: with values from scan 1000, a batch from 1200 and k = 5, it reads value 205. A
// scan outside the values counts as NaN.
CodeState TTriggerWatch::CalculatedState(const Condition& condition, const ScanBatch& batch,
                                         std::size_t k, double hysteresis) const {
    const std::span<const double> values = calculated_->Values(*condition.Calculated);
    const std::int64_t at = batch.First - calculated_->FirstScan() + static_cast<std::int64_t>(k);
    const double value = at >= 0 && static_cast<std::size_t>(at) < values.size()
                             ? values[static_cast<std::size_t>(at)]
                             : std::numeric_limits<double>::quiet_NaN();
    return ValueState(condition, value, hysteresis);
}

// The start time has to be set before the first batch, because the times in the status lines are
// counted from it.
void TTriggerWatch::Begin(std::int64_t startMsOfDay) {
    startMsOfDay_ = startMsOfDay;
    Say("Waiting for the trigger: " + ConditionText(plan_.Trigger) + ".");
}

void TTriggerWatch::Take(const ScanBatch& batch) {
    std::size_t k = 0;
    // Each step returns the scan at which the next one goes on, so one batch can end a segment,
    // wait and begin another. A step that returns k unchanged has either changed the state or used
    // up a told segment, which keeps the loop moving.
    while (k < batch.Count() && state_ != State::Done) {
        if (state_ != State::Waiting)
            k = Log(batch, k);
        else
            k = plan_.Driven ? WaitDriven(batch, k) : Wait(batch, k);
    }
    // Set even when the watch is done, and after the loop, since FireAt compares a trigger told
    // between batches with it.
    taken_ = batch.First + static_cast<std::int64_t>(batch.Count());
    takenAtNs_ = batch.TakenAtNs;
}

// The scans before the segment told first go to the ring; at its scan, or at once when it lies
// before scan k, it begins.
std::size_t TTriggerWatch::WaitDriven(const ScanBatch& batch, std::size_t k) {
    // No trigger has been told yet, so the whole rest of the batch is kept in case a later one
    // reaches back into it.
    if (driven_.empty()) {
        Remember(batch, k, batch.Count());
        return batch.Count();
    }
    // For a batch from scan 1000 with 500 scans and a trigger at 1300, scans 0 to 299 go to the
    // ring and the segment begins at k = 300. A trigger at 900 gives -100 and begins at once from
    // the ring.
    const std::int64_t ahead = driven_.front().Fire - batch.First;
    if (ahead > static_cast<std::int64_t>(k)) {
        const auto to =
            static_cast<std::size_t>(std::min<std::int64_t>(ahead, std::int64_t(batch.Count())));
        Remember(batch, k, to);
        k = to;
        if (k == batch.Count())
            return k;
    }
    // FireDriven measures the ring's contents back from `taken_`, so it has to point just past the
    // last scan remembered.
    taken_ = batch.First + static_cast<std::int64_t>(k);
    FireDriven(batch.TakenAtNs);
    return k;
}

// Begins the segment told first at the scans up to `taken_`: the kept scans from its trigger on
// are its own, and no more than PreScans before them its pre-trigger.
void TTriggerWatch::FireDriven(std::int64_t takenAtNs) {
    const DrivenSegment segment = driven_.front();
    driven_.pop_front();
    const std::int64_t oldest = taken_ - static_cast<std::int64_t>(ringCount_);
    // A trigger older than the ring moves up to the oldest scan kept, so the segment never claims
    // scans that are gone.
    const std::int64_t trigger = std::clamp(segment.Fire, oldest, taken_);
    // Lowering the count drops the oldest scans, as the tail is worked out from head and count.
    // With 900 scans kept up to 5000, a trigger at 4800 and 500 pre-trigger scans, 700 lie before
    // the trigger, 200 are dropped, and the segment starts at 4300.
    if (trigger - oldest > plan_.PreScans)
        ringCount_ -= static_cast<std::size_t>(trigger - oldest - plan_.PreScans);
    Fire(trigger, taken_, takenAtNs);
    // A limit shorter than the scans kept since the trigger ends the segment with them.
    if (segmentEnd_ <= taken_) {
        // The kept scans have already been handed over, so the end moves to where they stop and
        // the closing line matches them.
        segmentEnd_ = taken_;
        EndSegment();
    } else if (segment.End != INT64_MAX) {
        EndSegmentAt(segment.End);
    }
}

// The end is left open until EndAt gives one. Several triggers may queue up; only a sole one, told
// while waiting and lying before `taken_`, begins here, the others in WaitDriven.
void TTriggerWatch::FireAt(std::int64_t scan) {
    driven_.push_back({scan, INT64_MAX});
    // The last batch may have been taken: a trigger before its end begins without another.
    if (state_ == State::Waiting && driven_.size() == 1 && scan < taken_)
        FireDriven(takenAtNs_);
}

// Belongs to the segment told last: the newest in the queue or, with none queued, the running one.
// The earliest end told for a queued segment holds.
void TTriggerWatch::EndAt(std::int64_t scan) {
    if (!driven_.empty())
        driven_.back().End = std::min(driven_.back().End, scan);
    else
        EndSegmentAt(scan);
}

void TTriggerWatch::EndSegmentAt(std::int64_t scan) {
    // A segment that its own limit ended already keeps that end.
    if (state_ != State::Logging)
        return;
    state_ = State::Post;
    // The end cannot lie before `taken_`, whose scans are already with the sink, nor after the
    // limit. An end at 5200 with 100 post scans, 5000 taken and a limit at 5250 gives 5250.
    segmentEnd_ = std::min(segmentEnd_, std::max(scan + plan_.PostScans, taken_));
    if (segmentEnd_ == taken_)
        EndSegment();
}

// Looks for the trigger scan from scan k on; the scans before it go to the ring.
std::size_t TTriggerWatch::Wait(const ScanBatch& batch, std::size_t k) {
    // A trigger needs a scan that arms before one that is true, so a signal already past the
    // threshold at the start does not fire. `armed_` lasts from batch to batch and is cleared by
    // Fire, so every segment has to arm anew.
    const std::size_t from = k;
    if (plan_.Trigger.Calculated && calculated_) {
        for (; k < batch.Count(); ++k) {
            const CodeState state =
                CalculatedState(plan_.Trigger, batch, k, plan_.TriggerHysteresis);
            if (state == CodeState::Arms)
                armed_ = true;
            else if (state == CodeState::True && armed_)
                break;
        }
    } else if (!plan_.Trigger.Calculated) {
        const CodeState* states = plan_.TriggerStates.data();
        for (; k < batch.Count(); ++k) {
            const CodeState state = states[batch.Code(k, channel_)];
            if (state == CodeState::Arms)
                armed_ = true;
            else if (state == CodeState::True && armed_)
                break;
        }
    } else {
        // Without calculated values nothing can be decided; the scans are only remembered.
        k = batch.Count();
    }
    // Has to come before Fire, which empties the ring. The trigger scan itself is left out and
    // reaches the sink through Log.
    Remember(batch, from, k);
    if (k < batch.Count()) {
        const std::int64_t scan = batch.First + static_cast<std::int64_t>(k);
        Fire(scan, scan, batch.TakenAtNs);
        if (decided_)
            decided_(true, scan);
    }
    return k;
}

// Hands the segment's scans from scan k on up to its end, which a limit, UNTIL or POST sets.
std::size_t TTriggerWatch::Log(const ScanBatch& batch, std::size_t k) {
    const std::size_t from = k;
    const auto scanOf = [&](std::size_t i) { return batch.First + static_cast<std::int64_t>(i); };
    std::size_t end = batch.Count();
    // `segmentEnd_` is the first scan that no longer belongs to the segment.
    if (segmentEnd_ - batch.First < static_cast<std::int64_t>(end))
        end = static_cast<std::size_t>(segmentEnd_ - batch.First);
    bool until = false;
    // In the Post state UNTIL has been met already, and a driven watch gets its ends from EndAt.
    if (state_ == State::Logging && plan_.Until && !plan_.Driven) {
        const Condition& condition = *plan_.Until;
        const CodeState* states = plan_.UntilStates.data();
        const auto met = [&](std::size_t i) {
            if (!condition.Calculated)
                return states[batch.Code(i, untilChannel_)] == CodeState::True;
            return calculated_ && CalculatedState(condition, batch, i, 0.0) == CodeState::True;
        };
        // The trigger scan is passed over, so a scan that meets both conditions does not end its
        // segment at once. The loop stops one past the scan that met UNTIL: met at index 40, k and
        // `end` become 41 and `met` 40.
        for (; k < end && !until; ++k)
            until = scanOf(k) != triggerScan_ && met(k);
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
        // POST can only shorten the way to a limit, never extend it. With no post scans the end is
        // right after the UNTIL scan, and the segment closes below in this same call.
        segmentEnd_ = std::min(segmentEnd_, scanOf(end) + plan_.PostScans);
        if (decided_)
            decided_(false, scanOf(end));
        Say("Until at " + TimeOf(scanOf(met)) + ": " + ConditionEventText(*plan_.Until) + ".");
        hand(met, end);
    }
    if (scanOf(end) == segmentEnd_)
        EndSegment();
    return end;
}

void TTriggerWatch::Remember(const ScanBatch& batch, std::size_t from, std::size_t to) {
    const std::size_t capacity = capacity_;
    // Returning here also keeps the modulo below from dividing by zero.
    if (capacity == 0 || to == from)
        return;
    // Only the last `capacity` scans can matter.
    std::size_t scans = to - from;
    if (scans > capacity) {
        from += scans - capacity;
        scans = capacity;
    }
    const std::byte* bytes = batch.Scan(from);
    // Copied in two parts where the ring wraps: with 1000 slots, the head at 900 and 300 scans,
    // 100 go to slots 900 to 999 and 200 to slots 0 to 199, leaving the head at 200.
    const std::size_t first = std::min(scans, capacity - ringHead_);
    std::memcpy(ring_.get() + ringHead_ * ScanBytes, bytes, first * ScanBytes);
    std::memcpy(ring_.get(), bytes + first * ScanBytes, (scans - first) * ScanBytes);
    // Runs before the head moves, since it writes at the same slots as the codes.
    if (calculated_)
        RememberCalculated(batch, from, scans, first);
    ringHead_ = (ringHead_ + scans) % capacity;
    ringCount_ = std::min(capacity, ringCount_ + scans);
}

// The calculated values of the scans the ring takes, split where the ring wraps as the codes
// are; a scan the calculated channels did not take is NaN.
void TTriggerWatch::RememberCalculated(const ScanBatch& batch, std::size_t from, std::size_t scans,
                                       std::size_t first) {
    const std::size_t capacity = capacity_;
    const std::int64_t offset =
        batch.First - calculated_->FirstScan() + static_cast<std::int64_t>(from);
    for (std::size_t calc = 0; calc < calculated_->Count(); ++calc) {
        const std::span<const double> values = calculated_->Values(calc);
        double* ring = calcRing_.get() + calc * capacity;
        // The stretch is copied whole or not at all: if part of it lies outside the values, all
        // its slots for this channel become NaN, which also overwrites what older scans left
        // there.
        if (offset < 0 || static_cast<std::size_t>(offset) + scans > values.size()) {
            std::fill_n(ring + ringHead_, first, std::numeric_limits<double>::quiet_NaN());
            std::fill_n(ring, scans - first, std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        const double* in = values.data() + offset;
        std::copy_n(in, first, ring + ringHead_);
        std::copy_n(in + first, scans - first, ring);
    }
}

// `next` is the scan after the newest one in the ring. Wait passes the trigger scan for both;
// FireDriven may pass a later one, and the ring then also holds the segment's first scans. With
// `next` 5000, 700 kept and a trigger at 4800, `pre` is 500.
void TTriggerWatch::Fire(std::int64_t scan, std::int64_t next, std::int64_t takenAtNs) {
    const std::size_t capacity = capacity_;
    const std::int64_t pre = scan - (next - static_cast<std::int64_t>(ringCount_));
    state_ = State::Logging;
    armed_ = false;
    triggerScan_ = scan;
    segmentScans_ = 0;
    // The limit counts from the trigger, so the pre-trigger comes on top of it.
    segmentEnd_ = plan_.LimitScans > 0 ? scan + plan_.LimitScans : INT64_MAX;
    sink_.BeginSegment({scan - pre, scan, ConditionText(plan_.Trigger)});
    // Oldest first: from the ring's tail round to its head.
    std::size_t at = capacity == 0 ? 0 : (ringHead_ + capacity - ringCount_) % capacity;
    std::int64_t first = scan - pre;
    while (ringCount_ > 0) {
        // A piece stops at the ring's last slot, so its bytes and its calculated values are each
        // one contiguous span.
        const std::size_t piece = std::min({ringCount_, capacity - at, PreTriggerPiece});
        if (calculated_) {
            // While Kept is set the spans point into the ring at the slots of this piece; they
            // hold only until the next piece replaces them.
            handed_.Kept = true;
            handed_.First = first;
            for (std::size_t calc = 0; calc < handed_.Spans.size(); ++calc)
                handed_.Spans[calc] =
                    std::span<const double>(calcRing_.get() + calc * capacity + at, piece);
        }
        Hand({std::span(ring_.get() + at * ScanBytes, piece * ScanBytes), first, takenAtNs});
        sink_.FlushSegment();
        first += static_cast<std::int64_t>(piece);
        at = (at + piece) % capacity;
        ringCount_ -= piece;
    }
    handed_.Kept = false;
    // The ring is empty now and stays so while the segment logs, so the next pre-trigger cannot
    // repeat scans of this segment.
    ringHead_ = 0;
    Say("Triggered at " + TimeOf(scan) + ": " + ConditionEventText(plan_.Trigger) + ".");
    if (pre < plan_.PreScans)
        Say("Pre-trigger: " + std::to_string(pre) + " of " + std::to_string(plan_.PreScans) +
            " scans; the trigger came sooner.");
}

// Every scan of a segment passes here, pre-trigger included, so the count in the closing line
// covers both. Empty batches do not reach the sink.
void TTriggerWatch::Hand(const ScanBatch& batch) {
    if (batch.Bytes.empty())
        return;
    sink_.TakeSegment(batch);
    segmentScans_ += static_cast<std::int64_t>(batch.Count());
    logged_ += static_cast<std::int64_t>(batch.Count());
}

void TTriggerWatch::EndSegment() {
    ++segments_;
    Say("Segment " + std::to_string(segments_) + " ended at " + TimeOf(segmentEnd_) + ": " +
        std::to_string(segmentScans_) + " scans.");
    sink_.EndSegment();
    segmentEnd_ = INT64_MAX;
    // Done stops the loop in Take for the rest of the run; otherwise the watch waits again within
    // the same batch.
    if (plan_.Segments > 0 && segments_ >= plan_.Segments) {
        state_ = State::Done;
        return;
    }
    state_ = State::Waiting;
    Say("Waiting for the trigger: " + ConditionText(plan_.Trigger) + ".");
}

// The time follows from the scan's index and the nominal rate, not from when its batch arrived.
std::string TTriggerWatch::TimeOf(std::int64_t scan) const {
    return TimeOfDayText(startMsOfDay_ + TScanAccounting::NominalMs(scan, rate_));
}

void TTriggerWatch::Say(const std::string& line) {
    if (status_ && !plan_.Driven)
        status_(line);
}

// Empty while no segment runs, and also while one runs with no limit and no end decided. The scan
// returned is the first one after the segment.
std::optional<std::int64_t> TTriggerWatch::SegmentEnd() const {
    const bool logging = state_ == State::Logging || state_ == State::Post;
    if (!logging || segmentEnd_ == INT64_MAX)
        return std::nullopt;
    return segmentEnd_;
}
