// A recording of a run of four devices, each SCANS scans of a ramp on a clock of its own (drifts
// of -80, 0, +50 and +100 ppm, starts up to 20 ms apart), for bench/convert's ALIGNED against
// the devices' own tables: make_device_recording FILE SCANS.
#include "RecordingWriter.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// All runs are begun and given their clocks before the first codes are appended. Each writer then
// gets the same codes, so the devices differ by their index and clock, not by their samples.
int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const std::string path = argv[1];
    const std::uint64_t scans = std::strtoull(argv[2], nullptr, 10);
    constexpr double Rate = 100'000;
    const double ppm[] = {0, -80, 50, 100};
    const double delay[] = {0, 0.007, 0.020, 0.013};
    std::vector<std::unique_ptr<TRecordingWriter>> writers;
    writers.push_back(std::make_unique<TRecordingWriter>(path, path));
    // The other three writers are built on the first one and write into its file. The vector holds
    // pointers, so growing it does not move the writer they were given.
    for (int d = 1; d < 4; ++d)
        writers.push_back(
            std::make_unique<TRecordingWriter>(TRecordingWriter::TSameFile{}, *writers.front()));
    for (std::int64_t d = 0; d < 4; ++d) {
        TRunDescription run;
        run.StartTimeUnixNs = 1'714'550'103'020'001'000;
        run.ScanRateHz = Rate;
        run.DeviceIndex = d;
        run.DeviceProductId = 0x8040;
        run.Device = TDeviceGroup{.Index = d, .ProductId = 0x8040, .Position = d, .Count = 4};
        writers[static_cast<std::size_t>(d)]->BeginRun(run);
        TDeviceClock clock;
        clock.Pairs = 1000;
        // A positive ppm lengthens the scan: at 100 kHz, +100 ppm gives 10,001 ns and -80 ppm
        // gives 9,999.2 ns. Device 0, with 0 ppm and no delay, matches the reference of 10,000 ns.
        clock.NsPerScan = 1e9 / Rate * (1 + ppm[d] * 1e-6);
        clock.ReferenceNsPerScan = 1e9 / Rate;
        clock.TimeScale = (1 + ppm[d] * 1e-6) / Rate;
        clock.TimeOffset = delay[d];
        writers[static_cast<std::size_t>(d)]->SetDeviceClock(clock);
    }
    constexpr std::uint64_t Block = 8192;
    std::vector<std::uint16_t> codes(Block * RecordingLayout::Channels);
    for (std::uint64_t first = 0; first < scans; first += Block) {
        // The last block may be short: 10,000 scans go out as 8,192 and 1,808.
        const std::uint64_t count = std::min(Block, scans - first);
        // The ramp counts from the run's start, not the block's, and wraps at 16 bits: scan 579 of
        // channel 15 is 4,053 + 61,485 = 65,538, stored as 2.
        for (std::uint64_t k = 0; k < count; ++k)
            for (std::size_t n = 0; n < RecordingLayout::Channels; ++n)
                codes[k * RecordingLayout::Channels + n] =
                    static_cast<std::uint16_t>((first + k) * 7 + n * 4099);
        for (auto& writer : writers)
            writer->AppendCodes(std::span(codes).first(count * RecordingLayout::Channels));
    }
    for (auto& writer : writers)
        writer->Close();
    return 0;
}
