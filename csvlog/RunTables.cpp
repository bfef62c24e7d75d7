#include "RunTables.h"

#include "RecordingFacts.h"
#include "RecordingWriter.h"
#include "RunCopy.h"
#include "TidyCsv.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// Scans read at a time (one chunk of the codes), and the bytes of rows written at once: small
// enough that the codes and the rows are still in the caches when they are copied on (measured:
// 8 MiB at a time took half as long again).
constexpr std::uint64_t ReadScans = TRecordingWriter::ChunkScans;
constexpr std::size_t WriteBytes = 1 << 20;

// The table's header: the quantities' titles, or the volts of the channels the run kept.
std::string TableHeader(const TRunInfo& run, const std::vector<ChannelColumn>& columns,
                        bool isoTime) {
    if (columns.empty() && run.ChannelNumbers.size() == RecordingLayout::Channels)
        return TidyHeaderRow(isoTime);
    std::vector<std::string> titles;
    for (const ChannelColumn& column : columns)
        titles.push_back(ColumnTitle(column));
    if (columns.empty())
        for (const std::int32_t channel : run.ChannelNumbers)
            titles.push_back("V" + std::to_string(channel));
    return TidyHeaderRow(isoTime, titles);
}

} // namespace

void WriteRunTable(TRecordingReader& reader, std::size_t run, std::uint64_t first,
                   std::uint64_t end, const TRunTableOptions& options,
                   const std::function<void(std::string_view)>& write,
                   const std::function<void(std::uint64_t)>& done) {
    const TRunInfo info = reader.Runs().at(run);
    end = std::min(end, info.Scans);
    first = std::min(first, end);
    const auto rate = static_cast<std::int64_t>(info.ScanRateHz);
    const std::int64_t startNs =
        info.StartTimeUnixNs + std::llround(static_cast<double>(first) / info.ScanRateHz * 1e9);
    std::optional<TIsoClock> iso;
    if (options.IsoTime)
        iso = TIsoClock{
            startNs,
            UtcOffsetOf(info.StartTime).value_or(UtcOffsetOf(IsoLocalTime(startNs)).value_or(0))};
    const std::vector<ChannelColumn> columns =
        options.Volts ? std::vector<ChannelColumn>{} : RunChannelColumns(info);
    std::optional<QuantityText> quantities;
    if (!columns.empty())
        quantities.emplace(columns, ".");
    TTidyRows tidy(rate, iso, quantities ? &*quantities : nullptr, info.ChannelNumbers);
    write(TableHeader(info, columns, options.IsoTime));
    std::vector<std::uint16_t> codes(ReadScans * RecordingLayout::Channels);
    PendingRows rows;
    for (std::uint64_t scan = first; scan < end; scan += ReadScans) {
        const std::size_t scans =
            static_cast<std::size_t>(std::min<std::uint64_t>(ReadScans, end - scan));
        const std::span<std::uint16_t> block(codes.data(), scans * RecordingLayout::Channels);
        reader.ReadCodes(run, scan, block);
        tidy.Append(block, rows);
        if (rows.Text().size() >= WriteBytes) {
            write(rows.Text());
            rows.Clear();
        }
        if (done)
            done(scan + scans - first);
    }
    write(rows.Text());
    rows.Clear();
}
