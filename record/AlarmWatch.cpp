/*
 * Watches channel codes and calculated values against high and low limits, and reports when one
 * has been passed for longer than its delay and when the value has come back by its hysteresis.
 * The constructor turns each measured limit into ranges of codes, so that scans are compared as
 * integers. Take splits a batch into pieces of at most 32 scans; a piece whose codes all lie in
 * the quiet ranges skips the stepping of the measured limits. Changes gather in found_ and are
 * reported in the order of their scans. Alarm states and delay counts carry over from batch to
 * batch, so batches have to come in order.
 */
#include "AlarmWatch.h"

#include "ScanRows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Held in 32 bits so that a code plus or minus one does not wrap while ranges are worked out.
constexpr std::int32_t LastCode = 65535;

// The quantity of a code exactly as the CSV row computes it.
double QuantityOf(const ChannelColumn& column, std::int32_t code) {
    return SampleVolts(static_cast<std::uint16_t>(code)) * column.Gain + column.Offset;
}

// The codes for which `holds` is true, given that it changes at most once from code 0 to 65535.
template <class Holds> std::array<std::int32_t, 2> Interval(Holds&& holds) {
    // With one change at most, equal answers at both ends settle all codes between them. {1, 0},
    // its low end above its high end, stands for no code at all.
    const bool atFirst = holds(0);
    const bool atLast = holds(LastCode);
    if (atFirst && atLast)
        return {0, LastCode};
    if (!atFirst && !atLast)
        return {1, 0};
    // The first code at which the answer differs from code 0's.
    std::int32_t lo = 0;
    std::int32_t hi = LastCode;
    // lo keeps answering as code 0 does and hi as the last code does, until they are neighbours.
    // If `holds` is true from code 40000 on, the search ends with lo 39999 and hi 40000 and gives
    // {40000, 65535}.
    while (hi - lo > 1) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        (holds(mid) == atFirst ? lo : hi) = mid;
    }
    return atFirst ? std::array{0, lo} : std::array{hi, LastCode};
}

// Status lines give numbers with a full stop whatever the regional settings say.
std::string FixedText(double value, std::int32_t decimals) {
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    return std::string(text.data(), end);
}

// As many digits as bring the same value back, so a limit of 8.0 reads `8`.
std::string ShortestText(double value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

std::string NameOf(const ChannelColumn& column) {
    return column.Name.empty() ? "V" + std::to_string(column.Channel) : column.Name;
}

std::string WithUnit(const std::string& number, const std::string& unit) {
    return unit.empty() ? number : number + " " + unit;
}

// "Alarm: Inlet pressure 8.123 bar above 8 bar." or "Alarm over: … back in range at 7.512 bar."
std::string AlarmLine(const AlarmChange& change, bool on, bool high) {
    if (on)
        return "Alarm: " + change.Name + " " + WithUnit(change.Value, change.Unit) +
               (high ? " above " : " below ") + WithUnit(change.Limit, change.Unit) + ".";
    return "Alarm over: " + change.Name + " back in range at " +
           WithUnit(change.Value, change.Unit) + ".";
}

// True when some word of some scan of the batch lies outside [lo, lo + span]: a code c is inside
// when c - lo, wrapping, is at most span, so a saturating subtraction of span leaves 0 for it.
// With SSE2 that is three instructions per eight words, the scan's four vectors in registers.
bool AnyOutside(const ScanBatch& batch, const std::array<std::uint16_t, ScanWords>& lo,
                const std::array<std::uint16_t, ScanWords>& span) {
    const std::byte* scan = batch.Bytes.data();
    const std::byte* const end = scan + batch.Count() * ScanBytes;
#if defined(__SSE2__)
    // Unaligned loads, since a batch's bytes come with no promise of alignment.
    const auto load = [](const void* at) {
        return _mm_loadu_si128(static_cast<const __m128i*>(at));
    };
    const __m128i lo0 = load(&lo[0]), lo1 = load(&lo[8]), lo2 = load(&lo[16]), lo3 = load(&lo[24]);
    const __m128i span0 = load(&span[0]), span1 = load(&span[8]), span2 = load(&span[16]),
                  span3 = load(&span[24]);
    __m128i out0 = _mm_setzero_si128(), out1 = out0, out2 = out0, out3 = out0;
    for (; scan != end; scan += ScanBytes) {
        // With lo 100 and span 50, code 120 gives 20, which saturates to 0: inside. Code 90 wraps
        // to 65526 and leaves 65476, and code 151 leaves 1: both outside. Whatever is left stays
        // in the accumulators through all the scans.
        out0 = _mm_or_si128(out0, _mm_subs_epu16(_mm_sub_epi16(load(scan), lo0), span0));
        out1 = _mm_or_si128(out1, _mm_subs_epu16(_mm_sub_epi16(load(scan + 16), lo1), span1));
        out2 = _mm_or_si128(out2, _mm_subs_epu16(_mm_sub_epi16(load(scan + 32), lo2), span2));
        out3 = _mm_or_si128(out3, _mm_subs_epu16(_mm_sub_epi16(load(scan + 48), lo3), span3));
    }
    const __m128i any = _mm_or_si128(_mm_or_si128(out0, out1), _mm_or_si128(out2, out3));
    // The comparison sets each byte that is zero, so a full mask of 16 bits means that no word lay
    // outside.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
#else
    std::uint16_t out = 0;
    for (; scan != end; scan += ScanBytes)
        for (std::size_t w = 0; w < ScanWords; ++w) {
            const auto d = static_cast<std::uint16_t>(WordAt(scan + 2 * w) - lo[w]);
            out |= static_cast<std::uint16_t>(d > span[w]);
        }
    return out != 0;
#endif
}

// For each word, a bit for each of the batch's first 32 scans whose code lies outside
// [lo, lo + span], found as AnyOutside finds them.
std::array<std::uint32_t, ScanWords> ScanMasks(const ScanBatch& batch,
                                               const std::array<std::uint16_t, ScanWords>& lo,
                                               const std::array<std::uint16_t, ScanWords>& span) {
    const std::size_t count = std::min<std::size_t>(batch.Count(), 32);
    // A 16-bit lane has room for the bits of 16 scans, so scans 0 to 15 and 16 to 31 are gathered
    // apart and joined at the end.
    std::array<std::uint16_t, ScanWords> half[2]{};
#if defined(__SSE2__)
    const auto load = [](const void* at) {
        return _mm_loadu_si128(static_cast<const __m128i*>(at));
    };
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo0 = load(&lo[0]), lo1 = load(&lo[8]), lo2 = load(&lo[16]), lo3 = load(&lo[24]);
    const __m128i span0 = load(&span[0]), span1 = load(&span[8]), span2 = load(&span[16]),
                  span3 = load(&span[24]);
    // The scan's bit where its word lies outside.
    const auto outside = [&](const std::byte* at, __m128i low, __m128i width, __m128i bit) {
        const __m128i beyond = _mm_subs_epu16(_mm_sub_epi16(load(at), low), width);
        // The comparison is all ones where the word lies inside, and andnot then clears the bit;
        // elsewhere the bit stays.
        return _mm_andnot_si128(_mm_cmpeq_epi16(beyond, zero), bit);
    };
    for (std::size_t h = 0; h < 2; ++h) {
        __m128i out0 = zero, out1 = zero, out2 = zero, out3 = zero;
        // With 20 scans the second half runs over scans 16 to 19 and uses bits 0 to 3; with 16 or
        // fewer it does nothing and stays zero.
        for (std::size_t k = 16 * h; k < std::min<std::size_t>(count, 16 * h + 16); ++k) {
            const __m128i bit = _mm_set1_epi16(static_cast<std::int16_t>(1u << (k - 16 * h)));
            const std::byte* scan = batch.Scan(k);
            out0 = _mm_or_si128(out0, outside(scan, lo0, span0, bit));
            out1 = _mm_or_si128(out1, outside(scan + 16, lo1, span1, bit));
            out2 = _mm_or_si128(out2, outside(scan + 32, lo2, span2, bit));
            out3 = _mm_or_si128(out3, outside(scan + 48, lo3, span3, bit));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&half[h][0]), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&half[h][8]), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&half[h][16]), out2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&half[h][24]), out3);
    }
#else
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t w = 0; w < ScanWords; ++w) {
            const auto d = static_cast<std::uint16_t>(WordAt(batch.Scan(k) + 2 * w) - lo[w]);
            if (d > span[w])
                half[k / 16][w] |= static_cast<std::uint16_t>(1u << (k % 16));
        }
#endif
    std::array<std::uint32_t, ScanWords> masks;
    // The upper half is widened before the shift, so that its bits have somewhere to go: scan 20,
    // bit 4 of half[1], becomes bit 20 of the mask.
    for (std::size_t w = 0; w < ScanWords; ++w)
        masks[w] = half[0][w] | std::uint32_t{half[1][w]} << 16;
    return masks;
}

} // namespace

// Columns and alarms belong together by position; what the longer list has beyond the shorter is
// left out.
std::vector<WatchedChannel> WatchedChannels(std::span<const ChannelColumn> columns,
                                            std::span<const ChannelAlarm> alarms) {
    std::vector<WatchedChannel> watched;
    for (std::size_t n = 0; n < columns.size() && n < alarms.size(); ++n)
        if (alarms[n].Set())
            watched.push_back({columns[n], alarms[n]});
    return watched;
}

TAlarmWatch::TAlarmWatch(std::span<const WatchedChannel> channels, std::int32_t rate,
                         Changed changed, const TCalcValues* calculated)
    : channels_(channels.begin(), channels.end()), calculated_(calculated),
      changed_(std::move(changed)) {
    for (std::size_t w = 0; w < channels_.size(); ++w) {
        const ChannelColumn& column = channels_[w].Column;
        const ChannelAlarm& alarm = channels_[w].Alarm;
        const double hysteresis = AlarmHysteresisOf(column, alarm);
        // The delay becomes a number of scans: 0.5 s at 1000 scans a second is 500. A rate below 1
        // counts as 1.
        const auto delay =
            static_cast<std::int64_t>(std::llround(alarm.DelaySeconds * std::max(rate, 1)));
        const auto add = [&](bool high, double value) {
            Limit limit;
            limit.Watched = w;
            limit.Channel = static_cast<std::size_t>(column.Channel);
            limit.High = high;
            limit.Value = value;
            // The range is searched with the same QuantityOf that later gives the reported value,
            // not found by solving for the code, where rounding could move the edge by one. Either
            // end of the codes may come out, as a negative gain turns their order round.
            const auto beyond = Interval([&](std::int32_t code) {
                const double q = QuantityOf(column, code);
                return high ? q > value : q < value;
            });
            // Not the complement of the range beyond: with a high limit of 8 and a hysteresis of
            // 0.5 the alarm starts above 8 and ends at 7.5 or less, and a value of 7.8 leaves it
            // as it was.
            const auto back = Interval([&](std::int32_t code) {
                const double q = QuantityOf(column, code);
                return high ? q <= value - hysteresis : q >= value + hysteresis;
            });
            limit.Beyond = {beyond[0], beyond[1]};
            limit.Back = {back[0], back[1]};
            limit.DelayScans = delay;
            limits_.push_back(limit);
        };
        if (alarm.High)
            add(true, *alarm.High);
        if (alarm.Low)
            add(false, *alarm.Low);
    }
    // Calculated values are doubles without codes, so these limits keep their bounds as they are
    // and take no part in the quiet ranges.
    for (std::size_t calc = 0; calculated_ && calc < calculated_->Count(); ++calc) {
        const ChannelAlarm& alarm = calculated_->Definition(calc).Alarm;
        const auto delay =
            static_cast<std::int64_t>(std::llround(alarm.DelaySeconds * std::max(rate, 1)));
        const double hysteresis = alarm.Hysteresis.value_or(0.0);
        if (alarm.High)
            calcLimits_.push_back({calc, true, *alarm.High, hysteresis, delay});
        if (alarm.Low)
            calcLimits_.push_back({calc, false, *alarm.Low, hysteresis, delay});
    }
    // Each limit changes at most once a scan: a batch's changes never need more room.
    found_.reserve((limits_.size() + calcLimits_.size()) * 32);
    FindQuietCodes();
}

// Finds for each word the codes at which no limit has anything to do. A limit that is off waits
// for its range beyond, one that is on for its range back. The ranges depend on On and
// BeyondScans, so they have to be found anew after measured limits were stepped.
void TAlarmWatch::FindQuietCodes() {
    // Words without a limit keep the full range, a span of 65535, and so can never count as
    // outside.
    quietLo_.fill(0);
    quietHi_.fill(0xFFFF);
    for (const Limit& limit : limits_) {
        const std::size_t word = 2 * limit.Channel + 1;
        const CodeRange& awaited = limit.On ? limit.Back : limit.Beyond;
        std::int32_t lo = 0;
        std::int32_t hi = LastCode;
        // A limit counting scans beyond needs every scan; the awaited codes are an end of the
        // codes, so the quiet ones are the other end.
        const bool awaitsNone = awaited.Lo > awaited.Hi;
        // An empty range, lo above hi, makes the word's result empty whatever its other limits
        // add.
        if (limit.BeyondScans > 0 || (awaited.Lo == 0 && awaited.Hi == LastCode)) {
            lo = 1;
            hi = 0;
        } else if (!awaitsNone && awaited.Lo == 0) {
            // The whole range was dealt with above, so awaited.Hi is below 65535 here and the sum
            // still fits a code.
            lo = awaited.Hi + 1;
        } else if (!awaitsNone) {
            // awaited.Lo is at least 1 here, so hi does not go below 0. A limit that awaits no
            // code at all narrows nothing.
            hi = awaited.Lo - 1;
        }
        // Limits on one channel share its word, and their quiet ranges are intersected: a low
        // limit beyond at 0 to 10000 and a high one beyond from 40000 leave 10001 to 39999.
        quietLo_[word] = static_cast<std::uint16_t>(std::max<std::int32_t>(quietLo_[word], lo));
        quietHi_[word] = static_cast<std::uint16_t>(std::min<std::int32_t>(quietHi_[word], hi));
    }
    everyScan_ = false;
    for (std::size_t w = 0; w < quietLo_.size(); ++w) {
        // For an empty range the span below wraps to a number without meaning, so everyScan_ has
        // to be asked before AnyOutside is believed.
        everyScan_ |= quietLo_[w] > quietHi_[w];
        quietSpan_[w] = static_cast<std::uint16_t>(quietHi_[w] - quietLo_[w]);
    }
}

// Asks the measured limits alone; either the high or the low one being on is enough.
bool TAlarmWatch::InAlarm(std::int32_t channel) const {
    for (const Limit& limit : limits_)
        if (limit.On && limit.Channel == static_cast<std::size_t>(channel))
            return true;
    return false;
}

// Batches longer than 32 scans, which the drain never cuts, are looked at 32 scans at a time.
void TAlarmWatch::Take(const ScanBatch& batch) {
    if (Empty())
        return;
    // 70 scans go as 32, 32 and 6. Each piece gets its own first scan number, so the changes found
    // in it name the right scans.
    for (std::size_t k = 0; k < batch.Count(); k += 32) {
        const std::size_t count = std::min<std::size_t>(32, batch.Count() - k);
        TakeUpTo32({batch.Bytes.subspan(k * ScanBytes, count * ScanBytes),
                    batch.First + static_cast<std::int64_t>(k), batch.TakenAtNs});
    }
}

void TAlarmWatch::TakeUpTo32(const ScanBatch& batch) {
    found_.clear();
    // Most batches change nothing: every code lies where no limit has anything to do.
    if (!limits_.empty() && (everyScan_ || AnyOutside(batch, quietLo_, quietSpan_)))
        StepMeasured(batch);
    // At one scan the channels' changes come first, as their columns do.
    StepCalculated(batch);
    if (found_.empty())
        return;
    // found_ is filled limit by limit, not in time. The sort must be stable: at equal scans,
    // measured changes stay ahead of calculated ones, and limits in the order they were added.
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Found& a, const Found& b) { return a.Scan < b.Scan; });
    // Reports start once all limits were stepped through the piece, so InAlarm called from the
    // callback answers for the end of the piece, not for the scan reported. The callback must not
    // call Take, which clears the list being walked here.
    for (const Found& found : found_)
        if (found.Calculated)
            ReportCalculated(found);
        else
            Report(found);
}

// Each calculated limit on each scan's value: a value that is not finite is neither beyond a
// limit nor back from it.
void TAlarmWatch::StepCalculated(const ScanBatch& batch) {
    for (std::size_t l = 0; l < calcLimits_.size(); ++l) {
        CalcLimit& limit = calcLimits_[l];
        const std::span<const double> values = calculated_->Values(limit.Calc);
        // Where the batch's first scan sits among the values: with batch.First 1000 and FirstScan
        // 990, scan 1000 is values[10].
        const std::int64_t offset = batch.First - calculated_->FirstScan();
        for (std::size_t k = 0; k < batch.Count(); ++k) {
            const std::int64_t at = offset + static_cast<std::int64_t>(k);
            // A scan without a value is passed over and leaves both the state and the delay count
            // as they were.
            if (at < 0 || static_cast<std::size_t>(at) >= values.size())
                continue;
            const double value = values[static_cast<std::size_t>(at)];
            const std::int64_t scan = batch.First + static_cast<std::int64_t>(k);
            if (limit.On) {
                // A NaN fails either comparison, so an alarm that is on stays on through it.
                if (limit.High ? value <= limit.Value - limit.Hysteresis
                               : value >= limit.Value + limit.Hysteresis) {
                    limit.On = false;
                    found_.push_back({l, false, scan, 0, true, value});
                }
            } else if (!(limit.High ? value > limit.Value : value < limit.Value)) {
                // A NaN ends here too, because the condition negates a comparison it fails; the
                // delay then starts over.
                limit.BeyondScans = 0;
            } else if (++limit.BeyondScans > limit.DelayScans) {
                limit.On = true;
                limit.BeyondScans = 0;
                found_.push_back({l, true, scan, 0, true, value});
            }
        }
    }
}

void TAlarmWatch::StepMeasured(const ScanBatch& batch) {
    const std::size_t count = batch.Count();
    // The masks belong to the quiet ranges as they were before this batch. Limits on one channel
    // share a mask, so a candidate may concern another limit, and Step then finds nothing to
    // change.
    const std::array<std::uint32_t, ScanWords> masks = ScanMasks(batch, quietLo_, quietSpan_);
    for (std::size_t l = 0; l < limits_.size(); ++l) {
        Limit& limit = limits_[l];
        const std::size_t word = 2 * limit.Channel + 1;
        // The scans whose code may be what the limit waits for; the others are passed over
        // while it counts no scans beyond and has not changed in this batch.
        bool every = quietLo_[word] > quietHi_[word];
        const std::uint32_t candidates = masks[word];
        // While the limit counts no scans beyond, a quiet code would leave Step without effect, so
        // the loop goes from candidate to candidate. With bits 2 and 5 set it steps scan 2, then
        // at k = 3 finds the rest shifted to bit 2 and goes on to scan 5.
        for (std::size_t k = 0; k < count; ++k) {
            if (!every && limit.BeyondScans == 0) {
                const std::uint32_t rest = candidates >> k;
                // Tested before the zeros are counted: for 0 the count would be 32 and lead past
                // the batch.
                if (rest == 0)
                    break;
                k += static_cast<std::size_t>(std::countr_zero(rest));
            }
            const bool on = limit.On;
            Step(l, batch.First + static_cast<std::int64_t>(k), batch.Code(k, limit.Channel));
            // Once changed, the limit waits for its other range, for which the mask was not made,
            // so the remaining scans are taken one by one.
            every |= limit.On != on;
        }
    }
    // Done after the loop, since each limit's look at quietLo_ and quietHi_ has to match the
    // masks. It is needed even without a change of state, as a delay count may have begun or
    // ended.
    FindQuietCodes();
}

// One scan of one limit: the delay counted in scans beyond, the hysteresis on the way back.
void TAlarmWatch::Step(std::size_t l, std::int64_t scan, std::uint16_t code) {
    Limit& limit = limits_[l];
    if (limit.On) {
        // A code that has left the range beyond without reaching the range back keeps the alarm
        // on.
        if (limit.Back.Holds(code)) {
            limit.On = false;
            found_.push_back({l, false, scan, code});
        }
    } else if (!limit.Beyond.Holds(code)) {
        limit.BeyondScans = 0;
    } else if (++limit.BeyondScans > limit.DelayScans) {
        // The count must exceed the delay: with DelayScans 3 the fourth scan beyond in a row
        // raises the alarm, with 0 the first does. The scan reported is this one, not the first
        // beyond.
        limit.On = true;
        // A count left above zero would make FindQuietCodes call for every scan as long as the
        // alarm lasts.
        limit.BeyondScans = 0;
        found_.push_back({l, true, scan, code});
    }
}

void TAlarmWatch::ReportCalculated(const Found& found) const {
    const CalcLimit& limit = calcLimits_[found.Limit];
    const CalcDefinition& calc = calculated_->Definition(limit.Calc);
    AlarmChange change;
    // No channel number applies here; the index in Calculated tells the receiver which value is
    // meant.
    change.Channel = -1;
    change.Calculated = limit.Calc;
    change.State = !found.On    ? AlarmState::Back
                   : limit.High ? AlarmState::Above
                                : AlarmState::Below;
    change.Scan = found.Scan;
    change.Name = calc.Name;
    change.Value = FixedText(found.Value, CalcDecimalsOf(calc));
    change.Limit = ShortestText(limit.Value);
    change.Unit = calc.Unit;
    change.Line = AlarmLine(change, found.On, limit.High);
    if (changed_)
        changed_(change);
}

void TAlarmWatch::Report(const Found& found) const {
    const Limit& limit = limits_[found.Limit];
    const bool on = found.On;
    const std::int64_t scan = found.Scan;
    const std::uint16_t code = found.Code;
    const ChannelColumn& column = channels_[limit.Watched].Column;
    AlarmChange change;
    change.Channel = column.Channel;
    change.State = !on ? AlarmState::Back : limit.High ? AlarmState::Above : AlarmState::Below;
    change.Scan = scan;
    change.Name = NameOf(column);
    // Rounded to the column's decimals, while the decision was made on the full value: 8.0004 with
    // three decimals reads `8.000` and is still above 8.
    change.Value = FixedText(QuantityOf(column, code), column.Decimals);
    change.Limit = ShortestText(limit.Value);
    change.Unit = column.Unit;
    change.Line = AlarmLine(change, on, limit.High);
    // The callback may be empty; states are kept all the same, and InAlarm can be asked.
    if (changed_)
        changed_(change);
}
