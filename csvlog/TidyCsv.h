// A run of a recording as a plain table: a header row "time_s,V0,...,V15", then one row a scan
// with the time in seconds since the run's start and the volts with four decimals, "." as the
// decimal separator and "," between fields, each row ending in CR LF. Optionally an ISO 8601
// time column first. Rows are made by copying digits from small tables, without formatting.
#pragma once

#include "ScanRows.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Decimals of the time columns at `rate`: ceil(log10(rate)) + 1, at least 3, so the time of
// every scan is told apart from the next and rounded by at most a tenth of a scan period.
int TidyTimeDecimals(std::int64_t rate);

// The header row, with its line end.
std::string TidyHeaderRow(bool isoTime);
// The same with the value columns' titles, each quoted where it holds a "," or a quote.
std::string TidyHeaderRow(bool isoTime, std::span<const std::string> titles);

// Volts of `code` with four decimals, code × 10/65536 − 5 rounded half away from zero: distinct
// for every code, as one code is 0.00015 V.
std::string TidyVoltsText(std::uint16_t code);

// The wall clock of the ISO 8601 column: the run's first scan and the UTC offset to show.
struct TIsoClock {
    std::int64_t StartUnixNs = 0;
    std::int32_t UtcOffsetSeconds = 0;
};

// The UTC offset at the end of an ISO 8601 time ("+02:00", "-05:30", "Z"); none without one.
std::optional<std::int32_t> UtcOffsetOf(std::string_view isoTime);

// The rows of one run, scan after scan from its first.
class TTidyRows {
public:
    // `rate`: scans per second, 1 to 2^31 − 1. With `quantities` (one column a channel the
    // run kept, kept by the caller) the values are its fields rather than volts. `channels`:
    // the channels the run kept, ascending, 0 to 15; empty: all sixteen.
    TTidyRows(std::int64_t rate, std::optional<TIsoClock> iso = {},
              const QuantityText* quantities = nullptr,
              std::span<const std::int32_t> channels = {});

    // Rows of the next scans: `codes` holds 16 a scan, each channel at its place; the row has
    // the kept channels alone.
    void Append(std::span<const std::uint16_t> codes, PendingRows& rows);

private:
    // The time of the next scan: whole seconds and the rounded fraction in 10^-decimals_ s.
    void NextScan();
    char* WriteIsoTime(char* out);
    char* WriteQuantities(char* out, const std::uint16_t* codes) const;
    static char* WriteVoltsRow(char* out, const std::uint16_t* codes, const std::uint64_t* fields);
    char* WriteSomeVolts(char* out, const std::uint16_t* codes, const std::uint64_t* fields) const;
    void WorkOutMinute(std::int64_t seconds);

    std::int64_t rate_;
    const QuantityText* quantities_;
    std::vector<std::size_t> channels_;
    int decimals_;
    std::int64_t unit_; // 10^decimals_
    // scan = seconds_ × rate_ + inSecond_; fraction_ = round(inSecond_ × unit_ / rate_), held
    // as 2 × inSecond_ × unit_ + rate_ = fraction_ × 2 × rate_ + error_.
    std::int64_t seconds_ = 0;
    std::int64_t inSecond_ = 0;
    std::int64_t fraction_ = 0;
    std::int64_t error_ = 0;
    std::int64_t stepFraction_ = 0;
    std::int64_t stepError_ = 0;
    // The whole seconds' digits, with room behind them so that a row copies a fixed size.
    std::array<char, 32> secondsText_{};
    std::size_t secondsLength_ = 0;

    std::optional<TIsoClock> iso_;
    int isoDecimals_ = 0;
    std::int64_t isoUnit_ = 1;       // 10^isoDecimals_
    std::int64_t isoDrop_ = 1;       // unit_ / isoUnit_
    std::int64_t isoStartUnits_ = 0; // the first scan in 10^-isoDecimals_ s since 1970
    // The minute isoPrefix_ shows, since 1970 in the wall clock.
    std::int64_t minute_ = std::numeric_limits<std::int64_t>::min();
    std::string isoPrefix_; // "2024-05-01T09:05:"
    std::string isoOffset_; // "+02:00"
};
