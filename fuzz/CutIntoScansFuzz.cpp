// Cutting any sequence of buffers into scans against a model that joins all words into one
// stream: the same scans in the same order, each buffer's odd last byte dropped, and the held
// words always a proper tail of the stream.
#include "ScanRows.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

using Scan = std::array<std::uint16_t, ScanWords>;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    ScanState state;
    // Stale words from an earlier run must never show in a scan.
    state.ScanBuffer.fill(0xDEAD);
    state.ResetForRun(200);

    std::vector<std::uint16_t> stream;
    std::vector<Scan> scans;
    while (input.remaining_bytes() > 0) {
        const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 200);
        // Its own allocation of exactly this length, so reading past it is caught.
        const std::vector<std::byte> buffer = input.ConsumeBytes<std::byte>(length);
        CutIntoScans(state, buffer, [&] { scans.push_back(state.ScanBuffer); });

        for (std::size_t at = 0; at + 1 < buffer.size(); at += 2)
            stream.push_back(
                static_cast<std::uint16_t>(std::to_integer<unsigned>(buffer[at]) |
                                           std::to_integer<unsigned>(buffer[at + 1]) << 8));
        Check(scans.size() == stream.size() / ScanWords);
        Check(state.ScanFill == static_cast<std::int32_t>(stream.size() % ScanWords));
        Check(state.ScanFill >= 0 && state.ScanFill < ScanWords);
        Check(state.ScanRemaining == ScanWords - state.ScanFill);
        const std::size_t heldFrom = stream.size() - static_cast<std::size_t>(state.ScanFill);
        Check(std::equal(state.ScanBuffer.begin(), state.ScanBuffer.begin() + state.ScanFill,
                         stream.begin() + static_cast<std::ptrdiff_t>(heldFrom)));
    }
    for (std::size_t n = 0; n < scans.size(); ++n)
        Check(std::equal(scans[n].begin(), scans[n].end(),
                         stream.begin() + static_cast<std::ptrdiff_t>(n * ScanWords)));
    return 0;
}
