#include "ScanRows.h"

#include "Exceptions.h"
#include "TheseUtils.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The device's conversion constants, held as 32-bit floats; every product is exact in a double.
constexpr float VoltsPerCount = 0.000152587890625f;
constexpr float VoltsOffset = 5.0f;

constexpr std::size_t FirstBatchCapacity = 64 * 1024;

// Every time text but the start time lies in at least this many readable bytes (the step texts,
// the scratch, the constants below), so a row copies it with one fixed-size move.
constexpr std::size_t TimeTextRoom = 16;
constexpr std::array<char, TimeTextRoom> NoTimeText{};
constexpr std::array<char, TimeTextRoom> OneMillisecondText{'+', '.', '0', '0', '1'};

// A separator is one character; anything much longer is a caller's mistake, not a setting.
constexpr std::size_t MaxSeparatorLength = 64;

constexpr std::int32_t MostDecimals = 9;
constexpr std::size_t CodeCount = 65536;

// "+" and whole milliseconds as seconds: "+.005", "+.333", "+1.000".
std::string_view MillisecondsText(std::int64_t q, std::array<char, 16>& scratch) {
    char* out = scratch.data();
    if (q >= 0 && q < 1000) {
        out[0] = '+';
        out[1] = '.';
        out[2] = static_cast<char>('0' + q / 100);
        out[3] = static_cast<char>('0' + q / 10 % 10);
        out[4] = static_cast<char>('0' + q % 10);
        return {out, 5};
    }
    // Other counts (a negative rate gives negative ones) follow the same rule on their text:
    // up to three characters are padded behind "+.", longer ones get the point before the last
    // three.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), q).ptr;
    const auto length = static_cast<std::size_t>(end - digits.data());
    out[0] = '+';
    if (length < 4) {
        out[1] = '.';
        std::memset(out + 2, '0', 3 - length);
        std::memcpy(out + 5 - length, digits.data(), length);
        return {out, 5};
    }
    std::memcpy(out + 1, digits.data(), length - 3);
    out[length - 2] = '.';
    std::memcpy(out + length - 1, end - 3, 3);
    return {out, length + 2};
}

std::size_t SlotWidthFor(std::size_t separatorLength) {
    // "," "-" digit separator three digits.
    return std::max<std::size_t>(8, std::bit_ceil(6 + separatorLength));
}

} // namespace

void TimeColumn::ResetForFile(std::int32_t rate, std::string startTimeText,
                              std::int64_t firstScan) {
    ScanHz = rate;
    // After k scans the accumulator holds k × 1000 mod rate; taken apart so no product overflows.
    TimeAccumulator = rate > 0 ? static_cast<std::int32_t>(firstScan % rate * 1000 % rate) : 0;
    StartTimeText = std::move(startTimeText);
    FirstScanPending = true;
}

void PendingRows::Grow(std::size_t extra) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + extra, FirstBatchCapacity});
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0)
        std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
}

std::string FormatVolts(double value, std::string_view decimalSeparator) {
    return FormatFixed(value, 3, decimalSeparator);
}

std::string FormatFixed(double value, std::int32_t decimals, std::string_view decimalSeparator) {
    if (SameAsNaN(value))
        return {};
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    decimals = std::clamp(decimals, 0, MostDecimals);
    const auto shown = static_cast<std::size_t>(decimals);

    // Exactly as many decimals as the double has, so the digits are its exact expansion and a
    // tie is seen as a tie; at least one more than shown, for the rounding digit.
    int exponent = 0;
    std::frexp(value, &exponent);
    const int precision = std::clamp(53 - exponent, decimals + 1, 1074);
    std::array<char, 1400> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, precision)
                         .ptr;
    const std::string_view exact(text.data(), static_cast<std::size_t>(end - text.data()));

    const bool negative = exact.front() == '-';
    const std::size_t point = exact.find('.');
    std::string digits(exact.substr(negative ? 1 : 0, point - (negative ? 1 : 0)));
    digits.append(exact.substr(point + 1, shown));

    // Half away from zero on the magnitude: the first digit not shown decides alone.
    if (exact[point + 1 + shown] >= '5') {
        auto digit = digits.rbegin();
        while (digit != digits.rend() && *digit == '9')
            *digit++ = '0';
        if (digit == digits.rend())
            digits.insert(digits.begin(), '1');
        else
            ++*digit;
    }

    const bool zero = std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
    std::string result;
    if (negative && !zero)
        result += '-';
    result.append(digits, 0, digits.size() - shown);
    if (shown > 0) {
        result += decimalSeparator;
        result.append(digits, digits.size() - shown, shown);
    }
    return result;
}

VoltsText::VoltsText(std::string_view decimalSeparator) : separator_(decimalSeparator) {
    if (separator_.size() > MaxSeparatorLength)
        throw std::length_error("decimal separator too long");
    slotWidth_ = SlotWidthFor(separator_.size());
    positiveLength_ = 5 + separator_.size();
    slots_.assign(std::size_t{10001} * slotWidth_, '\0');
    for (std::int32_t thousandths = -5000; thousandths <= 5000; ++thousandths) {
        const std::int32_t magnitude = thousandths < 0 ? -thousandths : thousandths;
        std::string field = ",";
        if (thousandths < 0)
            field += '-';
        field += static_cast<char>('0' + magnitude / 1000);
        field += separator_;
        field += static_cast<char>('0' + magnitude / 100 % 10);
        field += static_cast<char>('0' + magnitude / 10 % 10);
        field += static_cast<char>('0' + magnitude % 10);

        char* slot = slots_.data() + static_cast<std::size_t>(thousandths + 5000) * slotWidth_;
        std::memcpy(slot, field.data(), field.size());
    }
}

// How one scaling's fields are made: by arithmetic on the code, or from a table of every code's
// text when its quantities are too wide for that.
struct QuantityText::Form {
    std::size_t SlotWidth = 0;
    // quantity × 10^Decimals × 2^32 ≈ w × PerCode + AtZero.
    std::int64_t PerCode = 0;
    std::int64_t AtZero = 0;
    // The whole units of the rounded magnitude n: n × UnitMultiplier >> UnitShift.
    std::uint64_t UnitMultiplier = 0;
    std::uint32_t UnitShift = 0;
    std::uint32_t Decimals = 0;
    std::uint32_t UnitScale = 1;
    // Moves the decimals of eight digits to the front.
    std::uint32_t FractionShift = 0;
    // Each whole unit's "," "-" digits and separator, without and with the minus, in 16-byte
    // slots with the length last.
    std::vector<char> Units;
    // Codes whose arithmetic text differs from FormatFixed's, and their exact texts by code.
    std::array<std::uint64_t, 1024> Differs{};
    std::vector<std::pair<std::uint16_t, std::string>> Exact;

    // For a table form each code's text, padded to SlotWidth with the length last; no SlotWidth
    // for an arithmetic form.
    std::vector<char> Table;
    // Bytes a field may write.
    std::size_t Room = 0;
};

namespace {

using Form = QuantityText::Form;

constexpr int FixedBits = 32;
constexpr std::int64_t FixedHalf = std::int64_t{1} << (FixedBits - 1);
// Quantities × 10^decimals below this in magnitude fit the eight digits, rounding included.
constexpr long double MostScaled = 99'000'000.0L;
constexpr std::int32_t MostArithmeticDecimals = 7;
// Whole units beyond this would make the unit texts outgrow the nearer caches.
constexpr long double MostUnits = 4000;
constexpr std::size_t UnitSlot = 16;
// More codes than this off the arithmetic would make a form slower than a table.
constexpr std::size_t MostExactCodes = 4096;

// The four digits of 0 to 9999, first digit in the lowest byte.
constexpr std::array<std::uint32_t, 10000> MakeFourDigitTexts() {
    std::array<std::uint32_t, 10000> texts{};
    for (std::uint32_t n = 0; n < texts.size(); ++n)
        texts[n] = (0x30 + n / 1000) | (0x30 + n / 100 % 10) << 8 | (0x30 + n / 10 % 10) << 16 |
                   (0x30 + n % 10) << 24;
    return texts;
}
constexpr std::array<std::uint32_t, 10000> FourDigitTexts = MakeFourDigitTexts();

inline void Store8(char* out, std::uint64_t bytes) {
    std::memcpy(out, &bytes, sizeof bytes);
}

[[gnu::noinline]] char* WriteExact(const Form& form, std::uint16_t w, char* out) {
    const auto exact =
        std::lower_bound(form.Exact.begin(), form.Exact.end(), w,
                         [](const auto& entry, std::uint16_t code) { return entry.first < code; });
    std::memcpy(out, exact->second.data(), exact->second.size());
    return out + exact->second.size();
}

// The arithmetic field: the magnitude rounded half away from zero to an integer n, its whole
// units' text (with the sign and separator) from the form's slots and its decimals as digits;
// each piece is stored whole and the next one overwrites what lies beyond it.
inline char* WriteArithmetic(const Form& form, std::uint16_t w, char* out) {
    // In locals before the first store: a char store may alias the form, and would make every
    // later read of it wait.
    const std::int64_t perCode = form.PerCode;
    const std::int64_t atZero = form.AtZero;
    const std::uint64_t unitMultiplier = form.UnitMultiplier;
    const std::uint32_t unitShift = form.UnitShift;
    const std::uint32_t decimals = form.Decimals;
    const std::uint32_t unitScale = form.UnitScale;
    const std::uint32_t fractionShift = form.FractionShift;
    const char* const units = form.Units.data();

    const std::int64_t scaled = std::int64_t{w} * perCode + atZero;
    const auto sign = static_cast<std::uint64_t>(scaled >> 63);
    const std::uint64_t magnitude = (static_cast<std::uint64_t>(scaled) ^ sign) - sign;
    const auto rounded = static_cast<std::uint32_t>((magnitude + FixedHalf) >> FixedBits);
    // A magnitude that rounds to zero shows no minus.
    const std::size_t minus = scaled <= -FixedHalf;
    const auto whole = static_cast<std::uint32_t>(rounded * unitMultiplier >> unitShift);
    const std::uint32_t fraction = rounded - whole * unitScale;
    const std::uint64_t digits = std::uint64_t{FourDigitTexts[fraction / 10000]} |
                                 std::uint64_t{FourDigitTexts[fraction % 10000]} << 32;
    const char* slot = units + (2 * std::size_t{whole} + minus) * UnitSlot;
    std::memcpy(out, slot, UnitSlot);
    out += static_cast<unsigned char>(slot[UnitSlot - 1]);
    Store8(out, digits >> fractionShift);
    return out + decimals;
}

inline char* WriteFromTable(const Form& form, std::uint16_t w, char* out) {
    const char* slot = form.Table.data() + std::size_t{w} * form.SlotWidth;
    std::memcpy(out, slot, form.SlotWidth);
    return out + static_cast<unsigned char>(slot[form.SlotWidth - 1]);
}

inline char* WriteQuantity(const Form& form, std::uint16_t w, char* out) {
    if (form.SlotWidth != 0) [[unlikely]]
        return WriteFromTable(form, w, out);
    if (form.Differs[w >> 6] >> (w & 63) & 1) [[unlikely]]
        return WriteExact(form, w, out);
    return WriteArithmetic(form, w, out);
}

std::string ExactField(const ChannelColumn& column, std::uint16_t w, std::string_view separator) {
    // Appended rather than "," + text, which GCC 12 at -O3 warns about wrongly.
    std::string field = ",";
    field += FormatFixed(SampleVolts(w) * column.Gain + column.Offset, column.Decimals, separator);
    return field;
}

// The table form: code by code its field text, padded to the slot with the length last.
void FillTable(Form& form, const ChannelColumn& column, std::string_view separator) {
    std::size_t longest = 0;
    for (const std::uint16_t w : {std::uint16_t{0}, std::uint16_t{65535}})
        longest = std::max(longest, ExactField(column, w, separator).size());
    // Room for the longest field and the length byte.
    form.SlotWidth = std::max<std::size_t>(8, std::bit_ceil(longest + 1));
    if (form.SlotWidth > 256)
        throw std::length_error("quantity text too long");
    form.Room = form.SlotWidth;
    form.Table.assign(CodeCount * form.SlotWidth, '\0');
    for (std::size_t w = 0; w < CodeCount; ++w) {
        const std::string field = ExactField(column, static_cast<std::uint16_t>(w), separator);
        char* slot = form.Table.data() + w * form.SlotWidth;
        std::memcpy(slot, field.data(), field.size());
        slot[form.SlotWidth - 1] = static_cast<char>(field.size());
    }
}

// The arithmetic form's constants, when every quantity × 10^decimals of the column stays within
// eight digits and few whole units.
bool SetUpArithmetic(Form& form, const ChannelColumn& column, std::string_view separator) {
    if (column.Decimals < 0 || column.Decimals > MostArithmeticDecimals)
        return false;
    std::uint32_t unitScale = 1;
    for (std::int32_t d = 0; d < column.Decimals; ++d)
        unitScale *= 10;
    const long double perCode =
        static_cast<long double>(SampleVolts(1) - SampleVolts(0)) * column.Gain * unitScale;
    const long double atZero =
        (static_cast<long double>(SampleVolts(0)) * column.Gain + column.Offset) * unitScale;
    const long double atEnd = atZero + perCode * 65535;
    const long double most = std::max(std::fabs(atZero), std::fabs(atEnd));
    // Written so that a NaN fails too.
    if (!(most < MostScaled && most / unitScale < MostUnits))
        return false;
    const auto wholeUnits = static_cast<std::size_t>(most / unitScale) + 2;
    const std::string longest = std::to_string(wholeUnits);
    if (2 + longest.size() + separator.size() >= UnitSlot)
        return false;

    const long double fixedUnit = std::ldexp(1.0L, FixedBits);
    form.PerCode = std::llround(perCode * fixedUnit);
    form.AtZero = std::llround(atZero * fixedUnit);
    // n × multiplier >> shift is n / 10^decimals for every n below 2^27.
    form.UnitShift = 32 + static_cast<std::uint32_t>(std::bit_width(unitScale));
    form.UnitMultiplier = (std::uint64_t{1} << form.UnitShift) / unitScale + 1;
    form.UnitScale = unitScale;
    form.Decimals = static_cast<std::uint32_t>(column.Decimals);
    form.FractionShift = 8 * (8 - form.Decimals) % 64;
    form.Units.assign(2 * wholeUnits * UnitSlot, '\0');
    for (std::size_t unit = 0; unit < wholeUnits; ++unit)
        for (const bool minus : {false, true}) {
            std::string text = minus ? ",-" : ",";
            text += std::to_string(unit);
            if (form.Decimals > 0)
                text += separator;
            char* slot = form.Units.data() + (2 * unit + minus) * UnitSlot;
            std::memcpy(slot, text.data(), text.size());
            slot[UnitSlot - 1] = static_cast<char>(text.size());
        }
    // The unit's slot and the decimals' eight bytes behind its text.
    form.Room = UnitSlot + 8;
    return true;
}

// Every code's arithmetic text against FormatFixed's: those that differ keep the exact text.
bool CheckArithmetic(Form& form, const ChannelColumn& column, std::string_view separator) {
    std::vector<char> scratch(form.Room);
    for (std::size_t code = 0; code < CodeCount; ++code) {
        const auto w = static_cast<std::uint16_t>(code);
        const std::string exact = ExactField(column, w, separator);
        const char* end = WriteArithmetic(form, w, scratch.data());
        if (std::string_view(scratch.data(), static_cast<std::size_t>(end - scratch.data())) ==
            exact)
            continue;
        if (form.Exact.size() == MostExactCodes || exact.size() > form.Room)
            return false;
        form.Differs[code / 64] |= std::uint64_t{1} << (code % 64);
        form.Exact.emplace_back(w, exact);
    }
    return true;
}

std::unique_ptr<Form> MakeForm(const ChannelColumn& column, std::string_view separator) {
    auto form = std::make_unique<Form>();
    if (SetUpArithmetic(*form, column, separator) && CheckArithmetic(*form, column, separator))
        return form;
    form = std::make_unique<Form>();
    FillTable(*form, column, separator);
    return form;
}

} // namespace

QuantityText::QuantityText(std::span<const ChannelColumn> columns,
                           std::string_view decimalSeparator) {
    if (decimalSeparator.size() > MaxSeparatorLength)
        throw std::length_error("decimal separator too long");
    for (const ChannelColumn& column : columns)
        if (column.Channel < 0 || column.Channel >= ChannelCount)
            throw std::out_of_range("no such channel");

    std::vector<const ChannelColumn*> made;
    for (const ChannelColumn& column : columns) {
        const auto same = std::find_if(made.begin(), made.end(), [&](const ChannelColumn* other) {
            return other->Gain == column.Gain && other->Offset == column.Offset &&
                   other->Decimals == column.Decimals;
        });
        const auto form = static_cast<std::size_t>(same - made.begin());
        if (form == made.size()) {
            forms_.push_back(MakeForm(column, decimalSeparator));
            made.push_back(&column);
        }
        columns_.push_back(
            {static_cast<std::size_t>(2 * column.Channel + 1) * 2, forms_[form].get()});
        rowRoom_ += forms_[form]->Room;
    }
}

QuantityText::~QuantityText() = default;
QuantityText::QuantityText(QuantityText&&) noexcept = default;
QuantityText& QuantityText::operator=(QuantityText&&) noexcept = default;

char* QuantityText::WriteField(std::size_t column, std::uint16_t w, char* out) const {
    return WriteQuantity(*columns_[column].Texts, w, out);
}

std::string QuantityText::Field(std::size_t column, std::uint16_t w) const {
    std::vector<char> room(columns_[column].Texts->Room);
    char* end = WriteField(column, w, room.data());
    return std::string(room.data(), end);
}

std::size_t QuantityText::CodesOffArithmetic(std::size_t column) const {
    const Form& form = *columns_[column].Texts;
    return form.SlotWidth != 0 ? CodeCount : form.Exact.size();
}

double SampleVolts(std::uint16_t w) {
    return w * static_cast<double>(VoltsPerCount) - static_cast<double>(VoltsOffset);
}

namespace {

// The arithmetic as it stands, in 64 bits so that rates near the 32-bit limit cannot overflow.
std::string_view LaterTimeText(TimeColumn& state, std::array<char, 16>& scratch) {
    const std::int64_t hz = state.ScanHz;
    const std::int64_t gathered = std::int64_t{state.TimeAccumulator} + 1000;
    if (gathered < hz) {
        state.TimeAccumulator = static_cast<std::int32_t>(gathered);
        return {NoTimeText.data(), 0};
    }
    if (gathered < 2 * hz) {
        state.TimeAccumulator = static_cast<std::int32_t>(gathered - hz);
        return {OneMillisecondText.data(), 5};
    }
    if (hz == 0) {
        // Every later row of a 0 Hz run fails here; the accumulator keeps growing, but saturates.
        state.TimeAccumulator = static_cast<std::int32_t>(
            std::min<std::int64_t>(gathered, std::numeric_limits<std::int32_t>::max()));
        throw EDivByZero();
    }
    const std::int64_t q = gathered / hz;
    state.TimeAccumulator = static_cast<std::int32_t>(gathered - q * hz);
    return MillisecondsText(q, scratch);
}

// The time step of a new rate; kept out of line, as it runs once per run.
[[gnu::noinline]] void WorkOutTimeStep(TimeColumn& state) {
    TimeColumn::TimeStep& step = state.Step;
    const auto rate = static_cast<std::uint32_t>(state.ScanHz);
    step.StepHz = state.ScanHz;
    step.Whole = 1000 / rate;
    step.Rest = 1000 % rate;
    // No whole millisecond gathered means an empty time column.
    step.WholeLength = step.Whole == 0 ? 0 : MillisecondsText(step.Whole, step.WholeText).size();
    step.NextLength = MillisecondsText(step.Whole + 1, step.NextText).size();
}

// The time step of the state's rate, worked out again only when the rate has changed.
inline const TimeColumn::TimeStep& TimeStepOf(TimeColumn& state) {
    if (state.Step.StepHz != state.ScanHz || state.Step.StepHz <= 0)
        WorkOutTimeStep(state);
    return state.Step;
}

inline std::string_view TimeText(TimeColumn& state, std::array<char, 16>& scratch) {
    if (state.FirstScanPending) {
        state.FirstScanPending = false;
        return state.StartTimeText;
    }
    const std::int64_t hz = state.ScanHz;
    const std::int64_t held = state.TimeAccumulator;
    if (hz > 0 && held >= 0 && held < hz) {
        // held + 1000 = (1000 div hz) × hz + (held + 1000 mod hz), the second part below 2 × hz:
        // the same quotient and remainder as the accumulator's own division.
        const TimeColumn::TimeStep& step = TimeStepOf(state);
        std::int64_t rest = held + step.Rest;
        const bool carry = rest >= hz;
        if (carry)
            rest -= hz;
        state.TimeAccumulator = static_cast<std::int32_t>(rest);
        if (carry)
            return {step.NextText.data(), step.NextLength};
        return {step.WholeText.data(), step.WholeLength};
    }
    return LaterTimeText(state, scratch);
}

} // namespace

std::string_view NextTimeText(TimeColumn& state, std::array<char, 16>& scratch) {
    return TimeText(state, scratch);
}

// The row itself, inlined into both entry points so the drain's LogScanRow makes one call per
// row, not two.
[[gnu::always_inline]] inline void MakeRow(TimeColumn& state, const VoltsText& volts,
                                           const std::byte* scan, PendingRows& rows) {
    std::array<char, TimeTextRoom> scratch;
    const bool startTime = state.FirstScanPending;
    const std::string_view time = TimeText(state, scratch);

    // Whole slots and the whole time room are copied, so room for them is made; nothing below
    // can throw, so a failure leaves the rows as they were.
    const std::size_t width = volts.SlotWidth();
    char* out = rows.MakeRoom(std::max(time.size(), TimeTextRoom) + ChannelCount * width + 2);
    if (startTime)
        std::copy(time.begin(), time.end(), out);
    else
        std::memcpy(out, time.data(), TimeTextRoom);
    out += time.size();
    // Table and length in locals: the char stores would otherwise make the compiler reload them.
    const char* const slots = volts.Slots();
    const std::size_t positiveLength = volts.FieldLength(32768);
    // Unrolled, the sixteen fields need no loop counter and address the scan by constants.
    const auto copyFields = [&](auto slotWidth) {
#pragma GCC unroll 16
        for (std::int32_t n = 0; n < ChannelCount; ++n) {
            const std::uint16_t w = WordAt(scan + (2 * n + 1) * 2);
            std::memcpy(out, slots + VoltsText::SlotIndex(w) * slotWidth, slotWidth);
            out += positiveLength + VoltsText::ShowsMinus(w);
        }
    };
    // The usual one-byte separator fits 8-byte slots: one load and one store per field.
    if (width == 8)
        copyFields(std::integral_constant<std::size_t, 8>{});
    else
        copyFields(width);
    *out++ = '\r';
    *out++ = '\n';

    rows.CommitRow(out);
}

// A row of the described columns: each field's pieces written whole, the next field overwriting
// what lies beyond it.
[[gnu::always_inline]] inline void MakeQuantityRow(TimeColumn& state,
                                                   const QuantityText& quantities,
                                                   const std::byte* scan, PendingRows& rows) {
    std::array<char, TimeTextRoom> scratch;
    const bool startTime = state.FirstScanPending;
    const std::string_view time = TimeText(state, scratch);

    const std::span<const QuantityText::Column> columns = quantities.Columns();
    char* out = rows.MakeRoom(std::max(time.size(), TimeTextRoom) + quantities.RowRoom() + 2);
    if (startTime)
        std::copy(time.begin(), time.end(), out);
    else
        std::memcpy(out, time.data(), TimeTextRoom);
    out += time.size();
    for (const QuantityText::Column& column : columns)
        out = WriteQuantity(*column.Texts, WordAt(scan + column.ScanOffset), out);
    *out++ = '\r';
    *out++ = '\n';

    rows.CommitRow(out);
}

void AppendScanRow(TimeColumn& state, const VoltsText& volts, const std::byte* scan,
                   PendingRows& rows) {
    MakeRow(state, volts, scan, rows);
}

namespace {

std::string LoggingFailureLine(const Exception& failure) {
    return "Exception logging scan: " + std::string(failure.ClassName()) + " = " +
           failure.Message();
}

std::string LoggingFailureLine(const std::exception& failure) {
    return std::string("Exception logging scan: Exception = ") + failure.what();
}

} // namespace

std::optional<std::string> LogScanRow(TimeColumn& state, const VoltsText& volts,
                                      const std::byte* scan, PendingRows& rows) {
    try {
        MakeRow(state, volts, scan, rows);
        return std::nullopt;
    } catch (const Exception& failure) {
        return LoggingFailureLine(failure);
    } catch (const std::exception& failure) {
        return LoggingFailureLine(failure);
    }
}

std::optional<std::string> LogQuantityRow(TimeColumn& state, const QuantityText& quantities,
                                          const std::byte* scan, PendingRows& rows) {
    try {
        MakeQuantityRow(state, quantities, scan, rows);
        return std::nullopt;
    } catch (const Exception& failure) {
        return LoggingFailureLine(failure);
    } catch (const std::exception& failure) {
        return LoggingFailureLine(failure);
    }
}
