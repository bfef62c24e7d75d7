// What the recording window and the converter read: runs, codes, summaries, events and clock,
// and a file that grows while it is open.
#include "RecordingReader.h"
#include "RecordingFixture.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace recording_test;
using TReason = ERecordingError::TReason;

// In both layouts: that of format_version 4 and that of the files written before it (a run
// appended to one keeps its layout).
TEST(RecordingReaderTest, listsRunsWithTheirAttributesAndReadsAnyRange) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "format_version 1" : "format_version 4");
        TempDir dir;
        const std::string path = dir.File("two.h5");
        WriteRamp(path, 70000, {.OldLayout = old});
        {
            TRecordingWriter writer(path, "two.h5", {.Summaries = false});
            TRunDescription run;
            run.StartTimeUnixNs = StartNs;
            run.ScanRateHz = 200;
            run.Resolution = 0.001;
            run.Source = "day.csv";
            run.StartDateOrigin = "the CSV file's modification time";
            writer.BeginRun(run);
            writer.AppendCodes(RampCodes(5, 400));
            writer.AppendClock(199, StartNs + 1'000'000'000);
            writer.AppendClock(399, StartNs + 2'000'000'000);
            writer.AppendEvent(399, StartNs + 2'000'000'001, "Stopped at 9:55:05.020.");
            writer.Close();
        }
        TRecordingReader reader(path, "two.h5");
        const auto& runs = reader.Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].Name, "run_0001");
        EXPECT_EQ(runs[0].Scans, 70000u);
        EXPECT_DOUBLE_EQ(runs[0].DurationSeconds(), 70.0);
        EXPECT_EQ(runs[0].StartTimeUnixNs, StartNs);
        EXPECT_EQ(runs[0].DeviceProductId, 0xD3);
        EXPECT_EQ(runs[0].Resolution, RecordingLayout::Conversion);
        EXPECT_TRUE(runs[0].HasSummaries);
        EXPECT_EQ(runs[1].Name, "run_0002");
        EXPECT_EQ(runs[1].Scans, 400u);
        EXPECT_EQ(runs[1].ScanRateHz, 200.0);
        EXPECT_EQ(runs[1].DeviceIndex, std::nullopt);
        EXPECT_EQ(runs[1].Resolution, 0.001);
        EXPECT_EQ(runs[1].Source, "day.csv");
        EXPECT_EQ(runs[1].StartDateOrigin, "the CSV file's modification time");
        EXPECT_FALSE(runs[1].HasSummaries);

        std::vector<std::uint16_t> codes(3 * Channels);
        reader.ReadCodes(0, 65535, codes);
        EXPECT_EQ(codes, RampCodes(65535, 3));
        reader.ReadCodes(1, 397, codes);
        EXPECT_EQ(codes, RampCodes(402, 3));
        EXPECT_THROW(reader.ReadCodes(1, 398, codes), EHdf5Error);

        EXPECT_EQ(reader.SummaryBlocks(0, 0), 274u);
        EXPECT_EQ(reader.SummaryBlocks(0, 1), 2u);
        EXPECT_EQ(reader.SummaryBlocks(1, 0), 0u);
        std::vector<TSummaryBlock> blocks(1);
        reader.ReadSummary(0, 1, 1, blocks);
        TSummaryBlock expected = TSummaryBlock::Empty();
        const auto tail = RampCodes(65536, 70000 - 65536);
        for (std::size_t scan = 0; scan < 70000 - 65536; ++scan)
            expected.Fold(tail.data() + scan * Channels);
        EXPECT_EQ(blocks[0], expected);

        EXPECT_EQ(reader.ReadClock(1), (std::vector<TClockPair>{{199, StartNs + 1'000'000'000},
                                                                {399, StartNs + 2'000'000'000}}));
        EXPECT_EQ(reader.ReadEvents(1),
                  (std::vector<TEvent>{{399, StartNs + 2'000'000'001, "Stopped at 9:55:05.020."}}));
        EXPECT_TRUE(reader.ReadEvents(0).empty());
    }
}

// The offset of the first object of the file's first global heap collection ("GCOL", version,
// three reserved bytes, the collection's size, then objects: index, references, four reserved
// bytes, the size, the data); 0 without one.
std::size_t FirstHeapObject(const std::string& bytes) {
    const std::size_t at = bytes.find("GCOL");
    return at == std::string::npos ? 0 : at + 16;
}

// HDF5's global heap has no checksum, and HDF5 1.10 trusts a heap object's size: in a file of
// the old layout, where `format` is the first object, this edit crashes every reader. A file of
// format_version 4 keeps only the dimension lists netCDF tools read there, so the reader reads
// it whole all the same.
TEST(RecordingReaderTest, aDamagedGlobalHeapIsNeverRead) {
    TempDir dir;
    const std::string path = dir.File("heap.h5");
    {
        TRecordingWriter writer(path, "heap.h5");
        writer.BeginRun(Description());
        writer.AppendScans(RampScans(0, 300));
        writer.AppendClock(299, StartNs);
        writer.AppendEvent(5, StartNs, "Started.");
        writer.Close();
    }
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t object = FirstHeapObject(bytes);
    ASSERT_GT(object, 0u) << "no global heap to damage";
    const std::uint64_t huge = 0xFFFFFFFF00;
    bytes.replace(object + 8, 8, reinterpret_cast<const char*>(&huge), 8);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    TRecordingReader reader(path, "heap.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    EXPECT_EQ(reader.Runs()[0].StartTime, IsoLocalTime(StartNs));
    std::vector<std::uint16_t> codes(300 * Channels);
    reader.ReadCodes(0, 0, codes);
    EXPECT_EQ(codes, RampCodes(0, 300));
    EXPECT_EQ(reader.ReadEvents(0), (std::vector<TEvent>{{5, StartNs, "Started."}}));
    EXPECT_EQ(reader.ReadClock(0), (std::vector<TClockPair>{{299, StartNs}}));
    EXPECT_EQ(reader.SummaryBlocks(0, 0), 2u);
}

TEST(RecordingReaderTest, refusesWhatIsNotARecordingWithAClearMessage) {
    TempDir dir;
    const std::string csv = dir.File("log.csv");
    std::ofstream(csv) << "9:05:03.020,0.000\r\n";
    const std::string missing = dir.File("missing.h5");
    const struct {
        std::string Path;
        TReason Reason;
        std::string Message;
    } cases[] = {
        {csv, TReason::NotARecording, "\"log.csv\" is not a VESK recording."},
        {missing, TReason::CannotOpen, "Cannot open \"missing.h5\": No such file or directory"},
    };
    for (const auto& c : cases) {
        const std::string name = std::filesystem::path(c.Path).filename();
        try {
            TRecordingReader reader(c.Path, name);
            ADD_FAILURE() << name;
        } catch (const ERecordingError& error) {
            EXPECT_EQ(error.Reason(), c.Reason) << name;
            EXPECT_EQ(error.Message(), c.Message);
        }
    }
}

// Another process writes: new scans at each flush, then a second run appended to the same file
// while the reader keeps it open.
TEST(RecordingReaderTest, refreshTakesNewScansAndNoticesANewRun) {
    TempDir dir;
    const std::string path = dir.File("follow.h5");
    TChild writerProcess([&](TChild& self) {
        {
            TRecordingWriter writer(path, "follow.h5");
            writer.BeginRun(Description());
            writer.AppendScans(RampScans(0, 500));
            writer.Flush();
            self.Ready();
            writer.AppendScans(RampScans(500, 300));
            writer.Flush();
            self.Ready();
        }
        WriteRamp(path, 7);
        self.Ready();
    });
    ASSERT_TRUE(writerProcess.AwaitReady());
    TRecordingReader reader(path, "follow.h5");
    ASSERT_EQ(reader.Runs().size(), 1u);
    EXPECT_EQ(reader.Runs()[0].Scans, 500u);
    EXPECT_FALSE(reader.Refresh().NewScans);

    writerProcess.Go();
    ASSERT_TRUE(writerProcess.AwaitReady());
    auto refresh = reader.Refresh();
    EXPECT_TRUE(refresh.NewScans);
    EXPECT_FALSE(refresh.NewRun);
    EXPECT_EQ(reader.Runs()[0].Scans, 800u);
    EXPECT_EQ(reader.SummaryBlocks(0, 0), 4u);
    std::vector<std::uint16_t> codes(800 * Channels);
    reader.ReadCodes(0, 0, codes);
    EXPECT_EQ(codes, RampCodes(0, 800));

    writerProcess.Go();
    ASSERT_TRUE(writerProcess.AwaitReady());
    refresh = reader.Refresh();
    EXPECT_TRUE(refresh.NewRun);
    ASSERT_EQ(reader.Runs().size(), 2u);
    EXPECT_EQ(reader.Runs()[1].Scans, 7u);
    writerProcess.Go();
    EXPECT_EQ(writerProcess.Wait(), 0);
}

} // namespace
