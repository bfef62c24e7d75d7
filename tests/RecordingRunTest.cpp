// The run below the window: buffers cut into batches, the limit and the files of a split run,
// held data of an earlier file, failures and status lines, with recorders of the test's own and
// with CSV files.
#include "RecordingRun.h"
#include "CsvRecorder.h"
#include "RecordingReader.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// What a recorder of the test saw of its file.
struct FakeFile {
    // Begin copies the run's start in here. Until Began is true it holds only its default values.
    RecordingStart Start;
    bool Began = false;
    // The run's index of every scan taken, with the first channel's code, which names it.
    std::vector<std::int64_t> Scans;
    // Each entry is the scan index, a space and the line, as in "150 Behind By 1", so one
    // comparison checks both the text and the place it was put.
    Texts Events;
    // Scans it claims to hold; it lets them go at a flush once Stuck is cleared.
    std::size_t Held = 0;
    // While set, the file behaves like a disk that takes nothing: Take adds its scans to Held and
    // Flush leaves them there.
    bool Stuck = false;
    // Set by Close alone, which lets a test tell a file the run has finished with from one it
    // still keeps open.
    bool Closed = false;
    // The callback the run gave when it opened this recorder. Tests call it to play a recorder
    // that has something to report.
    RecorderReport Report;
};

// Keeps no state of its own: everything goes into the FakeFile of the fixture's map, so a test can
// still read it after the run has destroyed the recorder.
class FakeRecorder final : public TRecorder {
public:
    // The entry must outlive the recorder. References into a std::map stay valid while other files
    // are added, so opening the next file does not disturb this one.
    explicit FakeRecorder(FakeFile& file) : file_(file) {}
    void Begin(const RecordingStart& start) override {
        file_.Start = start;
        file_.Began = true;
    }
    void Take(const ScanBatch& batch) override {
        for (std::size_t k = 0; k < batch.Count(); ++k) {
            // Scans() writes each scan's number into channel 0, so the code must equal the low 16
            // bits of the run's index. A batch whose First has drifted from its bytes fails here,
            // in whichever test is running.
            EXPECT_EQ(batch.Code(k, 0), static_cast<std::uint16_t>(batch.First + k));
            file_.Scans.push_back(batch.First + static_cast<std::int64_t>(k));
        }
        // Scans are recorded above even when stuck: Scans says what was handed over, Held what is
        // still waiting to be written.
        if (file_.Stuck)
            file_.Held += batch.Count();
    }
    void Flush() override {
        if (!file_.Stuck)
            file_.Held = 0;
    }
    void Event(std::int64_t scan, std::chrono::system_clock::time_point,
               std::string_view line) override {
        file_.Events.push_back(std::to_string(scan) + " " + std::string(line));
    }
    std::size_t HeldScans() const override { return file_.Held; }
    std::size_t HeldBytes() const override { return file_.Held * ScanBytes; }
    RecorderEnd Close() override {
        file_.Closed = true;
        // What is still held counts as lost: its number, and a flag that is true when there is
        // any.
        return {file_.Held, file_.Held > 0};
    }

private:
    FakeFile& file_;
};

// Whole scans numbered from `first`: channel 0 carries the number.
std::string Scans(std::int64_t first, std::size_t count, std::size_t extraBytes = 0) {
    std::string bytes;
    for (std::size_t k = 0; k < count; ++k) {
        for (int word = 0; word < ScanWords; ++word) {
            // Word 0 stays zero and word 1 is channel 0's code. The cast keeps the low 16 bits, so
            // the numbers start again at 0 after 65535.
            const auto w = word == 1 ? static_cast<std::uint16_t>(first + k) : std::uint16_t{0};
            bytes.push_back(static_cast<char>(w & 0xFF));
            // Low byte first, the order in which the codes are read back.
            bytes.push_back(static_cast<char>(w >> 8));
        }
    }
    return bytes + std::string(extraBytes, '\0');
}

// A stream of numbered scans cut into buffers of the given sizes, a size used again and again.
std::vector<std::string> Buffers(std::size_t scans, const std::vector<std::size_t>& sizes) {
    const std::string stream = Scans(0, scans);
    std::vector<std::string> buffers;
    // `sizes` must not be empty, as the turn is taken modulo its length, and needs a size above
    // zero, or `at` would never advance.
    for (std::size_t at = 0, turn = 0; at < stream.size(); ++turn) {
        // The last buffer is cut to what is left: 3 scans are 192 bytes, so sizes of 100 give
        // buffers of 100 and 92, with scan 1 split between them.
        const std::size_t size = std::min(sizes[turn % sizes.size()], stream.size() - at);
        buffers.push_back(stream.substr(at, size));
        at += size;
    }
    return buffers;
}

// The callbacks given to the run write into this fixture's members, and the fake recorders refer
// to its map. `run` is declared last and so destroyed first, while all of those still exist.
class RecordingRunTest : public testing::Test {
protected:
    std::unique_ptr<TRecordingRun> MakeRun(RunSettings settings, std::int32_t rate = 1000) {
        // After the settings and the rate come the device's index and product id, as the recording
        // test below reads them back. The status callback passes a line on to NoteStatus only once
        // `run` is assigned, because a run may show a line while it is still being built.
        RunSetup setup{settings, rate, 0, 0x8040, &volts, [this](std::string_view line) {
                           lines.emplace_back(line);
                           if (run)
                               run->NoteStatus(line);
                       }};
        // A refused name throws before anything is logged or entered in the map, so such a file
        // leaves no trace in `opening` or `files`.
        setup.OpenRecorder = [this](const RecorderSetup& recorder) -> std::unique_ptr<TRecorder> {
            if (refuse.count(recorder.FileName))
                throw EFOpenError("Cannot open file " + recorder.FileName);
            opening.push_back("open " + recorder.FileName);
            // An entry the test made beforehand is kept and only gets its Report, so a Stuck set
            // before the file is opened still holds afterwards.
            files[recorder.FileName].Report = recorder.Report;
            return std::make_unique<FakeRecorder>(files[recorder.FileName]);
        };
        // Shares one log with OpenRecorder, which makes the order between the two callbacks
        // visible.
        setup.BeforeOpen = [this](const std::string& fileName) {
            opening.push_back("before " + fileName);
        };
        return std::make_unique<TRecordingRun>(std::move(setup));
    }

    // Starts a run on "day.csv" and drains the buffers, a flush after each.
    void RunOver(const std::vector<std::string>& buffers, RunSettings settings) {
        run = MakeRun(settings);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(run->Open("day.csv"));
        run->Begin(start);
        TScanSink* const sink[] = {run.get()};
        for (const std::string& buffer : buffers) {
            // A cursor counts within the span it is used with. Each Drain here gets a span of one
            // buffer, so each needs a fresh cursor.
            BacklogCursor at;
            // The largest size_t sets no practical bound on what is drained. The 0 is the time
            // that goes into a recording's clock pairs; the fakes ignore it.
            run->Drain(std::span(&buffer, 1), at, static_cast<std::size_t>(-1), 0, sink);
            run->Flush();
        }
    }

    static std::vector<std::int64_t> Counting(std::int64_t first, std::int64_t count) {
        std::vector<std::int64_t> numbers;
        for (std::int64_t k = first; k < first + count; ++k)
            numbers.push_back(k);
        return numbers;
    }

    const VoltsText volts{"."};
    // The odd 42 ms make sure that fractions of a second survive: a start cut to whole seconds
    // would fail the time checks.
    const std::chrono::system_clock::time_point start =
        std::chrono::system_clock::from_time_t(1'700'000'000) + 42ms;
    std::map<std::string, FakeFile> files;
    // File names whose opening is to fail.
    std::set<std::string> refuse;
    Texts lines;
    // What BeforeOpen and the recorders' opening saw, in order.
    Texts opening;
    std::unique_ptr<TRecordingRun> run;
};

// Every batch goes to each taker in the list's order before the next batch is cut, and the file
// is a taker like any other: a split falls between batches, so every taker sees it the same way.
TEST_F(RecordingRunTest, eachBatchGoesToEveryTakerInTheListsOrder) {
    class Taker final : public TScanSink {
    public:
        Taker(std::string name, Texts& log) : name_(std::move(name)), log_(log) {}
        void Take(const ScanBatch& batch) override {
            log_.push_back(name_ + " " + std::to_string(batch.First) + "+" +
                           std::to_string(batch.Count()));
        }

    private:
        std::string name_;
        Texts& log_;
    };
    // 50 ms at 1000 scans a second is a file of 50 scans.
    run = MakeRun({.SplitMs = 50});
    ASSERT_TRUE(run->Open("day.csv"));
    run->Begin(start);
    Texts log;
    Taker first("first", log);
    Taker last("last", log);
    // The run stands between the two takers, so a split made while it takes a batch would show as
    // a difference between the first and the last.
    TScanSink* const takers[] = {&first, run.get(), &last};
    const std::vector<std::string> buffers = Buffers(70, {64 * 70});
    BacklogCursor at;
    EXPECT_TRUE(run->Drain(buffers, at, static_cast<std::size_t>(-1), 0, takers));
    // One buffer of 70 scans gives 32, then 18 to reach the split at 50, then the 20 that remain.
    // Without the split the second batch would have been 32 long.
    EXPECT_EQ(log, (Texts{"first 0+32", "last 0+32", "first 32+18", "last 32+18", "first 50+20",
                          "last 50+20"}));
    EXPECT_EQ(files["day.csv"].Scans, Counting(0, 50));
    EXPECT_EQ(files["day_0002.csv"].Scans, Counting(50, 20));
}

// Sizes are in bytes, 64 to a scan. With buffers of 100 bytes, scan 1 begins in the first and ends
// in the second. With 6144, 20 and 44, scan 96 arrives in two parts after a buffer that ended
// exactly on the split, so the next file holds that scan alone.
TEST_F(RecordingRunTest, limitsAndSplitsFallOnTheirScanWhereverTheBuffersEnd) {
    const struct {
        const char* Name;
        RunSettings Settings; // at 1000 scans a second
        std::size_t Delivered;
        std::vector<std::size_t> BufferBytes;
        // The whole map is compared, so a file too many, such as an empty one opened at a limit,
        // fails as well as a wrong scan.
        std::map<std::string, std::vector<std::int64_t>> Files;
    } cases[] = {
        {"a limit inside a buffer",
         {.Scans = 150},
         192,
         {96 * 64},
         {{"day.csv", Counting(0, 150)}}},
        {"a split inside a buffer",
         {.SplitMs = 100},
         192,
         {96 * 64},
         {{"day.csv", Counting(0, 100)}, {"day_0002.csv", Counting(100, 92)}}},
        {"a limit and a split in one buffer",
         {.Scans = 150, .SplitMs = 100},
         200,
         {200 * 64},
         {{"day.csv", Counting(0, 100)}, {"day_0002.csv", Counting(100, 50)}}},
        {"a scan held across the boundary opens the next file",
         {.SplitMs = 1},
         3,
         {100, 100},
         {{"day.csv", {0}}, {"day_0002.csv", {1}}, {"day_0003.csv", {2}}}},
        {"a split at a buffer's end waits for the next file's first scan",
         {.SplitMs = 96},
         96 + 1,
         {96 * 64, 20, 44},
         {{"day.csv", Counting(0, 96)}, {"day_0002.csv", {96}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases use the same file names, and a recorder appends to its entry: without this the
        // scans of the case before would still be there.
        files.clear();
        RunOver(Buffers(c.Delivered, c.BufferBytes), c.Settings);
        std::map<std::string, std::vector<std::int64_t>> taken;
        for (const auto& [name, file] : files)
            taken[name] = file.Scans;
        EXPECT_EQ(taken, c.Files);
        // Must come before the loop below, as the last file is closed only here.
        EXPECT_TRUE(run->Close());
        for (const auto& [name, file] : files)
            EXPECT_TRUE(file.Closed) << name;
    }
}

TEST_F(RecordingRunTest, eachFileOfASplitRunIsAnnouncedBeforeItsRecorderOpensIt) {
    RunOver(Buffers(192, {96 * 64}), {.SplitMs = 100});
    EXPECT_EQ(opening, (Texts{"before day.csv", "open day.csv", "before day_0002.csv",
                              "open day_0002.csv"}));
}

TEST_F(RecordingRunTest, eachFileStartsAtTheNominalTimeOfItsFirstScan) {
    // Buffers end at scans 96, 192 and 250, so neither split, at 100 or 200, falls on a buffer's
    // end.
    RunOver(Buffers(250, {64 * 96}), {.SplitMs = 100});
    const std::int64_t startMs = MsOfDay(LocalTimeOf(start));
    for (const auto& [name, first] : std::map<std::string, std::int64_t>{
             {"day.csv", 0}, {"day_0002.csv", 100}, {"day_0003.csv", 200}}) {
        const RecordingStart& fileStart = files[name].Start;
        EXPECT_TRUE(files[name].Began) << name;
        EXPECT_EQ(fileStart.FirstScan, first) << name;
        // At 1000 scans a second a scan lasts one millisecond, so the index of a file's first scan
        // is also its offset in ms.
        EXPECT_EQ(fileStart.Time, start + std::chrono::milliseconds(first)) << name;
        EXPECT_EQ(fileStart.TimeOfDayText, TimeOfDayText(startMs + first)) << name;
    }
    // The run's own start stays that of its first file, however many follow.
    EXPECT_EQ(run->StartTimeText(), TimeOfDayText(startMs));
}

// The earlier file keeps what it holds and stays open while the next one fills; it closes once
// it has written everything, and what it still holds at the end is counted as lost.
TEST_F(RecordingRunTest, anEarlierFileStaysOpenUntilItHasWrittenWhatItHeld) {
    run = MakeRun({.SplitMs = 100});
    ASSERT_TRUE(run->Open("day.csv"));
    run->Begin(start);
    TScanSink* const sink[] = {run.get()};
    files["day.csv"].Stuck = true;
    // Two buffers, of 150 and 100 scans.
    const std::vector<std::string> buffers = Buffers(250, {64 * 150});
    BacklogCursor at;
    run->Drain(std::span(buffers).first(1), at, static_cast<std::size_t>(-1), 0, sink);
    run->Flush();
    EXPECT_FALSE(files["day.csv"].Closed);
    // day.csv holds its scans 0 to 99. The 50 after them went to day_0002.csv, which is not stuck
    // and let them go at the flush.
    EXPECT_EQ(run->HeldScans(), 100u);
    files["day.csv"].Stuck = false;
    // The next span begins at the second buffer, so the cursor starts again from zero.
    at = {};
    run->Drain(std::span(buffers).subspan(1), at, static_cast<std::size_t>(-1), 0, sink);
    run->Flush();
    // With Stuck cleared, the flush empties the earlier file and the run can close it. Scans 150
    // to 249 meanwhile fill the second file and open the third.
    EXPECT_TRUE(files["day.csv"].Closed);
    EXPECT_FALSE(files["day_0003.csv"].Closed);
    EXPECT_EQ(run->HeldScans(), 0u);
    EXPECT_TRUE(run->Close());
    EXPECT_EQ(lines, (Texts{"Logging to \"day.csv\"\u2026", "Logging to \"day_0002.csv\"\u2026",
                            "Logging to \"day_0003.csv\"\u2026"}));

    // Held at the end: counted, and the run is incomplete.
    files.clear();
    // The lines of the first run would otherwise stand before those of the second.
    lines.clear();
    run = MakeRun({.SplitMs = 100});
    ASSERT_TRUE(run->Open("day.csv"));
    run->Begin(start);
    TScanSink* const again[] = {run.get()};
    files["day.csv"].Stuck = true;
    at = {};
    run->Drain(std::span(buffers).first(1), at, static_cast<std::size_t>(-1), 0, again);
    run->Flush();
    EXPECT_FALSE(run->Close());
    EXPECT_EQ(lines.back(), "100 scans could not be written to the log file.");
}

TEST_F(RecordingRunTest, heldDataPastThirtySecondsOfScansAcrossFilesIsPastTheLimit) {
    // At one scan a second a file takes 20 scans, so 30 scans are 20 held in one file and 10 in
    // the next: exactly thirty seconds, which is still allowed. The 31st goes past it. Neither
    // file alone would reach the limit.
    run = MakeRun({.SplitMs = 20'000}, 1);
    ASSERT_TRUE(run->Open("day.csv"));
    run->Begin(start);
    TScanSink* const sink[] = {run.get()};
    files["day.csv"].Stuck = true;
    // Makes the entry before the file exists; opening it later leaves the flag as it is.
    files["day_0002.csv"].Stuck = true;
    const std::vector<std::string> buffers = Buffers(31, {64});
    BacklogCursor at;
    run->Drain(std::span(buffers).first(30), at, static_cast<std::size_t>(-1), 0, sink);
    run->Flush();
    EXPECT_FALSE(run->HeldPastLimit());
    at = {};
    run->Drain(std::span(buffers).subspan(30), at, static_cast<std::size_t>(-1), 0, sink);
    EXPECT_TRUE(run->HeldPastLimit());
}

TEST_F(RecordingRunTest, aNextFileThatCannotBeOpenedLeavesTheRunBrokenAndIncomplete) {
    refuse.insert("day_0002.csv");
    RunOver(Buffers(192, {96 * 64}), {.SplitMs = 100});
    EXPECT_TRUE(run->Broken());
    EXPECT_EQ(files["day.csv"].Scans, Counting(0, 100));
    // The line naming the file comes before the attempt to open it, so it is shown even though the
    // opening then fails.
    EXPECT_EQ(lines, (Texts{"Logging to \"day.csv\"\u2026", "Logging to \"day_0002.csv\"\u2026",
                            "Unable to create/open log file.",
                            "[EFOpenError=Cannot open file day_0002.csv]"}));
    EXPECT_FALSE(run->Close());
}

TEST_F(RecordingRunTest, failuresOfOneKindAreShownOnceARunAndStorageFailuresMakeItIncomplete) {
    RunOver(Buffers(150, {64 * 150}), {.SplitMs = 100});
    // Drops the two lines about opening the files, leaving only what the reports below bring.
    lines.clear();
    files["day.csv"].Report(RecorderNews::WriteFailure, "write 1");
    files["day.csv"].Report(RecorderNews::WriteFailure, "write 2");
    // Another file of the same run, yet still the same kind of failure, so no line is shown for
    // it.
    files["day_0002.csv"].Report(RecorderNews::WriteFailure, "write 3");
    files["day_0002.csv"].Report(RecorderNews::Status, "a line");
    // A failed write leaves the run complete, since the rows are held and may be written later. A
    // storage failure does not.
    EXPECT_TRUE(run->Complete());
    files["day_0002.csv"].Report(RecorderNews::StorageFailure, "sync 1");
    files["day_0002.csv"].Report(RecorderNews::StorageFailure, "sync 2");
    EXPECT_FALSE(run->Complete());
    EXPECT_EQ(lines, (Texts{"write 1", "a line", "sync 1"}));
    EXPECT_FALSE(run->Close());
}

// A global because LogFileCalls takes plain functions, which can carry no state. It outlives a
// test, so whoever sets it must clear it.
bool failWrites = false;

ssize_t FlakyWrite(int fd, const void* data, std::size_t size) {
    if (failWrites) {
        // Fails as write(2) does, with -1 and errno set; the text for ENOSPC ends up in the status
        // line.
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}

// Only write is replaced; the other three are the system's own calls.
const LogFileCalls Flaky{&FlakyWrite, &::ftruncate, &::fdatasync, &::close};

// With CSV files: the rows a full disk held when the run moved on to the next file reach the
// file they belong to once the disk takes them again.
TEST_F(RecordingRunTest, rowsHeldAtASplitReachTheirOwnFile) {
    TempDir dir;
    RunSetup setup{
        {.SplitMs = 100}, 1000,   0,
        0x8040,           &volts, [this](std::string_view line) { lines.emplace_back(line); }};
    setup.OpenRecorder = [](const RecorderSetup& recorder) -> std::unique_ptr<TRecorder> {
        return std::make_unique<TCsvRecorder>(recorder, Flaky);
    };
    run = std::make_unique<TRecordingRun>(std::move(setup));
    const std::string first = dir.File("day.csv");
    const std::string second = dir.File("day_0002.csv");
    ASSERT_TRUE(run->Open(first));
    run->Begin(start);
    TScanSink* const sink[] = {run.get()};
    failWrites = true;
    const std::vector<std::string> buffers = Buffers(150, {64 * 150});
    BacklogCursor at;
    run->Drain(buffers, at, static_cast<std::size_t>(-1), 0, sink);
    run->Flush();
    // 100 rows for the first file and 50 for the second: the split went ahead although nothing
    // could be written.
    EXPECT_EQ(run->HeldScans(), 150u);
    failWrites = false;
    run->Flush();
    EXPECT_EQ(run->HeldBytes(), 0u);
    EXPECT_TRUE(run->Close());
    const auto rows = [](const std::string& path) {
        const std::string text = FileContents(path);
        // On a text shorter than two bytes the position wraps round and substr throws, so an empty
        // file fails the test here.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << path;
        // One line end belongs to the header and is not a row.
        return std::count(text.begin(), text.end(), '\n') - 1;
    };
    EXPECT_EQ(rows(first), 100);
    EXPECT_EQ(rows(second), 50);
    // Both files failed to write, but the error is shown once for the run, naming the first.
    EXPECT_EQ(lines, (Texts{"Logging to \"" + first + "\"\u2026",
                            "Error writing log file \"" + first + "\": No space left on device",
                            "Logging to \"" + second + "\"\u2026"}));
}

// A recording through the run: buffers cut inside scans, each scan's codes exactly once, the
// status lines shown before the run began among its events, and the clock's first pair.
TEST_F(RecordingRunTest, aRecordingTakesTheExactCodesOfBuffersCutAnywhere) {
    TempDir dir;
    const std::string path = dir.File("cut.h5");
    // No OpenRecorder is set, so the run chooses the recorder itself, here one that
    // TRecordingReader can read back.
    run = std::make_unique<TRecordingRun>(
        RunSetup{{}, 1000, 3, 0x8041, &volts, [this](std::string_view line) {
                     lines.emplace_back(line);
                     if (run)
                         run->NoteStatus(line);
                 }});
    ASSERT_TRUE(run->Open(path));
    run->Begin(start);
    TScanSink* const sink[] = {run.get()};
    // The four sizes add up to 6726 bytes, 6 more than 105 scans, so each round cuts the scans at
    // other places. The buffer of 2 bytes holds less than one scan.
    const std::vector<std::string> buffers = Buffers(3000, {100, 6146, 2, 64 * 7 + 30});
    BacklogCursor at;
    run->Drain(buffers, at, static_cast<std::size_t>(-1), 1234, sink);
    EXPECT_TRUE(run->Close("Stopped."));
    TRecordingReader reader(path, "cut.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    const TRunInfo& info = reader.Runs()[0];
    EXPECT_EQ(info.Scans, 3000u);
    EXPECT_EQ(info.DeviceIndex, 3);
    EXPECT_EQ(info.DeviceProductId, 0x8041);
    EXPECT_EQ(info.StartTimeUnixNs, 1'700'000'000'042'000'000);
    std::vector<std::uint16_t> codes(3000 * 16);
    reader.ReadCodes(0, 0, codes);
    for (std::size_t scan = 0; scan < 3000; ++scan) {
        ASSERT_EQ(codes[scan * 16], static_cast<std::uint16_t>(scan)) << scan;
        ASSERT_EQ(codes[scan * 16 + 1], 0) << scan;
    }
    const std::vector<TEvent> events = reader.ReadEvents(0);
    // The first line was shown by Open, before Begin, and has to be kept until the recording can
    // take it.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Text, "Logging to \"" + path + "\"\u2026");
    EXPECT_EQ(events[1].Text, "Stopped.");
    // One past the last scan, 2999: an event's index is the number of scans taken when it was
    // shown.
    EXPECT_EQ(events[1].ScanIndex, 3000);
    EXPECT_EQ(reader.ReadClock(0), (std::vector<TClockPair>{{0, 1234}}));
}

// A later recording of a split run counts its clock pairs and status lines from its own first
// scan, as its codes do, not from the run's.
TEST_F(RecordingRunTest, eachRecordingOfASplitRunCountsItsClockAndEventsFromItsFirstScan) {
    TempDir dir;
    run = std::make_unique<TRecordingRun>(
        RunSetup{{.SplitMs = 100}, 1000, 0, 0x8040, &volts, [this](std::string_view line) {
                     if (run)
                         run->NoteStatus(line);
                 }});
    ASSERT_TRUE(run->Open(dir.File("day.h5")));
    run->Begin(start);
    TScanSink* const sink[] = {run.get()};
    std::int64_t takenAt = 1000;
    // Five buffers of 50 scans, taken at 1000, 2000 and so on to 5000, each giving one clock pair.
    for (const std::string& buffer : Buffers(250, {64 * 50})) {
        BacklogCursor at;
        run->Drain(std::span(&buffer, 1), at, static_cast<std::size_t>(-1), takenAt, sink);
        run->Flush();
        takenAt += 1000;
    }
    EXPECT_TRUE(run->Close("Stopped."));
    struct File {
        std::string Name;
        std::vector<TClockPair> Clock;
        std::vector<std::int64_t> EventScans;
    };
    // The buffers start at the run's scans 0, 50, 100, 150 and 200, and each file subtracts its
    // own first scan, so 150 becomes 50 in the second. "Stopped." comes at scan 250, which is 50
    // in the third.
    const File expected[] = {
        {"day.h5", {{0, 1000}, {50, 2000}}, {0}},
        {"day_0002.h5", {{0, 3000}, {50, 4000}}, {0}},
        {"day_0003.h5", {{0, 5000}}, {0, 50}},
    };
    for (const File& file : expected) {
        TRecordingReader reader(dir.File(file.Name), file.Name);
        ASSERT_EQ(reader.Runs().size(), 1u);
        EXPECT_EQ(reader.ReadClock(0), file.Clock) << file.Name;
        std::vector<std::int64_t> scans;
        for (const TEvent& event : reader.ReadEvents(0))
            scans.push_back(event.ScanIndex);
        EXPECT_EQ(scans, file.EventScans) << file.Name;
    }
}

// Status lines go to the file open when they are shown, with the scans taken by then; lines
// shown while no file is open wait for the next one.
TEST_F(RecordingRunTest, statusLinesGoToTheFileOpenWhenShown) {
    RunOver(Buffers(150, {64 * 150}), {.SplitMs = 100});
    run->NoteStatus("Behind By 1");
    EXPECT_TRUE(run->Close("Stopped at 9:00:00.000."));
    EXPECT_EQ(files["day.csv"].Events, (Texts{"0 Logging to \"day.csv\"\u2026"}));
    // The fake is given the run's own indexes, 100 and 150. Counting from the file's first scan is
    // left to the recorder of recordings.
    EXPECT_EQ(files["day_0002.csv"].Events,
              (Texts{"100 Logging to \"day_0002.csv\"\u2026", "150 Behind By 1",
                     "150 Stopped at 9:00:00.000."}));
}

} // namespace
