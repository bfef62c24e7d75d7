/*
 * Turns durations and rates into scan counts and tells a run where to stop or start its next file.
 * TScanAccounting only counts: the caller takes up to ScansToBoundary scans, reports them through
 * Count, and calls NextFile once SplitDue holds and the new file is open.
 */
#include "ScanAccounting.h"

#include "Convert.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;

} // namespace

std::int64_t ScansIn(std::int64_t ms, std::int32_t rate) {
    if (ms <= 0 || rate <= 0)
        return 0;
    // 128 bits, since a long time at a high rate passes 63.
    const auto scans = static_cast<unsigned __int128>(ms) * static_cast<unsigned>(rate) / 1000;
    if (scans > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    // Half a scan, as 1 ms at rate 500, becomes 1, because 0 would mean no limit.
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(scans));
}

std::int64_t RunScanLimit(const RunSettings& settings, std::int32_t rate) {
    const std::int64_t byDuration = ScansIn(settings.DurationMs, rate);
    if (settings.Scans > 0 && byDuration > 0)
        return std::min(settings.Scans, byDuration);
    return settings.Scans > 0 ? settings.Scans : byDuration;
}

std::int32_t ShownScanCount(std::int64_t scans) {
    return static_cast<std::int32_t>(static_cast<std::uint64_t>(scans) & 0x7FFFFFFFu);
}

std::int64_t MsOfDay(const LocalTime& time) {
    return ((std::int64_t{time.Hour} * 60 + time.Minute) * 60 + time.Second) * 1000 +
           time.Millisecond;
}

std::string TimeOfDayText(std::int64_t msOfDay) {
    // The second remainder brings negative times into the day: -1 becomes 86,399,999.
    const std::int64_t of = (msOfDay % MsPerDay + MsPerDay) % MsPerDay;
    return IntToStr(static_cast<std::int32_t>(of / 3'600'000)) + ':' +
           ZeroPadded(static_cast<std::int32_t>(of / 60'000 % 60), 2) + ':' +
           ZeroPadded(static_cast<std::int32_t>(of / 1000 % 60), 2) + '.' +
           ZeroPadded(static_cast<std::int32_t>(of % 1000), 3);
}

std::int64_t TScanAccounting::ScansToBoundary() const {
    std::int64_t scans = std::numeric_limits<std::int64_t>::max();
    if (limit_ > 0)
        scans = limit_ - scans_;
    // With a limit of 100, files of 30 and 70 scans taken, the limit leaves 30 but the file only
    // 20.
    if (splitEvery_ > 0)
        scans = std::min(scans, splitEvery_ - scans_ % splitEvery_);
    return std::max<std::int64_t>(scans, 0);
}

bool TScanAccounting::SplitDue() const {
    // The last test turns false after NextFile, while the count still sits on the boundary.
    return splitEvery_ > 0 && scans_ % splitEvery_ == 0 && scans_ != fileFirstScan_;
}

void TScanAccounting::NextFile() {
    ++fileNumber_;
    fileFirstScan_ = scans_;
}

std::int64_t TScanAccounting::FileOf(std::int64_t scan) const {
    // With 30 scans a file, scan 59 is in file 2 and scan 60 in file 3.
    return splitEvery_ > 0 ? 1 + scan / splitEvery_ : 1;
}

std::int64_t TScanAccounting::NominalMs(std::int64_t scan, std::int32_t rate) {
    if (rate <= 0)
        return 0;
    // 128 bits: a year at a million scans a second times 1000 passes 63.
    return static_cast<std::int64_t>(static_cast<__int128>(scan) * 1000 / rate);
}
