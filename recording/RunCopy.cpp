/*
 * Copies one run span into a new run in two phases. First the run's description is built from the
 * source's details, with the start time moved on and the scaling restated in volts, and the clock
 * pairs go over. Then codes, calculated values and events follow piece by piece in one forward
 * pass. Every scan index handed to the writer has the span's first scan subtracted.
 */
#include "RunCopy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The device's volts of one code step, which a setup's scaling starts from.
constexpr double VoltsPerCode = 10.0 / 65536.0;
// Scans copied at a time: one chunk of the codes.
constexpr std::uint64_t PieceScans = TRecordingWriter::ChunkScans;

} // namespace

std::vector<ChannelColumn> RunChannelColumns(const TRunInfo& run) {
    std::vector<ChannelColumn> columns;
    // Goes by Columns, not ChannelNumbers: without a setup Columns is empty while the channel list
    // may not be, and the result is then empty.
    for (std::size_t n = 0; n < run.Columns.size(); ++n) {
        const TColumnScale& scale = run.Columns[n];
        ChannelColumn column;
        column.Channel = run.ChannelNumbers.at(n);
        const bool volts = scale.Name == "V" + std::to_string(column.Channel) && scale.Unit == "V";
        column.Name = volts ? std::string() : scale.Name;
        column.Unit = scale.Unit;
        // quantity = code × conversion + offset, with volts = code × VoltsPerCode − 5.
        column.Gain = scale.Conversion / VoltsPerCode;
        // Code 0 is −5 V, so the offset at 0 V lies 5 × Gain higher. With Conversion 20/65536 and
        // Offset −10, Gain is 2 and this gives 0: code 32768 is 0 either way.
        column.Offset = scale.Offset + 5 * column.Gain;
        column.Decimals = CodeStepDecimals(scale.Conversion);
        columns.push_back(std::move(column));
    }
    return columns;
}

namespace {

// Scans the file held no values for keep NaN, so that the values stay level with the codes.
void CopyCalculated(TRecordingReader& reader, std::size_t run, const TRunInfo& info,
                    std::uint64_t scan, std::uint64_t count, TRecordingWriter& writer) {
    const std::size_t columns = info.Calculated.size();
    std::vector<double> values(static_cast<std::size_t>(count) * columns,
                               std::numeric_limits<double>::quiet_NaN());
    // The comparison comes first because the unsigned subtraction would wrap. With 100,000 values
    // held, a piece of 65,536 scans from scan 65,536 reads 34,464 and leaves the rest NaN.
    const std::uint64_t held =
        scan < info.CalculatedScans ? std::min(count, info.CalculatedScans - scan) : 0;
    if (held > 0)
        reader.ReadCalculated(run, scan,
                              std::span(values).first(static_cast<std::size_t>(held) * columns));
    writer.AppendCalculated(values);
}

} // namespace

void CopyRunScans(TRecordingReader& reader, std::size_t run, std::uint64_t first, std::uint64_t end,
                  TRecordingWriter& writer, const std::string& source,
                  const std::function<void(std::uint64_t)>& done) {
    const TRunInfo info = reader.Runs().at(run);
    // The end is cut first, then the start to it, so a span beyond the run becomes an empty one,
    // still begun and closed.
    end = std::min(end, info.Scans);
    first = std::min(first, end);
    const auto shift = static_cast<std::int64_t>(first);
    TRunDescription description;
    // Scan 500 at 1000 Hz starts the new run 500,000,000 ns later.
    description.StartTimeUnixNs =
        info.StartTimeUnixNs + std::llround(static_cast<double>(first) / info.ScanRateHz * 1e9);
    description.ScanRateHz = info.ScanRateHz;
    description.DeviceIndex = info.DeviceIndex;
    description.DeviceProductId = info.DeviceProductId;
    if (info.Resolution != info.Conversion)
        description.Resolution = info.Resolution;
    description.Source = source;
    description.StartDateOrigin = info.StartDateOrigin;
    description.Channels = RunChannelColumns(info);
    description.Calculated = info.Calculated;
    writer.BeginRun(description);
    const auto inside = [&](std::int64_t scan) {
        return scan >= shift && scan < static_cast<std::int64_t>(end);
    };
    for (const TClockPair& pair : reader.ReadClock(run))
        if (inside(pair.ScanIndex))
            writer.AppendClock(pair.ScanIndex - shift, pair.UnixNs);
    std::vector<TEvent> events = reader.ReadEvents(run);
    // Every event left lies before `end`, so the last piece's loop writes whatever remains; the
    // lower bound keeps the shifted indexes from going negative.
    std::erase_if(events, [&](const TEvent& event) { return !inside(event.ScanIndex); });
    std::vector<std::uint16_t> codes;
    auto next = events.begin();
    for (std::uint64_t scan = first; scan < end; scan += PieceScans) {
        const std::uint64_t count = std::min(PieceScans, end - scan);
        codes.resize(static_cast<std::size_t>(count) * RecordingLayout::Channels);
        reader.ReadCodes(run, scan, codes);
        writer.AppendCodes(codes);
        if (!info.Calculated.empty())
            CopyCalculated(reader, run, info, scan, count, writer);
        // Events go in with the scans they came at, as the recorder wrote them.
        for (; next != events.end() && static_cast<std::uint64_t>(next->ScanIndex) < scan + count;
             ++next)
            writer.AppendEvent(next->ScanIndex - shift, next->UnixNs, next->Text);
        if (done)
            done(scan + count - first);
    }
    // An exception from `done`, the reader or the writer leaves before this call.
    writer.Close();
}
