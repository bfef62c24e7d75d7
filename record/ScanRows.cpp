#include "ScanRows.h"

#include "Exceptions.h"
#include "TheseUtils.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics start from _mm512_undefined_* values, which its -Wuninitialized
// and -Wmaybe-uninitialized report in the headers wherever they are inlined (GCC bug 105593);
// clang has no -Wmaybe-uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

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

std::size_t FormatFixedTo(double value, std::int32_t decimals, std::string_view decimalSeparator,
                          std::span<char, FixedTextRoom> out) {
    const auto put = [&](std::string_view text) {
        std::memcpy(out.data(), text.data(), text.size());
        return text.size();
    };
    if (SameAsNaN(value))
        return 0;
    if (std::isnan(value))
        return put("NAN");
    if (std::isinf(value))
        return put(value < 0 ? "-INF" : "INF");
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
    // One place ahead for a carry out of the first digit.
    std::array<char, 320> digits{};
    const std::string_view whole = exact.substr(negative ? 1 : 0, point - (negative ? 1 : 0));
    std::size_t first = 1;
    std::size_t count = whole.size() + shown;
    std::memcpy(digits.data() + 1, whole.data(), whole.size());
    std::memcpy(digits.data() + 1 + whole.size(), exact.data() + point + 1, shown);

    // Half away from zero on the magnitude: the first digit not shown decides alone.
    if (exact[point + 1 + shown] >= '5') {
        std::size_t digit = first + count;
        while (digit > first && digits[digit - 1] == '9')
            digits[--digit] = '0';
        if (digit == first) {
            digits[0] = '1';
            first = 0;
            ++count;
        } else {
            ++digits[digit - 1];
        }
    }

    const std::string_view all(digits.data() + first, count);
    const bool zero = all.find_first_not_of('0') == std::string_view::npos;
    std::size_t length = 0;
    if (negative && !zero)
        out[length++] = '-';
    std::memcpy(out.data() + length, all.data(), count - shown);
    length += count - shown;
    if (shown > 0) {
        std::memcpy(out.data() + length, decimalSeparator.data(), decimalSeparator.size());
        length += decimalSeparator.size();
        std::memcpy(out.data() + length, all.data() + count - shown, shown);
        length += shown;
    }
    return length;
}

std::string FormatFixed(double value, std::int32_t decimals, std::string_view decimalSeparator) {
    std::array<char, FixedTextRoom> text;
    const bool fits = decimalSeparator.size() <= MaxSeparatorLength;
    std::string result(text.data(),
                       FormatFixedTo(value, decimals, fits ? decimalSeparator : ".", text));
    if (const std::size_t point = result.find('.'); !fits && point != std::string::npos)
        result.replace(point, 1, decimalSeparator);
    return result;
}

namespace {

// "00" to "99": two digits a step, half the divisions of one at a time.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int k = 0; k < 100; ++k) {
        pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
        pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}();

std::size_t DecimalDigits(std::uint64_t n) {
    static constexpr std::array<std::uint64_t, 20> Powers = [] {
        std::array<std::uint64_t, 20> powers{};
        std::uint64_t power = 1;
        for (auto& p : powers) {
            p = power;
            power *= 10;
        }
        return powers;
    }();
    // log10(2) ≈ 1233 / 4096: the digits of 2^(bits - 1), one more where n reaches the next power.
    const auto guess = static_cast<std::size_t>(std::bit_width(n | 1) * 1233 >> 12);
    return guess + (n >= Powers[guess] ? 1 : 0);
}

// n ÷ 10^shown with `shown` decimals, written right to left from where its length puts its end.
char* WriteFixedDigits(char* out, std::uint64_t n, std::size_t shown, bool negative,
                       std::string_view separator) {
    // At least one digit before the separator.
    const std::size_t digits = std::max(DecimalDigits(n), shown + 1);
    char* const end = out + (negative ? 1 : 0) + digits + (shown > 0 ? separator.size() : 0);
    char* at = end;
    const auto pairs = [&](std::size_t count) {
        for (; count >= 2; count -= 2, n /= 100) {
            at -= 2;
            std::memcpy(at, &DigitPairs[2 * (n % 100)], 2);
        }
        if (count == 1) {
            *--at = static_cast<char>('0' + n % 10);
            n /= 10;
        }
    };
    pairs(shown);
    if (shown > 0) {
        at -= separator.size();
        if (separator.size() == 1)
            *at = separator.front();
        else
            std::memcpy(at, separator.data(), separator.size());
    }
    pairs(digits - shown);
    if (negative)
        *--at = '-';
    return end;
}

// The eight digits of n < 10^8 as text in a register, the first digit in the lowest byte: each
// split halves the digits in every lane at once (a division by 10^4, then by 100 and by 10 as
// multiplications that are exact below 10^4 and 100).
std::uint64_t EightDigitText(std::uint64_t n) {
    std::uint64_t v = n / 10000 | (n % 10000) << 32;
    const std::uint64_t hundreds = (v * 10486 >> 20) & 0x0000007F0000007FULL;
    v = hundreds | (v - hundreds * 100) << 16;
    const std::uint64_t tens = (v * 103 >> 10) & 0x000F000F000F000FULL;
    v = tens | (v - tens * 10) << 8;
    return v + 0x3030303030303030ULL;
}

// WriteFixedDigits for a text of at most eight digits and a one-character separator: made in
// registers and stored whole, past the text's end too (within the field's room), so that no
// digit is read back from memory it was just written to.
[[gnu::always_inline]] inline char*
WriteFixedDigitsFast(char* out, std::uint64_t n, std::size_t shown, bool negative, char separator) {
    const std::size_t count = std::max(DecimalDigits(n), shown + 1);
    const std::size_t whole = count - shown;
    *out = '-';
    out += negative ? 1 : 0;
    const std::uint64_t text = EightDigitText(n) >> (8 * (8 - count));
    std::memcpy(out, &text, 8);
    if (shown == 0)
        return out + whole;
    out[whole] = separator;
    const std::uint64_t decimals = text >> (8 * whole);
    std::memcpy(out + whole + 1, &decimals, 8);
    return out + whole + 1 + shown;
}

// A finite value's text by integer digits at `out`, or none where it needs FormatFixed's exact
// ones. Most values lie far from a tie: one exact power of ten and integer digits give their
// text. The product is within scaled × 2^-53 of the exact one, so a rest clear of one half by
// more rounds as the exact value does. At most 18 bytes for a one-byte separator.
[[gnu::always_inline]] inline char* FieldByDigits(char* out, double value, std::size_t shown,
                                                  std::string_view decimalSeparator) {
    static constexpr std::array<double, 10> Powers{1e0, 1e1, 1e2, 1e3, 1e4,
                                                   1e5, 1e6, 1e7, 1e8, 1e9};
    const double scaled = std::fabs(value) * Powers[shown];
    if (!(scaled < 0x1p52))
        return nullptr;
    // Truncation is the floor of a value this size, without a call for std::floor.
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(whole);
    if (!(std::fabs(rest - 0.5) > scaled * 0x1p-50 + 0x1p-60))
        return nullptr;
    const std::uint64_t n = whole + (rest > 0.5 ? 1 : 0);
    const bool negative = n != 0 && std::signbit(value);
    if (std::endian::native == std::endian::little && decimalSeparator.size() == 1 &&
        n < 100000000 && shown < 8)
        return WriteFixedDigitsFast(out, n, shown, negative, decimalSeparator.front());
    return WriteFixedDigits(out, n, shown, negative, decimalSeparator);
}

std::size_t ShownDecimals(std::int32_t decimals) {
    return static_cast<std::size_t>(std::clamp(decimals, 0, MostDecimals));
}

} // namespace

char* WriteCalcField(char* out, double value, std::int32_t decimals,
                     std::string_view decimalSeparator) {
    *out++ = ',';
    if (!std::isfinite(value))
        return out;
    if (char* end = FieldByDigits(out, value, ShownDecimals(decimals), decimalSeparator))
        return end;
    return out + FormatFixedTo(value, decimals, decimalSeparator,
                               std::span<char, FixedTextRoom>(out, FixedTextRoom));
}

void CalcFieldColumn::Make(std::span<const double> values, std::int64_t shift, std::size_t count,
                           std::int32_t decimals, std::string_view decimalSeparator) {
    if (lengths_.size() < count) {
        lengths_.resize(count);
        slots_.resize(count * SlotBytes);
    }
    values_ = values;
    shift_ = shift;
    decimals_ = decimals;
    separator_ = decimalSeparator;
    const std::size_t shown = ShownDecimals(decimals);
    // A comma, a sign, sixteen digits and the separator fit a slot.
    const bool fits = decimalSeparator.size() <= SlotBytes - 18;
    const auto size = static_cast<std::int64_t>(values.size());
    if (std::endian::native == std::endian::little && decimalSeparator.size() == 1 && shown < 8 &&
        shift >= 0 && static_cast<std::int64_t>(count) + shift <= size) {
        MakeShort(values.subspan(static_cast<std::size_t>(shift), count), shown,
                  decimalSeparator.front());
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t at = static_cast<std::int64_t>(k) + shift;
        char* slot = &slots_[k * SlotBytes];
        *slot = ',';
        // A scan the values do not hold has the empty field, as one without a finite value.
        const double value = at >= 0 && at < size ? values[static_cast<std::size_t>(at)] : NAN;
        if (!std::isfinite(value)) {
            lengths_[k] = 1;
            continue;
        }
        char* end = fits ? FieldByDigits(slot + 1, value, shown, decimalSeparator) : nullptr;
        lengths_[k] = end ? static_cast<std::uint8_t>(end - slot) : Elsewhere;
    }
}

namespace {

constexpr std::array<double, 8> ShortPowers{1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
// Below this, a field's integer stays under 10^8 whichever way its rest rounds; NaN fails it.
constexpr double ShortLimit = 99999999.5;

// A field from its eight-digit text (EightDigitText) and digits: "," and the text at `slot`;
// its length.
[[gnu::always_inline]] inline std::uint8_t ShortField(char* slot, std::uint64_t text,
                                                      std::size_t count, std::size_t shown,
                                                      bool negative, char separator) {
    slot[0] = ',';
    slot[1] = '-';
    char* out = slot + 1 + (negative ? 1 : 0);
    text >>= 8 * (8 - count);
    std::memcpy(out, &text, 8);
    const std::size_t whole = count - shown;
    if (shown > 0) {
        out[whole] = separator;
        const std::uint64_t decimals = text >> (8 * whole);
        std::memcpy(out + whole + 1, &decimals, 8);
    }
    return static_cast<std::uint8_t>(out - slot + count + (shown > 0 ? 1 : 0));
}

// One short field in its slot, or 0 where it is made elsewhere: too wide or near a tie; 1, the
// empty field, where the value is not finite.
std::uint8_t ShortFieldOf(double value, std::size_t shown, char separator, char* slot) {
    *slot = ',';
    const double scaled = std::fabs(value) * ShortPowers[shown];
    if (!(scaled < ShortLimit))
        return std::isfinite(value) ? 0 : 1;
    const auto whole = static_cast<std::int64_t>(scaled);
    const double rest = scaled - static_cast<double>(whole);
    if (!(std::fabs(rest - 0.5) > scaled * 0x1p-50 + 0x1p-60))
        return 0;
    const auto n = static_cast<std::uint64_t>(whole + (rest > 0.5 ? 1 : 0));
    return ShortField(slot, EightDigitText(n), std::max(DecimalDigits(n), shown + 1), shown,
                      n != 0 && std::signbit(value), separator);
}

#if defined(__x86_64__)
// Four fields at once, or false (nothing written) where one of them is not short or is near a
// tie. The integer's digits split in lanes as EightDigitText splits them in one register.
[[gnu::target("avx2"), gnu::always_inline]] inline bool FourShortFields(const double* values,
                                                                        std::size_t shown,
                                                                        char separator, char* slots,
                                                                        std::uint8_t* lengths) {
    const __m256d value = _mm256_loadu_pd(values);
    const __m256d scaled = _mm256_mul_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), value),
                                         _mm256_set1_pd(ShortPowers[shown]));
    const __m256d whole = _mm256_floor_pd(scaled);
    const __m256d rest = _mm256_sub_pd(scaled, whole);
    const __m256d offTie = _mm256_sub_pd(rest, _mm256_set1_pd(0.5));
    const __m256d margin =
        _mm256_add_pd(_mm256_mul_pd(scaled, _mm256_set1_pd(0x1p-50)), _mm256_set1_pd(0x1p-60));
    const __m256d usable = _mm256_and_pd(
        _mm256_cmp_pd(scaled, _mm256_set1_pd(ShortLimit), _CMP_LT_OQ),
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), offTie), margin, _CMP_GT_OQ));
    if (_mm256_movemask_pd(usable) != 0xF)
        return false;
    const __m256d up =
        _mm256_and_pd(_mm256_cmp_pd(rest, _mm256_set1_pd(0.5), _CMP_GT_OQ), _mm256_set1_pd(1.0));
    const __m128i n = _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
    __m256i v = _mm256_cvtepu32_epi64(n);
    const __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(0xD1B71759)), 45);
    const __m256i r = _mm256_sub_epi64(v, _mm256_mul_epu32(q, _mm256_set1_epi64x(10000)));
    v = _mm256_or_si256(q, _mm256_slli_epi64(r, 32));
    const __m256i hundreds =
        _mm256_and_si256(_mm256_srli_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(10486)), 20),
                         _mm256_set1_epi32(0x7F));
    v = _mm256_or_si256(
        hundreds,
        _mm256_slli_epi32(_mm256_sub_epi32(v, _mm256_mullo_epi32(hundreds, _mm256_set1_epi32(100))),
                          16));
    const __m256i tens =
        _mm256_and_si256(_mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(103)), 10),
                         _mm256_set1_epi16(0xF));
    v = _mm256_or_si256(
        tens,
        _mm256_slli_epi16(_mm256_sub_epi16(v, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10))), 8));
    v = _mm256_add_epi8(v, _mm256_set1_epi8('0'));
    // Digits: one, and one more for each power of ten reached.
    __m128i count = _mm_set1_epi32(1);
    for (const int power : {10, 100, 1000, 10000, 100000, 1000000, 10000000})
        count = _mm_sub_epi32(count, _mm_cmpgt_epi32(n, _mm_set1_epi32(power - 1)));
    count = _mm_max_epi32(count, _mm_set1_epi32(static_cast<int>(shown) + 1));
    alignas(32) std::array<std::uint64_t, 4> texts;
    alignas(16) std::array<std::int32_t, 4> counts;
    alignas(16) std::array<std::int32_t, 4> integers;
    _mm256_store_si256(reinterpret_cast<__m256i*>(texts.data()), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(counts.data()), count);
    _mm_store_si128(reinterpret_cast<__m128i*>(integers.data()), n);
    const int signs = _mm256_movemask_pd(value);
    for (std::size_t i = 0; i < 4; ++i)
        lengths[i] = ShortField(slots + i * 32, texts[i], static_cast<std::size_t>(counts[i]),
                                shown, integers[i] != 0 && ((signs >> i) & 1) != 0, separator);
    return true;
}

// The fields of every whole four of `values`, in one loop so its constants stay in registers;
// how many it made.
[[gnu::target("avx2")]] std::size_t ShortFieldsAvx2(std::span<const double> values,
                                                    std::size_t shown, char separator, char* slots,
                                                    std::uint8_t* lengths) {
    const std::size_t fours = values.size() / 4 * 4;
    for (std::size_t k = 0; k < fours; k += 4)
        if (!FourShortFields(&values[k], shown, separator, slots + k * 32, lengths + k))
            for (std::size_t i = k; i < k + 4; ++i)
                lengths[i] = ShortFieldOf(values[i], shown, separator, slots + i * 32);
    return fours;
}

// Asked once, before any batch; the processor's features are read first, since this may run
// before the constructor that reads them.
const bool HasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

} // namespace

// The usual batch: every scan's value at hand, a one-byte separator and few decimals. Values
// of at most eight digits are made here, four at a time where the processor can.
void CalcFieldColumn::MakeShort(std::span<const double> values, std::size_t shown, char separator) {
    static_assert(SlotBytes == 32 && Elsewhere == 0);
    std::size_t k = 0;
#if defined(__x86_64__)
    if (HasAvx2)
        k = ShortFieldsAvx2(values, shown, separator, slots_.data(), lengths_.data());
#endif
    for (; k < values.size(); ++k)
        lengths_[k] = ShortFieldOf(values[k], shown, separator, &slots_[k * SlotBytes]);
}

char* CalcFieldColumn::WriteElsewhere(std::size_t k, char* out) const {
    return WriteCalcField(out,
                          values_[static_cast<std::size_t>(static_cast<std::int64_t>(k) + shift_)],
                          decimals_, separator_);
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

std::string ExactValue(const ChannelColumn& column, std::uint16_t w, std::string_view separator) {
    return FormatFixed(SampleVolts(w) * column.Gain + column.Offset, column.Decimals, separator);
}

std::string ExactField(const ChannelColumn& column, std::uint16_t w, std::string_view separator) {
    // Appended rather than "," + text, which GCC 12 at -O3 warns about wrongly.
    std::string field = ",";
    field += ExactValue(column, w, separator);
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
        // The value alone, the comma written by the arithmetic apart: no field is put together
        // for the codes that agree, nearly all of them.
        const std::string value = ExactValue(column, w, separator);
        const char* end = WriteArithmetic(form, w, scratch.data());
        if (scratch[0] == ',' && std::string_view(scratch.data() + 1, end) == value)
            continue;
        if (form.Exact.size() == MostExactCodes || value.size() + 1 > form.Room)
            return false;
        form.Differs[code / 64] |= std::uint64_t{1} << (code % 64);
        form.Exact.emplace_back(w, ExactField(column, w, separator));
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

// The constants of the vector rows. The sixteen quantities are worked out as doubles, their
// digits in 16-bit lanes, each field's eight digits in a 64-bit lane. A field is then laid out in
// a slot, its digits at fixed places between the bytes that may be hidden (a minus, the leading
// zeros) and a comma last; the row takes each slot from its first shown byte on.
struct QuantityText::Lanes {
    // The quantity × 10^decimals of code w by channel: w × PerCode + AtZero.
    alignas(64) std::array<double, ChannelCount> PerCode{};
    alignas(64) std::array<double, ChannelCount> AtZero{};
    // Constants held here rather than in the code, where compilers turn multipliers into longer
    // shifts and build the others afresh on every call.
    alignas(64) std::array<std::uint16_t, 32> Hundred{};
    alignas(64) std::array<std::uint16_t, 32> TensWeight{};
    alignas(64) std::array<std::uint16_t, 32> ByHundred{};
    alignas(64) std::array<std::uint16_t, 32> ByTen{};
    alignas(64) std::array<std::uint64_t, 8> Ones{};
    alignas(64) std::array<char, 64> Zeros{};
    alignas(64) std::array<char, 64> Minuses{};

    // AVX2: four digit vectors of four fields each, field f of the row being channel
    // Avx2Channel[f]. By digit vector, over its fields' eight digits each: those a leading zero
    // hides (the whole units' but the last).
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> Hideable{};
    // By digit vector, the slot byte of each field's first digit; 16 for a channel not shown, so
    // that its field is empty.
    alignas(32) std::array<std::array<std::uint64_t, 4>, 4> FirstDigit{};
    // By digit vector, where each byte of a slot comes from and what is laid over it: A for the
    // vector's first and third field, B for its second and fourth.
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> PickA{};
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> PickB{};
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> OverA{};
    alignas(32) std::array<std::array<std::uint8_t, 32>, 4> OverB{};

    // AVX-512: two digit vectors of eight fields each, and up to four vectors of slots, each
    // slot as wide as its channel's values need, channels in order. By digit vector, the
    // hideable digits.
    std::array<std::uint64_t, 2> WideHideable{};
    // By slot vector: its bytes taken from the digits and where from, what fills the others;
    // the same for its hidden bytes.
    std::array<std::uint64_t, 4> DigitBytes{};
    alignas(64) std::array<std::array<std::uint8_t, 64>, 4> DigitPick{};
    std::array<std::uint64_t, 4> HiddenBytes{};
    alignas(64) std::array<std::array<std::uint8_t, 64>, 4> HiddenPick{};
    std::size_t SlotVectors = 0;

    QuantityText::Rows Kernel = QuantityText::Rows::Avx2;
    // Writes the fields of a scan with no quantity near a tie; nullptr for one with one.
    char* (*Write)(const Lanes&, const std::byte*, char*) = nullptr;
    // The channels (a bit each) of a scan whose quantities lie near a tie.
    std::uint32_t (*NearTies)(const Lanes&, const std::byte*) = nullptr;
    // Writes the rows of a run of scans, those with a quantity near a tie by the fields one by
    // one.
    char* (*WriteRows)(const Lanes&, std::span<const QuantityText::Column>, const std::byte*,
                       std::size_t, RowTimes&, char*) = nullptr;
};

namespace {

using Lanes = QuantityText::Lanes;

constexpr std::size_t SlotBytes = 16;

// The fields one by one; out of line, so that a row made in registers saves no registers for it.
[[gnu::noinline]] char* WriteEachField(std::span<const QuantityText::Column> columns,
                                       const std::byte* scan, char* out) {
    for (const QuantityText::Column& column : columns)
        out = WriteQuantity(*column.Texts, WordAt(scan + column.ScanOffset), out);
    return out;
}

// The time of a row after the first: whole milliseconds, one more when the rest carries.
inline char* WriteRowTime(RowTimes& time, char* out) {
    std::int64_t rest = time.Held + time.Rest;
    const bool carry = rest >= time.Hz;
    if (carry)
        rest -= time.Hz;
    time.Held = rest;
    std::memcpy(out, time.Texts[carry], TimeTextRoom);
    return out + time.Lengths[carry];
}

inline char* EndRow(char* out) {
    std::memcpy(out, "\r\n", 2);
    return out + 2;
}

// A row's fields: ",", then each field's text, which ends in a comma (the last gives way to the
// row's end), written as whole slots or whole vectors of them.
std::size_t VectorRowRoom(std::size_t columns) {
    return 1 + columns * SlotBytes + 64;
}

#if defined(__x86_64__)

// The instructions of the AVX-512 row, as a target attribute needs them spelt.
#define VESK_AVX512 "avx512f,avx512bw,avx512dq,avx512vbmi,avx512vbmi2,bmi2,popcnt"

// The AVX2 fields' channels as its digit vectors hold them: the codes come in channel order, and
// each vector interleaves two of them from each 128-bit half.
constexpr std::array<std::size_t, ChannelCount> Avx2Channel = {0, 1, 4,  5,  2,  3,  6,  7,
                                                               8, 9, 12, 13, 10, 11, 14, 15};
constexpr std::array<std::size_t, ChannelCount> Avx2Field = [] {
    std::array<std::size_t, ChannelCount> fields{};
    for (std::size_t f = 0; f < ChannelCount; ++f)
        fields[Avx2Channel[f]] = f;
    return fields;
}();

// Quantities × 10^decimals whose distance from a tie is within this are left to the fields one
// by one. It is far beyond the few ulps between w × PerCode + AtZero and the exact value of the
// double FormatFixed receives, for quantities within VectorReach.
constexpr double TieMargin = 1.0 / 65536;
// |gain| × 15 + |offset|, times 10^decimals, below this keeps those ulps below 2^-22.
constexpr long double VectorReach = 1 << 30;

// One scan's AVX2 fields in registers: by digit vector its A and B texts, and every field's
// length as a byte, those of the vectors' first two fields in Lengths[0], of their last two in
// [1].
struct Avx2Texts {
    __m256i Text[8];
    std::uint64_t Lengths[2];
};

// Field f's text and length.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i TextOf(const Avx2Texts& texts,
                                                                  std::size_t f) {
    const __m256i both = texts.Text[f / 4 * 2 + f % 2];
    return f % 4 < 2 ? _mm256_castsi256_si128(both) : _mm256_extracti128_si256(both, 1);
}

inline std::size_t LengthOf(const Avx2Texts& texts, std::size_t f) {
    return texts.Lengths[f % 4 / 2] >> (8 * (f % 2 * 4 + f / 4)) & 0xFF;
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Load(const void* at) {
    return _mm256_load_si256(static_cast<const __m256i*>(at));
}

// Every channel's field of `scan`; returns the channels (a bit each) whose quantity lies too
// near a tie for its text to be trusted.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t
MakeAvx2Texts(const Lanes& lanes, const std::byte* scan, Avx2Texts& texts) {
    // Channel n's code is the scan's word 2n + 1: the upper half of its 32-bit lane n.
    const __m256i codesLow =
        _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan)), 16);
    const __m256i codesHigh =
        _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(scan + 32)), 16);
    const __m128i codes[4] = {
        _mm256_castsi256_si128(codesLow), _mm256_extracti128_si256(codesLow, 1),
        _mm256_castsi256_si128(codesHigh), _mm256_extracti128_si256(codesHigh, 1)};

    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
    const __m256d trusted = _mm256_set1_pd(0.5 - TieMargin);
    std::uint32_t nearTie = 0;
    __m128i packed[4];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) {
        const __m256d w = _mm256_cvtepi32_pd(codes[k]);
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(w, _mm256_load_pd(&lanes.PerCode[4 * k])),
                                        _mm256_load_pd(&lanes.AtZero[4 * k]));
        const __m256d n = _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d off = _mm256_and_pd(_mm256_sub_pd(y, n), magnitude);
        nearTie |=
            static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(off, trusted, _CMP_GT_OQ)))
            << (4 * k);
        // n = 10^4 h + l, both of n's sign and below 10^4 in size, and h + 65536 l holds them as
        // the halves of a 32-bit integer, all exact in doubles.
        const __m256d h = _mm256_round_pd(_mm256_mul_pd(n, _mm256_set1_pd(1e-4)),
                                          _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        packed[k] = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_mul_pd(n, _mm256_set1_pd(65536)),
                                                      _mm256_mul_pd(h, _mm256_set1_pd(655359999))));
    }

    const __m256i halves[2] = {_mm256_set_m128i(packed[1], packed[0]),
                               _mm256_set_m128i(packed[3], packed[2])};
    const __m256i fromStart =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                         7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m256i lengths = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (std::size_t v = 0; v < 2; ++v) {
        const __m256i sign = _mm256_srai_epi32(halves[v], 31);
        const __m256i fours = _mm256_abs_epi32(halves[v]);
        // x / 100 for x below 10^4 is x × 5243 >> 19.
        const __m256i hundreds =
            _mm256_srli_epi16(_mm256_mulhi_epu16(fours, _mm256_set1_epi16(5243)), 3);
        const __m256i rest =
            _mm256_sub_epi16(fours, _mm256_mullo_epi16(hundreds, Load(&lanes.Hundred)));
        // Each field's four pairs of digits in a 64-bit lane, and its sign over the lane.
        const __m256i pairs[2] = {_mm256_unpacklo_epi16(hundreds, rest),
                                  _mm256_unpackhi_epi16(hundreds, rest)};
        const __m256i minus[2] = {_mm256_unpacklo_epi32(sign, sign),
                                  _mm256_unpackhi_epi32(sign, sign)};
#pragma GCC unroll 2
        for (std::size_t u = 0; u < 2; ++u) {
            const std::size_t p = 2 * v + u;
            // x / 10 for x below 100 is x × 6554 >> 16; tens + 256 × ones puts the first digit
            // in the lower byte.
            const __m256i tens = _mm256_mulhi_epu16(pairs[u], _mm256_set1_epi16(6554));
            const __m256i digits = _mm256_sub_epi16(
                _mm256_slli_epi16(pairs[u], 8), _mm256_mullo_epi16(tens, Load(&lanes.TensWeight)));
            const __m256i zeros = _mm256_and_si256(
                _mm256_cmpeq_epi8(digits, _mm256_setzero_si256()), Load(&lanes.Hideable[p]));
            // The leading run of hidden zeros: the bytes below the first one that is not.
            const __m256i lead =
                _mm256_andnot_si256(_mm256_add_epi64(zeros, _mm256_set1_epi64x(1)), zeros);
            // A hidden zero becomes 0x1D, which the '0' laid over it turns into a minus.
            const __m256i shown =
                _mm256_or_si256(digits, _mm256_and_si256(lead, _mm256_set1_epi8(0x1D)));
            const __m256i hidden = _mm256_sad_epu8(_mm256_and_si256(lead, _mm256_set1_epi8(1)),
                                                   _mm256_setzero_si256());
            // A negative field starts a byte earlier, at a minus.
            const __m256i start =
                _mm256_add_epi64(_mm256_add_epi64(hidden, Load(&lanes.FirstDigit[p])), minus[u]);
            const __m256i slotA = _mm256_xor_si256(
                _mm256_shuffle_epi8(shown, Load(&lanes.PickA[p])), Load(&lanes.OverA[p]));
            const __m256i slotB = _mm256_xor_si256(
                _mm256_shuffle_epi8(shown, Load(&lanes.PickB[p])), Load(&lanes.OverB[p]));
            // Each slot from its start on; the bytes beyond its end are of no account.
            texts.Text[2 * p] = _mm256_shuffle_epi8(
                slotA,
                _mm256_add_epi8(_mm256_shuffle_epi8(start, _mm256_setzero_si256()), fromStart));
            texts.Text[2 * p + 1] = _mm256_shuffle_epi8(
                slotB, _mm256_add_epi8(_mm256_shuffle_epi8(start, _mm256_set1_epi8(8)), fromStart));
            lengths = _mm256_or_si256(
                lengths,
                _mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(SlotBytes), start), 8 * p));
        }
    }
    // The lengths of each 128-bit half's two fields side by side in its lower 64 bits.
    const __m256i paired = _mm256_shuffle_epi32(lengths, _MM_SHUFFLE(3, 1, 2, 0));
    texts.Lengths[0] = static_cast<std::uint64_t>(_mm256_extract_epi64(paired, 0));
    texts.Lengths[1] = static_cast<std::uint64_t>(_mm256_extract_epi64(paired, 2));
    return nearTie;
}

template <std::size_t... Channel>
[[gnu::target("avx2"), gnu::always_inline]] inline char*
CopyTexts(const Avx2Texts& texts, char* out, std::index_sequence<Channel...>) {
    ((_mm_storeu_si128(reinterpret_cast<__m128i*>(out), TextOf(texts, Avx2Field[Channel])),
      out += LengthOf(texts, Avx2Field[Channel])),
     ...);
    return out;
}

// The fields of a scan with no quantity near a tie, in channel order, those not shown empty;
// nullptr for a scan with one near a tie.
[[gnu::target("avx2")]] char* WriteAvx2Fields(const Lanes& lanes, const std::byte* scan,
                                              char* out) {
    Avx2Texts texts;
    if (MakeAvx2Texts(lanes, scan, texts) != 0) [[unlikely]]
        return nullptr;
    *out++ = ',';
    return CopyTexts(texts, out, std::make_index_sequence<ChannelCount>{}) - 1;
}

[[gnu::target("avx2"), gnu::noinline]] std::uint32_t Avx2NearTies(const Lanes& lanes,
                                                                  const std::byte* scan) {
    Avx2Texts texts;
    return MakeAvx2Texts(lanes, scan, texts);
}

// One scan's AVX-512 digits, eight fields to a vector: as shown, and which are hidden.
struct WideDigits {
    __m512i Shown[2];
    __m512i Hidden[2];
};

[[gnu::target(VESK_AVX512), gnu::always_inline]] inline __m512i WideLoad(const void* at) {
    return _mm512_load_si512(at);
}

// The digits of MakeAvx2Texts with eight fields to a vector.
[[gnu::target(VESK_AVX512), gnu::always_inline]] inline std::uint32_t
MakeWideDigits(const Lanes& lanes, const std::byte* scan, WideDigits& digitsOf) {
    const __m512i codes = _mm512_srli_epi32(_mm512_loadu_si512(scan), 16);
    const __m256i quarters[2] = {_mm512_castsi512_si256(codes),
                                 _mm512_extracti64x4_epi64(codes, 1)};
    const __m512d trusted = _mm512_set1_pd(0.5 - TieMargin);
    __mmask8 nearTie[2];
    __m256i packed[2];
#pragma GCC unroll 2
    for (std::size_t k = 0; k < 2; ++k) {
        const __m512d w = _mm512_cvtepi32_pd(quarters[k]);
        const __m512d y = _mm512_fmadd_pd(w, _mm512_load_pd(&lanes.PerCode[8 * k]),
                                          _mm512_load_pd(&lanes.AtZero[8 * k]));
        const __m512d n = _mm512_roundscale_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        nearTie[k] = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(y, n)), trusted, _CMP_GT_OQ);
        const __m512d h = _mm512_roundscale_pd(_mm512_mul_pd(n, _mm512_set1_pd(1e-4)),
                                               _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        packed[k] = _mm512_cvttpd_epi32(_mm512_fnmadd_pd(h, _mm512_set1_pd(655359999),
                                                         _mm512_mul_pd(n, _mm512_set1_pd(65536))));
    }
    const __m512i halves = _mm512_inserti64x4(_mm512_castsi256_si512(packed[0]), packed[1], 1);
    // The negative fields of each digit vector: channels 4L + 2u and 4L + 2u + 1 of lane L.
    const std::uint32_t negative = _mm512_movepi32_mask(halves);
    const std::uint32_t negativeOf[2] = {_pext_u32(negative, 0x3333), _pext_u32(negative, 0xCCCC)};
    const __m512i fours = _mm512_abs_epi32(halves);
    const __m512i hundreds =
        _mm512_srli_epi16(_mm512_mulhi_epu16(fours, WideLoad(&lanes.ByHundred)), 3);
    const __m512i rest =
        _mm512_sub_epi16(fours, _mm512_mullo_epi16(hundreds, WideLoad(&lanes.Hundred)));
    const __m512i pairs[2] = {_mm512_unpacklo_epi16(hundreds, rest),
                              _mm512_unpackhi_epi16(hundreds, rest)};
#pragma GCC unroll 2
    for (std::size_t u = 0; u < 2; ++u) {
        const __m512i tens = _mm512_mulhi_epu16(pairs[u], WideLoad(&lanes.ByTen));
        const __m512i digits = _mm512_sub_epi16(
            _mm512_slli_epi16(pairs[u], 8), _mm512_mullo_epi16(tens, WideLoad(&lanes.TensWeight)));
        const __m512i zeros = _mm512_movm_epi8(
            _mm512_mask_cmpeq_epi8_mask(lanes.WideHideable[u], digits, _mm512_setzero_si512()));
        const __m512i lead =
            _mm512_andnot_si512(_mm512_add_epi64(zeros, WideLoad(&lanes.Ones)), zeros);
        // lead ? '-' : '0' + digit; a negative field shows the minus of its last hidden zero.
        digitsOf.Shown[u] = _mm512_ternarylogic_epi32(
            lead, _mm512_or_si512(digits, WideLoad(&lanes.Zeros)), WideLoad(&lanes.Minuses), 0xAC);
        // The hidden bytes from the one before the first digit: one more than the hidden zeros,
        // or for a negative field as many, the last of them showing its minus.
        digitsOf.Hidden[u] = _mm512_mask_mov_epi64(
            _mm512_or_si512(_mm512_slli_epi64(lead, 8), _mm512_set1_epi64(0xFF)),
            static_cast<__mmask8>(negativeOf[u]), lead);
    }
    return _mm512_kunpackb(nearTie[1], nearTie[0]);
}

// Slot vector k of the digits, and its shown bytes.
[[gnu::target(VESK_AVX512), gnu::always_inline]] inline __m512i
WideSlots(const Lanes& lanes, const WideDigits& digits, std::size_t k, __mmask64& shown) {
    const __m512i hidden = _mm512_mask2_permutex2var_epi8(
        digits.Hidden[0], WideLoad(&lanes.HiddenPick[k]), lanes.HiddenBytes[k], digits.Hidden[1]);
    shown = _mm512_testn_epi8_mask(hidden, hidden);
    return _mm512_mask2_permutex2var_epi8(digits.Shown[0], WideLoad(&lanes.DigitPick[k]),
                                          lanes.DigitBytes[k], digits.Shown[1]);
}

// The AVX-512 fields: each slot vector's shown bytes packed and written whole. One for each
// number of slot vectors, so that the stores follow one another without a loop.
template <std::size_t Vectors>
[[gnu::target(VESK_AVX512), gnu::always_inline]] inline char*
StoreWideFields(const Lanes& lanes, const WideDigits& digits, char* out) {
    *out++ = ',';
#pragma GCC unroll 4
    for (std::size_t k = 0; k < Vectors; ++k) {
        __mmask64 shown;
        const __m512i slots = WideSlots(lanes, digits, k, shown);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(shown, slots));
        out += _mm_popcnt_u64(shown);
    }
    return out - 1;
}

template <std::size_t Vectors>
[[gnu::target(VESK_AVX512)]] char* WriteWideFields(const Lanes& lanes, const std::byte* scan,
                                                   char* out) {
    WideDigits digits;
    if (MakeWideDigits(lanes, scan, digits) != 0) [[unlikely]]
        return nullptr;
    return StoreWideFields<Vectors>(lanes, digits, out);
}

// One row of digits already made, or of the fields one by one for a scan near a tie.
template <std::size_t Vectors>
[[gnu::target(VESK_AVX512), gnu::always_inline]] inline char*
WriteWideRow(const Lanes& lanes, std::span<const QuantityText::Column> columns,
             const std::byte* scan, const WideDigits& digits, std::uint32_t nearTie, RowTimes& time,
             char* out) {
    out = WriteRowTime(time, out);
    if (nearTie != 0) [[unlikely]]
        out = WriteEachField(columns, scan, out);
    else
        out = StoreWideFields<Vectors>(lanes, digits, out);
    return EndRow(out);
}

// The rows two scans at a time: the digits of both are made before either is written, so that
// the two scans' long chains of dependent steps overlap.
template <std::size_t Vectors>
[[gnu::target(VESK_AVX512)]] char*
WriteWideRows(const Lanes& lanes, std::span<const QuantityText::Column> columns,
              const std::byte* scans, std::size_t count, RowTimes& time, char* out) {
    const std::byte* const end = scans + count * ScanBytes;
    for (; end - scans >= static_cast<std::ptrdiff_t>(2 * ScanBytes); scans += 2 * ScanBytes) {
        WideDigits first;
        WideDigits second;
        const std::uint32_t firstNear = MakeWideDigits(lanes, scans, first);
        const std::uint32_t secondNear = MakeWideDigits(lanes, scans + ScanBytes, second);
        out = WriteWideRow<Vectors>(lanes, columns, scans, first, firstNear, time, out);
        out =
            WriteWideRow<Vectors>(lanes, columns, scans + ScanBytes, second, secondNear, time, out);
    }
    if (scans != end) {
        WideDigits last;
        const std::uint32_t lastNear = MakeWideDigits(lanes, scans, last);
        out = WriteWideRow<Vectors>(lanes, columns, scans, last, lastNear, time, out);
    }
    return out;
}

constexpr std::array<char* (*)(const Lanes&, const std::byte*, char*), 4> WideWriters = {
    WriteWideFields<1>, WriteWideFields<2>, WriteWideFields<3>, WriteWideFields<4>};

constexpr std::array<char* (*)(const Lanes&, std::span<const QuantityText::Column>,
                               const std::byte*, std::size_t, RowTimes&, char*),
                     4>
    WideRowWriters = {WriteWideRows<1>, WriteWideRows<2>, WriteWideRows<3>, WriteWideRows<4>};

[[gnu::target(VESK_AVX512), gnu::noinline]] std::uint32_t WideNearTies(const Lanes& lanes,
                                                                       const std::byte* scan) {
    WideDigits digits;
    return MakeWideDigits(lanes, scan, digits);
}

// Every code in every channel through the vector row against the fields one by one, which are
// FormatFixed's. Scan w holds code w in every channel but those near a tie there, which hold a
// code of their own that is not, so that every field the vector row makes is compared.
bool CheckLanes(const Lanes& lanes, std::span<const QuantityText::Column> forms, std::size_t room) {
    std::array<std::byte, ScanBytes> scan{};
    const auto setCode = [&scan](std::size_t channel, std::size_t code) {
        scan[4 * channel + 2] = static_cast<std::byte>(code & 0xFF);
        scan[4 * channel + 3] = static_cast<std::byte>(code >> 8);
    };
    std::array<std::size_t, ChannelCount> away{};
    std::uint32_t unfound = (1U << ChannelCount) - 1;
    for (std::size_t code = 0; code < CodeCount && unfound != 0; ++code) {
        for (std::size_t n = 0; n < ChannelCount; ++n)
            setCode(n, code);
        const std::uint32_t found = unfound & ~lanes.NearTies(lanes, scan.data());
        for (std::size_t n = 0; n < ChannelCount; ++n)
            if (found >> n & 1)
                away[n] = code;
        unfound &= ~found;
    }
    if (unfound != 0)
        return false;

    std::vector<char> vector(room);
    std::vector<char> scalar(room);
    for (std::size_t code = 0; code < CodeCount; ++code) {
        for (std::size_t n = 0; n < ChannelCount; ++n)
            setCode(n, code);
        const char* end = lanes.Write(lanes, scan.data(), vector.data());
        if (!end) {
            const std::uint32_t near = lanes.NearTies(lanes, scan.data());
            for (std::size_t n = 0; n < ChannelCount; ++n)
                if (near >> n & 1)
                    setCode(n, away[n]);
            end = lanes.Write(lanes, scan.data(), vector.data());
        }
        const char* scalarEnd = WriteEachField(forms, scan.data(), scalar.data());
        if (!end ||
            std::string_view(vector.data(), end) != std::string_view(scalar.data(), scalarEnd))
            return false;
    }
    return true;
}

// The AVX2 slots of the fields of digit vector p: field q's digits and separator, its hidden
// bytes and comma.
void LayOutAvx2(Lanes& lanes, std::size_t field, std::size_t d, bool shown,
                std::string_view separator) {
    const std::size_t p = field / 4;
    const std::size_t q = field % 4;
    for (std::size_t b = 0; b + d < 7 && shown; ++b)
        lanes.Hideable[p][8 * q + b] = 0xFF;
    // Eight digits, the separator when there are decimals, and the comma end the slot.
    const std::size_t first = d == 0 ? 7 : 6;
    lanes.FirstDigit[p][q] = shown ? first : SlotBytes;
    auto& pick = q % 2 == 0 ? lanes.PickA[p] : lanes.PickB[p];
    auto& over = q % 2 == 0 ? lanes.OverA[p] : lanes.OverB[p];
    const std::size_t half = SlotBytes * (q / 2);
    const auto from = static_cast<std::uint8_t>(8 * (q % 2));
    // Before the digits, a minus for a negative field to start at.
    std::fill_n(pick.begin() + half, SlotBytes, 0x80);
    std::fill_n(over.begin() + half, SlotBytes, '-');
    std::size_t at = half + first;
    for (std::size_t digit = 0; digit < 8; ++digit) {
        if (digit + d == 8)
            over[at++] = static_cast<std::uint8_t>(separator[0]);
        pick[at] = static_cast<std::uint8_t>(from + digit);
        over[at++] = '0';
    }
    over[at] = ',';
}

// The AVX-512 slot of a channel showing `units` whole units' digits at most and d decimals, at
// byte `first` of slot vector k: a minus, the digits, the separator and the comma.
void LayOutWide(Lanes& lanes, std::size_t channel, std::size_t d, std::size_t units, std::size_t k,
                std::size_t first, std::string_view separator) {
    // Its digits: digit vector u, field j, as the 16-bit lanes unpack them.
    const std::size_t u = channel % 4 / 2;
    const std::size_t j = channel / 4 * 2 + channel % 2;
    lanes.WideHideable[u] |= ((std::uint64_t{1} << (7 - d)) - 1) << (8 * j);
    const auto from = static_cast<std::uint8_t>(64 * u + 8 * j);
    auto& digitPick = lanes.DigitPick[k];
    auto& hiddenPick = lanes.HiddenPick[k];
    // Digits above the units shown are zeros always hidden; the minus byte is hidden as the byte
    // before the first digit shown would be.
    const std::size_t dropped = 8 - d - units;
    const auto hiddenFrom = [&](std::size_t at, std::size_t hiddenByte) {
        hiddenPick[at] = static_cast<std::uint8_t>(from + hiddenByte);
        lanes.HiddenBytes[k] |= std::uint64_t{1} << at;
    };
    std::size_t at = first;
    digitPick[at] = '-';
    hiddenFrom(at++, dropped);
    for (std::size_t digit = dropped; digit < 8; ++digit) {
        if (digit + d == 8) {
            digitPick[at] = static_cast<std::uint8_t>(separator[0]);
            hiddenPick[at++] = 0;
        }
        if (digit + d < 7)
            hiddenFrom(at, digit + 1);
        else
            hiddenPick[at] = 0;
        digitPick[at] = static_cast<std::uint8_t>(from + digit);
        lanes.DigitBytes[k] |= std::uint64_t{1} << at++;
    }
    digitPick[at] = ',';
    hiddenPick[at] = 0;
}

#endif

// The vector rows' constants, when the processor has AVX2, the columns show channels in their
// order and every quantity fits a slot, checked code by code against the columns' texts;
// nullptr otherwise.
std::unique_ptr<const Lanes> MakeLanes(std::span<const ChannelColumn> columns,
                                       std::string_view separator,
                                       std::span<const QuantityText::Column> forms,
                                       QuantityText::Rows widest) {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool wide = widest == QuantityText::Rows::Avx512 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    const bool avx2 = widest != QuantityText::Rows::Scalar && __builtin_cpu_supports("avx2");
    if (!(wide || avx2) || separator.size() != 1 || columns.empty())
        return nullptr;
    auto lanes = std::make_unique<Lanes>();
    lanes->Kernel = wide ? QuantityText::Rows::Avx512 : QuantityText::Rows::Avx2;
    lanes->Hundred.fill(100);
    lanes->TensWeight.fill(2559);
    lanes->ByHundred.fill(5243);
    lanes->ByTen.fill(6554);
    lanes->Ones.fill(1);
    lanes->Zeros.fill('0');
    lanes->Minuses.fill('-');
    std::array<std::size_t, ChannelCount> decimals{};
    std::array<bool, ChannelCount> shown{};
    std::array<std::size_t, ChannelCount> units{};
    units.fill(1);
    std::int32_t last = -1;
    for (const ChannelColumn& column : columns) {
        if (column.Channel <= last || column.Decimals < 0 ||
            column.Decimals > MostArithmeticDecimals)
            return nullptr;
        last = column.Channel;
        const auto channel = static_cast<std::size_t>(column.Channel);
        long double scale = 1;
        for (std::int32_t d = 0; d < column.Decimals; ++d)
            scale *= 10;
        const long double perCode = static_cast<long double>(VoltsPerCount) * column.Gain * scale;
        const long double atZero =
            (column.Offset - static_cast<long double>(VoltsOffset) * column.Gain) * scale;
        const long double most =
            std::max(std::fabs(atZero), std::fabs(atZero + perCode * (CodeCount - 1)));
        const long double reach = (15 * std::fabs(column.Gain) + std::fabs(column.Offset)) * scale;
        // Written so that a NaN fails too.
        if (!(most < MostScaled && reach < VectorReach))
            return nullptr;
        lanes->PerCode[channel] = static_cast<double>(perCode);
        lanes->AtZero[channel] = static_cast<double>(atZero);
        decimals[channel] = static_cast<std::size_t>(column.Decimals);
        shown[channel] = true;
        // The digits of the most whole units it rounds to, one at least.
        for (auto whole = static_cast<std::uint64_t>(most / scale) + 1; whole >= 10; whole /= 10)
            ++units[channel];
    }
    for (std::size_t channel = 0; channel < ChannelCount; ++channel)
        LayOutAvx2(*lanes, Avx2Field[channel], decimals[channel], shown[channel], separator);
    // Slots side by side, a vector holding as many as fit whole; the bytes beyond them hidden.
    for (auto& pick : lanes->HiddenPick)
        pick.fill(0xFF);
    std::size_t at = 64;
    for (std::size_t channel = 0; channel < ChannelCount; ++channel) {
        if (!shown[channel])
            continue;
        const std::size_t d = decimals[channel];
        const std::size_t shownUnits = std::min(units[channel], 8 - d);
        // A minus, the units, the separator, the decimals and a comma.
        const std::size_t width = 2 + shownUnits + (d > 0) + d;
        if (at + width > 64) {
            ++lanes->SlotVectors;
            at = 0;
        }
        LayOutWide(*lanes, channel, d, shownUnits, lanes->SlotVectors - 1, at, separator);
        at += width;
    }
    lanes->Write = wide ? WideWriters[lanes->SlotVectors - 1] : WriteAvx2Fields;
    lanes->NearTies = wide ? WideNearTies : Avx2NearTies;
    if (wide)
        lanes->WriteRows = WideRowWriters[lanes->SlotVectors - 1];
    std::size_t room = VectorRowRoom(forms.size());
    for (const QuantityText::Column& column : forms)
        room += column.Texts->Room;
    if (!CheckLanes(*lanes, forms, room))
        return nullptr;
    return lanes;
#else
    static_cast<void>(columns);
    static_cast<void>(separator);
    static_cast<void>(forms);
    static_cast<void>(widest);
    return nullptr;
#endif
}

} // namespace

QuantityText::QuantityText(std::span<const ChannelColumn> columns,
                           std::string_view decimalSeparator, Rows widest) {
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
    lanes_ = MakeLanes(columns, decimalSeparator, columns_, widest);
    if (lanes_)
        rowRoom_ = std::max(rowRoom_, VectorRowRoom(columns_.size()));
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

QuantityText::Rows QuantityText::RowsMadeBy() const {
    return lanes_ ? lanes_->Kernel : Rows::Scalar;
}

char* QuantityText::WriteFields(const std::byte* scan, char* out) const {
    if (lanes_)
        if (char* end = lanes_->Write(*lanes_, scan, out)) [[likely]]
            return end;
    return WriteEachField(columns_, scan, out);
}

char* QuantityText::WriteRows(const std::byte* scans, std::size_t count, RowTimes& time,
                              char* out) const {
    if (lanes_ && lanes_->WriteRows)
        return lanes_->WriteRows(*lanes_, columns_, scans, count, time, out);
    for (const std::byte* const end = scans + count * ScanBytes; scans != end; scans += ScanBytes)
        out = EndRow(WriteFields(scans, WriteRowTime(time, out)));
    return out;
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

// The sixteen fields of `scan` at `out`, each a whole slot copied and the next overwriting its
// tail; returns their end. Needs ChannelCount × SlotWidth bytes of room.
[[gnu::always_inline]] inline char* CopyVoltFields(const VoltsText& volts, const std::byte* scan,
                                                   char* out) {
    const std::size_t width = volts.SlotWidth();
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
    return out;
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
    out = CopyVoltFields(volts, scan, out);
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

    char* out = rows.MakeRoom(std::max(time.size(), TimeTextRoom) + quantities.RowRoom() + 2);
    if (startTime)
        std::copy(time.begin(), time.end(), out);
    else
        std::memcpy(out, time.data(), TimeTextRoom);
    out += time.size();
    out = quantities.WriteFields(scan, out);
    *out++ = '\r';
    *out++ = '\n';

    rows.CommitRow(out);
}

std::size_t AppendSteadyQuantityRows(TimeColumn& state, const QuantityText& quantities,
                                     std::span<const std::byte> scans, PendingRows& rows) {
    const std::int64_t hz = state.ScanHz;
    const std::int64_t held = state.TimeAccumulator;
    if (state.FirstScanPending || !(hz > 0 && held >= 0 && held < hz))
        return 0;
    const std::size_t count = scans.size() / ScanBytes;
    char* out = nullptr;
    try {
        out = rows.MakeRoom(count * (TimeTextRoom + quantities.RowRoom() + 2));
    } catch (const std::exception&) {
        // The rows one by one then report the failure as each row does.
        return 0;
    }
    // The same steps as TimeText's for a positive rate, the accumulator staying below it.
    const TimeColumn::TimeStep& step = TimeStepOf(state);
    RowTimes time;
    time.Texts = {step.WholeText.data(), step.NextText.data()};
    time.Lengths = {step.WholeLength, step.NextLength};
    time.Rest = step.Rest;
    time.Hz = hz;
    time.Held = held;
    rows.CommitRows(quantities.WriteRows(scans.data(), count, time, out), count);
    state.TimeAccumulator = static_cast<std::int32_t>(time.Held);
    return count;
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

namespace {

constexpr std::array<char, 200> TwoDigits = [] {
    std::array<char, 200> digits{};
    for (int n = 0; n < 100; ++n) {
        digits[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
        digits[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
    }
    return digits;
}();

// The time of a common-time row: "-" for a negative one, whole seconds, the separator and six
// decimals, from whole microseconds; returns its end. At most 20 + 1 + 64 + 6 bytes.
inline char* WriteMicroseconds(std::int64_t micros, std::string_view separator, char* out) {
    std::uint64_t magnitude = static_cast<std::uint64_t>(micros);
    if (micros < 0) {
        *out++ = '-';
        magnitude = 0 - magnitude;
    }
    const std::uint64_t whole = magnitude / 1'000'000;
    auto fraction = static_cast<std::uint32_t>(magnitude % 1'000'000);
    if (whole < 10)
        *out++ = static_cast<char>('0' + whole);
    else
        out = std::to_chars(out, out + 20, whole).ptr;
    if (separator.size() == 1)
        *out++ = separator.front();
    else
        out = std::copy(separator.begin(), separator.end(), out);
    std::memcpy(out, &TwoDigits[2 * (fraction / 10'000)], 2);
    fraction %= 10'000;
    std::memcpy(out + 2, &TwoDigits[2 * (fraction / 100)], 2);
    std::memcpy(out + 4, &TwoDigits[2 * (fraction % 100)], 2);
    return out + 6;
}

// Whole microseconds of `seconds`, halves away from zero; none beyond what 63 bits hold.
inline std::optional<std::int64_t> WholeMicroseconds(double seconds) {
    const double micros = seconds * 1e6;
    if (!(std::fabs(micros) < 9e18))
        return std::nullopt;
    return static_cast<std::int64_t>(micros < 0 ? micros - 0.5 : micros + 0.5);
}

} // namespace

std::size_t CommonTimeTextTo(double seconds, std::string_view decimalSeparator,
                             std::span<char, CommonTimeRoom> out) {
    const auto micros = WholeMicroseconds(seconds);
    if (!micros)
        return 0;
    return static_cast<std::size_t>(
        WriteMicroseconds(*micros, decimalSeparator.substr(0, 64), out.data()) - out.data());
}

namespace {

// The text of a row's sign and whole seconds, made again only when they change: once in
// `rate` rows.
class WholeSecondsText {
public:
    // Writes the sign and whole seconds of `micros` at `out`, with 24 bytes of room; their end.
    char* Write(std::int64_t micros, char* out) {
        // Rounded towards minus infinity, so that -0.5 s and 0.5 s differ.
        const std::int64_t whole =
            micros >= 0 ? micros / 1'000'000 : -((-micros - 1) / 1'000'000) - 1;
        const bool negative = micros < 0;
        if (whole != whole_ || negative != negative_ || length_ == 0) {
            whole_ = whole;
            negative_ = negative;
            char* at = text_.data();
            if (negative)
                *at++ = '-';
            const std::uint64_t magnitude = negative
                                                ? static_cast<std::uint64_t>(-micros) / 1'000'000
                                                : static_cast<std::uint64_t>(micros) / 1'000'000;
            at = std::to_chars(at, text_.data() + text_.size(), magnitude).ptr;
            length_ = static_cast<std::size_t>(at - text_.data());
        }
        std::memcpy(out, text_.data(), text_.size());
        return out + length_;
    }

private:
    std::array<char, 24> text_{};
    std::size_t length_ = 0;
    std::int64_t whole_ = 0;
    bool negative_ = false;
};

template <class Fields>
void AppendTimedRows(const CommonTimeLine& line, std::string_view separator,
                     std::span<const std::byte> scans, PendingRows& rows, std::size_t fieldRoom,
                     Fields&& writeFields) {
    separator = separator.substr(0, 64);
    const std::size_t count = scans.size() / ScanBytes;
    const std::size_t rowRoom = CommonTimeRoom + fieldRoom + 2;
    char* out = rows.MakeRoom(count * rowRoom);
    WholeSecondsText whole;
    const bool oneByte = separator.size() == 1;
    for (std::size_t k = 0; k < count; ++k) {
        const double seconds = line.FirstSeconds + static_cast<double>(k) * line.SecondsPerScan;
        if (const auto micros = WholeMicroseconds(seconds)) {
            out = whole.Write(*micros, out);
            if (oneByte)
                *out++ = separator.front();
            else
                out = std::copy(separator.begin(), separator.end(), out);
            const std::uint64_t magnitude = *micros < 0 ? static_cast<std::uint64_t>(-*micros)
                                                        : static_cast<std::uint64_t>(*micros);
            auto fraction = static_cast<std::uint32_t>(magnitude % 1'000'000);
            std::memcpy(out, &TwoDigits[2 * (fraction / 10'000)], 2);
            fraction %= 10'000;
            std::memcpy(out + 2, &TwoDigits[2 * (fraction / 100)], 2);
            std::memcpy(out + 4, &TwoDigits[2 * (fraction % 100)], 2);
            out += 6;
        }
        out = writeFields(scans.data() + k * ScanBytes, out);
        *out++ = '\r';
        *out++ = '\n';
    }
    rows.CommitRows(out, count);
}

} // namespace

void AppendCommonTimeRows(const CommonTimeLine& line, const VoltsText& volts,
                          std::span<const std::byte> scans, PendingRows& rows) {
    AppendTimedRows(
        line, volts.DecimalSeparator(), scans, rows, ChannelCount * volts.SlotWidth(),
        [&](const std::byte* scan, char* out) { return CopyVoltFields(volts, scan, out); });
}

void AppendCommonTimeRows(const CommonTimeLine& line, const QuantityText& quantities,
                          std::string_view decimalSeparator, std::span<const std::byte> scans,
                          PendingRows& rows) {
    AppendTimedRows(
        line, decimalSeparator, scans, rows, quantities.RowRoom(),
        [&](const std::byte* scan, char* out) { return quantities.WriteFields(scan, out); });
}
