#include "ScanRows.h"

#include "Exceptions.h"
#include "TheseUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// The device's conversion constants, held as 32-bit floats; every product is exact in a double.
constexpr float VoltsPerCount = 0.000152587890625f;
constexpr float VoltsOffset = 5.0f;

constexpr std::size_t FirstBatchCapacity = 64 * 1024;

// Longest separator a slot can hold: the field length must fit in the slot's last byte.
constexpr std::size_t MaxSeparatorLength = 64;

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
    // "," "-" digit separator three digits, and the length byte.
    const std::size_t needed = 6 + separatorLength + 1;
    return std::max<std::size_t>(8, std::bit_ceil(needed));
}

} // namespace

void ScanState::ResetForRun(std::int32_t rate) {
    ScanHz = rate;
    TimeAccumulator = 0;
    ScanFill = 0;
    ScanRemaining = ScanWords;
    ScanCount = 0;
}

char* PendingRows::MakeRoom(std::size_t extra) {
    if (capacity_ - size_ < extra) {
        const std::size_t capacity = std::max({capacity_ * 2, size_ + extra, FirstBatchCapacity});
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ != 0)
            std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

std::string FormatVolts(double value, std::string_view decimalSeparator) {
    if (SameAsNaN(value))
        return {};
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";

    // Exactly as many decimals as the double has, so the digits are its exact expansion and a
    // tie is seen as a tie; at least four, for the rounding digit.
    int exponent = 0;
    std::frexp(value, &exponent);
    const int precision = std::clamp(53 - exponent, 4, 1074);
    std::array<char, 1400> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, precision)
                         .ptr;
    const std::string_view exact(text.data(), static_cast<std::size_t>(end - text.data()));

    const bool negative = exact.front() == '-';
    const std::size_t point = exact.find('.');
    std::string digits(exact.substr(negative ? 1 : 0, point - (negative ? 1 : 0)));
    digits.append(exact.substr(point + 1, 3));

    // Half away from zero on the magnitude: the fourth decimal decides alone.
    if (exact[point + 4] >= '5') {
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
    result.append(digits, 0, digits.size() - 3);
    result += decimalSeparator;
    result.append(digits, digits.size() - 3, 3);
    return result;
}

VoltsText::VoltsText(std::string_view decimalSeparator) : separator_(decimalSeparator) {
    if (separator_.size() > MaxSeparatorLength)
        throw std::length_error("decimal separator too long");
    slotWidth_ = SlotWidthFor(separator_.size());
    slots_.assign(std::size_t{65536} * slotWidth_, '\0');
    for (std::int32_t w = 0; w < 65536; ++w) {
        // Thousandths of a volt, rounded half away from zero: (w - 32768) × 5000 / 32768.
        const std::int64_t scaled = std::int64_t{w - 32768} * 5000;
        const std::int64_t magnitude = scaled < 0 ? -scaled : scaled;
        std::int64_t thousandths = magnitude / 32768;
        if (2 * (magnitude % 32768) >= 32768)
            ++thousandths;

        std::string field = ",";
        if (scaled < 0 && thousandths != 0)
            field += '-';
        field += static_cast<char>('0' + thousandths / 1000);
        field += separator_;
        field += static_cast<char>('0' + thousandths / 100 % 10);
        field += static_cast<char>('0' + thousandths / 10 % 10);
        field += static_cast<char>('0' + thousandths % 10);

        char* slot = slots_.data() + static_cast<std::size_t>(w) * slotWidth_;
        std::memcpy(slot, field.data(), field.size());
        slot[slotWidth_ - 1] = static_cast<char>(field.size());
    }
}

double SampleVolts(std::uint16_t w) {
    return w * static_cast<double>(VoltsPerCount) - static_cast<double>(VoltsOffset);
}

// The accumulator stays below |ScanHz| after every row, but adding 1000 and doubling ScanHz are
// done in 64 bits so that rates near the 32-bit limit cannot overflow.
std::string_view NextTimeText(ScanState& state, std::array<char, 16>& scratch) {
    if (state.FirstScanPending) {
        state.FirstScanPending = false;
        return state.StartTimeText;
    }
    const std::int64_t hz = state.ScanHz;
    const std::int64_t gathered = std::int64_t{state.TimeAccumulator} + 1000;
    if (gathered < hz) {
        state.TimeAccumulator = static_cast<std::int32_t>(gathered);
        return {};
    }
    if (gathered < 2 * hz) {
        state.TimeAccumulator = static_cast<std::int32_t>(gathered - hz);
        return "+.001";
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

void AppendScanRow(ScanState& state, const VoltsText& volts, PendingRows& rows) {
    std::array<char, 16> scratch;
    const std::string_view time = NextTimeText(state, scratch);

    // Whole slots are copied, so room for whole slots is made; nothing below can throw, so a
    // failure leaves the rows as they were.
    const std::size_t width = volts.SlotWidth();
    char* const start = rows.MakeRoom(time.size() + ChannelCount * width + 2);
    char* out = start;
    std::memcpy(out, time.data(), time.size());
    out += time.size();
    const auto copyFields = [&](auto slotWidth) {
        for (std::int32_t n = 0; n < ChannelCount; ++n) {
            const char* slot = volts.Slot(state.ScanBuffer[2 * n + 1]);
            std::memcpy(out, slot, slotWidth);
            out += static_cast<unsigned char>(slot[slotWidth - 1]);
        }
    };
    // The usual one-byte separator fits 8-byte slots: one load and one store per field.
    if (width == 8)
        copyFields(std::integral_constant<std::size_t, 8>{});
    else
        copyFields(width);
    *out++ = '\r';
    *out++ = '\n';

    rows.size_ += static_cast<std::size_t>(out - start);
    ++rows.rowCount_;
    // The count wraps like the 32-bit counter it is; the drain folds the sign away.
    state.ScanCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.ScanCount) + 1U);
}

std::optional<std::string> LogScanRow(ScanState& state, const VoltsText& volts, PendingRows& rows) {
    try {
        AppendScanRow(state, volts, rows);
        return std::nullopt;
    } catch (const Exception& failure) {
        return "Exception logging scan: " + std::string(failure.ClassName()) + " = " +
               failure.Message();
    } catch (const std::exception& failure) {
        return std::string("Exception logging scan: Exception = ") + failure.what();
    }
}
