// The value text of any double against an exact reference: the double's bits expanded to all of
// its decimal digits with integer arithmetic, then rounded half away from zero by hand. For
// sample codes the VoltsText table must give "," and the same text.
#include "ScanRows.h"
#include "TheseUtils.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// A natural number in base 10^9, lowest limb first.
class Natural {
public:
    explicit Natural(std::uint64_t value) {
        do {
            limbs_.push_back(static_cast<std::uint32_t>(value % Base));
            value /= Base;
        } while (value != 0);
    }
    void MultiplyBy(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs_) {
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product % Base);
            carry = product / Base;
        }
        if (carry != 0)
            limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
    std::string Digits() const {
        std::string digits = std::to_string(limbs_.back());
        for (auto limb = limbs_.rbegin() + 1; limb != limbs_.rend(); ++limb) {
            const std::string part = std::to_string(*limb);
            digits += std::string(9 - part.size(), '0') + part;
        }
        return digits;
    }

private:
    static constexpr std::uint64_t Base = 1'000'000'000;
    std::vector<std::uint32_t> limbs_;
};

std::string ReferenceVolts(double value, std::string_view separator) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (bits == NaNSentinel)
        return "";
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7FF)
        return fraction != 0 ? "NAN" : negative ? "-INF" : "INF";

    // value = mantissa × 2^exponent = mantissa × 5^-exponent / 10^-exponent when exponent < 0.
    const std::uint64_t mantissa = biased == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    const int exponent = (biased == 0 ? 1 : biased) - 1075;
    Natural scaled(mantissa);
    for (int n = 0; n < std::abs(exponent); ++n)
        scaled.MultiplyBy(exponent > 0 ? 2 : 5);
    std::string digits = scaled.Digits();
    const std::size_t decimals = exponent < 0 ? static_cast<std::size_t>(-exponent) : 0;
    if (digits.size() <= decimals)
        digits.insert(0, decimals + 1 - digits.size(), '0');
    std::string whole = digits.substr(0, digits.size() - decimals);
    std::string fractionDigits = digits.substr(digits.size() - decimals) + "0000";

    // Three decimals kept; a fourth of 5 or more (a tie included) carries away from zero.
    std::string kept = whole + fractionDigits.substr(0, 3);
    if (fractionDigits[3] >= '5') {
        std::size_t at = kept.size();
        while (at > 0 && kept[at - 1] == '9')
            kept[--at] = '0';
        if (at == 0)
            kept.insert(0, "1");
        else
            ++kept[at - 1];
    }
    const std::size_t firstDigit = std::min(kept.find_first_not_of('0'), kept.size() - 4);
    kept.erase(0, firstDigit);
    const bool zero = kept.find_first_not_of('0') == std::string::npos;
    return (negative && !zero ? "-" : "") + kept.substr(0, kept.size() - 3) +
           std::string(separator) + kept.substr(kept.size() - 3);
}

// Building a table takes a while, so the table check keeps to a few separators.
const VoltsText& TableFor(std::uint8_t choice) {
    static const VoltsText tables[] = {VoltsText("."), VoltsText(","), VoltsText(""),
                                       VoltsText("\xC2\xB7")};
    return tables[choice % std::size(tables)];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto value = std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
    const std::string separator = input.ConsumeRandomLengthString(4);
    Check(FormatVolts(value, separator) == ReferenceVolts(value, separator));

    const VoltsText& table = TableFor(input.ConsumeIntegral<std::uint8_t>());
    while (input.remaining_bytes() >= 2) {
        const auto w = input.ConsumeIntegral<std::uint16_t>();
        const double volts = SampleVolts(w);
        const std::string text = ReferenceVolts(volts, table.DecimalSeparator());
        Check(FormatVolts(volts, table.DecimalSeparator()) == text);
        Check(table.Field(w) == "," + text);
    }
    return 0;
}
