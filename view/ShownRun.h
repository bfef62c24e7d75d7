// The run a recording window shows, as each part of the window reads it: the file's reader, the
// run chosen, its channels, the summaries computed for a run whose recorder wrote none, and how
// times are told. No widgets. A read that fails lets go of the file and tells `lost`.
#pragma once

#include "ChannelChart.h"
#include "RecordingReader.h"
#include "RunSummaries.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QCPAxis;

class TShownRun {
public:
    // `separator` (the decimal separator) outlives the run shown; `lost` gets why a read failed.
    TShownRun(const std::string& path, const std::string& separator,
              std::function<void(const std::string& why)> lost);
    ~TShownRun();

    const std::string& Path() const { return path_; }
    bool Holding() const { return reader_ != nullptr; }
    // Null while the file is let go.
    TRecordingReader* Reader() const { return reader_.get(); }
    void Take(std::unique_ptr<TRecordingReader> reader);
    // The file, the summaries' computation and the blocks kept go; the run chosen stays.
    void LetGo();
    // Drops everything computed or kept for the run, as a close does.
    void Forget();

    // The run shown, as an index into the runs; none while the file holds no run or is let go.
    std::optional<std::size_t> Index() const;
    // The run shown; null while there is none.
    const TRunInfo* Info() const;
    // The index of the run chosen, kept while the file is let go.
    std::size_t Chosen() const { return run_; }
    // The run shown by name, so that it is found again when the file is opened anew.
    const std::string& Name() const { return name_; }
    // Shows `run`; true when it is another run than the one shown, whose summaries, kept blocks
    // and computation then go. `together`: a device's group is shown with the other devices of
    // its run, from the first device's group, whose scans are then the time axis.
    bool Choose(std::size_t run, bool together = false);
    // The run shown is a run of several devices, shown together.
    bool Together() const { return together_; }
    // The groups shown with the run shown, by their place among its devices; none but together.
    std::vector<std::size_t> OtherDevices() const;
    // The run chosen by name among the file's runs now, else the first.
    void FindAgain();
    // Scans a second, 1 when the run names none.
    double Rate() const;
    double Duration() const;
    std::uint64_t Scans() const;

    // The run's names, units and scaling, V0 … V15 in volts before the first run.
    const ChartChannelList& Channels() const { return channels_; }
    // The sixteen and then the run's calculated channels, a chart's graph each; together, each
    // other device's sixteen after them.
    const std::vector<ChartChannel>& AllChannels() const { return allChannels_; }
    // The graphs of the run shown's own channels, the sixteen and its calculated ones.
    std::size_t OwnGraphs() const { return ChartChannels + Calculated().size(); }
    void TakeChannels();

    // The run's calculated channels; none for a run without them.
    std::span<const TCalculatedChannel> Calculated() const;
    // Scans with calculated values, no more than Scans().
    std::uint64_t CalculatedScans() const;
    // The values of scans [first, first + count), a row of every calculated channel a scan, NaN
    // where not finite; false when a read failed and the file was let go.
    bool ReadCalculated(std::uint64_t first, std::uint64_t count, std::vector<double>& out);
    // Hands the calculated values of scans [first, end) (within CalculatedScans) to `take` a
    // piece of whole rows at a time; false when a read failed.
    bool ReadCalculatedScans(std::uint64_t first, std::uint64_t end,
                             const std::function<void(std::span<const double>)>& take);
    // Calls visit(firstScan, scans, channel, min, max) for the calculated values of scans
    // [first, last) in time order, a scan at a time for a short span and in blocks of
    // CalcBlockScans (their least and greatest finite value, min above max for none) for a long
    // one. The blocks are worked out once and kept, at most `budget` values' worth a call, so
    // that a long run's first look keeps the window answering: blocks not yet worked out are
    // visited as none. Partial when some were, Failed when a read failed.
    using TCalcVisit = std::function<void(std::uint64_t firstScan, std::uint64_t scans,
                                          std::size_t channel, double min, double max)>;
    enum class TCalcVisited { Whole, Partial, Failed };
    static constexpr std::uint64_t CalcBlockScans = 4096;
    static constexpr std::uint64_t CalcBudgetValues = 1 << 23;
    TCalcVisited VisitCalculated(std::uint64_t first, std::uint64_t last, const TCalcVisit& visit,
                                 std::uint64_t budget = CalcBudgetValues);

    // Times as a time of day in the recording's zone, else as seconds since the start.
    void SetTimeOfDay(bool on) { timeOfDay_ = on; }
    // The start's offset from UTC in seconds, when the run's start time names one and times of
    // day are chosen.
    std::optional<std::int32_t> ClockOffset() const;
    // Scan `scan`'s time as the time axis tells it, "13:25:15.365001" or "1.000000 s".
    QString TimeText(std::uint64_t scan) const;
    const std::string& DecimalSeparator() const { return separator_; }

    // The run's events; none when the read failed and the file was let go.
    std::optional<std::vector<TEvent>> ReadEvents();
    // Reads one scan's codes; false when the read failed and the file was let go.
    bool ReadCodes(std::uint64_t scan, std::span<std::uint16_t> codes);
    // Hands scans [first, end) to `take` a piece at a time; false when a read failed.
    bool ReadScans(std::uint64_t first, std::uint64_t end,
                   const std::function<void(std::span<const std::uint16_t>)>& take);
    // ReadSpan of the run shown from its best summaries; none when a read failed.
    std::optional<TSpanRead> ReadSpan(std::uint64_t first, std::uint64_t last, int columns,
                                      const TSpanVisit& visit);
    // The same and ReadCodes for `run`, one of OtherDevices, from the recorder's summaries.
    std::optional<TSpanRead> ReadDeviceSpan(std::size_t run, std::uint64_t first,
                                            std::uint64_t last, int columns,
                                            const TSpanVisit& visit);
    bool ReadDeviceCodes(std::size_t run, std::uint64_t scan, std::span<std::uint16_t> codes);

    // A run without the recorder's summaries gets them computed, from where the computation got
    // to up to the scans seen now.
    struct TSummariesStart {
        bool Started = false;
        // Why an earlier computation stopped short; empty when none did.
        std::string Failure;
    };
    TSummariesStart StartSummaries();
    bool ComputingSummaries() const;
    // The computation's next slice where it has no thread of its own; its progress in 0…1000, or
    // none when nothing is computed.
    std::optional<int> StepSummaries();
    // Scans summarised here so far; 0 when the recorder's summaries are used.
    std::uint64_t ComputedScans() const;

private:
    void Fail(const std::string& why);

    const std::string path_;
    const std::string& separator_;
    std::function<void(const std::string&)> lost_;
    std::unique_ptr<TRecordingReader> reader_;
    std::size_t run_ = 0;
    std::string name_;
    bool together_ = false;
    ChartChannelList channels_ = VoltChannels();
    std::vector<ChartChannel> allChannels_{channels_.begin(), channels_.end()};
    // The least and greatest value of each calculated channel in each whole block of the run
    // worked out so far, a block after another.
    struct TCalcRange {
        double Min;
        double Max;
    };
    std::vector<TCalcRange> calcBlocks_;
    bool timeOfDay_ = true;
    // Summaries computed here; the computation goes before them.
    std::unique_ptr<TSharedSummaries> computed_;
    std::unique_ptr<TSummaryComputation> computation_;
    TKeptBlocks kept_;
};

// A length of time, "H:MM:SS.mmm".
QString LengthText(double seconds);

// The scan nearest `x` pixels on the `time` axis, as a selection's edge: 0 to the run's scans.
std::uint64_t ScanAt(const TShownRun& run, const QCPAxis& time, double x);
