/*
 * Serves one chosen run of a recording to its callers: codes, calculated values, events,
 * summarised spans and times as text. A reader's exception during a read ends in Fail, which drops
 * the reader and the computation and then tells the owner. The chosen index and name outlive that,
 * so after Take supplies a new reader FindAgain can locate the run by name. TakeChannels must
 * follow a change of run, or the channel lists still describe the earlier one. Computed summaries
 * and kept blocks belong to a single run and are emptied when Choose moves to another.
 */
#include "ShownRun.h"

#include "RecordingChannels.h"
#include "RecordingFacts.h"
#include "RunDevices.h"
#include "ScanRows.h"
#include "TidyCsv.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Scans read at a time: 2 MB of codes.
constexpr std::uint64_t ChunkScans = 65'536;

} // namespace

TShownRun::TShownRun(const std::string& path, const std::string& separator,
                     std::function<void(const std::string& why)> lost)
    : path_(path), separator_(separator), lost_(std::move(lost)) {}

TShownRun::~TShownRun() = default;

void TShownRun::Take(std::unique_ptr<TRecordingReader> reader) {
    reader_ = std::move(reader);
}

// computed_, kept_ and calcBlocks_ stay, so when the same run is opened again the work goes on
// from where it stood.
void TShownRun::LetGo() {
    computation_.reset();
    reader_.reset();
}

// LetGo comes first because the computation was built over *computed_ and has to end before that
// goes.
void TShownRun::Forget() {
    LetGo();
    computed_.reset();
    kept_.Clear();
    calcBlocks_.clear();
}

// run_ can be out of range after a new reader was taken, until Choose or FindAgain sets it again;
// the size check covers that.
std::optional<std::size_t> TShownRun::Index() const {
    if (!reader_ || run_ >= reader_->Runs().size())
        return std::nullopt;
    return run_;
}

// The pointer leads into the reader's own list of runs, so it dies with the reader: do not use it
// after a failed read, LetGo or Take.
const TRunInfo* TShownRun::Info() const {
    const auto run = Index();
    return run ? &reader_->Runs()[*run] : nullptr;
}

// Needs a reader. Runs are compared by name, not index, so a run that moved within a reopened file
// keeps its summaries. Switching `together` counts as another run even if the name is the same.
bool TShownRun::Choose(std::size_t run, bool together) {
    const std::vector<std::size_t> groups = RunDeviceGroups(reader_->Runs(), run);
    together = together && groups.size() > 1;
    if (together)
        run = groups.front();
    const bool other = reader_->Runs().at(run).Name != name_ || together != together_;
    together_ = together;
    if (other) {
        // What was computed for the earlier run would be taken for the new one's. The computation
        // goes before the summaries it was built over.
        computation_.reset();
        computed_.reset();
        kept_.Clear();
        calcBlocks_.clear();
    }
    run_ = run;
    name_ = reader_->Runs()[run].Name;
    return other;
}

// name_ is left alone when no run bears it. Index 0 is then shown under the old name, and a
// following Choose(0) sees a different name and drops what was kept for the lost run.
void TShownRun::FindAgain() {
    const auto& runs = reader_->Runs();
    const auto shown = std::find_if(runs.begin(), runs.end(),
                                    [&](const TRunInfo& run) { return run.Name == name_; });
    run_ = shown != runs.end() ? static_cast<std::size_t>(shown - runs.begin()) : 0;
}

std::vector<std::size_t> TShownRun::OtherDevices() const {
    if (!together_ || !Index())
        return {};
    std::vector<std::size_t> groups = RunDeviceGroups(reader_->Runs(), run_);
    std::erase(groups, run_);
    return groups;
}

// The fallback of 1 keeps every division by the rate finite; 5000 scans then last 5000 seconds.
double TShownRun::Rate() const {
    const TRunInfo* info = Info();
    return info && info->ScanRateHz > 0 ? info->ScanRateHz : 1;
}

double TShownRun::Duration() const {
    return static_cast<double>(Scans()) / Rate();
}

std::uint64_t TShownRun::Scans() const {
    const TRunInfo* info = Info();
    return info ? info->Scans : 0;
}

// Without a run the earlier lists stay as they are, so a chart keeps its names while the file is
// let go.
void TShownRun::TakeChannels() {
    const TRunInfo* info = Info();
    if (!info)
        return;
    channels_ = RecordingChannels(*info);
    const std::vector<std::size_t> others = OtherDevices();
    if (!others.empty())
        NameByDevice(channels_, info->Device->Index);
    // The order here is the numbering of the chart's graphs: the sixteen, the calculated ones,
    // then the other devices'. With one calculated channel, the first other device starts at graph
    // 17. OwnGraphs() relies on this order.
    allChannels_.assign(channels_.begin(), channels_.end());
    for (const TCalculatedChannel& calc : info->Calculated) {
        ChartChannel& channel = allChannels_.emplace_back();
        channel.Name = QString::fromStdString(calc.Name);
        channel.Unit = QString::fromStdString(calc.Unit);
        channel.Decimals = calc.Decimals;
    }
    for (const std::size_t other : others) {
        const TRunInfo& device = reader_->Runs()[other];
        ChartChannelList channels = RecordingChannels(device);
        NameByDevice(channels, device.Device->Index);
        allChannels_.insert(allChannels_.end(), channels.begin(), channels.end());
    }
}

std::span<const TCalculatedChannel> TShownRun::Calculated() const {
    const TRunInfo* info = Info();
    return info ? std::span<const TCalculatedChannel>(info->Calculated)
                : std::span<const TCalculatedChannel>();
}

// Limited to Scans() so that calculated values never reach past the end of the time axis.
std::uint64_t TShownRun::CalculatedScans() const {
    const TRunInfo* info = Info();
    return info && !info->Calculated.empty() ? std::min(info->CalculatedScans, info->Scans) : 0;
}

// Any count above zero uses reader_ unchecked, so callers keep within CalculatedScans(), which is
// 0 while no run is held.
bool TShownRun::ReadCalculated(std::uint64_t first, std::uint64_t count, std::vector<double>& out) {
    const std::size_t columns = Calculated().size();
    out.resize(static_cast<std::size_t>(count) * columns);
    if (count == 0)
        return true;
    try {
        reader_->ReadCalculated(run_, first, out);
    } catch (const std::exception& error) {
        Fail(error.what());
        return false;
    }
    return true;
}

bool TShownRun::ReadCalculatedScans(std::uint64_t first, std::uint64_t end,
                                    const std::function<void(std::span<const double>)>& take) {
    const std::size_t columns = Calculated().size();
    end = std::min(end, CalculatedScans());
    if (columns == 0)
        return true;
    // 16 MiB of values at a time.
    const std::uint64_t chunk = std::max<std::uint64_t>(ChunkScans * 32 / columns, 1);
    std::vector<double> values;
    // `take` gets a buffer that the next round overwrites, so it must copy what it wants to keep.
    // Three columns make pieces of 699,050 scans. If a later piece fails, the earlier ones have
    // already been handed over.
    for (std::uint64_t scan = first; scan < end; scan += chunk) {
        if (!ReadCalculated(scan, std::min(chunk, end - scan), values))
            return false;
        take(values);
    }
    return true;
}

// A long span is visited in three parts: single scans up to the first block boundary, whole blocks
// from calcBlocks_, then single scans after the last boundary. Only the block part is subject to
// the budget.
TShownRun::TCalcVisited TShownRun::VisitCalculated(std::uint64_t first, std::uint64_t last,
                                                   const TCalcVisit& visit, std::uint64_t budget) {
    using enum TCalcVisited;
    const std::size_t columns = Calculated().size();
    last = std::min(last, CalculatedScans());
    if (columns == 0 || first >= last)
        return Whole;
    std::vector<double> values;
    // Values a scan at a time, within whole chunks: 16 MiB at most.
    const std::uint64_t chunk = std::max<std::uint64_t>(ChunkScans * 32 / columns, 1);
    // ReadCalculatedScans does not say where a piece begins, so `scan` keeps count. Within a piece
    // the channels follow one another, each in time order, and a NaN is passed on to `visit` as it
    // is.
    const auto eachScan = [&](std::uint64_t from, std::uint64_t to) {
        std::uint64_t scan = from;
        return ReadCalculatedScans(from, to, [&](std::span<const double> rows) {
            const std::size_t count = rows.size() / columns;
            for (std::size_t c = 0; c < columns; ++c)
                for (std::size_t k = 0; k < count; ++k)
                    visit(scan + k, 1, c, rows[k * columns + c], rows[k * columns + c]);
            scan += count;
        });
    };
    // As many scans as a chart has pixel columns for many times over: blocks beyond that.
    if (last - first <= 64 * CalcBlockScans)
        return eachScan(first, last) ? Whole : Failed;
    // Rounded up here and down for endBlock, so only blocks wholly inside the span are used. For
    // scans 5000 to 300,000 that is blocks 2 to 72, with scans 5000 to 8191 before them and
    // 299,008 to 299,999 after. The span is longer than 64 blocks here, so firstBlock is always
    // below endBlock.
    const std::uint64_t firstBlock = (first + CalcBlockScans - 1) / CalcBlockScans;
    // Since `last` is within CalculatedScans(), a block still being filled is never kept, and the
    // kept ones stay right as the run grows.
    const std::uint64_t endBlock = last / CalcBlockScans;
    if (!eachScan(first, firstBlock * CalcBlockScans))
        return Failed;
    // The blocks not yet worked out, read a chunk of whole blocks at a time.
    const std::uint64_t chunkBlocks = std::max<std::uint64_t>(chunk / CalcBlockScans, 1);
    std::uint64_t spent = 0;
    // calcBlocks_ has no gaps: its size tells which block is next, so work always goes on from the
    // run's start, even when only its end is looked at. With two columns a block costs 8192
    // values, and the default budget covers 1024 blocks a call. At least one block is read each
    // round, so a small budget still makes progress.
    while (calcBlocks_.size() / columns < endBlock && spent < budget) {
        const std::uint64_t block = calcBlocks_.size() / columns;
        const std::uint64_t blocks =
            std::min({chunkBlocks, endBlock - block,
                      std::max<std::uint64_t>((budget - spent) / (CalcBlockScans * columns), 1)});
        spent += blocks * CalcBlockScans * columns;
        if (!ReadCalculated(block * CalcBlockScans, blocks * CalcBlockScans, values))
            return Failed;
        for (std::uint64_t b = 0; b < blocks; ++b)
            for (std::size_t c = 0; c < columns; ++c) {
                // An empty range, least above greatest. Comparisons with NaN are false, so NaN
                // never enters it, and a block of nothing but NaN stays empty.
                TCalcRange range{std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
                for (std::uint64_t k = b * CalcBlockScans; k < (b + 1) * CalcBlockScans; ++k) {
                    const double v = values[static_cast<std::size_t>(k) * columns + c];
                    range.Min = v < range.Min ? v : range.Min;
                    range.Max = v > range.Max ? v : range.Max;
                }
                calcBlocks_.push_back(range);
            }
    }
    // Blocks from here on have not been worked out; they are visited with the same empty range as
    // a block without finite values, and the Partial result tells the two apart.
    const std::uint64_t known = calcBlocks_.size() / columns;
    for (std::size_t c = 0; c < columns; ++c)
        for (std::uint64_t block = firstBlock; block < endBlock; ++block) {
            const TCalcRange range =
                block < known ? calcBlocks_[static_cast<std::size_t>(block) * columns + c]
                              : TCalcRange{std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity()};
            visit(block * CalcBlockScans, CalcBlockScans, c, range.Min, range.Max);
        }
    if (!eachScan(endBlock * CalcBlockScans, last))
        return Failed;
    // After Partial, another call with the same span takes the blocks further.
    return known < endBlock ? Partial : Whole;
}

std::optional<std::int32_t> TShownRun::ClockOffset() const {
    const TRunInfo* info = Info();
    if (!info || !timeOfDay_)
        return std::nullopt;
    return UtcOffsetOf(info->StartTime);
}

QString TShownRun::TimeText(std::uint64_t scan) const {
    const double seconds = static_cast<double>(scan) / Rate();
    const std::optional<std::int32_t> offset = ClockOffset();
    if (!offset)
        return QString::fromStdString(FormatDecimals(seconds, 6, separator_)) +
               QStringLiteral(" s");
    // Info() is not null here, as ClockOffset() gave an offset. The time is worked out in whole
    // nanoseconds, because a double holding nanoseconds since 1970 would lose the last digits.
    const std::int64_t localNs = Info()->StartTimeUnixNs + std::llround(seconds * 1e9) +
                                 std::int64_t{*offset} * 1'000'000'000;
    const std::int64_t dayNs = 86'400'000'000'000;
    // The remainder of a negative time is negative in C++; adding a day and taking it again gives
    // 0 up to a day. One nanosecond before midnight at the epoch becomes 86,399,999,999,999.
    const std::int64_t ofDay = (localNs % dayNs + dayNs) % dayNs;
    // Cut off, not rounded, so the last instant of a day cannot read 24:00:00.
    const std::int64_t micros = ofDay / 1000;
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(micros / 3'600'000'000, 2, 10, QLatin1Char('0'))
        .arg(micros / 60'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(micros / 1'000'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(QString::fromStdString(separator_))
        .arg(micros % 1'000'000, 6, 10, QLatin1Char('0'));
}

// The reader goes before the callback runs, so `lost` finds Holding() false and a reader it takes
// on the spot is not thrown away again.
void TShownRun::Fail(const std::string& why) {
    LetGo();
    if (lost_)
        lost_(why);
}

std::optional<std::vector<TEvent>> TShownRun::ReadEvents() {
    if (!Index())
        return std::nullopt;
    try {
        return reader_->ReadEvents(run_);
    } catch (const std::exception& error) {
        Fail(error.what());
        return std::nullopt;
    }
}

bool TShownRun::ReadCodes(std::uint64_t scan, std::span<std::uint16_t> codes) {
    if (!reader_)
        return false;
    try {
        reader_->ReadCodes(run_, scan, codes);
    } catch (const std::exception& error) {
        Fail(error.what());
        return false;
    }
    return true;
}

// 150,000 scans come as pieces of 65,536, 65,536 and 18,928. The buffer is reused, so `take` must
// copy what it keeps, and pieces handed over before a failure are not taken back.
bool TShownRun::ReadScans(std::uint64_t first, std::uint64_t end,
                          const std::function<void(std::span<const std::uint16_t>)>& take) {
    std::vector<std::uint16_t> codes;
    for (std::uint64_t scan = first; scan < end; scan += ChunkScans) {
        codes.resize(std::min(ChunkScans, end - scan) * RecordingLayout::Channels);
        if (!ReadCodes(scan, codes))
            return false;
        take(codes);
    }
    return true;
}

std::optional<TSpanRead> TShownRun::ReadSpan(std::uint64_t first, std::uint64_t last, int columns,
                                             const TSpanVisit& visit) {
    const TRunInfo* info = Info();
    if (!info)
        return std::nullopt;
    // The recorder's summaries come first, then those computed here; with neither, the pointer is
    // null. `file` is local and has to outlast the call below.
    const TFileSummaries file(*reader_, run_);
    const TSummarySource* summaries =
        info->HasSummaries ? static_cast<const TSummarySource*>(&file) : computed_.get();
    try {
        // The :: is needed: without it the name would mean this method.
        return ::ReadSpan(*reader_, run_, summaries, &kept_, first, last, columns, visit);
    } catch (const std::exception& error) {
        Fail(error.what());
        return std::nullopt;
    }
}

std::optional<TSpanRead> TShownRun::ReadDeviceSpan(std::size_t run, std::uint64_t first,
                                                   std::uint64_t last, int columns,
                                                   const TSpanVisit& visit) {
    if (!reader_ || run >= reader_->Runs().size())
        return std::nullopt;
    const TFileSummaries file(*reader_, run);
    // computed_ and kept_ belong to the run shown, so neither may serve another device's group;
    // null is passed for the kept blocks.
    const TSummarySource* summaries = reader_->Runs()[run].HasSummaries ? &file : nullptr;
    try {
        return ::ReadSpan(*reader_, run, summaries, nullptr, first, last, columns, visit);
    } catch (const std::exception& error) {
        Fail(error.what());
        return std::nullopt;
    }
}

bool TShownRun::ReadDeviceCodes(std::size_t run, std::uint64_t scan,
                                std::span<std::uint16_t> codes) {
    if (!reader_)
        return false;
    try {
        reader_->ReadCodes(run, scan, codes);
    } catch (const std::exception& error) {
        Fail(error.what());
        return false;
    }
    return true;
}

TShownRun::TSummariesStart TShownRun::StartSummaries() {
    const TRunInfo* info = Info();
    if (!info || info->HasSummaries || ComputingSummaries())
        return {};
    TSummariesStart start;
    // A computation that failed is tried again only when there is more to compute.
    if (computation_ && !computation_->Failure().empty()) {
        // The failure is reported even when a new attempt follows. After one that aimed at
        // 1,000,000 scans, a run still that long starts nothing, while one grown to 1,200,000 may
        // start again with both fields set.
        start.Failure = computation_->Failure();
        if (info->Scans <= computation_->Target())
            return start;
    }
    // Summaries from an earlier computation are kept and extended, not begun anew.
    if (!computed_)
        computed_ = std::make_unique<TSharedSummaries>();
    if (computed_->Scans() >= info->Scans)
        return start;
    // A computation still at work was ruled out above, so the one replaced here has finished and
    // two never fill computed_ at once.
    computation_ =
        std::make_unique<TSummaryComputation>(path_, info->Name, info->Scans, *computed_);
    start.Started = true;
    return start;
}

bool TShownRun::ComputingSummaries() const {
    return computation_ && !computation_->Finished();
}

std::optional<int> TShownRun::StepSummaries() {
    if (!computation_)
        return std::nullopt;
    computation_->Step();
    // At least 1, so that an empty target does not divide by zero. 250,000 scans of 1,000,000 give
    // 250. computed_ exists whenever computation_ does, as it is made first and dropped last.
    const std::uint64_t target = std::max<std::uint64_t>(computation_->Target(), 1);
    return static_cast<int>(computed_->Scans() * 1000 / target);
}

std::uint64_t TShownRun::ComputedScans() const {
    return computed_ ? computed_->Scans() : 0;
}

// Rounded to milliseconds before it is split, so 59.9996 s reads 0:01:00.000 and not 0:00:60.000.
// Hours are not wrapped at 24.
QString LengthText(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000));
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000)
        .arg(ms / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

std::uint64_t ScanAt(const TShownRun& run, const QCPAxis& time, double x) {
    const std::uint64_t scans = run.Scans();
    if (scans == 0)
        return 0;
    const double scan = std::round(time.pixelToCoord(x) * run.Rate());
    // Clamped while still a double, since converting a negative value to an unsigned integer is
    // undefined. The result may equal the number of scans, one past the last, which suits the open
    // end of a span.
    return static_cast<std::uint64_t>(std::clamp(scan, 0.0, static_cast<double>(scans)));
}
