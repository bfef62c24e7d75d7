// Calculated channels: each scan's quantities turned into the values of the user's expressions,
// in double precision, on every scan. Each expression is worked out over the whole batch before
// the next (muparser's bytecode); the functions over time (windows, lowpass, integral,
// derivative) are ours, since muparser keeps no state: each such call becomes a hidden
// intermediate worked out before the expression that holds it.
#pragma once

#include "CalcDefinition.h"
#include "CalcValues.h"
#include "ChannelColumns.h"
#include "ScanCut.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Why a calculated channel's expression cannot be used: the channel (its index in the list), the
// character of the expression (from 1; 0 for the whole of it) and what is wrong there.
struct CalcFault {
    std::size_t Channel = 0;
    std::size_t Position = 0;
    std::string What;
};

// `Calculated channel "power": unknown name "X" at character 5 of "U * X".`
std::string CalcFaultLine(const CalcDefinition& calc, const CalcFault& fault);

// Told once a run for each calculated channel that had a scan without a finite value.
using CalcReport = std::function<void(const std::string& line)>;

// The longest window a function over time takes, in seconds, and the scans all windows of the
// channels hold together at the run's rate (each scan of a window is kept: 128 MiB).
inline constexpr double LongestCalcWindowSeconds = 3600.0;
inline constexpr std::int64_t MostCalcWindowScans = 1 << 24;

class TCalcChannels final : public TScanSink, public TCalcValues {
public:
    struct Step;
    TCalcChannels(std::vector<CalcDefinition> calcs, CalcReport report);
    ~TCalcChannels();
    TCalcChannels(const TCalcChannels&) = delete;
    TCalcChannels& operator=(const TCalcChannels&) = delete;

    // Works out every calculated channel for each scan of the batch, in order.
    void Take(const ScanBatch& batch) override;

    std::size_t Count() const override { return calcs_.size(); }
    const CalcDefinition& Definition(std::size_t calc) const override { return calcs_[calc]; }
    std::int64_t FirstScan() const override { return first_; }
    // The values of the last batch taken, one per scan; NaN where a value was not finite.
    std::span<const double> Values(std::size_t calc) const override;
    // The scans of this run so far at which the channel had no finite value.
    std::int64_t NonFiniteCount(std::size_t calc) const { return nonFinite_[calc]; }
    // At the run's end, one line for each channel that had scans without a finite value:
    // `Calculated channel "n": 192 scans without a finite value.`
    std::vector<std::string> NonFiniteLines() const;

private:
    friend struct CalcBuilder;
    void Grow(std::size_t scans);

    std::vector<CalcDefinition> calcs_;
    CalcReport report_;
    // Every array an expression reads or writes, one value per scan of the batch.
    std::vector<std::vector<double>> slots_;
    std::size_t capacity_ = 0;
    std::size_t scans_ = 0;
    std::int64_t first_ = 0;
    // The device channels the expressions read, with their scaling from codes.
    struct Input {
        std::size_t Channel;
        std::size_t Slot;
        CodeScaling Scaling;
    };
    std::vector<Input> inputs_;
    std::vector<std::unique_ptr<Step>> steps_;
    std::vector<std::size_t> outputSlots_;
    std::vector<std::int64_t> nonFinite_;
};

// How a recording kept a device channel, for working its calculated channels out again: the
// scaling its codes were stored with, or that it kept none of them.
struct StoredChannel {
    CodeScaling Scaling;
    bool Kept = true;
};

// The calculated channels over `columns` (the sixteen device channels, by name and as V0-V15)
// at `scansPerSecond`, or the first fault found. Each may use the channels before it only.
// With `stored` (sixteen), each channel's codes are read with its stored scaling, and a channel
// not kept is a fault where an expression uses it.
struct CalcCompilation {
    std::unique_ptr<TCalcChannels> Channels;
    std::optional<CalcFault> Fault;
};
CalcCompilation CompileCalcChannels(std::span<const CalcDefinition> calcs,
                                    std::span<const ChannelColumn> columns, double scansPerSecond,
                                    CalcReport report = {},
                                    std::span<const StoredChannel> stored = {});
