#include "MonitorCut.h"

namespace {

// As a run's drain hands them on: the takers read the same few kilobytes from the nearest cache.
constexpr std::size_t PieceScans = 32;

} // namespace

void DrainForMonitor(MonitorCut& cut, std::span<const std::string> buffers, std::int64_t takenAtNs,
                     std::span<TScanSink* const> takers) {
    for (const std::string& buffer : buffers)
        CutIntoScans(cut.Held, std::as_bytes(std::span(buffer)), PieceScans,
                     [&](std::span<const std::byte> scans) {
                         const ScanBatch batch{scans, cut.Scans, takenAtNs};
                         cut.Scans += static_cast<std::int64_t>(batch.Count());
                         for (TScanSink* taker : takers)
                             taker->Take(batch);
                     });
}
