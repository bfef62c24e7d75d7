// Cutting any sequence of buffers into pieces of whole scans, at most a chosen number at a time,
// against a model that joins all words into one stream: the same scans in the same order, each
// buffer's odd last byte dropped, and the held words always a proper tail of the stream.
#include "ScanCut.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    HeldScan held;
    // Stale bytes from an earlier run must never show in a scan.
    held.ScanBuffer.fill(std::byte{0xAD});

    std::vector<std::uint16_t> stream;
    std::vector<std::uint16_t> scans;
    while (input.remaining_bytes() > 0) {
        const auto most = input.ConsumeIntegralInRange<std::size_t>(1, 5);
        const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 200);
        // Its own allocation of exactly this length, so reading past it is caught.
        const std::vector<std::byte> buffer = input.ConsumeBytes<std::byte>(length);
        CutIntoScans(held, buffer, most, [&](std::span<const std::byte> piece) {
            const ScanBatch batch{piece};
            Check(piece.size() % ScanBytes == 0 && batch.Count() >= 1 && batch.Count() <= most);
            for (std::size_t at = 0; at < piece.size(); at += 2)
                scans.push_back(WordAt(piece.data() + at));
        });

        for (std::size_t at = 0; at + 1 < buffer.size(); at += 2)
            stream.push_back(WordAt(buffer.data() + at));
        Check(scans.size() == stream.size() / ScanWords * ScanWords);
        Check(held.ScanFill == static_cast<std::int32_t>(stream.size() % ScanWords));
        Check(held.ScanRemaining == ScanWords - held.ScanFill);
        const std::size_t heldFrom = stream.size() - static_cast<std::size_t>(held.ScanFill);
        for (std::int32_t k = 0; k < held.ScanFill; ++k)
            Check(WordAt(held.ScanBuffer.data() + 2 * k) == stream[heldFrom + k]);
    }
    Check(std::equal(scans.begin(), scans.end(), stream.begin()));
    return 0;
}
