// What the header and the rows of a CSV log look like: the sixteen channels in volts, as a run
// without channel tables logs them, or the columns a setup described, each value a quantity
// with its column's decimals. Each value is read back as the nearest code.
#pragma once

#include "ChannelColumns.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TCsvRowFormat {
public:
    // V0 to V15 in volts, three decimals.
    TCsvRowFormat();
    // The columns a setup logs, in channel order; `describer` names the setup in messages
    // (`setup "plant.toml"`).
    TCsvRowFormat(std::span<const ChannelColumn> columns, std::string describer);

    bool InVolts() const { return columns_.empty(); }
    // Codes a scan.
    std::size_t Columns() const { return InVolts() ? 16 : columns_.size(); }
    // How messages name where the columns come from; empty for volts.
    const std::string& Describer() const { return describer_; }
    // The header row without its line end.
    const std::string& Header() const { return header_; }
    // A described column's last field has no fixed width, so only the line end shows the row
    // whole.
    bool RowNeedsLineEnd() const { return !InVolts(); }

    // The codes of one data row (without its line end), "." or "," as decimal separator, into
    // `codes` (Columns() of them). None when it is a whole row; else why not, "" when no more
    // can be said than that it is no row.
    std::optional<std::string> Read(std::string_view row, std::span<std::uint16_t> codes) const;

    // Why a header row that is not Header() does not fit these columns: the column that
    // differs, in one clause.
    std::string Mismatch(std::string_view header) const;

private:
    // Every code's value as the log shows it, in units of the last decimal; rising or falling
    // with the code as the scaling does.
    struct TShownValues {
        std::int32_t Decimals = 3;
        std::vector<std::int64_t> Shown;
        bool Rising = true;
        double Gain = 1.0;
        double Offset = 0.0;
    };
    std::optional<std::string> ReadValue(const char*& at, const char* end, std::size_t column,
                                         std::uint16_t& code) const;

    std::vector<ChannelColumn> columns_;
    std::string describer_;
    std::string header_;
    std::vector<TShownValues> tables_;
    std::vector<std::size_t> tableOf_; // per column
};

// The nearest code to a value of `thousandths` thousandths of a volt:
// round((v + 5) / (10 / 65536)), clamped to 0..65535.
std::uint16_t NearestCode(std::int64_t thousandths);

// The 16 codes of one data row (without its line end), "." or "," as decimal separator; false
// when it is not a whole VESK row.
bool ParseCsvRow(std::string_view row, std::span<std::uint16_t, 16> codes);

// Text from the log, which is untrusted, in quotes for a message: no control characters, and
// cut short (at a character's start) when long.
std::string LogTextInQuotes(std::string_view text);
