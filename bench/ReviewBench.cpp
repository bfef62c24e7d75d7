// The recording window over ten hours at 1000 Hz: 36,000,000 scans of the simulated wave,
// 1.15 GB, made once with the recorder's writer into a cache folder and reused. Times the open
// to the whole run drawn, a redraw after a zoom or a pan at every level, and the summaries of a
// recording without them computed from its codes; over a minute at 20 kHz, the wheel's zoom
// against a pan and a 10 s selection's spectrum. Every figure comes with the process's peak
// memory. The redraws and the wheel are timed twice in the same run: through the window's own
// readers (HDF5 in a reader process) and with HDF5 in this process, the last argument 0 and 1.
// Run by hand (build/bench/vesk_review_bench), on Qt's offscreen platform.
#include "RecordingWindow.h"
#include "ScanRows.h"
#include "WaveRecording.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t TenHours = 36'000'000;
constexpr double Rate = 1000;

const VoltsText Volts(".");

// The recording, made by a child process the first time so that its writing stays out of this
// process's peak memory; a name of its own until it is complete.
const std::string& TenHourRecording() {
    static const std::string path = [] {
        const std::filesystem::path folder = CacheFolder();
        const std::filesystem::path file = folder / "ten-hours.h5";
        if (std::filesystem::exists(file))
            return file.string();
        std::filesystem::create_directories(folder);
        const std::filesystem::path part = folder / "ten-hours.h5.part";
        std::filesystem::remove(part);
        std::fprintf(stderr, "Making %s once (about 1.15 GB)...\n", file.c_str());
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                WriteWaveRecording(part.string(), TenHours, Rate, {}, 60'000);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            throw std::runtime_error("the recording could not be made");
        std::filesystem::rename(part, file);
        return file.string();
    }();
    return path;
}

// A minute at 20 kHz, 1,200,000 scans: a user's fast recording, made once as the ten hours are.
const std::string& FastMinute() {
    static const std::string path = [] {
        const std::filesystem::path folder = CacheFolder();
        const std::filesystem::path file = folder / "minute-20khz.h5";
        if (std::filesystem::exists(file))
            return file.string();
        std::filesystem::create_directories(folder);
        const std::filesystem::path part = folder / "minute-20khz.h5.part";
        std::filesystem::remove(part);
        WriteWaveRecording(part.string(), 1'200'000, 20'000, {}, 200'000);
        std::filesystem::rename(part, file);
        return file.string();
    }();
    return path;
}

void NotePeakMemory(benchmark::State& state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// Argument `place`: 0, the window's readers, whose HDF5 runs in a reader process; 1, HDF5 in
// this process, on the window's thread.
TReaderMaker Readers(std::int64_t place) {
    if (place == 0)
        return WindowReaders();
    return {.Make =
                [](const std::string& path, const std::string& fileName) {
                    return std::make_unique<TRecordingReader>(path, fileName,
                                                              TReaderPlace::InProcess);
                },
            .OffThread = false};
}

std::string PlaceLabel(std::int64_t place) {
    return place == 0 ? "reader process" : "in process";
}

void Settle() {
    QCoreApplication::processEvents();
}

// The window's file opened, off its thread or at the loop's next turn, and the run drawn.
void Opened(const TRecordingWindow& window) {
    while (window.Opening())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Settle();
}

// From the file's name to its whole first run on the screen.
void open_whole_run(benchmark::State& state) {
    const std::string& path = TenHourRecording();
    for (auto _ : state) {
        TRecordingWindow window(path, Volts);
        window.show();
        Opened(window);
        benchmark::DoNotOptimize(window.Redraws());
    }
    NotePeakMemory(state);
}

// A pan to a random place at one zoom: the span preset's index, the window's width, and where
// HDF5 reads.
void redraw(benchmark::State& state) {
    TRecordingWindow window(TenHourRecording(), Volts, Readers(state.range(2)));
    window.resize(static_cast<int>(state.range(1)), 680);
    window.show();
    Opened(window);
    const double span = TRecordingWindow::SpanSeconds.at(static_cast<std::size_t>(state.range(0)));
    const double duration = TenHours / Rate;
    const double shown = span == 0 ? duration : span;
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> start(0, duration - shown);
    for (auto _ : state)
        window.ShowSpan(start(random), shown);
    const auto& drawn = window.Drawn();
    state.counters["block_scans"] = static_cast<double>(drawn.BlockScans);
    state.counters["rows"] = static_cast<double>(drawn.Rows);
    state.SetLabel(window.SpanBox()->itemText(static_cast<int>(state.range(0))).toStdString() +
                   ", " + std::to_string(state.range(1)) + " px, " + PlaceLabel(state.range(2)));
    NotePeakMemory(state);
}

// The summaries of a recording without them, as the window computes them on open.
void compute_summaries(benchmark::State& state) {
    for (auto _ : state) {
        TSharedSummaries summaries;
        const TSummaryComputation computation(TenHourRecording(), "run_0001", TenHours, summaries);
        while (!computation.Finished())
            ::usleep(10'000);
        if (!computation.Failure().empty())
            state.SkipWithError(computation.Failure().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TenHours));
    NotePeakMemory(state);
}

// The wheel's zoom and a pan of a tenth over the fast minute, in and out around random places:
// a zoom answers as quickly as a pan (argument 0: pan, 1: wheel; then where HDF5 reads).
void wheel_or_pan(benchmark::State& state) {
    TRecordingWindow window(FastMinute(), Volts, Readers(state.range(1)));
    window.show();
    Opened(window);
    window.ShowSpan(20, 10);
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> place(0, 60);
    bool in = true;
    for (auto _ : state) {
        if (state.range(0) == 0)
            window.Pan(in ? 0.1 : -0.1);
        else
            window.ZoomAround(place(random), in ? 0.8 : 1.25);
        in = !in;
    }
    // The counters of redraw, so that the two report in one table.
    state.counters["block_scans"] = static_cast<double>(window.Drawn().BlockScans);
    state.counters["rows"] = static_cast<double>(window.Drawn().Rows);
    state.SetLabel(std::string(state.range(0) == 0 ? "pan" : "wheel") + ", " +
                   PlaceLabel(state.range(1)));
    NotePeakMemory(state);
}

// The spectrum of a 10 s selection at 20 kHz, read, computed and drawn.
void spectrum_of_ten_seconds(benchmark::State& state) {
    TRecordingWindow window(FastMinute(), Volts);
    window.show();
    Opened(window);
    window.Select(200'000, 400'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.ShowSpectrum());
        Settle();
    }
    NotePeakMemory(state);
}

} // namespace

BENCHMARK(wheel_or_pan)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(spectrum_of_ten_seconds)->Unit(benchmark::kMillisecond);
BENCHMARK(open_whole_run)->Unit(benchmark::kMillisecond)->Iterations(5);
// 10 ms, 1 s and 1 min draw the codes; 10 min and 1 h the 256-scan blocks, All the kept
// 4,096-scan blocks; All in a narrower window the 65,536-scan blocks.
BENCHMARK(redraw)
    ->ArgsProduct({{0, 2, 4, 5, 6, TRecordingWindow::WholeRun}, {1100}, {0, 1}})
    ->ArgsProduct({{TRecordingWindow::WholeRun}, {500}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(compute_summaries)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window's reader process: the one built beside this program, unless VESK_READER names
    // another.
    ::setenv("VESK_READER", VESK_BENCH_READER, 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
