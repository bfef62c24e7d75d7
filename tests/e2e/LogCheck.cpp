/*
 * Works out the text of a ramp log row by row and compares it with the file, stopping at the first
 * difference. CheckRampLog cuts the file into lines and hands them in order to a RampReader, which
 * begins a block at each header row and builds each expected row from a TimeColumn and the volts
 * text of RampCode. The sums are done in integers, so no floating-point rounding enters the
 * expected text. The other functions count lines, read the stats and start lines, and add
 * milliseconds to a time of day.
 */
#include "LogCheck.h"

#include <array>
#include <charconv>
#include <fstream>
#include <regex>

namespace {

// Compiled before any test thread starts: compiling a regular expression fills a cache of the
// locale's that ThreadSanitizer sees as shared.
const std::regex StatsForm(R"(scans=(\d+) buffers=(\d+))");
// The group leaves out the full stop that ends the sentence, so StartTimeOf returns the bare time.
const std::regex StartedForm(R"(Started at (\d{1,2}:\d\d:\d\d\.\d\d\d)\.)");

const std::string HeaderRow = R"("Time","V0","V1","V2","V3","V4","V5","V6","V7","V8","V9",)"
                              R"("V10","V11","V12","V13","V14","V15")";

// The largest 64-bit value has 20 digits, so to_chars cannot run out of room; it writes no
// terminating zero, hence the string is built from the two pointers.
std::string Decimal(std::uint64_t value) {
    char digits[24];
    return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
}

// Pads 7 to "007" and leaves four or more digits alone; without the size test the unsigned
// subtraction would wrap.
std::string Padded3(std::uint64_t value) {
    std::string text = Decimal(value);
    return std::string(text.size() < 3 ? 3 - text.size() : 0, '0') + text;
}

// "," and the value text of every code, made once.
const std::vector<std::string>& Fields() {
    // Filled on first use, which the language makes safe between threads. There is an entry for
    // every 16-bit code, so a RampCode result is always a valid index.
    static const std::vector<std::string> fields = [] {
        std::vector<std::string> all(65536);
        for (std::uint32_t code = 0; code < 65536; ++code)
            all[code] = "," + VoltsOfCode(static_cast<std::uint16_t>(code));
        return all;
    }();
    return fields;
}

// The time column: the start time, then the whole milliseconds that have gathered since the last
// row that showed a time, or nothing while less than one has.
class TimeColumn {
public:
    // After `firstScan` scans the gathered remainder is what those scans left over.
    TimeColumn(std::string start, std::int32_t hz, std::uint64_t firstScan)
        : start_(std::move(start)), hz_(hz),
          gathered_(static_cast<std::int64_t>(firstScan * 1000 % static_cast<std::uint64_t>(hz))) {}

    // gathered_ counts in units of 1/hz ms, so one scan adds 1000 and a whole millisecond is worth
    // hz; less than hz remains after each call. At 3000 Hz, the rows after the start time gather
    // 1000, 2000 and 3000, giving "", "" and "+.001". At 1 Hz each later row gives "+1.000". The
    // rate must be above zero.
    std::string Next() {
        if (first_) {
            first_ = false;
            return start_;
        }
        gathered_ += 1000;
        const std::int64_t ms = gathered_ / hz_;
        gathered_ -= ms * hz_;
        if (ms == 0)
            return {};
        return "+" + (ms >= 1000 ? Decimal(static_cast<std::uint64_t>(ms / 1000)) : "") + "." +
               Padded3(static_cast<std::uint64_t>(ms % 1000));
    }

private:
    std::string start_;
    std::int64_t hz_;
    std::int64_t gathered_;
    bool first_ = true;
};

// Checks one file, with lines passed in file order and without their CR LF. It only views the
// runs, so they must outlive it.
class RampReader {
public:
    explicit RampReader(std::span<const RampRun> runs) : runs_(runs) {}

    // False once a fault is found.
    bool Line(std::string_view line) {
        ++lineNumber_;
        if (line == HeaderRow) {
            // Tested before the block is added, so the index into runs_ below stays in range.
            if (log_.BlockRows.size() == runs_.size())
                return Fail("a header row beyond the " + Decimal(runs_.size()) + " expected");
            log_.BlockRows.push_back(0);
            const RampRun& run = runs_[log_.BlockRows.size() - 1];
            time_.emplace(run.StartTime, run.Hz, run.FirstScan);
            firstScan_ = run.FirstScan;
            return true;
        }
        if (log_.BlockRows.empty())
            return Fail("a row before the first header row: \"" + std::string(line) + "\"");
        // Counts the row before it is compared, so BlockRows includes a row that turns out wrong.
        // With FirstScan 300 the third row of the block is scan 302.
        const std::uint64_t scan = firstScan_ + log_.BlockRows.back()++;
        std::string expected = time_->Next();
        for (int channel = 0; channel < 16; ++channel)
            expected += Fields()[RampCode(scan, channel)];
        if (line != expected)
            return Fail("scan " + Decimal(scan) + " of block " + Decimal(log_.BlockRows.size()) +
                        ": expected \"" + expected + "\", found \"" + std::string(line) + "\"");
        return true;
    }

    // Returns false so that Line can report and stop in one statement. A second call would replace
    // the first fault, so callers stop after one.
    bool Fail(const std::string& what) {
        log_.Failure = "line " + Decimal(lineNumber_) + ": " + what;
        return false;
    }

    // Moves the log out, so this is the last call on a reader.
    RampLog Result() { return std::move(log_); }

private:
    std::span<const RampRun> runs_;
    RampLog log_;
    // Empty until the first header row; Line turns away earlier rows before using it.
    std::optional<TimeColumn> time_;
    std::uint64_t lineNumber_ = 0;
    std::uint64_t firstScan_ = 0;
};

} // namespace

// Scan 9363 of channel 0 gives 65541, which wraps to 5. Overflow of the 64-bit product does no
// harm, since the low 16 bits stay right.
std::uint16_t RampCode(std::uint64_t scan, int channel) {
    return static_cast<std::uint16_t>((7 * scan + 4099 * static_cast<std::uint64_t>(channel)) &
                                      0xFFFF);
}

std::string VoltsOfCode(std::uint16_t code) {
    // In 1/65536 of a thousandth of a volt: code × 10000 − 5000 × 65536.
    const std::int64_t scaled = std::int64_t{code} * 10000 - std::int64_t{5000} * 65536;
    // Rounding the magnitude sends halves away from zero on both sides. Code 32764 gives −40000,
    // which rounds to 1 and reads "-0.001"; code 32767 gives −10000, which rounds to 0 and so gets
    // no minus sign.
    const std::int64_t magnitude = scaled < 0 ? -scaled : scaled;
    const std::int64_t thousandths = (2 * magnitude + 65536) / (2 * 65536);
    std::string text = scaled < 0 && thousandths != 0 ? "-" : "";
    return text + Decimal(static_cast<std::uint64_t>(thousandths / 1000)) + "." +
           Padded3(static_cast<std::uint64_t>(thousandths % 1000));
}

// Fewer blocks than runs, even an empty file, is no Failure here; the caller has to look at the
// size of BlockRows.
RampLog CheckRampLog(const std::filesystem::path& file, std::span<const RampRun> runs) {
    RampReader reader(runs);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        reader.Fail("the file cannot be read");
        return reader.Result();
    }
    std::string pending;
    std::vector<char> chunk(std::size_t{1} << 20);
    // The last, short chunk makes read fail but still has a gcount, so both are tested.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        pending.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            // The first test keeps end - 1 from reaching before this line when the line is empty.
            if (end == start || pending[end - 1] != '\r') {
                reader.Fail("a line without CR before its LF");
                return reader.Result();
            }
            if (!reader.Line(std::string_view(pending).substr(start, end - 1 - start)))
                return reader.Result();
        }
        // Only the unfinished line is kept for the next chunk. The views passed to Line point into
        // pending, so nothing is erased until they are done with.
        pending.erase(0, start);
    }
    if (!pending.empty())
        reader.Fail("the file ends inside a line: \"" + pending + "\"");
    return reader.Result();
}

std::uint64_t CountLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t lines = 0;
    std::array<char, 1 << 16> chunk;
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            lines += chunk[static_cast<std::size_t>(i)] == '\n' ? 1 : 0;
    return lines;
}

std::optional<SimStats> ReadSimStats(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    std::smatch match;
    if (!std::regex_match(line, match, StatsForm))
        return std::nullopt;
    SimStats stats;
    // Both groups hold at least one digit, so their first character can be dereferenced. A number
    // too large for the field leaves it at 0.
    std::from_chars(&*match[1].first, &*match[1].first + match[1].length(), stats.Scans);
    std::from_chars(&*match[2].first, &*match[2].first + match[2].length(), stats.Buffers);
    return stats;
}

std::string StartTimeOf(std::string_view startedLine) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(startedLine.begin(), startedLine.end(), match, StartedForm))
        return {};
    return match[1].str();
}

std::string TimeOfDayAfter(std::string_view time, std::uint64_t ms) {
    unsigned hours = 0, minutes = 0, seconds = 0, millis = 0;
    const char* at = time.data();
    const char* end = time.data() + time.size();
    // from_chars stops at the ":" or "." after each number, and the step below passes over it.
    for (unsigned* field : {&hours, &minutes, &seconds, &millis}) {
        at = std::from_chars(at, end, *field).ptr;
        if (at != end)
            ++at;
    }
    // Wraps at midnight: 23:59:59.900 plus 200 ms is 86,400,100, which leaves 100 and gives
    // "0:00:00.100".
    const std::uint64_t of =
        ((((hours * 60ULL + minutes) * 60 + seconds) * 1000 + millis) + ms) % 86'400'000;
    // Minutes and seconds are below 60, so Padded3 always begins with a zero that substr drops: 5
    // becomes "005", then "05". The hour stays unpadded.
    return Decimal(of / 3'600'000) + ":" + Padded3(of / 60'000 % 60).substr(1) + ":" +
           Padded3(of / 1000 % 60).substr(1) + "." + Padded3(of % 1000);
}
