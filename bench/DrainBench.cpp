// The drain's row path (cut, rows, one batch write), alone, with sixteen scaled channels, with
// the live view's envelope and with sixteen channels watched for alarms, against a quick printf
// logger and against writing the same bytes prebuilt, and the same buffers into an HDF5 recording,
// each into a file of its own temporary directory; a run appended to an existing recording, and
// the check in a reader process that the writer makes of such a file before it opens it.
#include "AlarmWatch.h"
#include "AppendCheck.h"
#include "CalcChannels.h"
#include "ChannelColumns.h"
#include "ClockFit.h"
#include "CsvRecorder.h"
#include "Envelope.h"
#include "RecordingWriter.h"
#include "ScanRows.h"
#include "TempDir.h"
#include "TriggerWatch.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// The reader process the writer's check starts: the one built beside this program, unless
// VESK_READER names another.
const bool ReaderChosen = [] { return ::setenv("VESK_READER", VESK_BENCH_READER, 0) == 0; }();

using namespace std::chrono_literals;

constexpr int BuffersPerDrain = 8;
// The file is cut back to nothing (outside the timing) before it outgrows the page cache.
constexpr std::size_t FileLimit = 64 * 1024 * 1024;

class LogFile {
public:
    explicit LogFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
        if (fd_ < 0)
            throw std::filesystem::filesystem_error(
                "open", path, std::error_code(errno, std::generic_category()));
    }
    ~LogFile() { ::close(fd_); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The whole text, as the drain writes a batch: one write unless the system takes less.
    bool Write(std::string_view text) {
        while (!text.empty()) {
            const ssize_t written = ::write(fd_, text.data(), text.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(written));
            size_ += static_cast<std::size_t>(written);
        }
        return true;
    }

    void KeepSmall(benchmark::State& state) {
        if (size_ < FileLimit)
            return;
        state.PauseTiming();
        if (::ftruncate(fd_, 0) != 0)
            state.SkipWithError("ftruncate failed");
        size_ = 0;
        state.ResumeTiming();
    }

private:
    int fd_;
    std::size_t size_ = 0;
};

// One drain's worth of buffers of random samples, whole scans each.
std::vector<std::vector<std::byte>> RandomBuffers(std::size_t bufferBytes) {
    std::mt19937 random(12345);
    std::vector<std::vector<std::byte>> buffers(BuffersPerDrain);
    for (auto& buffer : buffers) {
        buffer.resize(bufferBytes);
        for (auto& b : buffer)
            b = static_cast<std::byte>(random());
    }
    return buffers;
}

std::int32_t RateOf(std::size_t bufferBytes) {
    return bufferBytes == 6144 ? 200 : 1000;
}

TimeColumn StartedColumn(std::int32_t rate) {
    TimeColumn time;
    time.ResetForFile(rate, "9:05:03.020");
    return time;
}

// Scans handed on at a time, as the program's drain does.
constexpr std::size_t PieceScans = 32;

std::uint16_t SampleAt(const std::vector<std::byte>& buffer, std::size_t word) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(buffer[2 * word]) |
                                      std::to_integer<unsigned>(buffer[2 * word + 1]) << 8);
}

// The first drain's text made value by value with FormatVolts: what every row must equal.
std::string ReferenceText(const std::vector<std::vector<std::byte>>& buffers, std::int32_t rate) {
    TimeColumn state = StartedColumn(rate);
    std::array<char, 16> scratch;
    std::string text;
    for (const auto& buffer : buffers) {
        for (std::size_t scan = 0; scan < buffer.size() / 64; ++scan) {
            text += NextTimeText(state, scratch);
            for (std::size_t n = 0; n < ChannelCount; ++n)
                text +=
                    "," + FormatVolts(SampleVolts(SampleAt(buffer, scan * 32 + 2 * n + 1)), ".");
            text += "\r\n";
        }
    }
    return text;
}

void LogRows(TimeColumn& time, const VoltsText& volts, const ScanBatch& batch, PendingRows& rows) {
    for (std::size_t k = 0; k < batch.Count(); ++k)
        if (auto failure = LogScanRow(time, volts, batch.Scan(k), rows))
            benchmark::DoNotOptimize(failure);
}

void LogRows(TimeColumn& time, const QuantityText& quantities, const ScanBatch& batch,
             PendingRows& rows) {
    LogQuantityRows(time, quantities, batch.Bytes, rows,
                    [](const std::string& failure) { benchmark::DoNotOptimize(failure); });
}

// The rows of each batch, as the run's CSV file makes them, in volts or in quantities.
template <class Texts> class RowTaker final : public TScanSink {
public:
    RowTaker(TimeColumn& time, const Texts& texts, PendingRows& rows)
        : time_(time), texts_(texts), rows_(rows) {}
    void Take(const ScanBatch& batch) override { LogRows(time_, texts_, batch, rows_); }

private:
    TimeColumn& time_;
    const Texts& texts_;
    PendingRows& rows_;
};

// The drain's batch: every buffer cut into pieces of whole scans, each piece handed to the takers
// as the program's drain does, the live view's envelope first when there is one, then the rows,
// then the alarm watch when there is one; then one write.
template <class Texts>
std::size_t DrainOnce(const std::vector<std::vector<std::byte>>& buffers, HeldScan& held,
                      TimeColumn& time, const Texts& texts, PendingRows& rows,
                      TEnvelope* envelope = nullptr, TAlarmWatch* alarms = nullptr,
                      TScanSink* calculated = nullptr) {
    RowTaker<Texts> rowTaker(time, texts, rows);
    std::array<TScanSink*, 4> list{};
    std::size_t count = 0;
    for (TScanSink* taker : {calculated, static_cast<TScanSink*>(envelope),
                             static_cast<TScanSink*>(&rowTaker), static_cast<TScanSink*>(alarms)})
        if (taker)
            list[count++] = taker;
    const auto takers = std::span(list).first(count);
    for (const auto& buffer : buffers) {
        CutIntoScans(held, buffer, PieceScans, [&](std::span<const std::byte> scans) {
            const ScanBatch batch{scans};
            for (TScanSink* taker : takers)
                taker->Take(batch);
        });
    }
    return rows.RowCount();
}

void Report(benchmark::State& state, std::size_t rows, std::size_t bytes) {
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A CSV report's columns are its first run's, and a later run with a counter they lack aborts
// it: a benchmark that makes no rows says 0, so that runs interleaved in any order report.
void NoRows(benchmark::State& state) {
    state.counters["rows"] = 0;
}

template <class Texts>
void DrainRows(benchmark::State& state, const Texts& texts, const std::string& reference,
               TEnvelope* envelope, TAlarmWatch* alarms = nullptr,
               TScanSink* calculated = nullptr) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const auto buffers = RandomBuffers(bufferBytes);
    HeldScan held;
    TimeColumn time = StartedColumn(RateOf(bufferBytes));
    PendingRows rows;
    DrainOnce(buffers, held, time, texts, rows);
    if (rows.Text() != reference) {
        state.SkipWithError("rows differ from the reference");
        return;
    }
    rows.Clear();

    TempDir dir;
    LogFile file(dir.Path() / "log.csv");
    std::size_t totalRows = 0;
    std::size_t totalBytes = 0;
    for (auto _ : state) {
        totalRows += DrainOnce(buffers, held, time, texts, rows, envelope, alarms, calculated);
        totalBytes += rows.Text().size();
        if (!file.Write(rows.Text()))
            state.SkipWithError("write failed");
        rows.Clear();
        file.KeepSmall(state);
    }
    Report(state, totalRows, totalBytes);
}

void Drain(benchmark::State& state, TEnvelope* envelope, TAlarmWatch* alarms = nullptr,
           TScanSink* calculated = nullptr) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    DrainRows(state, VoltsText("."), ReferenceText(RandomBuffers(bufferBytes), RateOf(bufferBytes)),
              envelope, alarms, calculated);
}

// Sixteen channels of sixteen different scalings, none sharing a table: transducers, current
// loops, load cells, with their default decimals (four to seven).
std::vector<ChannelColumn> ScaledColumns() {
    std::vector<ChannelColumn> columns;
    for (std::int32_t n = 0; n < ChannelCount; ++n) {
        ChannelColumn column;
        column.Channel = n;
        column.Name = "Channel " + std::to_string(n);
        column.Unit = "bar";
        column.Gain = n % 2 ? 2.5 + n : 0.01 * (n + 1);
        column.Offset = -1.25 * n;
        column.Decimals = n % 2 ? 3 : 6;
        columns.push_back(column);
    }
    return columns;
}

// The first drain's text made value by value with FormatFixed.
std::string ScaledReferenceText(const std::vector<std::vector<std::byte>>& buffers,
                                std::int32_t rate, const std::vector<ChannelColumn>& columns) {
    TimeColumn state = StartedColumn(rate);
    std::array<char, 16> scratch;
    std::string text;
    for (const auto& buffer : buffers) {
        for (std::size_t scan = 0; scan < buffer.size() / 64; ++scan) {
            text += NextTimeText(state, scratch);
            for (const ChannelColumn& column : columns) {
                const std::uint16_t w =
                    SampleAt(buffer, scan * 32 + 2 * static_cast<std::size_t>(column.Channel) + 1);
                text += "," + FormatFixed(SampleVolts(w) * column.Gain + column.Offset,
                                          column.Decimals, ".");
            }
            text += "\r\n";
        }
    }
    return text;
}

void drain(benchmark::State& state) {
    Drain(state, nullptr);
}

// The drain of a run whose sixteen channels are all scaled, each field made from its code.
void drain_scaled(benchmark::State& state) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const std::vector<ChannelColumn> columns = ScaledColumns();
    DrainRows(state, QuantityText(columns, "."),
              ScaledReferenceText(RandomBuffers(bufferBytes), RateOf(bufferBytes), columns),
              nullptr);
}

// What Start spends on the sixteen scaled channels' texts.
void scaled_start(benchmark::State& state) {
    const std::vector<ChannelColumn> columns = ScaledColumns();
    for (auto _ : state)
        benchmark::DoNotOptimize(QuantityText(columns, "."));
    NoRows(state);
}

// The same with the live view's envelope, as the program always does.
void drain_envelope(benchmark::State& state) {
    TEnvelope envelope(RateOf(static_cast<std::size_t>(state.range(0))));
    Drain(state, &envelope);
}

// A trigger's segment taken as the run takes it: its scans into the rows.
class RowSegments final : public TSegmentSink {
public:
    explicit RowSegments(TScanSink& rows) : rows_(rows) {}
    void BeginSegment(const SegmentStart&) override {}
    void TakeSegment(const ScanBatch& batch) override { rows_.Take(batch); }
    void FlushSegment() override {}
    void EndSegment() override {}

private:
    TScanSink& rows_;
};

// A watch of V0 > 0 that has fired on scans of its own, with an UNTIL on V1 looked up on each
// scan, or one still waiting with a second of pre-trigger.
std::unique_ptr<TTriggerWatch> ArmedWatch(std::int32_t rate, TSegmentSink& sink, bool fired) {
    RunSettings settings;
    settings.Trigger.Trigger = "V0 > 0";
    settings.Trigger.Until = "V1 > 4";
    if (!fired)
        settings.Trigger.PreMs = 1000;
    TriggerPlanReading plan = MakeTriggerPlan(settings, VoltColumns(), rate);
    // Tables the random samples never meet: every scan is looked up, and the segment (or the
    // wait) goes on.
    plan.Plan->UntilStates.assign(plan.Plan->UntilStates.size(), CodeState::Near);
    if (!fired)
        plan.Plan->TriggerStates.assign(plan.Plan->TriggerStates.size(), CodeState::Near);
    auto watch = std::make_unique<TTriggerWatch>(std::move(*plan.Plan), rate, sink, nullptr);
    if (!fired)
        return watch;
    // Code 0 arms it, 65535 fires it.
    std::vector<std::byte> scans(2 * ScanBytes);
    scans[ScanBytes + 2] = scans[ScanBytes + 3] = std::byte{0xFF};
    watch->Take({scans});
    return watch;
}

// The drain with the envelope and a trigger in the file's path: the watch looks at every scan of
// the segment for UNTIL and hands it on, or waits and keeps the pre-trigger.
void DrainTriggered(benchmark::State& state, bool fired, TAlarmWatch* alarms = nullptr) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const std::int32_t rate = RateOf(bufferBytes);
    const auto buffers = RandomBuffers(bufferBytes);
    const VoltsText volts(".");
    HeldScan held;
    TimeColumn time = StartedColumn(rate);
    PendingRows rows;
    RowTaker<VoltsText> rowTaker(time, volts, rows);
    RowSegments segments(rowTaker);
    const std::unique_ptr<TTriggerWatch> watch = ArmedWatch(rate, segments, fired);
    TEnvelope envelope(rate);
    std::vector<TScanSink*> takers{&envelope, watch.get()};
    if (alarms)
        takers.push_back(alarms);

    TempDir dir;
    LogFile file(dir.Path() / "log.csv");
    std::size_t totalRows = 0;
    std::size_t totalBytes = 0;
    for (auto _ : state) {
        for (const auto& buffer : buffers)
            CutIntoScans(held, buffer, PieceScans, [&](std::span<const std::byte> scans) {
                const ScanBatch batch{scans};
                for (TScanSink* taker : takers)
                    taker->Take(batch);
            });
        totalRows += BuffersPerDrain * bufferBytes / 64;
        totalBytes += rows.Text().size();
        if (!file.Write(rows.Text()))
            state.SkipWithError("write failed");
        rows.Clear();
        file.KeepSmall(state);
    }
    Report(state, totalRows, totalBytes);
}

void drain_trigger(benchmark::State& state) {
    DrainTriggered(state, true);
}

// Waiting: no rows, the scans only looked at and kept for the pre-trigger.
void drain_waiting(benchmark::State& state) {
    DrainTriggered(state, false);
}

// Sixteen channels watched on both limits at ±limit volts, with no delay that a random code could
// end in an alarm.
TAlarmWatch SixteenAlarms(benchmark::State& state, std::int32_t rate, double limit) {
    std::vector<WatchedChannel> watched;
    for (const ChannelColumn& column : VoltColumns())
        watched.push_back({column, {limit, -limit, 0.5, std::nullopt}});
    return TAlarmWatch(watched, rate, [&state](const AlarmChange&) {
        state.SkipWithError("an alarm in random codes");
    });
}

// The drain with the live view's envelope and sixteen channels watched on both limits, whose
// delay no random code stays beyond. `crossing` sets them at -4.9 V and +4.9 V, which some code
// of a quarter of the batches passes, so the watch looks at those scans one by one; otherwise
// beyond every code, as in a run whose signals stay in range, where it only folds each batch's
// lowest and highest codes.
void DrainAlarms(benchmark::State& state, bool crossing) {
    const std::int32_t rate = RateOf(static_cast<std::size_t>(state.range(0)));
    TEnvelope envelope(rate);
    TAlarmWatch alarms = SixteenAlarms(state, rate, crossing ? 4.9 : 5.1);
    Drain(state, &envelope, &alarms);
}

void drain_alarms(benchmark::State& state) {
    DrainAlarms(state, false);
}

void drain_alarms_crossing(benchmark::State& state) {
    DrainAlarms(state, true);
}

// Everything the logger watches at once: a fired trigger with its UNTIL, and sixteen alarms.
void drain_watched(benchmark::State& state) {
    TAlarmWatch alarms =
        SixteenAlarms(state, RateOf(static_cast<std::size_t>(state.range(0))), 5.1);
    DrainTriggered(state, true, &alarms);
}

// Four typical calculated channels: a power, a ratio, an rms over 100 ms and a mean over 1 s.
std::unique_ptr<TCalcChannels> FourCalculated(benchmark::State& state) {
    const std::vector<CalcDefinition> calcs = {{"power", "W", "V0 * V1", {}, 0},
                                               {"ratio", "", "V2 / (V3 + 10)", {}, 0},
                                               {"rms", "V", "rms(V4, 0.1)", {}, 0},
                                               {"mean", "V", "mean(V5, 1)", {}, 0}};
    const double rate = RateOf(static_cast<std::size_t>(state.range(0)));
    CalcCompilation compiled = CompileCalcChannels(calcs, VoltColumns(), rate);
    if (compiled.Fault)
        state.SkipWithError(CalcFaultLine(calcs[compiled.Fault->Channel], *compiled.Fault).c_str());
    return std::move(compiled.Channels);
}

// The drain with the four calculated channels worked out before the rows, against drain.
void drain_calculated(benchmark::State& state) {
    const auto calculated = FourCalculated(state);
    if (calculated)
        Drain(state, nullptr, nullptr, calculated.get());
}

// The drain with the four calculated channels and the live view's envelope, which folds their
// values too (folded) or only the codes: the live view's share of calculated channels.
void CalculatedEnvelope(benchmark::State& state, bool folded) {
    const auto calculated = FourCalculated(state);
    if (!calculated)
        return;
    TEnvelope envelope;
    envelope.Reset(RateOf(static_cast<std::size_t>(state.range(0))),
                   folded ? calculated->Count() : 0);
    const TCalcValues* values = calculated.get();
    envelope.SetCalcSource([values] { return values; });
    Drain(state, &envelope, nullptr, calculated.get());
}

void drain_calculated_envelope(benchmark::State& state) {
    CalculatedEnvelope(state, false);
}

void drain_calculated_envelope_folded(benchmark::State& state) {
    CalculatedEnvelope(state, true);
}

// The four calculated channels alone over the drain's batches: their cost per scan.
void calculated_only(benchmark::State& state) {
    const auto calculated = FourCalculated(state);
    if (!calculated)
        return;
    const auto buffers = RandomBuffers(static_cast<std::size_t>(state.range(0)));
    HeldScan held;
    std::size_t scans = 0;
    for (auto _ : state)
        for (const auto& buffer : buffers)
            CutIntoScans(held, buffer, PieceScans, [&](std::span<const std::byte> bytes) {
                calculated->Take(ScanBatch{bytes});
                benchmark::DoNotOptimize(calculated->Values(0).data());
                scans += bytes.size() / ScanBytes;
            });
    state.counters["rows"] =
        benchmark::Counter(static_cast<double>(scans), benchmark::Counter::kIsRate);
}

// What a quick logger does: snprintf("%.3f") per value into a std::string. It is wrong for
// 11 of the 65,536 codes (ties to even, "-0.000"); it only serves as the yardstick.
void format_baseline(benchmark::State& state) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const auto buffers = RandomBuffers(bufferBytes);
    TimeColumn scan = StartedColumn(RateOf(bufferBytes));
    std::array<char, 16> scratch;
    std::string rows;

    TempDir dir;
    LogFile file(dir.Path() / "log.csv");
    std::size_t totalRows = 0;
    std::size_t totalBytes = 0;
    for (auto _ : state) {
        for (const auto& buffer : buffers) {
            for (std::size_t at = 0; at + 64 <= buffer.size(); at += 64) {
                rows += NextTimeText(scan, scratch);
                for (std::size_t n = 0; n < ChannelCount; ++n) {
                    char value[32];
                    const int length =
                        std::snprintf(value, sizeof value, "%.3f",
                                      SampleVolts(SampleAt(buffer, at / 2 + 2 * n + 1)));
                    rows += ',';
                    rows.append(value, static_cast<std::size_t>(length));
                }
                rows += "\r\n";
                ++totalRows;
            }
        }
        totalBytes += rows.size();
        if (!file.Write(rows))
            state.SkipWithError("write failed");
        rows.clear();
        file.KeepSmall(state);
    }
    Report(state, totalRows, totalBytes);
}

// The same bytes, prebuilt, with one write per batch: the best the machine can do.
void write_limit(benchmark::State& state) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const auto buffers = RandomBuffers(bufferBytes);
    const std::string text = ReferenceText(buffers, RateOf(bufferBytes));
    const std::size_t batchRows = BuffersPerDrain * bufferBytes / 64;

    TempDir dir;
    LogFile file(dir.Path() / "log.csv");
    std::size_t totalRows = 0;
    std::size_t totalBytes = 0;
    for (auto _ : state) {
        if (!file.Write(text))
            state.SkipWithError("write failed");
        totalRows += batchRows;
        totalBytes += text.size();
        file.KeepSmall(state);
    }
    Report(state, totalRows, totalBytes);
}

// A piece's calculated values worked out and gathered a row a scan, as the recorder keeps them.
void AppendCalculated(TCalcChannels& calculated, std::span<const std::byte> scans,
                      std::vector<double>& rows, TRecordingWriter& writer) {
    calculated.Take(ScanBatch{scans});
    const std::size_t count = calculated.Count();
    const std::size_t scanCount = scans.size() / ScanBytes;
    rows.resize(scanCount * count);
    for (std::size_t calc = 0; calc < count; ++calc) {
        const std::span<const double> values = calculated.Values(calc);
        for (std::size_t k = 0; k < scanCount; ++k)
            rows[k * count + calc] = values[k];
    }
    writer.AppendCalculated(rows);
}

// The same buffers into an HDF5 recording, as its recorder takes them: each buffer cut into
// pieces of whole scans as the drain cuts them, the scans picked into codes (and folded into the
// summaries) piece by piece, a clock pair a drain, and a flush once a second, as SYNC=1 flushes.
// A new file (outside the timing) before the file outgrows the page cache.
void DrainHdf5(benchmark::State& state, TRecordingOptions options,
               TCalcChannels* calculated = nullptr) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const auto buffers = RandomBuffers(bufferBytes);
    TempDir dir;
    const std::string path = dir.File("log.h5");
    std::unique_ptr<TRecordingWriter> writer;
    const auto begin = [&] {
        writer.reset();
        std::filesystem::remove(path);
        writer = std::make_unique<TRecordingWriter>(path, "log.h5", options);
        TRunDescription run;
        run.ScanRateHz = RateOf(bufferBytes);
        if (calculated != nullptr)
            for (std::size_t calc = 0; calc < calculated->Count(); ++calc)
                run.Calculated.push_back({calculated->Definition(calc).Name, "", "", 3});
        writer->BeginRun(run);
    };
    begin();
    HeldScan held;
    auto lastFlush = std::chrono::steady_clock::now();
    std::size_t totalRows = 0;
    std::vector<double> rows;
    for (auto _ : state) {
        writer->AppendClock(static_cast<std::int64_t>(writer->Scans()), 0);
        for (const auto& buffer : buffers)
            CutIntoScans(held, buffer, PieceScans, [&](std::span<const std::byte> scans) {
                if (calculated != nullptr)
                    AppendCalculated(*calculated, scans, rows, *writer);
                writer->AppendScans(scans);
            });
        totalRows += BuffersPerDrain * bufferBytes / 64;
        if (const auto now = std::chrono::steady_clock::now(); now - lastFlush >= 1s) {
            writer->Flush();
            lastFlush = now;
        }
        if (writer->Scans() * 32 >= FileLimit) {
            state.PauseTiming();
            begin();
            state.ResumeTiming();
        }
    }
    Report(state, totalRows, totalRows * 32);
}

void drain_hdf5(benchmark::State& state) {
    DrainHdf5(state, {});
}

// Without the min/max summaries: what folding them costs.
void drain_hdf5_plain(benchmark::State& state) {
    DrainHdf5(state, {.Summaries = false});
}

// The CSV recorder itself, as the run hands it each piece, with the calculated channels (when
// given) taking each piece first and their fields written after the measured ones; a flush a
// drain. A new file (outside the timing) before it outgrows the page cache. With `devices`, that
// many recorders of a run of several devices, each with its clock fit fed a pair a buffer as the
// instrument feeds it, each taking the drain's buffers in turn: each row's time is then placed
// on the first device's scans.
void DrainCsvRecorder(benchmark::State& state, TCalcChannels* calculated, std::size_t devices = 0) {
    const auto bufferBytes = static_cast<std::size_t>(state.range(0));
    const auto buffers = RandomBuffers(bufferBytes);
    TempDir dir;
    const VoltsText volts(".");
    const std::int32_t rate = RateOf(bufferBytes);
    const std::size_t files = std::max<std::size_t>(devices, 1);
    std::vector<TClockFit> clocks(files, TClockFit(rate));
    std::vector<RecorderSetup> setups(files);
    for (std::size_t d = 0; d < files; ++d) {
        RecorderSetup& setup = setups[d];
        setup.FileName = dir.File("log_D" + std::to_string(d) + ".csv");
        setup.Rate = rate;
        setup.SyncInterval = 0ms;
        setup.Volts = &volts;
        setup.Calculated = calculated;
        setup.Report = [&](RecorderNews, std::string_view line) {
            state.SkipWithError(std::string(line).c_str());
        };
        if (devices > 0) {
            setup.Columns = VoltColumns();
            setup.Device = DeviceInRun{
                static_cast<std::int32_t>(d), 0x8040, d, devices, &clocks[d], &clocks[0]};
        }
    }
    std::vector<std::unique_ptr<TCsvRecorder>> recorders(files);
    std::vector<HeldScan> held(files);
    std::int64_t scans = 0;
    std::int64_t hostNs = 0;
    const auto begin = [&] {
        for (std::size_t d = 0; d < files; ++d) {
            recorders[d].reset();
            std::filesystem::remove(setups[d].FileName);
            recorders[d] = std::make_unique<TCsvRecorder>(setups[d]);
            recorders[d]->Begin({std::chrono::system_clock::now(), "0:00:00.000", scans});
        }
    };
    begin();
    std::size_t totalRows = 0;
    std::size_t written = 0;
    const std::size_t scansPerBuffer = bufferBytes / 64;
    for (auto _ : state) {
        const std::int64_t first = scans;
        for (std::size_t d = 0; d < files; ++d) {
            std::int64_t at = first;
            for (const auto& buffer : buffers) {
                if (devices > 0)
                    clocks[d].Add(at + static_cast<std::int64_t>(scansPerBuffer) - 1,
                                  hostNs + (at - first) * 1'000'000'000 / rate +
                                      static_cast<std::int64_t>(d) * 1000);
                CutIntoScans(held[d], buffer, PieceScans, [&](std::span<const std::byte> piece) {
                    const ScanBatch batch{piece, at};
                    at += static_cast<std::int64_t>(batch.Count());
                    if (calculated)
                        calculated->Take(batch);
                    recorders[d]->Take(batch);
                });
            }
            recorders[d]->Flush();
            scans = at;
        }
        hostNs += (scans - first) * 1'000'000'000 / rate;
        const std::size_t rows = files * BuffersPerDrain * scansPerBuffer;
        totalRows += rows;
        written += rows / files;
        if (written * 200 >= FileLimit) {
            state.PauseTiming();
            written = 0;
            begin();
            state.ResumeTiming();
        }
    }
    Report(state, totalRows, totalRows * 32);
}

void csv_recorder(benchmark::State& state) {
    DrainCsvRecorder(state, nullptr);
}

// Against csv_recorder: the four calculated channels' cost in the file's path, fields included.
void csv_recorder_calculated(benchmark::State& state) {
    const auto calculated = FourCalculated(state);
    if (calculated)
        DrainCsvRecorder(state, calculated.get());
}

// Against csv_recorder, in rows per second: one device's file of a run of several, and four
// devices' files, each row's time on the common time.
void csv_recorder_devices(benchmark::State& state) {
    DrainCsvRecorder(state, nullptr, static_cast<std::size_t>(state.range(1)));
}

// A recording of `runs` runs of a second each, made by the writer, as a day of runs leaves one.
void WriteRuns(const std::string& path, std::int64_t runs) {
    const auto buffers = RandomBuffers(31744);
    for (std::int64_t n = 0; n < runs; ++n) {
        TRecordingWriter writer(path, "log.h5");
        TRunDescription run;
        run.ScanRateHz = 1000;
        writer.BeginRun(run);
        for (int second = 0; second < 2; ++second)
            for (const auto& buffer : buffers)
                writer.AppendScans(buffer);
        writer.Close();
    }
}

// A run appended to a recording of `range(0)` runs, as a run logging to an existing .h5 begins
// and ends: the writer's open (the file checked in a reader process first), the run's datasets,
// one drain at 1000 Hz, the close. Each time into a fresh copy of the same recording.
void append_run(benchmark::State& state) {
    TempDir dir;
    const std::string seed = dir.File("seed.h5");
    const std::string path = dir.File("log.h5");
    WriteRuns(seed, state.range(0));
    const auto buffers = RandomBuffers(31744);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(seed, path, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        TRecordingWriter writer(path, "log.h5");
        TRunDescription run;
        run.ScanRateHz = 1000;
        writer.BeginRun(run);
        for (const auto& buffer : buffers)
            writer.AppendScans(buffer);
        writer.Close();
    }
    const auto rows = static_cast<std::size_t>(state.iterations()) * BuffersPerDrain * 31744 / 64;
    Report(state, rows, rows * 32);
}

// The check alone that append_run's open makes: what a run's append pays for it.
void append_check(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir.File("log.h5");
    WriteRuns(path, state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckForAppend(path, "log.h5", "The log file \"log.h5\""));
    NoRows(state);
}

// With the four calculated channels worked out and kept beside the codes, against drain_hdf5.
void drain_hdf5_calculated(benchmark::State& state) {
    const auto calculated = FourCalculated(state);
    if (calculated)
        DrainHdf5(state, {}, calculated.get());
}

// Buffers of 200 Hz and of 1000 Hz, eight to a drain.
BENCHMARK(drain)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_scaled)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(scaled_start)->Unit(benchmark::kMillisecond);
BENCHMARK(drain_envelope)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_trigger)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_waiting)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_alarms)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_alarms_crossing)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_watched)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_calculated)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(calculated_only)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_calculated_envelope)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_calculated_envelope_folded)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(format_baseline)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(write_limit)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_hdf5)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(csv_recorder)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(csv_recorder_calculated)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(csv_recorder_devices)
    ->Args({31744, 1})
    ->Args({31744, 4})
    ->Args({31744, 16})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_hdf5_plain)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
BENCHMARK(drain_hdf5_calculated)->Arg(6144)->Arg(31744)->Unit(benchmark::kMicrosecond);
// Into a recording of one run and of a day's twenty.
BENCHMARK(append_run)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(append_check)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace
