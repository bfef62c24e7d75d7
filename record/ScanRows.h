// The CSV rows of a logging run, without any window: the time column, the value texts and the
// growing batch text of one drain.
#pragma once

#include "ChannelColumns.h"
#include "ScanCut.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The time column of one file's rows: the first shows its start time, each later one the whole
// milliseconds of nominal scan time gathered since the last time it showed.
struct TimeColumn {
    std::int32_t ScanHz = 0;
    // Milliseconds times ScanHz gathered since the last row that showed a time.
    std::int32_t TimeAccumulator = 0;
    std::string StartTimeText;
    bool FirstScanPending = false;

    // A file whose first row is the run's scan `firstScan`, shown as `startTimeText`: the
    // arithmetic goes on as if every earlier scan of the run had been a row of this file.
    void ResetForFile(std::int32_t rate, std::string startTimeText, std::int64_t firstScan = 0);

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

// The time column of the rows that follow a file's first at a positive rate: each shows one of
// two texts, the second when the rest gathered reaches the rate. Copied out of a TimeColumn for
// a run of rows, so that their char stores cannot make it be read again.
struct RowTimes {
    std::array<const char*, 2> Texts{};
    std::array<std::size_t, 2> Lengths{};
    std::int64_t Rest = 0;
    std::int64_t Hz = 0;
    std::int64_t Held = 0;
};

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
    void CommitRow(const char* end) { CommitRows(end, 1); }
    // Takes what was written into the room up to `end` as `count` more rows.
    void CommitRows(const char* end, std::size_t count) {
        size_ = static_cast<std::size_t>(end - data_.get());
        rowCount_ += count;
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
// The same rule with `decimals` decimals (0 to 9); no separator with none.
std::string FormatFixed(double value, std::int32_t decimals, std::string_view decimalSeparator);
// Room for any text FormatFixed makes: 309 digits of the largest double, a sign, a separator of
// up to 64 bytes and 9 decimals.
inline constexpr std::size_t FixedTextRoom = 400;
// FormatFixed's text written at `out`, without allocating; its length. The separator is at
// most 64 bytes, as every row's.
std::size_t FormatFixedTo(double value, std::int32_t decimals, std::string_view decimalSeparator,
                          std::span<char, FixedTextRoom> out);
// A calculated channel's field of a CSV row: a comma and the value as FormatFixed writes it, or
// the empty field for a value that is not finite. Needs FixedTextRoom + 1 bytes at `out`.
char* WriteCalcField(char* out, double value, std::int32_t decimals,
                     std::string_view decimalSeparator);

// One calculated channel's fields of a batch, made ahead of the rows in one loop over its
// values, each into a slot that its row copies with one fixed-size move: WriteCalcField's texts.
class CalcFieldColumn {
public:
    // The fields of `count` scans: scan k's of values[k + shift], the empty field where that is
    // outside `values`. The values and the separator are read again by Write.
    void Make(std::span<const double> values, std::int64_t shift, std::size_t count,
              std::int32_t decimals, std::string_view decimalSeparator);
    // Scan k's field at `out`; needs FixedTextRoom + 1 bytes there.
    char* Write(std::size_t k, char* out) const {
        const std::uint8_t length = lengths_[k];
        if (length == Elsewhere)
            return WriteElsewhere(k, out);
        std::memcpy(out, &slots_[k * SlotBytes], SlotBytes);
        return out + length;
    }

private:
    static constexpr std::size_t SlotBytes = 32;
    // The length of a field too long for its slot or near a tie, made by Write itself.
    static constexpr std::uint8_t Elsewhere = 0;
    char* WriteElsewhere(std::size_t k, char* out) const;
    void MakeShort(std::span<const double> values, std::size_t shown, char separator);

    std::vector<char> slots_;
    std::vector<std::uint8_t> lengths_;
    std::span<const double> values_;
    std::int64_t shift_ = 0;
    std::int32_t decimals_ = 0;
    std::string_view separator_;
};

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

// The field texts of a run whose channels are described: for each logged column "," and the
// quantity of its code with the column's decimals. Built at Start. A column of at most seven
// decimals, eight digits and a few thousand whole units makes a field by integer arithmetic: its
// whole units' text from a small table of its own, the decimals from a shared one of four-digit
// texts. Every code is checked at Start against FormatFixed, and the few that differ (near ties)
// keep their exact text aside. Wider columns keep a table of every code's text.
class QuantityText {
public:
    // A row of columns in channel order, of at most seven decimals and eight digits under a
    // one-byte separator, makes all its fields at once in vector registers, with AVX-512 (and
    // VBMI2) or AVX2 as the processor has them; a scan with a field within a hair of a tie takes
    // the fields above. `widest` caps the instructions used: Scalar keeps to the fields above.
    enum class Rows { Avx512, Avx2, Scalar };
    QuantityText(std::span<const ChannelColumn> columns, std::string_view decimalSeparator,
                 Rows widest = Rows::Avx512);
    ~QuantityText();
    QuantityText(QuantityText&&) noexcept;
    QuantityText& operator=(QuantityText&&) noexcept;

    struct Form;
    // One logged column: the byte of its sample within a scan and how its fields are made.
    struct Column {
        std::size_t ScanOffset = 0;
        const Form* Texts = nullptr;
    };
    std::span<const Column> Columns() const { return columns_; }
    // Bytes a row's fields may write, counting what a field writes beyond its own end.
    std::size_t RowRoom() const { return rowRoom_; }
    // Writes "," and the value text of code w in the column at `out`; returns the field's end.
    // Bytes beyond it may be overwritten, within the room the column takes.
    char* WriteField(std::size_t column, std::uint16_t w, char* out) const;
    // The same as a string.
    std::string Field(std::size_t column, std::uint16_t w) const;
    // Codes of the column whose text is not made by arithmetic: the few near a tie, or all
    // 65,536 where its quantities are too wide.
    std::size_t CodesOffArithmetic(std::size_t column) const;
    // The instructions that make the rows.
    Rows RowsMadeBy() const;
    // Writes "," and the value text of every column of `scan` at `out`; returns the fields' end.
    // Bytes beyond it may be overwritten, within RowRoom.
    char* WriteFields(const std::byte* scan, char* out) const;
    // The rows of `count` scans at `scans`, each its time, its fields and CR LF; returns their
    // end. Each row may write RowRoom + 18 bytes from its start.
    char* WriteRows(const std::byte* scans, std::size_t count, RowTimes& time, char* out) const;

    struct Lanes;

private:
    std::vector<std::unique_ptr<Form>> forms_;
    std::vector<Column> columns_;
    std::size_t rowRoom_ = 0;
    std::unique_ptr<const Lanes> lanes_;
};

// Room for the time column of a row on a run's common time: a sign, the whole seconds, a
// separator of up to 64 bytes and six decimals.
inline constexpr std::size_t CommonTimeRoom = 96;
// `seconds` rounded to whole microseconds as fixed-point text with six decimals ("12.000250",
// "-0.003000"), written at `out` without allocating; its length. Not finite: "".
std::size_t CommonTimeTextTo(double seconds, std::string_view decimalSeparator,
                             std::span<char, CommonTimeRoom> out);

// Where a batch's scans lie on a run's common time: scan k of the batch at FirstSeconds +
// k × SecondsPerScan.
struct CommonTimeLine {
    double FirstSeconds = 0;
    double SecondsPerScan = 0;
};
// The rows of all of `scans`, each its time on `line` as CommonTimeTextTo writes it, its fields
// and CR LF, made in one go. May throw std::bad_alloc before any row is made.
void AppendCommonTimeRows(const CommonTimeLine& line, const VoltsText& volts,
                          std::span<const std::byte> scans, PendingRows& rows);
void AppendCommonTimeRows(const CommonTimeLine& line, const QuantityText& quantities,
                          std::string_view decimalSeparator, std::span<const std::byte> scans,
                          PendingRows& rows);

// The sample's voltage: w × 10/65536 − 5, exact in a double.
double SampleVolts(std::uint16_t w);

// The time column of the next row; advances FirstScanPending and TimeAccumulator. Apart from
// the start time, the text lies in at least 16 readable bytes.
// Throws EDivByZero on a later row when ScanHz is 0 (the accumulator has already grown).
std::string_view NextTimeText(TimeColumn& time, std::array<char, 16>& scratch);

// Makes the row of `scan` (ScanBytes as delivered) into `rows`. On a throw `rows` is left as it
// was, while the time column keeps what the row had already changed.
void AppendScanRow(TimeColumn& time, const VoltsText& volts, const std::byte* scan,
                   PendingRows& rows);

// AppendScanRow with its failure turned into the status line to show; the row is dropped.
std::optional<std::string> LogScanRow(TimeColumn& time, const VoltsText& volts,
                                      const std::byte* scan, PendingRows& rows);
// The same for a run whose channels are described: the logged columns in their quantities.
std::optional<std::string> LogQuantityRow(TimeColumn& time, const QuantityText& quantities,
                                          const std::byte* scan, PendingRows& rows);

// The rows of all of `scans` in one go, when the time column is past its start time at a positive
// rate and the room for them can be had; returns how many it made, all or none.
std::size_t AppendSteadyQuantityRows(TimeColumn& time, const QuantityText& quantities,
                                     std::span<const std::byte> scans, PendingRows& rows);

// LogQuantityRow for each of `scans` (whole scans as delivered), the rows in one go wherever the
// time column allows; each failure's status line goes to `report`.
template <class Report>
void LogQuantityRows(TimeColumn& time, const QuantityText& quantities,
                     std::span<const std::byte> scans, PendingRows& rows, Report&& report) {
    while (!scans.empty()) {
        scans = scans.subspan(AppendSteadyQuantityRows(time, quantities, scans, rows) * ScanBytes);
        if (scans.empty())
            return;
        if (auto failure = LogQuantityRow(time, quantities, scans.data(), rows))
            report(*failure);
        scans = scans.subspan(ScanBytes);
    }
}
