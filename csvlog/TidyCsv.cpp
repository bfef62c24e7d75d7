/*
 * Turns blocks of sixteen codes a scan into CSV rows, with the time worked out in whole numbers so
 * that it does not drift over a long run. The constructor prepares the step from one scan to the
 * next; Append writes a row from the current time and then lets NextScan move it on, so blocks
 * must come in scan order without gaps. Digits come from tables built on first use. Copies have a
 * fixed size and often run past the text they add, which the next field then overwrites, so a row
 * needs more room than its text.
 */
#include "TidyCsv.h"

#include "RunDates.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t Channels = 16;
// A value field: "," "-" digit "." four digits.
constexpr std::size_t FieldRoom = 8;
// The ISO column takes up to 36 bytes: 17 to the minute, 2 for seconds, a point, at most 9
// decimals, 6 for the offset and a comma. The seconds column copies 32 bytes whatever its length.
constexpr std::size_t TimeRoom = 64;

// The four-digit texts of 0 to 9999, as the bytes of one 32-bit word.
const std::array<std::uint32_t, 10000>& FourDigits() {
    static const auto table = [] {
        std::array<std::uint32_t, 10000> digits{};
        for (std::uint32_t n = 0; n < 10000; ++n) {
            const char text[4] = {
                static_cast<char>('0' + n / 1000), static_cast<char>('0' + n / 100 % 10),
                static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
            std::memcpy(&digits[n], text, 4);
        }
        return digits;
    }();
    return table;
}

// Ten-thousandths of a volt of `code`'s magnitude, and its sign: |code − 32768| × 10/65536 V is
// |code − 32768| × 3125 / 2048 ten-thousandths, an exact half rounded up.
struct TTenThousandths {
    std::uint32_t Magnitude;
    std::uint32_t Negative;
};
// The largest product, 32768 × 3125, fits 32 bits and gives 50000, or 5 V. Code 32767 has
// magnitude 1, and (3125 + 1024) >> 11 is 2, so the smallest negative value is -0.0002 and a minus
// zero cannot occur.
inline TTenThousandths TenThousandths(std::uint16_t code) {
    const std::int32_t centred = std::int32_t{code} - 32768;
    const std::uint32_t negative = static_cast<std::uint32_t>(centred) >> 31;
    const auto magnitude = static_cast<std::uint32_t>(negative ? -centred : centred);
    return {(magnitude * 3125 + 1024) >> 11, negative};
}

// "," and the value of `code`, in FieldRoom bytes at `out`; returns the end of the field.
inline char* WriteVolts(char* out, std::uint16_t code, const std::uint32_t* fourDigits) {
    const TTenThousandths value = TenThousandths(code);
    const std::uint32_t whole = value.Magnitude / 10000;
    // Digit, point and four decimals, with the first character in the lowest byte: the order in
    // memory is right only on a little-endian machine.
    const std::uint64_t tail = (std::uint64_t{'0'} + whole) | std::uint64_t{'.'} << 8 |
                               std::uint64_t{fourDigits[value.Magnitude - whole * 10000]} << 16;
    // A minus moves the tail up by one more byte, and the mask of all ones or all zeros puts the
    // sign in the gap without a branch. Code 0 gives ",-5.0000", code 32768 gives ",0.0000".
    const std::uint64_t field = std::uint64_t{','} | (tail << (8 + 8 * value.Negative)) |
                                (std::uint64_t{'-'} << 8 & (0 - std::uint64_t{value.Negative}));
    // Writes eight bytes even when the field has seven; the eighth is then zero and lies past the
    // returned end.
    std::memcpy(out, &field, 8);
    return out + 7 + value.Negative;
}

// `digits` decimal digits of `value`, zeros in front.
char* WriteDigits(char* out, std::uint64_t value, int digits) {
    // Fills from the right; higher digits that do not fit are dropped.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

std::string TwoDigits(int value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The field of every code, "," and its value, in the low bytes of one word.
const std::array<std::uint64_t, 65536>& CodeFields() {
    static const auto table = [] {
        // Half a mebibyte, built on the heap rather than on the stack.
        auto fields = std::make_unique<std::array<std::uint64_t, 65536>>();
        for (std::uint32_t code = 0; code < 65536; ++code) {
            char field[FieldRoom] = {};
            WriteVolts(field, static_cast<std::uint16_t>(code), FourDigits().data());
            std::memcpy(&(*fields)[code], field, FieldRoom);
        }
        return fields;
    }();
    return *table;
}

// The last `digits` (at most 12) decimal digits of `value`, zeros in front, four at a time from
// the table rather than one division each.
char* WriteFraction(char* out, std::uint64_t value, int digits, const std::uint32_t* fourDigits) {
    // Twelve digits, then room so that twelve bytes are always copied; the row's room takes the
    // bytes past the digits, which the next field overwrites.
    std::array<std::uint32_t, 6> text{};
    text[2] = fourDigits[value % 10000];
    text[1] = fourDigits[value / 10000 % 10000];
    text[0] = fourDigits[value / 100'000'000 % 10000];
    // Starts so that the wanted digits come first: 1234 with 5 digits is "000000001234" read from
    // offset 7, "01234", followed by zero bytes. The copy ends at byte 24 - digits, inside the
    // array.
    std::memcpy(out, reinterpret_cast<const char*>(text.data()) + 12 - digits, 12);
    return out + digits;
}

} // namespace

int TidyTimeDecimals(std::int64_t rate) {
    int digits = 0;
    // Rate 1000 counts three powers and gives 4 decimals; rate 1 counts none and gets the minimum
    // of 3. The highest rate, 2^31 − 1, gives 11, within WriteFraction's twelve.
    for (std::int64_t power = 1; power < rate; power *= 10)
        ++digits;
    return std::max(3, digits + 1);
}

std::string TidyHeaderRow(bool isoTime) {
    std::string row = isoTime ? "time_iso,time_s" : "time_s";
    for (int n = 0; n < 16; ++n)
        row += ",V" + std::to_string(n);
    return row + "\r\n";
}

std::string TidyHeaderRow(bool isoTime, std::span<const std::string> titles) {
    std::string row = isoTime ? "time_iso,time_s" : "time_s";
    for (const std::string& title : titles) {
        // Titles with neither character go in as they are; in the others each inner quote is
        // doubled, as CSV readers expect.
        if (title.find_first_of(",\"") == std::string::npos) {
            row += "," + title;
            continue;
        }
        row += ",\"";
        for (const char c : title)
            row += c == '"' ? std::string("\"\"") : std::string(1, c);
        row += '"';
    }
    return row + "\r\n";
}

std::string TidyVoltsText(std::uint16_t code) {
    std::array<char, FieldRoom> field;
    const char* const end = WriteVolts(field.data(), code, FourDigits().data());
    // Leaves out the comma that WriteVolts puts first. as_const makes both pointers const, as the
    // string's range constructor needs one type for the two.
    return std::string(std::as_const(field).data() + 1, end);
}

std::optional<std::int32_t> UtcOffsetOf(std::string_view isoTime) {
    if (isoTime.ends_with('Z'))
        return 0;
    if (isoTime.size() < 6)
        return std::nullopt;
    const std::string_view offset = isoTime.substr(isoTime.size() - 6);
    if ((offset[0] != '+' && offset[0] != '-') || offset[3] != ':')
        return std::nullopt;
    int hours = 0, minutes = 0;
    const auto [hourEnd, hourError] = std::from_chars(offset.data() + 1, offset.data() + 3, hours);
    const auto [minuteEnd, minuteError] =
        std::from_chars(offset.data() + 4, offset.data() + 6, minutes);
    // The end pointers must reach the end of each pair, so a text such as "+2x:00" is refused
    // though from_chars reads its first digit.
    if (hourError != std::errc() || minuteError != std::errc() || hourEnd != offset.data() + 3 ||
        minuteEnd != offset.data() + 6 || minutes > 59)
        return std::nullopt;
    const std::int32_t seconds = (hours * 60 + minutes) * 60;
    return offset[0] == '-' ? -seconds : seconds;
}

TTidyRows::TTidyRows(std::int64_t rate, std::optional<TIsoClock> iso,
                     const QuantityText* quantities, std::span<const std::int32_t> channels)
    : rate_(rate), quantities_(quantities), decimals_(TidyTimeDecimals(rate)), iso_(iso) {
    for (const std::int32_t channel : channels)
        channels_.push_back(static_cast<std::size_t>(channel));
    if (channels_.empty())
        for (std::size_t n = 0; n < Channels; ++n)
            channels_.push_back(n);
    // WriteQuantities pairs column n with the n-th kept channel, so the counts must agree.
    if (quantities_ != nullptr && quantities_->Columns().size() != channels_.size())
        throw std::invalid_argument("TTidyRows: a quantity column for each channel");
    unit_ = 1;
    for (int i = 0; i < decimals_; ++i)
        unit_ *= 10;
    // One scan adds 2 × unit_ to the left side of the fraction's equation.
    stepFraction_ = 2 * unit_ / (2 * rate_);
    stepError_ = 2 * unit_ % (2 * rate_);
    // Starting at half of the divisor 2 × rate_ makes the fraction round to nearest instead of
    // down.
    error_ = rate_;
    secondsText_[0] = '0';
    secondsLength_ = 1;
    if (!iso_)
        return;
    const std::int32_t offset = iso_->UtcOffsetSeconds;
    // As the start time shows it, "+00:00" for UTC too.
    const std::int32_t magnitude = offset < 0 ? -offset : offset;
    isoOffset_ = std::string(1, offset < 0 ? '-' : '+') + TwoDigits(magnitude / 3600) + ":" +
                 TwoDigits(magnitude / 60 % 60);
    // At most nanoseconds, as the start time has.
    isoDecimals_ = std::min(decimals_, 9);
    isoUnit_ = 1;
    for (int i = 0; i < isoDecimals_; ++i)
        isoUnit_ *= 10;
    // 1 up to nine decimals; with 11 decimals it is 100, and WriteIsoTime rounds the last two
    // digits away.
    isoDrop_ = unit_ / isoUnit_;
    const std::int64_t nsPerUnit = 1'000'000'000 / isoUnit_;
    // Rounds the start to the nearest unit: with four decimals a unit is 100,000 ns, so
    // 1,999,960,000 ns becomes 20000 units, 2.0000 s.
    isoStartUnits_ = FloorDiv(iso_->StartUnixNs + nsPerUnit / 2, nsPerUnit);
}

inline void TTidyRows::NextScan() {
    // At a full second the fraction is exactly zero again, so the restart loses nothing, and the
    // seconds' digits are made only once a second.
    if (++inSecond_ == rate_) {
        inSecond_ = 0;
        fraction_ = 0;
        error_ = rate_;
        ++seconds_;
        secondsLength_ = static_cast<std::size_t>(
            std::to_chars(secondsText_.data(), secondsText_.data() + 20, seconds_).ptr -
            secondsText_.data());
        return;
    }
    // At rate 3 with three decimals the steps are 333 and 2, and error_ starts at 3. Scan 1 gives
    // 333 with error 5; scan 2 gives 666 with error 7, which reaches 6 and carries to 667. As
    // unit_ is at least ten times the rate, the fraction never rounds up to a whole second.
    fraction_ += stepFraction_;
    error_ += stepError_;
    if (error_ >= 2 * rate_) {
        error_ -= 2 * rate_;
        ++fraction_;
    }
}

void TTidyRows::WorkOutMinute(std::int64_t seconds) {
    using namespace std::chrono;
    minute_ = FloorDiv(seconds, 60);
    const sys_days day{days{FloorDiv(minute_, 24 * 60)}};
    const year_month_day date{day};
    // Rounding down keeps this within 0 to 1439 before 1970 too: second -1 is minute -1, day -1
    // and minute 1439, shown as 1969-12-31T23:59.
    const std::int64_t minuteOfDay = minute_ - FloorDiv(minute_, 24 * 60) * 24 * 60;
    std::array<char, 32> text{};
    char* out = text.data();
    out = WriteDigits(out, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
    *out++ = '-';
    out = WriteDigits(out, static_cast<unsigned>(date.month()), 2);
    *out++ = '-';
    out = WriteDigits(out, static_cast<unsigned>(date.day()), 2);
    *out++ = 'T';
    out = WriteDigits(out, static_cast<std::uint64_t>(minuteOfDay / 60), 2);
    *out++ = ':';
    out = WriteDigits(out, static_cast<std::uint64_t>(minuteOfDay % 60), 2);
    *out++ = ':';
    isoPrefix_.assign(text.data(), out);
}

char* TTidyRows::WriteIsoTime(char* out) {
    // The time columns' fraction rounded to the ISO column's decimals, in the offset's wall clock.
    const std::int64_t units =
        isoStartUnits_ + seconds_ * isoUnit_ + (fraction_ + isoDrop_ / 2) / isoDrop_;
    const std::int64_t second = FloorDiv(units, isoUnit_);
    const std::int64_t wall = second + iso_->UtcOffsetSeconds;
    // The date is worked out only when the minute changes; minute_ starts at the lowest value, so
    // the first row does it too.
    if (FloorDiv(wall, 60) != minute_)
        WorkOutMinute(wall);
    std::memcpy(out, isoPrefix_.data(), isoPrefix_.size());
    out += isoPrefix_.size();
    out = WriteDigits(out, static_cast<std::uint64_t>(wall - minute_ * 60), 2);
    *out++ = '.';
    out = WriteDigits(out, static_cast<std::uint64_t>(units - second * isoUnit_), isoDecimals_);
    std::memcpy(out, isoOffset_.data(), isoOffset_.size());
    out += isoOffset_.size();
    *out++ = ',';
    return out;
}

char* TTidyRows::WriteQuantities(char* out, const std::uint16_t* codes) const {
    for (std::size_t n = 0; n < channels_.size(); ++n)
        out = quantities_->WriteField(n, codes[channels_[n]], out);
    return out;
}

char* TTidyRows::WriteVoltsRow(char* out, const std::uint16_t* codes, const std::uint64_t* fields) {
#pragma GCC unroll 16
    for (std::size_t n = 0; n < Channels; ++n) {
        const std::uint16_t code = codes[n];
        std::memcpy(out, &fields[code], FieldRoom);
        // Moves on by the field's true length, eight bytes with a minus and seven without, so the
        // next copy covers the spare zero byte; after the last field the line end does.
        out += 7 + (code < 32768);
    }
    return out;
}

char* TTidyRows::WriteSomeVolts(char* out, const std::uint16_t* codes,
                                const std::uint64_t* fields) const {
    // Codes stay at their channel's place among the sixteen, so they are picked by channel number,
    // not by position in the row.
    for (const std::size_t channel : channels_) {
        const std::uint16_t code = codes[channel];
        std::memcpy(out, &fields[code], FieldRoom);
        out += 7 + (code < 32768);
    }
    return out;
}

void TTidyRows::Append(std::span<const std::uint16_t> codes, PendingRows& rows) {
    const std::uint64_t* const fields = CodeFields().data();
    const std::uint32_t* const fourDigits = FourDigits().data();
    // Codes at the end that do not make a whole scan are left out.
    for (std::size_t scan = 0; scan + Channels <= codes.size(); scan += Channels) {
        const std::size_t fieldsRoom = quantities_ ? quantities_->RowRoom() : Channels * FieldRoom;
        char* out = rows.MakeRoom(2 * TimeRoom + fieldsRoom + 2);
        if (iso_)
            out = WriteIsoTime(out);
        // Copies the whole buffer, as a fixed size is quicker than a variable one; the point and
        // the fraction overwrite what follows the digits.
        std::memcpy(out, secondsText_.data(), secondsText_.size());
        out += secondsLength_;
        *out++ = '.';
        out = WriteFraction(out, static_cast<std::uint64_t>(fraction_), decimals_, fourDigits);
        const std::uint16_t* const scanCodes = codes.data() + scan;
        if (quantities_)
            out = WriteQuantities(out, scanCodes);
        else if (channels_.size() == Channels)
            out = WriteVoltsRow(out, scanCodes, fields);
        else
            out = WriteSomeVolts(out, scanCodes, fields);
        *out++ = '\r';
        *out++ = '\n';
        rows.CommitRow(out);
        // Comes after the row, so the first scan shows time 0 and the next call goes on where this
        // one ended.
        NextScan();
    }
}
