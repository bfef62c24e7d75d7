#include "IntervalFold.h"

#include "PublishText.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Example: 1500 ms at 3 scans a second are 3 for the whole second plus (1500 + 500) / 1000 = 2 for
// the rest, so 5.
std::int64_t IntervalScansFor(std::int64_t ms, std::int32_t rate) {
    // Rounded to the nearest scan; whole seconds first, so that a year at the highest rate
    // stays inside 64 bits.
    return std::max<std::int64_t>(1, ms / 1000 * rate + (ms % 1000 * rate + 500) / 1000);
}

// Example: scan 7 at rate 3 is 2 whole seconds and 1 scan more, 2,333,333,333 ns after the start;
// the fraction is cut off.
std::int64_t NominalNs(std::int64_t startNs, std::int64_t scan, std::int32_t rate) {
    if (rate <= 0)
        return startNs;
    // Whole seconds first, so that scan × 10^9 never has to fit in 64 bits.
    return startNs + scan / rate * 1'000'000'000 + scan % rate * 1'000'000'000 / rate;
}

std::string InfluxTag(std::string_view text) {
    const std::string valid = ValidUtf8(text);
    std::string_view rest = valid;
    // InfluxDB has no spelling for a backslash that ends a tag value (it escapes what follows,
    // and "\\\\" is no escape there): each trailing one goes as U+FF3C, its full-width twin.
    std::size_t trailing = 0;
    while (rest.ends_with('\\')) {
        rest.remove_suffix(1);
        ++trailing;
    }
    std::string out;
    out.reserve(valid.size() + 8);
    for (const char c : rest) {
        if (c == ',' || c == '=' || c == ' ')
            out += '\\';
        // A line break would end the line: it goes as a blank, escaped as blanks are.
        if (c == '\n' || c == '\r')
            out += "\\ ";
        else
            out += c;
    }
    for (std::size_t n = 0; n < trailing; ++n)
        out += "\xEF\xBC\xBC";
    return out;
}

TIntervalFold::TIntervalFold(FoldSetup setup) : setup_(std::move(setup)) {
    setup_.IntervalScans = std::max<std::int64_t>(1, setup_.IntervalScans);
    channels_.resize(setup_.Columns.size());
    // Tags in the order a one-device run has always had, the device's after the logger's.
    const std::string source =
        "vesk,logger=" + InfluxTag(setup_.Logger) +
        (setup_.Device ? ",device=" + std::to_string(*setup_.Device) : std::string());
    for (const ChannelColumn& column : setup_.Columns) {
        std::string tags = source + ",channel=" + InfluxTag(PublishedName(column));
        // Line protocol has no empty tag value.
        if (const std::string unit = PublishedUnit(column); !unit.empty())
            tags += ",unit=" + InfluxTag(unit);
        tags_.push_back(tags + ' ');
    }
    const TCalcValues* calcs = setup_.Calculated;
    for (std::size_t calc = 0; calcs && calc < calcs->Count(); ++calc) {
        const CalcDefinition& definition = calcs->Definition(calc);
        std::string tags = source + ",channel=" + InfluxTag(definition.Name);
        if (!definition.Unit.empty())
            tags += ",unit=" + InfluxTag(definition.Unit);
        calcTags_.push_back(tags + ",calculated=true ");
    }
    calculated_.resize(calcTags_.size());
}

void TIntervalFold::Take(const ScanBatch& batch) {
    std::size_t from = 0;
    const std::size_t count = batch.Count();
    while (from < count) {
        const auto room = static_cast<std::size_t>(setup_.IntervalScans - scans_);
        const std::size_t take = std::min(room, count - from);
        FoldCalculated(batch, from, take);
        FoldScans(batch, from, take);
        from += take;
        lastScan_ = batch.First + static_cast<std::int64_t>(from) - 1;
        if (scans_ == setup_.IntervalScans)
            Deliver();
    }
}

// Nothing is sent when no scan is held, which also keeps Deliver from dividing by zero scans.
void TIntervalFold::Finish() {
    if (scans_ > 0)
        Deliver();
}

void TIntervalFold::FoldScans(const ScanBatch& batch, std::size_t from, std::size_t count) {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        Channel& channel = channels_[c];
        // The column's place in the setup and its channel's place in the batch are separate
        // indexes.
        const auto device = static_cast<std::size_t>(setup_.Columns[c].Channel);
        for (std::size_t k = from; k < from + count; ++k) {
            const std::uint16_t code = batch.Code(k, device);
            channel.Min = std::min(channel.Min, code);
            channel.Max = std::max(channel.Max, code);
            channel.Sum += code;
        }
    }
    scans_ += static_cast<std::int64_t>(count);
    total_ += static_cast<std::int64_t>(count);
}

void TIntervalFold::FoldCalculated(const ScanBatch& batch, std::size_t from, std::size_t count) {
    for (std::size_t c = 0; c < calculated_.size(); ++c) {
        Calculated& calc = calculated_[c];
        const std::span<const double> values = setup_.Calculated->Values(c);
        const std::int64_t offset = batch.First - setup_.Calculated->FirstScan();
        for (std::size_t k = from; k < from + count; ++k) {
            const std::int64_t at = offset + static_cast<std::int64_t>(k);
            if (at < 0 || static_cast<std::size_t>(at) >= values.size())
                continue;
            const double value = values[static_cast<std::size_t>(at)];
            if (!std::isfinite(value))
                continue;
            calc.Min = calc.Scans == 0 ? value : std::min(calc.Min, value);
            calc.Max = calc.Scans == 0 ? value : std::max(calc.Max, value);
            calc.Sum += value;
            ++calc.Scans;
        }
    }
}

std::int64_t TIntervalFold::LastScanNs() const {
    return setup_.ScanNs ? setup_.ScanNs(lastScan_)
                         : NominalNs(setup_.StartNs, lastScan_, setup_.Rate);
}

void TIntervalFold::Deliver() {
    const std::string time = std::to_string(LastScanNs());
    const std::string tail = ",scans=" + std::to_string(scans_) + "i " + time + "\n";
    std::string lines;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const CodeScaling scaling = CodeScalingOf(setup_.Columns[c]);
        const Channel& channel = channels_[c];
        double low = channel.Min * scaling.Conversion + scaling.Offset;
        double high = channel.Max * scaling.Conversion + scaling.Offset;
        // A negative gain turns the lowest code into the highest value.
        if (low > high)
            std::swap(low, high);
        const double mean =
            static_cast<double>(channel.Sum) / static_cast<double>(scans_) * scaling.Conversion +
            scaling.Offset;
        lines += tags_[c] + "min=" + PublishedNumber(low) + ",mean=" + PublishedNumber(mean) +
                 ",max=" + PublishedNumber(high) + tail;
        channels_[c] = {};
    }
    // Line protocol has no NaN: an interval without a finite value has no line for the channel.
    for (std::size_t c = 0; c < calculated_.size(); ++c) {
        const Calculated& calc = calculated_[c];
        if (calc.Scans > 0)
            lines += calcTags_[c] + "min=" + PublishedNumber(calc.Min) +
                     ",mean=" + PublishedNumber(calc.Sum / static_cast<double>(calc.Scans)) +
                     ",max=" + PublishedNumber(calc.Max) + ",scans=" + std::to_string(calc.Scans) +
                     "i " + time + "\n";
        calculated_[c] = {};
    }
    scans_ = 0;
    if (setup_.Deliver)
        setup_.Deliver(std::move(lines));
}
