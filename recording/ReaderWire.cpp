/*
 * Turns the reader's state, events and clock pairs into a flat run of bytes and back. The bytes
 * carry no field names or tags, so a decoder must read in exactly the order its Encode() writes,
 * and the two have to change together. Encoders write values as they stand; the decoders check
 * counts, ranges and rules between fields. TWireIn moves a cursor, at_, forward through bytes_ and
 * tests what is left before it takes anything. A broken rule surfaces as an EWireError from
 * Require(), and the half-built result is dropped.
 */
#include "ReaderWire.h"

#include "RecordingCheck.h"

#include <cmath>
#include <cstring>

namespace {

constexpr std::size_t Levels = RecordingLayout::SummaryBlockScans.size();
// A run's name, run_0001, and any other text of the run's attributes.
constexpr std::size_t NameBytes = 64;
constexpr std::size_t NoteCount = 4096;

// Every field of a run crosses the wire: one added to TRunInfo must be added here too.
static_assert(sizeof(TRunInfo) == 472, "TRunInfo changed: encode and decode the new field");

// `what` completes the sentence "the reader handed back ...", so callers word it as a noun phrase.
void Require(bool condition, const char* what) {
    if (!condition)
        throw EWireError(std::string("the reader handed back ") + what);
}

// An absent value still takes both words: 7 goes out as 1, 7 and nothing as 0, 0, so the size does
// not depend on the flag.
void Optional(TWireOut& out, const std::optional<std::int64_t>& value) {
    out.U64(value ? 1 : 0);
    out.I64(value.value_or(0));
}

// The value is read even when the flag is 0, because it is on the wire; skipping it would shift
// the fields after it by 8 bytes.
std::optional<std::int64_t> Optional(TWireIn& in) {
    const bool present = in.U64(1) != 0;
    const std::int64_t value = in.I64();
    return present ? std::optional<std::int64_t>(value) : std::nullopt;
}

// Stops NaN and infinity at the border, before they can slip through later comparisons of rates
// and scales.
double Finite(TWireIn& in) {
    const double value = in.F64();
    Require(std::isfinite(value), "a number that is not finite");
    return value;
}

} // namespace

// `most` is itself allowed, so U64(1) reads a flag that may be 0 or 1 and nothing else.
std::uint64_t TWireIn::U64(std::uint64_t most) {
    std::uint64_t value = 0;
    Raw(&value, sizeof value);
    Require(value <= most, "a value out of its range");
    return value;
}

std::int64_t TWireIn::I64() {
    std::int64_t value = 0;
    Raw(&value, sizeof value);
    return value;
}

double TWireIn::F64() {
    double value = 0;
    Raw(&value, sizeof value);
    return value;
}

// A length word, then that many bytes. The length is compared with what is left instead of being
// added to at_, so a huge one cannot wrap round.
std::string TWireIn::Text(std::size_t most) {
    const auto size = static_cast<std::size_t>(U64(most));
    Require(size <= bytes_.size() - at_, "a text beyond its bytes");
    std::string text(bytes_.data() + at_, size);
    at_ += size;
    return text;
}

// Keeps a false count from causing a huge allocation or loop: with 100 bytes left and items of at
// least 32, no more than 3 are accepted. `itemBytes` must be above zero and no larger than the
// smallest encoding of an item, or valid answers would be refused.
std::size_t TWireIn::Count(std::size_t most, std::size_t itemBytes) {
    const auto count = static_cast<std::size_t>(U64(most));
    Require(count <= (bytes_.size() - at_) / itemBytes, "more items than bytes");
    return count;
}

// Decoders call this last: leftover bytes mean that the two sides disagree about the layout.
void TWireIn::End() const {
    Require(at_ == bytes_.size(), "bytes past the answer");
}

// at_ moves on only after the test, here and in Text(), so it does not pass the end and the
// subtraction does not wrap. memcpy also copes with values at unaligned places.
void TWireIn::Raw(void* data, std::size_t size) {
    Require(size <= bytes_.size() - at_, "an answer cut short");
    std::memcpy(data, bytes_.data() + at_, size);
    at_ += size;
}

void Encode(TWireOut& out, const TReaderState& state) {
    out.U64(state.Runs.size());
    for (std::size_t r = 0; r < state.Runs.size(); ++r) {
        const TRunInfo& run = state.Runs[r];
        out.Text(run.Name);
        out.I64(run.Number);
        out.Text(run.StartTime);
        out.I64(run.StartTimeUnixNs);
        out.F64(run.ScanRateHz);
        Optional(out, run.DeviceIndex);
        Optional(out, run.DeviceProductId);
        out.Text(run.Source);
        out.Text(run.StartDateOrigin);
        out.F64(run.Conversion);
        out.F64(run.Offset);
        out.F64(run.Resolution);
        out.U64(run.ChannelNumbers.size());
        // A negative channel would become a huge number here and fail the range check in
        // DecodeState().
        for (const std::int32_t channel : run.ChannelNumbers)
            out.U64(static_cast<std::uint64_t>(channel));
        out.U64(run.Columns.size());
        for (const TColumnScale& column : run.Columns) {
            out.Text(column.Name);
            out.Text(column.Unit);
            out.F64(column.Conversion);
            out.F64(column.Offset);
        }
        out.Text(run.ColumnsProblem);
        out.U64(run.Scans);
        out.U64(run.Calculated.size());
        for (const TCalculatedChannel& calc : run.Calculated) {
            out.Text(calc.Name);
            out.Text(calc.Unit);
            out.Text(calc.Expression);
            out.I64(calc.Decimals);
        }
        out.U64(run.CalculatedScans);
        out.U64(run.HasSummaries ? 1 : 0);
        out.Text(run.Trigger);
        Optional(out, run.TriggerScan);
        // The device's fields follow only when this flag is 1; DecodeState() branches on it in the
        // same way.
        out.U64(run.Device ? 1 : 0);
        if (run.Device) {
            const TRunDevice& device = *run.Device;
            out.I64(device.Index);
            out.I64(device.Position);
            out.I64(device.Count);
            out.I64(device.ClockPairs);
            out.I64(device.ClockScanZeroNs);
            out.F64(device.ClockNsPerScan);
            out.I64(device.ReferenceScanZeroNs);
            out.F64(device.ReferenceNsPerScan);
            out.F64(device.TimeScale);
            out.F64(device.TimeOffset);
        }
        // No count goes with the blocks, since DecodeState() reads exactly Levels of them for a
        // run. at() throws std::out_of_range when Blocks has fewer entries than Runs.
        for (const std::uint64_t blocks : state.Blocks.at(r))
            out.U64(blocks);
    }
    out.U64(state.Notes.size());
    for (const std::string& note : state.Notes)
        out.Text(note);
}

// `fileBytes` is the ceiling for a run's scans and for its summary blocks; a larger number is
// refused. Later checks use fields decoded earlier, such as the channel count, ScanRateHz and
// Scans, so the order matters for more than the layout.
TReaderState DecodeState(TWireIn& in, std::uint64_t fileBytes) {
    constexpr std::size_t text = RecordingLimits::TextBytes;
    TReaderState state;
    // A run takes well over 64 bytes of the answer.
    const std::size_t runs = in.Count(SIZE_MAX, 64);
    for (std::size_t r = 0; r < runs; ++r) {
        TRunInfo run;
        run.Name = in.Text(NameBytes);
        run.Number = in.I64();
        run.StartTime = in.Text(text);
        run.StartTimeUnixNs = in.I64();
        run.ScanRateHz = Finite(in);
        run.DeviceIndex = Optional(in);
        run.DeviceProductId = Optional(in);
        run.Source = in.Text(text);
        run.StartDateOrigin = in.Text(text);
        run.Conversion = Finite(in);
        run.Offset = Finite(in);
        run.Resolution = Finite(in);
        const std::size_t channels = in.Count(RecordingLimits::CodeColumns, 8);
        Require(channels > 0, "a run without channels");
        for (std::size_t n = 0; n < channels; ++n) {
            // Strictly rising numbers also rule out duplicates: 0, 2, 2 is refused at the second
            // 2.
            const auto channel = static_cast<std::int32_t>(in.U64(RecordingLayout::Channels - 1));
            Require(run.ChannelNumbers.empty() || channel > run.ChannelNumbers.back(),
                    "channels out of order");
            run.ChannelNumbers.push_back(channel);
        }
        // The smallest column is two empty texts, 8 bytes of length each, and two doubles: 32
        // bytes.
        const std::size_t columns = in.Count(channels, 32);
        // Scales come for every channel or for none, so a filled Columns can be indexed like
        // ChannelNumbers.
        Require(columns == 0 || columns == channels, "columns unlike the channels");
        for (std::size_t n = 0; n < columns; ++n) {
            TColumnScale column;
            column.Name = in.Text(RecordingLimits::ColumnTextBytes);
            column.Unit = in.Text(RecordingLimits::ColumnTextBytes);
            column.Conversion = Finite(in);
            column.Offset = Finite(in);
            run.Columns.push_back(std::move(column));
        }
        run.ColumnsProblem = in.Text(text);
        run.Scans = in.U64(fileBytes);
        // The smallest item here is three text lengths and the decimals, 8 bytes each: 32 again.
        const std::size_t calcs = in.Count(RecordingLimits::CalculatedColumns, 32);
        for (std::size_t n = 0; n < calcs; ++n) {
            TCalculatedChannel calc;
            calc.Name = in.Text(RecordingLimits::ColumnTextBytes);
            calc.Unit = in.Text(RecordingLimits::ColumnTextBytes);
            calc.Expression = in.Text(RecordingLimits::ExpressionBytes);
            // Checked at 64 bits before it is narrowed; a cast first would turn 4294967298 into 2.
            const std::int64_t decimals = in.I64();
            Require(decimals >= 0 && decimals <= RecordingLimits::CalculatedDecimals,
                    "a calculated channel's decimals out of their range");
            calc.Decimals = static_cast<std::int32_t>(decimals);
            run.Calculated.push_back(std::move(calc));
        }
        // Calculated values may lag behind the run's scans but not exceed them.
        run.CalculatedScans = in.U64(run.Scans);
        Require(calcs > 0 || run.CalculatedScans == 0, "calculated values without channels");
        run.HasSummaries = in.U64(1) != 0;
        run.Trigger = in.Text(text);
        run.TriggerScan = Optional(in);
        if (in.U64(1) != 0) {
            TRunDevice device;
            device.Index = in.I64();
            device.Position = in.I64();
            device.Count = in.I64();
            device.ClockPairs = in.I64();
            device.ClockScanZeroNs = in.I64();
            device.ClockNsPerScan = Finite(in);
            device.ReferenceScanZeroNs = in.I64();
            device.ReferenceNsPerScan = Finite(in);
            device.TimeScale = Finite(in);
            device.TimeOffset = Finite(in);
            // An empty text from DeviceProblem() means the device is accepted; it is judged
            // together with the run's scan rate.
            Require(DeviceProblem(device, run.ScanRateHz).empty(),
                    "a device beyond a recording's limits");
            run.Device = device;
        }
        // The name is rebuilt from the number, plus a slash and the device's group when there is a
        // device, so that name and number cannot point to different runs.
        const std::string name = RecordingLayout::RunName(run.Number);
        Require(run.Name == (run.Device
                                 ? name + "/" + RecordingLayout::DeviceGroupName(run.Device->Index)
                                 : name),
                "a run's name unlike its number");
        std::array<std::uint64_t, Levels> blocks{};
        for (std::size_t level = 0; level < Levels; ++level) {
            // A writer's summaries may run ahead of the codes seen; never ahead of the file.
            blocks[level] = in.U64(fileBytes);
            Require(run.HasSummaries || blocks[level] == 0, "summaries of a run without them");
        }
        // Both lists grow together, so Blocks[r] belongs to Runs[r]. The move comes last because
        // the checks above still read `run`.
        state.Runs.push_back(std::move(run));
        state.Blocks.push_back(blocks);
    }
    // A note takes at least the 8 bytes of its length.
    const std::size_t notes = in.Count(NoteCount, 8);
    for (std::size_t n = 0; n < notes; ++n)
        state.Notes.push_back(in.Text(text));
    in.End();
    return state;
}

// An event is two 8-byte numbers and a text with its length, so at least 24 bytes, the size
// DecodeEvents() counts with.
void Encode(TWireOut& out, const std::vector<TEvent>& events) {
    out.U64(events.size());
    for (const TEvent& event : events) {
        out.I64(event.ScanIndex);
        out.I64(event.UnixNs);
        out.Text(event.Text);
    }
}

std::vector<TEvent> DecodeEvents(TWireIn& in) {
    const std::size_t count = in.Count(RecordingLimits::Events, 24);
    // Allocated in one go; Count() has already held the number to the limit and to the bytes that
    // are there.
    std::vector<TEvent> events(count);
    for (TEvent& event : events) {
        event.ScanIndex = in.I64();
        event.UnixNs = in.I64();
        event.Text = in.Text(RecordingLayout::EventTextBytes);
    }
    in.End();
    return events;
}

void Encode(TWireOut& out, const std::vector<TClockPair>& pairs) {
    out.U64(pairs.size());
    for (const TClockPair& pair : pairs) {
        out.I64(pair.ScanIndex);
        out.I64(pair.UnixNs);
    }
}

std::vector<TClockPair> DecodeClock(TWireIn& in) {
    // A pair takes exactly 16 bytes: 40 bytes left hold 2, so a count of 3 is refused before the
    // vector is made.
    const std::size_t count = in.Count(RecordingLimits::ClockPairs, 16);
    std::vector<TClockPair> pairs(count);
    for (TClockPair& pair : pairs) {
        pair.ScanIndex = in.I64();
        pair.UnixNs = in.I64();
    }
    // A count too low is caught here: 2 pairs announced before 48 bytes would leave 16 unread.
    in.End();
    return pairs;
}
