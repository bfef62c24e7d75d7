/*
 * Works a run's calculated channels out again from its stored codes and compares each result
 * exactly with the stored value. The run's description is first turned into columns, scalings and
 * definitions, which are compiled into one set of channels. Codes and stored values are then read
 * block by block in scan order; the codes are laid out as device buffers, taken by the channels,
 * and the results compared. Verdicts keep the order of the run's calculated channels, and each one
 * can then be put into words as a line.
 */
#include "CalcVerify.h"

#include "CalcChannels.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Scans read and worked out at a time: a few hundred kilobytes of codes and values.
constexpr std::uint64_t BlockScans = 4096;
constexpr std::size_t Channels = 16;

// The run's sixteen channels as its calculated channels named them, and how each was stored.
struct StoredColumns {
    // Both lists are indexed by device channel number, while the run's own columns follow the
    // order of its ChannelNumbers.
    std::vector<ChannelColumn> Columns;
    std::vector<StoredChannel> Stored;
};

StoredColumns ColumnsOf(const TRunInfo& run) {
    StoredColumns result;
    result.Columns = VoltColumns();
    // Each channel starts as not kept, with the run-wide scaling. One that is listed but has no
    // column description keeps that scaling.
    result.Stored.assign(Channels, {{run.Conversion, run.Offset}, false});
    for (std::size_t column = 0; column < run.ChannelNumbers.size(); ++column) {
        const auto channel = static_cast<std::size_t>(run.ChannelNumbers[column]);
        if (channel >= Channels)
            continue;
        result.Stored[channel].Kept = true;
        if (column < run.Columns.size()) {
            const TColumnScale& scale = run.Columns[column];
            // An undescribed channel is stored under its V name, which it answers to anyway.
            if (scale.Name != "V" + std::to_string(channel))
                result.Columns[channel].Name = scale.Name;
            result.Columns[channel].Unit = scale.Unit;
            result.Stored[channel].Scaling = {scale.Conversion, scale.Offset};
        }
    }
    return result;
}

std::vector<CalcDefinition> DefinitionsOf(const TRunInfo& run) {
    std::vector<CalcDefinition> calcs;
    for (const TCalculatedChannel& calc : run.Calculated)
        calcs.push_back({calc.Name, calc.Unit, calc.Expression, calc.Decimals, 0});
    return calcs;
}

// The same value, or no value on both sides.
bool Same(double a, double b) {
    // NaN equals nothing, itself included, so without the second test a scan with no value on
    // either side would count as a difference.
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::string NumberText(double value) {
    if (std::isnan(value))
        return "no value";
    // to_chars writes the shortest text that reads back as the same double, at most 24 characters,
    // so 32 are enough and two unequal values never print alike.
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

// The scans of a block as the drain cuts them from the device's buffers: channel n in word
// 2n + 1, low byte first.
void ScansOf(std::span<const std::uint16_t> codes, std::vector<std::byte>& bytes) {
    const std::size_t scans = codes.size() / Channels;
    bytes.assign(scans * ScanBytes, std::byte{0});
    for (std::size_t k = 0; k < scans; ++k)
        for (std::size_t channel = 0; channel < Channels; ++channel) {
            // For scan 1, channel 3 this reads codes[19] and writes the two bytes at ScanBytes +
            // 14.
            const std::uint16_t code = codes[k * Channels + channel];
            std::byte* word = bytes.data() + k * ScanBytes + (2 * channel + 1) * 2;
            word[0] = static_cast<std::byte>(code & 0xFF);
            word[1] = static_cast<std::byte>(code >> 8);
        }
}

} // namespace

std::vector<CalcVerdict> VerifyCalculated(TRecordingReader& reader, std::size_t runIndex,
                                          const std::function<void(std::uint64_t)>& progress) {
    const TRunInfo& run = reader.Runs().at(runIndex);
    const std::size_t count = run.Calculated.size();
    std::vector<CalcVerdict> verdicts(count);
    for (std::size_t calc = 0; calc < count; ++calc)
        verdicts[calc].Name = run.Calculated[calc].Name;
    if (count == 0)
        return verdicts;

    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(run.ScanRateHz > 0.0) || !std::isfinite(run.ScanRateHz)) {
        for (CalcVerdict& verdict : verdicts)
            verdict.Problem = "the run has no scan rate.";
        return verdicts;
    }
    const std::vector<CalcDefinition> calcs = DefinitionsOf(run);
    const StoredColumns columns = ColumnsOf(run);
    // A channel that cannot be worked out keeps the ones before it, which it cannot affect.
    CalcCompilation compiled =
        CompileCalcChannels(calcs, columns.Columns, run.ScanRateHz, {}, columns.Stored);
    // With four channels and a fault in index 2, channels 0 and 1 are still compared, 2 gets the
    // fault and 3 is reported as blocked by it.
    std::size_t usable = count;
    if (compiled.Fault) {
        usable = compiled.Fault->Channel;
        const CalcFault& fault = *compiled.Fault;
        verdicts[usable].Problem =
            fault.What +
            (fault.Position > 0 ? " at character " + std::to_string(fault.Position) : "") + ".";
        for (std::size_t calc = usable + 1; calc < count; ++calc)
            verdicts[calc].Problem = "\"" + calcs[usable].Name + "\" before it cannot.";
        if (usable == 0)
            return verdicts;
        compiled = CompileCalcChannels(std::span(calcs).first(usable), columns.Columns,
                                       run.ScanRateHz, {}, columns.Stored);
    }
    TCalcChannels& channels = *compiled.Channels;

    const std::uint64_t scans = std::min(run.Scans, run.CalculatedScans);
    std::vector<std::uint16_t> codes;
    std::vector<double> stored;
    std::vector<std::byte> bytes;
    // Blocks must run from scan 0 without gaps through the same channels, since windows and
    // integrals carry over from one block to the next. 10000 scans make blocks of 4096, 4096 and
    // 1808.
    for (std::uint64_t first = 0; first < scans; first += BlockScans) {
        const std::uint64_t block = std::min(BlockScans, scans - first);
        codes.resize(block * Channels);
        // Stored values hold all channels of a scan side by side, unusable ones included, so the
        // stride below is count, not usable.
        stored.resize(block * count);
        reader.ReadCodes(runIndex, first, codes);
        reader.ReadCalculated(runIndex, first, stored);
        ScansOf(codes, bytes);
        channels.Take({bytes, static_cast<std::int64_t>(first), 0});
        for (std::size_t calc = 0; calc < usable; ++calc) {
            CalcVerdict& verdict = verdicts[calc];
            verdict.Scans += block;
            // Only the first difference is kept, but Scans goes on counting.
            if (verdict.FirstDifference)
                continue;
            const std::span<const double> values = channels.Values(calc);
            for (std::uint64_t k = 0; k < block; ++k)
                if (!Same(stored[k * count + calc], values[k])) {
                    verdict.FirstDifference = first + k;
                    verdict.Stored = stored[k * count + calc];
                    verdict.Recomputed = values[k];
                    break;
                }
        }
        if (progress)
            progress(first + block);
    }
    return verdicts;
}

std::string CalcVerdictLine(std::int64_t runNumber, const CalcVerdict& verdict) {
    const std::string head =
        "Run " + std::to_string(runNumber) + ", calculated channel \"" + verdict.Name + "\": ";
    if (!verdict.Problem.empty())
        return head + "cannot be worked out again: " + verdict.Problem;
    if (!verdict.FirstDifference)
        return head + "agrees at all " + std::to_string(verdict.Scans) + " scans.";
    std::string line = head + "differs first at scan " + std::to_string(*verdict.FirstDifference) +
                       ": stored " + NumberText(verdict.Stored) + ", worked out " +
                       NumberText(verdict.Recomputed);
    // With NaN on either side the difference would be NaN as well, so it is left out.
    if (!std::isnan(verdict.Stored) && !std::isnan(verdict.Recomputed))
        line += " (by " + NumberText(verdict.Recomputed - verdict.Stored) + ")";
    return line + ".";
}
