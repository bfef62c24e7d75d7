/*
 * Joins the rows of several devices into one table whose rows are the first device's scans.
 * WriteAlignedTable works block by block: it reads the first device's codes, finds each other
 * device's nearest scans through NearestScan, and has each device's own TTidyRows turn the picked
 * codes into text. The texts are then merged line by line, so row k of every device's text must
 * stand for the same row of the table. Only the first device's time column is kept.
 */
#include "AlignedTable.h"

#include "RecordingWriter.h"
#include "RunCopy.h"
#include "TidyCsv.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Codes are read in steps of the recording writer's chunk length, starting at scan 0.
constexpr std::uint64_t ReadScans = TRecordingWriter::ChunkScans;
constexpr std::size_t WriteBytes = 1 << 20;
constexpr std::size_t Channels = RecordingLayout::Channels;

// Without channel columns the values are volts, and a title is made from the channel number, such
// as "V5".
std::vector<std::string> ColumnTitles(const TRunInfo& run,
                                      const std::vector<ChannelColumn>& columns) {
    std::vector<std::string> titles;
    for (const ChannelColumn& column : columns)
        titles.push_back(ColumnTitle(column));
    if (columns.empty())
        for (const std::int32_t channel : run.ChannelNumbers)
            titles.push_back("V" + std::to_string(channel));
    return titles;
}

// One device's columns: its rows made as its own table's, of which the values are taken.
struct TDeviceColumns {
    std::size_t Run = 0;
    std::vector<ChannelColumn> Columns;
    // Rows is given a pointer to this value, so the struct must stay where it is once Rows is
    // made.
    std::optional<QuantityText> Quantities;
    std::unique_ptr<TTidyRows> Rows;
    // How many fields the device adds to a row, which is also how many commas stand in for a
    // missing scan.
    std::size_t Count = 0;
    // The codes of the scans picked for the rows of a block, and whether each row has one.
    std::vector<std::uint16_t> Codes;
    std::vector<std::uint16_t> Picked;
    std::vector<bool> Has;
    PendingRows Text;
};

// The next row's fields of a device's rows: after the time column, up to the line end.
std::string_view NextFields(std::string_view& text) {
    // For "0.001,1.5,2.5\r\n" this returns ",1.5,2.5" and moves `text` on to the next row. The
    // leading comma is kept, so the result can be appended straight to a row.
    const std::size_t end = text.find("\r\n");
    std::string_view row = text.substr(0, end);
    text.remove_prefix(std::min(text.size(), end + 2));
    return row.substr(std::min(row.size(), row.find(',')));
}

} // namespace

std::string DeviceColumnTitle(std::int64_t device, const std::string& title) {
    // The dot belongs to the prefix: for device 2, "D2.V5" stays as it is, while "D21.V5" does not
    // pass for one of its own titles.
    const std::string prefix = "D" + std::to_string(device) + ".";
    return title.starts_with(prefix) ? title : prefix + title;
}

std::int64_t NearestScan(const TRunInfo& reference, std::uint64_t scan, const TRunInfo& run) {
    if (!run.Device || run.Scans == 0)
        return -1;
    // The start times are subtracted before the conversion to double, which could not hold
    // nanoseconds since 1970 exactly. The small difference can be held.
    const double seconds =
        ScanSeconds(reference, static_cast<double>(scan)) +
        static_cast<double>(reference.StartTimeUnixNs - run.StartTimeUnixNs) * 1e-9;
    // Undoes the run's own mapping, in which a scan's time is TimeOffset plus the scan number
    // times TimeScale. With 100 scans, 99.4 rounds to the last scan, 99, while 99.5 rounds to 100
    // and is beyond the end.
    const double at = std::round((seconds - run.Device->TimeOffset) / run.Device->TimeScale);
    // Half a scan beyond either end still has that end as its nearest.
    if (!(at >= 0) || at >= static_cast<double>(run.Scans))
        return at > -1 && at < 0 ? 0 : -1;
    return static_cast<std::int64_t>(at);
}

void WriteAlignedTable(TRecordingReader& reader, std::span<const std::size_t> runs,
                       const TRunTableOptions& options,
                       const std::function<void(std::string_view)>& write,
                       const std::function<void(std::uint64_t)>& done) {
    // `runs` must not be empty, and its first entry sets the row count, the rate and the clock.
    const TRunInfo reference = reader.Runs().at(runs.front());
    const auto rate = static_cast<std::int64_t>(reference.ScanRateHz);
    std::optional<TIsoClock> iso;
    // The UTC offset is the one written in the run's start time, else the local one at that
    // instant, else 0.
    if (options.IsoTime)
        iso = TIsoClock{
            reference.StartTimeUnixNs,
            UtcOffsetOf(reference.StartTime)
                .value_or(UtcOffsetOf(IsoLocalTime(reference.StartTimeUnixNs)).value_or(0))};
    // Sized once and never grown, because each device's Rows points into its own element.
    std::vector<TDeviceColumns> devices(runs.size());
    std::vector<std::string> titles;
    for (std::size_t d = 0; d < runs.size(); ++d) {
        TDeviceColumns& device = devices[d];
        const TRunInfo& run = reader.Runs().at(runs[d]);
        device.Run = runs[d];
        if (!options.Volts)
            device.Columns = RunChannelColumns(run);
        if (!device.Columns.empty())
            device.Quantities.emplace(device.Columns, ".");
        // Only the first device gets the clock, since the other devices' time columns are cut off
        // in NextFields.
        device.Rows = std::make_unique<TTidyRows>(rate, d == 0 ? iso : std::nullopt,
                                                  device.Quantities ? &*device.Quantities : nullptr,
                                                  run.ChannelNumbers);
        for (const std::string& title : ColumnTitles(run, device.Columns))
            titles.push_back(DeviceColumnTitle(run.Device ? run.Device->Index : 0, title));
        device.Count = device.Columns.empty() ? run.ChannelNumbers.size() : device.Columns.size();
    }
    write(TidyHeaderRow(options.IsoTime, titles));
    std::string out;
    for (std::uint64_t first = 0; first < reference.Scans; first += ReadScans) {
        const std::size_t scans =
            static_cast<std::size_t>(std::min<std::uint64_t>(ReadScans, reference.Scans - first));
        for (std::size_t d = 0; d < devices.size(); ++d) {
            TDeviceColumns& device = devices[d];
            const TRunInfo& run = reader.Runs()[device.Run];
            // Rows without a scan keep zero codes and are still turned into text, so that all
            // texts have the same number of lines. `Has` decides later whether the text is used.
            device.Picked.assign(scans * Channels, 0);
            device.Has.assign(scans, d == 0);
            if (d == 0) {
                reader.ReadCodes(device.Run, first, device.Picked);
            } else {
                // The block's nearest scans lie in one stretch of the device's scans.
                std::int64_t low = -1, high = -1;
                // Nearest scans of -1, 0, 1 and 2 give low 0 and high 2, so three scans are read
                // at once, and the last row copies from offset 2 * Channels.
                std::vector<std::int64_t> nearest(scans);
                for (std::size_t k = 0; k < scans; ++k) {
                    nearest[k] = NearestScan(reference, first + k, run);
                    if (nearest[k] < 0)
                        continue;
                    low = low < 0 ? nearest[k] : std::min(low, nearest[k]);
                    high = std::max(high, nearest[k]);
                }
                // When no row of the block has a scan, nothing is read and the device's fields
                // stay empty.
                if (low >= 0) {
                    device.Codes.resize(static_cast<std::size_t>(high - low + 1) * Channels);
                    reader.ReadCodes(device.Run, static_cast<std::uint64_t>(low), device.Codes);
                    for (std::size_t k = 0; k < scans; ++k) {
                        if (nearest[k] < 0)
                            continue;
                        device.Has[k] = true;
                        std::copy_n(device.Codes.begin() +
                                        static_cast<std::ptrdiff_t>(
                                            static_cast<std::size_t>(nearest[k] - low) * Channels),
                                    Channels,
                                    device.Picked.begin() +
                                        static_cast<std::ptrdiff_t>(k * Channels));
                    }
                }
            }
            device.Rows->Append(device.Picked, device.Text);
        }
        std::vector<std::string_view> texts;
        for (const TDeviceColumns& device : devices)
            texts.push_back(device.Text.Text());
        for (std::size_t k = 0; k < scans; ++k) {
            const std::size_t end = texts[0].find("\r\n");
            out.append(texts[0].substr(0, end));
            texts[0].remove_prefix(end + 2);
            for (std::size_t d = 1; d < devices.size(); ++d) {
                // Taken even when the row has no scan, or the device's later rows would move up by
                // one.
                const std::string_view fields = NextFields(texts[d]);
                if (devices[d].Has[k])
                    out.append(fields);
                else
                    out.append(devices[d].Count, ',');
            }
            out.append("\r\n");
        }
        for (TDeviceColumns& device : devices)
            device.Text.Clear();
        // Output is gathered to about 1 MiB before it is passed on; the rest goes out after the
        // last block.
        if (out.size() >= WriteBytes) {
            write(out);
            out.clear();
        }
        if (done)
            done(first + scans);
    }
    write(out);
}
