// Scans and rows of a logging run, without any window: cutting delivered buffers into
// 32-word scans, the time column, the value texts and the growing batch text of one drain.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::int32_t ScanWords = 32;
inline constexpr std::int32_t ChannelCount = 16;

// The scan being assembled and the time column's state; one per process, reset by each Start.
struct ScanState {
    std::array<std::uint16_t, ScanWords> ScanBuffer{};
    std::int32_t ScanFill = 0;
    std::int32_t ScanRemaining = ScanWords;
    std::int32_t ScanHz = 0;
    // Milliseconds times ScanHz gathered since the last row that showed a time.
    std::int32_t TimeAccumulator = 0;
    std::string StartTimeText;
    bool FirstScanPending = false;
    std::int32_t ScanCount = 0;

    // Start of a run; StartTimeText and FirstScanPending are set later, once acquisition runs.
    void ResetForRun(std::int32_t rate);

    // What one scan adds to the time column at StepHz: whole milliseconds and the rest, with
    // the texts of both increments a row can show. Worked out when the rate changes, so a row
    // costs no division and no formatting.
    struct TimeStep {
        std::int32_t StepHz = 0;
        std::int64_t Whole = 0;
        std::int64_t Rest = 0;
        std::array<char, 16> WholeText{};
        std::array<char, 16> NextText{};
        std::size_t WholeLength = 0;
        std::size_t NextLength = 0;
    } Step;
};

class VoltsText;

// The rows of one drain as one text, each row followed by CR LF, written with one write.
// Clear keeps the capacity, so a run allocates only while its batches still grow.
class PendingRows {
public:
    std::string_view Text() const { return {data_.get(), size_}; }
    std::size_t RowCount() const { return rowCount_; }
    bool Empty() const { return rowCount_ == 0; }
    void Clear() {
        size_ = 0;
        rowCount_ = 0;
    }

    // Room for `extra` more bytes behind the text, to write a row into; may move the text.
    char* MakeRoom(std::size_t extra) {
        if (capacity_ - size_ < extra)
            Grow(extra);
        return data_.get() + size_;
    }
    // Takes what was written into the room up to `end` as one more row.
    void CommitRow(const char* end) {
        size_ = static_cast<std::size_t>(end - data_.get());
        ++rowCount_;
    }

private:
    void Grow(std::size_t extra);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t rowCount_ = 0;
};

// Value text of a 64-bit double: "" for the NaN sentinel, otherwise fixed-point with three
// decimals, an exact half rounded away from zero, never "-0.000"; "NAN", "INF", "-INF" for the
// other non-finite values.
std::string FormatVolts(double value, std::string_view decimalSeparator);

// The field texts "," + value for every sample code under one decimal separator, so a row is
// made by copying, without formatting. Rebuild it when the separator changes.
class VoltsText {
public:
    explicit VoltsText(std::string_view decimalSeparator = ".");

    const std::string& DecimalSeparator() const { return separator_; }
    // Slot of sample code w: its thousandths of a volt plus 5000, rounded half away from zero.
    // w × 5000 / 32768 − 5000 rounded that way is (w × 5000 + 16383 + [w ≥ 32768]) >> 15 − 5000.
    static std::uint32_t SlotIndex(std::uint16_t w) {
        return (std::uint32_t{w} * 5000 + 16383 + (std::uint32_t{w} >> 15)) >> 15;
    }
    // 1 when code w shows a minus sign: codes from 32765 on round to 0.000 or more.
    static std::uint32_t ShowsMinus(std::uint16_t w) { return (std::uint32_t{w} - 32765) >> 31; }
    // "," and the value text of sample code w.
    std::string_view Field(std::uint16_t w) const {
        return {Slots() + SlotIndex(w) * slotWidth_, FieldLength(w)};
    }
    // Slot by slot from -5.000 to 5.000, each this many bytes; the row builder copies whole slots
    // and lets the next field overwrite the tail. Indexed by thousandths rather than by code,
    // the table stays small enough for the nearest caches.
    std::size_t SlotWidth() const { return slotWidth_; }
    const char* Slots() const { return slots_.data(); }
    // Worked out from the code rather than stored, so the row's write position never waits for
    // the table.
    std::size_t FieldLength(std::uint16_t w) const { return positiveLength_ + ShowsMinus(w); }

private:
    std::string separator_;
    std::size_t slotWidth_ = 0;
    std::size_t positiveLength_ = 0;
    std::vector<char> slots_;
};

// The sample's voltage: w × 10/65536 − 5, exact in a double.
double SampleVolts(std::uint16_t w);

// The time column of the next row; advances FirstScanPending and TimeAccumulator. Apart from
// the start time, the text lies in at least 16 readable bytes.
// Throws EDivByZero on a later row when ScanHz is 0 (the accumulator has already grown).
std::string_view NextTimeText(ScanState& state, std::array<char, 16>& scratch);

// Makes the row of the scan in ScanBuffer into `rows` and counts it. On a throw `rows` is left
// as it was, while the time state keeps what the row had already changed.
void AppendScanRow(ScanState& state, const VoltsText& volts, PendingRows& rows);

// AppendScanRow with its failure turned into the status line to show; the row is dropped.
std::optional<std::string> LogScanRow(ScanState& state, const VoltsText& volts, PendingRows& rows);

// Samples arrive low byte first; on a big-endian host the copied words are turned around.
inline void WordsFromLittleEndian(std::span<std::uint16_t> words) {
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& w : words)
            w = static_cast<std::uint16_t>((w >> 8) | (w << 8));
    }
}

// Cuts one delivered buffer into scans, finishing a scan held from the previous buffer and
// holding this buffer's unfinished tail; calls logScan() once per completed scan. A last odd
// byte is dropped.
template <class LogScanFn>
void CutIntoScans(ScanState& state, std::span<const std::byte> buffer, LogScanFn&& logScan) {
    std::size_t words = buffer.size() / 2;
    const std::byte* next = buffer.data();
    const auto take = [&](std::int32_t at, std::size_t count) {
        std::memcpy(state.ScanBuffer.data() + at, next, count * 2);
        WordsFromLittleEndian(std::span(state.ScanBuffer).subspan(at, count));
        next += count * 2;
        words -= count;
    };
    if (state.ScanFill != 0 && words >= static_cast<std::size_t>(state.ScanRemaining)) {
        take(state.ScanFill, state.ScanRemaining);
        state.ScanFill = 0;
        state.ScanRemaining = ScanWords;
        logScan();
    }
    while (words >= ScanWords) {
        take(0, ScanWords);
        logScan();
    }
    if (words > 0) {
        const auto held = static_cast<std::int32_t>(words);
        take(state.ScanFill, words);
        state.ScanFill += held;
        state.ScanRemaining -= held;
    }
}
