// Writes the seeds of RecordingFuzz into the folder given (fuzz/corpus/RecordingFuzz, committed):
// real recordings as VESK's writer makes them, with and without summaries, of a run of two
// devices, and a few inputs from which the fuzzer builds recordings; into a second folder, if
// given, a recording of the layout before format_version 4, whose texts in HDF5's global heap a
// mutation can make hang HDF5 (fuzz/corpus/RecordingFuzz-contained).
#include "RecordingWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Recording(const std::string& path, bool summaries, std::size_t scans, bool old = false) {
    std::remove(path.c_str());
    TRecordingWriter writer(path, path, {.Summaries = summaries, .OldLayout = old});
    TRunDescription run;
    run.StartTimeUnixNs = 1714550103020001000;
    run.ScanRateHz = 1000;
    run.DeviceIndex = 0;
    writer.BeginRun(run);
    std::vector<std::uint16_t> codes(scans * RecordingLayout::Channels);
    for (std::size_t n = 0; n < codes.size(); ++n)
        codes[n] = static_cast<std::uint16_t>(n * 7 + n / 16 * 4099);
    writer.AppendCodes(codes);
    writer.AppendClock(static_cast<std::int64_t>(scans) - 1, run.StartTimeUnixNs + 1'000'000'000);
    writer.AppendEvent(10, run.StartTimeUnixNs, "Stopped at 9:05:04.020.");
    writer.Close();
}

// A run of two devices, a group each inside the run's group.
void Devices(const std::string& path, std::size_t scans) {
    std::remove(path.c_str());
    TRecordingWriter first(path, path);
    TRecordingWriter second(TRecordingWriter::TSameFile{}, first);
    TRecordingWriter* writers[] = {&first, &second};
    std::vector<std::uint16_t> codes(scans * RecordingLayout::Channels);
    for (std::size_t n = 0; n < codes.size(); ++n)
        codes[n] = static_cast<std::uint16_t>(n * 5 + n / 16 * 257);
    for (std::int64_t d = 0; d < 2; ++d) {
        TRunDescription run;
        run.StartTimeUnixNs = 1714550103020001000;
        run.ScanRateHz = 1000;
        run.DeviceIndex = d * 3;
        run.Device = TDeviceGroup{.Index = d * 3, .ProductId = 0x8040, .Position = d, .Count = 2};
        writers[d]->BeginRun(run);
    }
    for (TRecordingWriter* writer : writers) {
        writer->AppendCodes(codes);
        writer->Close();
    }
}

void Bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A short write ends the program with status 1, so a truncated seed is not passed over in
    // silence.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::exit(1);
    std::fclose(file);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3)
        return 2;
    const std::string folder = argv[1];
    Recording(folder + "/recording.h5", true, 300);
    Recording(folder + "/plain.h5", false, 40);
    Devices(folder + "/devices.h5", 30);
    if (argc == 3)
        Recording(std::string(argv[2]) + "/old.h5", true, 50, true);
    for (int seed = 0; seed < 4; ++seed) {
        std::vector<unsigned char> bytes(96);
        for (std::size_t n = 0; n < bytes.size(); ++n)
            bytes[n] = static_cast<unsigned char>(seed * 61 + n * (seed + 1) * 37);
        Bytes(folder + "/built" + std::to_string(seed), bytes);
    }
    return 0;
}
