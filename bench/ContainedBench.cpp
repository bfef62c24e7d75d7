// The reader process against HDF5 in the program's own process, in one run: a large recording
// without the recorder's summaries opened and read whole as the recording window reads it to
// draw (every code, in the summary computation's pieces, folded into summaries), and a run of
// 1,000,000 scans written as vesk-convert writes its CSV table. The recordings are made once in
// a cache folder; CONTAINED_SCANS sets the large one's scans (default 36,000,000: ten hours at
// 1000 Hz, 1.15 GB). Run by hand: build/bench/vesk_contained_bench; the ratios are
// contained / in-process of the medians.
#include "RecordingReader.h"
#include "RunSummaries.h"
#include "RunTables.h"
#include "WaveRecording.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::uint64_t LargeScans() {
    const char* text = std::getenv("CONTAINED_SCANS");
    return text ? std::strtoull(text, nullptr, 10) : 36'000'000;
}

// A recording of `scans` made once; a name of its own until it is complete.
std::string Recording(const std::string& name, std::uint64_t scans, bool summaries) {
    const std::filesystem::path folder = CacheFolder();
    const std::filesystem::path file = folder / (name + "-" + std::to_string(scans) + ".h5");
    if (!std::filesystem::exists(file)) {
        std::filesystem::create_directories(folder);
        const std::filesystem::path part = file.string() + ".part";
        std::filesystem::remove(part);
        std::fprintf(stderr, "Making %s once...\n", file.c_str());
        WriteWaveRecording(part.string(), scans, 1000, {.Summaries = summaries});
        std::filesystem::rename(part, file);
    }
    return file.string();
}

TReaderPlace Place(const benchmark::State& state) {
    return state.range(0) == 0 ? TReaderPlace::InProcess : TReaderPlace::Contained;
}

void open_and_read_whole(benchmark::State& state) {
    const std::string path = Recording("plain", LargeScans(), false);
    for (auto _ : state) {
        TRecordingReader reader(path, "plain.h5", Place(state));
        const std::uint64_t scans = reader.Runs().at(0).Scans;
        std::vector<std::uint16_t> codes(TSummaryComputation::PieceScans *
                                         RecordingLayout::Channels);
        TSharedSummaries summaries;
        for (std::uint64_t at = 0; at < scans; at += TSummaryComputation::PieceScans) {
            const auto count = static_cast<std::size_t>(
                std::min<std::uint64_t>(TSummaryComputation::PieceScans, scans - at));
            const std::span<std::uint16_t> piece(codes.data(), count * RecordingLayout::Channels);
            reader.ReadCodes(0, at, piece);
            summaries.Add(piece);
        }
        benchmark::DoNotOptimize(summaries.Blocks(0));
        state.counters["scans"] = static_cast<double>(scans);
    }
}

void table_of_a_million_scans(benchmark::State& state) {
    const std::string path = Recording("table", 1'000'000, true);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        TRecordingReader reader(path, "table.h5", Place(state));
        WriteRunTable(reader, 0, 0, reader.Runs().at(0).Scans, {},
                      [&](std::string_view text) { bytes += text.size(); });
    }
    benchmark::DoNotOptimize(bytes);
}

void open_only(benchmark::State& state) {
    const std::string path = Recording("table", 1'000'000, true);
    for (auto _ : state) {
        TRecordingReader reader(path, "table.h5", Place(state));
        benchmark::DoNotOptimize(reader.Runs().size());
    }
}

} // namespace

// Argument 0: in this process; 1: in the reader process.
BENCHMARK(open_and_read_whole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(table_of_a_million_scans)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(open_only)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
