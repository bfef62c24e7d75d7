#include "RunTables.h"

#include "RecordingFacts.h"
#include "RecordingWriter.h"
#include "RunCopy.h"
#include "TidyCsv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

// Scans read at a time (one chunk of the codes), and the bytes of rows written at once: small
// enough that the codes and the rows are still in the caches when they are copied on (measured:
// 8 MiB at a time took half as long again).
constexpr std::uint64_t ReadScans = TRecordingWriter::ChunkScans;
constexpr std::size_t WriteBytes = 1 << 20;

// The table's header: the quantities' titles, or the volts of the channels the run kept; then
// the calculated channels' titles, "power [W]".
std::string TableHeader(const TRunInfo& run, const std::vector<ChannelColumn>& columns,
                        bool isoTime, std::span<const TCalculatedChannel> calculated) {
    if (columns.empty() && run.ChannelNumbers.size() == RecordingLayout::Channels &&
        calculated.empty())
        return TidyHeaderRow(isoTime);
    std::vector<std::string> titles;
    for (const ChannelColumn& column : columns)
        titles.push_back(ColumnTitle(column));
    if (columns.empty())
        for (const std::int32_t channel : run.ChannelNumbers)
            titles.push_back("V" + std::to_string(channel));
    for (const TCalculatedChannel& calc : calculated)
        titles.push_back(calc.Unit.empty() ? calc.Name : calc.Name + " [" + calc.Unit + "]");
    return TidyHeaderRow(isoTime, titles);
}

// Rows of `scans` scans with their calculated fields, `values` a row of them a scan: each row is
// made alone so that its fields go over the CR LF that ends it.
void AppendRowsWithCalculated(TTidyRows& tidy, std::span<const std::uint16_t> codes,
                              std::span<const double> values,
                              std::span<const TCalculatedChannel> calculated, PendingRows& rows) {
    const std::size_t scans = codes.size() / RecordingLayout::Channels;
    const std::size_t count = calculated.size();
    for (std::size_t scan = 0; scan < scans; ++scan) {
        tidy.Append(codes.subspan(scan * RecordingLayout::Channels, RecordingLayout::Channels),
                    rows);
        char* out = rows.MakeRoom(count * (FixedTextRoom + 1) + 2) - 2;
        for (std::size_t k = 0; k < count; ++k)
            out = WriteCalcField(out, values[scan * count + k], calculated[k].Decimals, ".");
        *out++ = '\r';
        *out++ = '\n';
        rows.CommitRows(out, 0);
    }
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
    const std::span<const TCalculatedChannel> calculated =
        options.Calculated ? std::span<const TCalculatedChannel>(info.Calculated)
                           : std::span<const TCalculatedChannel>();
    write(TableHeader(info, columns, options.IsoTime, calculated));
    std::vector<std::uint16_t> codes(ReadScans * RecordingLayout::Channels);
    std::vector<double> values;
    PendingRows rows;
    for (std::uint64_t scan = first; scan < end; scan += ReadScans) {
        const std::size_t scans =
            static_cast<std::size_t>(std::min<std::uint64_t>(ReadScans, end - scan));
        const std::span<std::uint16_t> block(codes.data(), scans * RecordingLayout::Channels);
        reader.ReadCodes(run, scan, block);
        if (calculated.empty()) {
            tidy.Append(block, rows);
        } else {
            // Scans past those the run has values of are left empty.
            values.assign(scans * calculated.size(), std::numeric_limits<double>::quiet_NaN());
            const std::uint64_t held =
                scan < info.CalculatedScans
                    ? std::min<std::uint64_t>(scans, info.CalculatedScans - scan)
                    : 0;
            if (held > 0)
                reader.ReadCalculated(
                    run, scan,
                    std::span(values).first(static_cast<std::size_t>(held) * calculated.size()));
            AppendRowsWithCalculated(tidy, block, values, calculated, rows);
        }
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
