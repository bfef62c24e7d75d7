/*
 * Turns the text of a log row back into 16-bit codes, by one of two routes that
 * TCsvRowFormat::Read picks. Rows in volts go to ParseCsvRow, which takes usual values from a
 * table filled by NearestCode and works out others with integers. Rows of described columns go to
 * ReadValue, which searches tables the constructor built: the value shown for each code, as
 * integers in units of the last decimal. Both routes move a cursor through the row, and each value
 * leaves it just behind itself, where a comma or the row's end must follow.
 */
#include "CsvRowFormat.h"

#include "CsvHeader.h"
#include "ScanRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace {

constexpr std::size_t CodeCount = 65536;
// The device's conversion: volts = code × 10/65536 − 5.
constexpr double CodesPerVolt = 65536.0 / 10.0;
constexpr double VoltsAtCodeZero = -5.0;
// Digits a shown value may have in all: its units of the last decimal fit in 64 bits.
constexpr std::size_t MostDigits = 18;
// Indexed by a number of decimals, so an index must lie in 0 to 9; the constructor's clamp of
// Decimals keeps to that.
constexpr std::array<double, 10> PowersOfTen{1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

bool IsDecimalDigit(char c) {
    // One comparison does for both bounds: a character below '0' wraps to a large unsigned value,
    // as '/' gives 255.
    return static_cast<unsigned char>(c - '0') < 10;
}

// A value as VESK shows it with `decimals` decimals ("-12.345", "12,345", "7" with none), in
// units of its last decimal, from `at`, which is left behind it; none when the text is no such
// value.
std::optional<std::int64_t> ShownValue(const char*& at, const char* end, std::int32_t decimals) {
    const bool negative = at < end && *at == '-';
    const char* p = at + negative;
    std::int64_t value = 0;
    std::size_t digits = 0;
    // Stopping at 18 digits keeps the sum within 64 bits. A nineteenth digit stays unread, and
    // then fails as the separator here or as the end of the value in ReadValue.
    while (p < end && IsDecimalDigit(*p) && digits < MostDigits) {
        value = value * 10 + (*p++ - '0');
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (decimals > 0) {
        if (p == end || (*p != '.' && *p != ','))
            return std::nullopt;
        ++p;
        // Takes exactly `decimals` digits. With three, "-12.345" gives -12345, "1.25" gives none,
        // and "1.2345" leaves the cursor on the 5 for the caller to refuse.
        for (std::int32_t i = 0; i < decimals; ++i, ++p) {
            if (p == end || !IsDecimalDigit(*p) || ++digits > MostDigits)
                return std::nullopt;
            value = value * 10 + (*p - '0');
        }
    }
    // The caller's cursor moves only on success, so after a failure it still stands at the value's
    // start.
    at = p;
    return negative ? -value : value;
}

std::string ShownText(std::int64_t value, std::int32_t decimals) {
    return FormatFixed(static_cast<double>(value) / PowersOfTen[static_cast<std::size_t>(decimals)],
                       decimals, ".");
}

// The titles of a header row `"Time","A","B"`; none when it is not one.
std::optional<std::vector<std::string>> HeaderTitles(std::string_view header) {
    constexpr std::string_view Time = R"("Time")";
    if (!header.starts_with(Time))
        return std::nullopt;
    header.remove_prefix(Time.size());
    std::vector<std::string> titles;
    // Each turn takes one `,"title"` off the front, so anything between or after the quoted titles
    // makes the whole header unreadable. `"Time"` alone gives an empty list, which is not the same
    // as none.
    while (!header.empty()) {
        if (!header.starts_with(",\""))
            return std::nullopt;
        const std::size_t close = header.find('"', 2);
        if (close == std::string_view::npos)
            return std::nullopt;
        titles.emplace_back(header.substr(2, close - 2));
        header.remove_prefix(close + 1);
    }
    return titles;
}

std::string InQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::string LogTextInQuotes(std::string_view text) {
    constexpr std::size_t Longest = 40;
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The limit counts bytes. A byte of the form 10xxxxxx continues a UTF-8 character, so a
        // character begun before the limit is finished before the dots are added.
        if (shown.size() >= Longest && (byte & 0xC0) != 0x80) {
            shown += "...";
            break;
        }
        shown += byte < 0x20 || byte == 0x7F ? '?' : text[i];
    }
    return InQuotes(shown);
}

TCsvRowFormat::TCsvRowFormat() {
    const std::string row = CsvHeaderRow();
    header_ = row.substr(0, row.size() - 2);
}

TCsvRowFormat::TCsvRowFormat(std::span<const ChannelColumn> columns, std::string describer)
    : columns_(columns.begin(), columns.end()), describer_(std::move(describer)) {
    const std::string row = CsvHeaderRow(columns);
    header_ = row.substr(0, row.size() - 2);
    // The logger's own texts of every code, so that what is read back is what was written.
    const QuantityText texts(columns, ".");
    // A table holds 65536 values and takes as many formatted texts to build, so columns with the
    // same gain, offset and decimals share one.
    for (std::size_t column = 0; column < columns.size(); ++column) {
        const ChannelColumn& c = columns[column];
        const auto same = std::find_if(tables_.begin(), tables_.end(), [&](const auto& table) {
            return table.Gain == c.Gain && table.Offset == c.Offset && table.Decimals == c.Decimals;
        });
        // When no table matches, this index is the present size of tables_, which is where
        // emplace_back puts the new one. It must therefore be taken before the table is added.
        tableOf_.push_back(static_cast<std::size_t>(same - tables_.begin()));
        if (same != tables_.end())
            continue;
        TShownValues& table = tables_.emplace_back();
        // As the row code clamps them.
        table.Decimals = std::clamp(c.Decimals, 0, 9);
        table.Gain = c.Gain;
        table.Offset = c.Offset;
        table.Rising = c.Gain > 0;
        table.Shown.resize(CodeCount);
        for (std::size_t w = 0; w < CodeCount; ++w) {
            const std::string field = texts.Field(column, static_cast<std::uint16_t>(w));
            // Parsing starts behind the field's first character, then uses the same ShownValue
            // that reads the log, so table and log values are in the same units.
            const char* at = field.data() + 1;
            table.Shown[w] =
                ShownValue(at, field.data() + field.size(), table.Decimals).value_or(0);
        }
    }
}

std::optional<std::string> TCsvRowFormat::Read(std::string_view row,
                                               std::span<std::uint16_t> codes) const {
    // ParseCsvRow gives no reason for a refusal, hence the empty text. `codes` must have room for
    // sixteen here, and for one code per column below.
    if (InVolts())
        return ParseCsvRow(row, codes.first<16>()) ? std::nullopt : std::optional<std::string>("");
    const std::size_t comma = row.find(',');
    if (comma == std::string_view::npos)
        return "";
    // The cursor starts on the comma that ends the time column; the time text itself is not
    // checked here. When a later value fails, the codes before it have already been written.
    const char* at = row.data() + comma;
    const char* const end = row.data() + row.size();
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        if (at == end)
            return "it ends before " + InQuotes(ColumnTitle(columns_[column]));
        if (*at != ',')
            return "";
        ++at;
        if (auto why = ReadValue(at, end, column, codes[column]))
            return why;
    }
    // ReadValue succeeds only at a comma or the row's end, so what is left here starts another
    // field.
    if (at != end)
        return "it has more columns than " + describer_ + " logs";
    return std::nullopt;
}

std::optional<std::string> TCsvRowFormat::ReadValue(const char*& at, const char* end,
                                                    std::size_t column, std::uint16_t& code) const {
    const TShownValues& table = tables_[tableOf_[column]];
    const char* const start = at;
    const auto value = ShownValue(at, end, table.Decimals);
    // The fixed number of decimals tells a decimal comma from a separator: with three,
    // "1,250,7,500" reads as 1.250 and then 7.500.
    if (!value || (at != end && *at != ',')) {
        const std::string_view text(start,
                                    static_cast<std::size_t>(std::find(start, end, ',') - start));
        return "its " + InQuotes(ColumnTitle(columns_[column])) + " " + LogTextInQuotes(text) +
               " is no value with " + std::to_string(table.Decimals) + " decimals";
    }
    // The ends of the table are the extremes, since the shown values run in one direction with the
    // code. Refusing values outside them also ensures that a value missing from the table has a
    // neighbour on both sides.
    const std::int64_t lowest = table.Rising ? table.Shown.front() : table.Shown.back();
    const std::int64_t highest = table.Rising ? table.Shown.back() : table.Shown.front();
    if (*value < lowest || *value > highest)
        return "its " + InQuotes(ColumnTitle(columns_[column])) + " " +
               ShownText(*value, table.Decimals) + " is beyond what channel " +
               std::to_string(columns_[column].Channel) + " reads with " + describer_ + " (" +
               ShownText(lowest, table.Decimals) + " to " + ShownText(highest, table.Decimals) +
               ")";

    // The codes the log shows as this value; between two codes' values, those two.
    const auto range =
        table.Rising
            ? std::equal_range(table.Shown.begin(), table.Shown.end(), *value)
            : std::equal_range(table.Shown.begin(), table.Shown.end(), *value, std::greater<>());
    // `last` is inclusive. If no code shows the value, both iterators are equal and `last` falls
    // one below `first`: for a value between those of codes 5 and 6, first is 6 and last is 5, and
    // the swap makes that 5 to 6.
    auto first = range.first - table.Shown.begin();
    auto last = range.second - table.Shown.begin() - 1;
    if (first > last)
        std::swap(first, last);
    // Of those, the one whose quantity is nearest to the value.
    const double quantity =
        static_cast<double>(*value) / PowersOfTen[static_cast<std::size_t>(table.Decimals)];
    // Undoes the column's scaling to get volts, then the device's conversion. With gain 1 and
    // offset 0, 1.250 gives (1.25 + 5) × 6553.6 = 40960.
    const double exact = ((quantity - table.Offset) / table.Gain - VoltsAtCodeZero) * CodesPerVolt;
    // The clamp keeps floating-point rounding from picking a code outside the range just found,
    // whose shown value would be a different one.
    code = static_cast<std::uint16_t>(std::clamp<std::ptrdiff_t>(std::llround(exact), first, last));
    return std::nullopt;
}

// Compares titles from left to right and reports the first difference, so one missing column in
// the middle is reported as the title that stands in its place.
std::string TCsvRowFormat::Mismatch(std::string_view header) const {
    const auto titles = HeaderTitles(header);
    if (!titles)
        return "its header is not one VESK writes";
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        const std::string wanted = InQuotes(ColumnTitle(columns_[column])) + " (channel " +
                                   std::to_string(columns_[column].Channel) + ")";
        if (column == titles->size())
            return "the log has no column " + wanted;
        if ((*titles)[column] != ColumnTitle(columns_[column]))
            return "where it logs " + wanted + ", the log has " +
                   LogTextInQuotes((*titles)[column]);
    }
    if (titles->size() > columns_.size())
        return "the log's column " + LogTextInQuotes((*titles)[columns_.size()]) +
               " is not one it logs";
    return "its header is not one VESK writes";
}

namespace {

// Thousandths of a volt of "D.DDD" or "-D.DDD" (any number of whole digits; "," or "." before
// the three decimals) from `at`, which is left behind the value; none when it is no such text.
inline std::optional<std::int64_t> Thousandths(const char*& at, const char* end) {
    const bool negative = at < end && *at == '-';
    const char* p = at + negative;
    std::int64_t value = 0;
    const char* wholeStart = p;
    // At most nine whole digits are taken, so the value with its three decimals stays below 10^12.
    // A tenth digit is then refused as a separator.
    while (p < end && *p >= '0' && *p <= '9' && p - wholeStart < 9)
        value = value * 10 + (*p++ - '0');
    // The separator and three decimals need four characters; checking that first keeps the reads
    // of p[0] to p[3] inside the row.
    if (p == wholeStart || end - p < 4 || (*p != '.' && *p != ','))
        return std::nullopt;
    for (int i = 1; i <= 3; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return std::nullopt;
        value = value * 10 + (p[i] - '0');
    }
    at = p + 4;
    return negative ? -value : value;
}

inline bool IsDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

// NearestCode of -5.000 to 5.000.
const std::array<std::uint16_t, 10001>& NearestCodes();

} // namespace

std::uint16_t NearestCode(std::int64_t thousandths) {
    // (v + 5) × 65536 / 10 = (thousandths + 5000) × 4096 / 625; 625 is odd, so there is no tie.
    const std::int64_t shifted = thousandths + 5000;
    // Values at or below -5 V end here, so the division below works on a positive number and
    // truncation rounds down.
    if (shifted <= 0)
        return 0;
    // The fraction 4096/625 is doubled to 8192/1250 so that adding 625, half the divisor, rounds
    // to nearest. For 1.250 V, shifted is 6250 and the code 40960; 5.000 V gives 65536, which the
    // next line brings down to 65535.
    const std::int64_t code = (shifted * 8192 + 625) / 1250;
    return static_cast<std::uint16_t>(std::min<std::int64_t>(code, 65535));
}

namespace {

const std::array<std::uint16_t, 10001>& NearestCodes() {
    // Filled once, on the first call; C++ makes other threads wait for that initialisation. Slot 0
    // stands for -5.000 V and slot 10000 for 5.000 V.
    static const auto table = [] {
        std::array<std::uint16_t, 10001> codes{};
        for (std::int64_t slot = 0; slot <= 10000; ++slot)
            codes[static_cast<std::size_t>(slot)] = NearestCode(slot - 5000);
        return codes;
    }();
    return table;
}

} // namespace

bool ParseCsvRow(std::string_view row, std::span<std::uint16_t, 16> codes) {
    const std::size_t comma = row.find(',');
    if (comma == std::string_view::npos)
        return false;
    const std::array<std::uint16_t, 10001>& nearest = NearestCodes();
    const char* at = row.data() + comma;
    const char* const end = row.data() + row.size();
    for (std::uint16_t& code : codes) {
        if (at == end || *at != ',')
            return false;
        ++at;
        // VESK writes one whole digit: "-D.DDD" or "D.DDD", "," in place of "." in some
        // regions; anything else goes the long way.
        const bool negative = *at == '-';
        const char* p = at + negative;
        // The length check comes first so that p[0] to p[4] exist. "12.345" fails at p[1] and goes
        // to Thousandths.
        if (end - p >= 5 && IsDigit(p[0]) && (p[1] == '.' || p[1] == ',') && IsDigit(p[2]) &&
            IsDigit(p[3]) && IsDigit(p[4])) {
            const std::int32_t magnitude =
                (p[0] - '0') * 1000 + (p[2] - '0') * 100 + (p[3] - '0') * 10 + (p[4] - '0');
            // "-1.250" has magnitude 1250 and slot 3750, which holds code 24576. One whole digit
            // reaches 9.999, slot 14999, so slots beyond the table go to NearestCode, which clamps
            // them.
            const std::int32_t slot = 5000 + (negative ? -magnitude : magnitude);
            code = slot >= 0 && slot <= 10000 ? nearest[static_cast<std::size_t>(slot)]
                                              : NearestCode(slot - 5000);
            // What follows the third decimal is not looked at here: the next turn demands a comma,
            // and after the sixteenth value the final check demands the row's end.
            at = p + 5;
            continue;
        }
        const auto value = Thousandths(at, end);
        if (!value)
            return false;
        code = NearestCode(*value);
    }
    // A seventeenth field or trailing text makes the row invalid, although all sixteen codes have
    // been written by then; callers must go by the result.
    return at == end;
}
