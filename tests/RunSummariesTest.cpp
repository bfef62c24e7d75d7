/*
 * Checks the minimum and maximum blocks kept over a recording's codes, and the reading of spans
 * through them, against a plain calculation from the codes themselves. BruteForce is the reference
 * throughout: folds in memory are compared with it directly, and ExpectSpan compares each block
 * that ReadSpan visits. The span tests write ramp files, open them with a TRecordingReader and
 * pass ReadSpan a summary source, either the file's own summaries or a TSharedSummaries that a
 * TSummaryComputation fills. Shared summaries outlive the computations writing to them, and one
 * computation ends before the next continues its work.
 */
#include "RunSummaries.h"

#include "RecordingFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace recording_test;

// The blocks of `blockScans` scans each over `codes`, worked out scan by scan.
std::vector<TSummaryBlock> BruteForce(const std::vector<std::uint16_t>& codes,
                                      std::uint64_t blockScans) {
    // A last block that is not full is kept: 65,836 scans in blocks of 256 give 257 full blocks
    // and one of 44 scans. No scans give no blocks. `blockScans` must not be zero once there is a
    // scan.
    std::vector<TSummaryBlock> blocks;
    const std::size_t scans = codes.size() / Channels;
    for (std::size_t scan = 0; scan < scans; ++scan) {
        // Scan 0 opens a block, so back() below has one to refer to.
        if (scan % blockScans == 0)
            blocks.push_back(TSummaryBlock::Empty());
        for (std::size_t n = 0; n < Channels; ++n) {
            // Codes lie scan after scan, with one code for each channel within a scan.
            const std::uint16_t code = codes[scan * Channels + n];
            blocks.back().Min[n] = std::min(blocks.back().Min[n], code);
            blocks.back().Max[n] = std::max(blocks.back().Max[n], code);
        }
    }
    return blocks;
}

std::vector<std::uint16_t> Flat(std::size_t scans, std::uint16_t code) {
    return std::vector<std::uint16_t>(scans * Channels, code);
}

// Pieces of the given numbers of scans, then the rest in one.
void FoldInPieces(TSummaryFold& fold, const std::vector<std::uint16_t>& codes,
                  const std::vector<std::size_t>& pieces) {
    std::size_t at = 0;
    const std::size_t scans = codes.size() / Channels;
    for (std::size_t piece : pieces) {
        // Cut to what is left, because the same pieces serve short runs. With 100 scans, pieces of
        // 1 and 255 take 1 and 99, and later ones become empty, so Add is also tried with empty
        // spans.
        piece = std::min(piece, scans - at);
        fold.Add(std::span(codes).subspan(at * Channels, piece * Channels));
        at += piece;
    }
    // Empty when the pieces have already used up the scans.
    fold.Add(std::span(codes).subspan(at * Channels));
}

TEST(RunSummariesTest, foldedSummariesEqualBruteForceWhereverTheScansAreCut) {
    std::vector<std::uint16_t> spike = Flat(70'000, 1000);
    // Scan 65,537 is the second of the second coarse block, and lies in fine block 256. A single
    // high code on channel 3 must show in just those blocks, as the low one on channel 0 at scan
    // 300 must in fine block 1.
    spike[65'537 * Channels + 3] = 60'000;
    spike[300 * Channels + 0] = 5;
    std::vector<std::size_t> random;
    // The fixed seed repeats the same cuts from run to run. Pieces of 0 are possible and test an
    // empty Add in the middle.
    std::mt19937 generator(7);
    for (int k = 0; k < 400; ++k)
        random.push_back(std::uniform_int_distribution<std::size_t>(0, 700)(generator));
    const struct {
        const char* Name;
        std::vector<std::uint16_t> Codes;
    } cases[] = {
        {"a spike of one scan", spike},
        {"a ramp across block boundaries", RampCodes(0, 65'536 + 300)},
        {"a run shorter than one block", RampCodes(5, 100)},
        {"no scan at all", {}},
    };
    // The first list adds everything at once. The second ends pieces at scans 1, 256, 257, 513 and
    // 770, both on block boundaries and just past them. The third puts one scan on each side of
    // the boundary at 65,536.
    const std::vector<std::vector<std::size_t>> cuts{
        {}, {1, 255, 1, 256, 257}, {65'535, 2}, random};
    for (const auto& c : cases) {
        for (const auto& pieces : cuts) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << pieces.size() << " pieces");
            TSummaryFold fold;
            FoldInPieces(fold, c.Codes, pieces);
            EXPECT_EQ(fold.Scans(), c.Codes.size() / Channels);
            // Comparing whole vectors checks the number of blocks as well, including the
            // unfinished last one.
            for (std::size_t level = 0; level < SummaryLevels; ++level) {
                const auto blocks = fold.Blocks(level);
                EXPECT_EQ(std::vector(blocks.begin(), blocks.end()),
                          BruteForce(c.Codes, RecordingLayout::SummaryBlockScans[level]))
                    << "level " << level;
            }
        }
    }
}

TEST(RunSummariesTest, theCoarsestLevelThatGivesEveryColumnAValueIsDrawn) {
    // A level fits when the scans fill at least one of its blocks for each column: 256 * 900 scans
    // reach level 0 and 65,536 * 900 reach level 1, one scan fewer does not. 36,000,000 scans are
    // 40,000 a column at 900 columns but 90,000 at 400, hence the different levels. No level means
    // reading the codes; zero columns give level 0.
    const struct {
        std::uint64_t Scans;
        int Columns;
        std::optional<std::size_t> Level;
    } cases[] = {
        {10, 900, std::nullopt},    {255 * 900, 900, std::nullopt},
        {256 * 900, 900, 0},        {36'000'000, 900, 0},
        {65'536 * 900 - 1, 900, 0}, {65'536 * 900, 900, 1},
        {36'000'000, 400, 1},       {1000, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SummaryLevelFor(c.Scans, c.Columns), c.Level)
            << c.Scans << " scans in " << c.Columns << " columns";
}

class SpanTest : public testing::Test {
protected:
    // Every visit checked against the codes; the union of the visits must hold [first, last).
    TSpanRead ExpectSpan(TRecordingReader& reader, const TSummarySource* summaries,
                         TKeptBlocks* kept, std::uint64_t first, std::uint64_t last, int columns,
                         std::uint64_t blockScans) {
        SCOPED_TRACE(testing::Message() << "[" << first << ", " << last << ") in " << columns);
        std::uint64_t next = 0;
        bool started = false;
        const TSpanRead read = ReadSpan(
            reader, 0, summaries, kept, first, last, columns,
            [&](std::uint64_t from, std::uint64_t scans, const TSummaryBlock& block) {
                // The first visit may begin before the span, since blocks start at multiples of
                // their size. Each later one must begin where the last ended, so a gap or an
                // overlap fails.
                if (!started) {
                    EXPECT_LE(from, first);
                    started = true;
                } else {
                    EXPECT_EQ(from, next);
                }
                next = from + scans;
                const std::vector<std::uint16_t> codes(
                    expected.begin() + static_cast<std::ptrdiff_t>(from * Channels),
                    expected.begin() + static_cast<std::ptrdiff_t>((from + scans) * Channels));
                // The visit's own length serves as the block size, so the reference is exactly one
                // block, even for a shortened visit at the end of the run.
                EXPECT_EQ(block, BruteForce(codes, scans).at(0));
            });
        // The last block may reach past the span. Without a visit `next` stays 0 and this fails.
        EXPECT_GE(next, last);
        EXPECT_EQ(read.BlockScans, blockScans);
        // Only the rows of the span: its blocks, and at most one more at each end; kept blocks
        // are read once and counted when they are.
        if (blockScans != TKeptBlocks::BlockScans) {
            EXPECT_LE(read.Rows, (last - first) / blockScans + 2);
        }
        return read;
    }

    TempDir dir;
    // Must stay above `expected`, whose initialiser reads it: members are initialised in the order
    // of their declaration.
    const std::size_t scans = 300'000;
    const std::vector<std::uint16_t> expected = RampCodes(0, scans);
};

TEST_F(SpanTest, aSpanReadsOnlyItsRowsAtTheLevelThatSuitsIt) {
    const std::string path = dir.File("ramp.h5");
    WriteRamp(path, scans);
    TRecordingReader reader(path, "ramp.h5");
    ASSERT_TRUE(reader.Runs().at(0).HasSummaries);
    const TFileSummaries summaries(reader, 0);
    TKeptBlocks kept;
    // Ten scans in 900 columns are read as codes. The calls after it have about 333, 256, 75,000
    // and 84,461 scans a column, so they use blocks of 256, 256, 65,536 and 65,536, and none of
    // them fills the kept blocks.
    ExpectSpan(reader, &summaries, &kept, 1000, 1010, 900, 1);
    ExpectSpan(reader, &summaries, &kept, 0, scans, 900, 256);
    ExpectSpan(reader, &summaries, &kept, 70'000, 70'000 + 256 * 500 + 17, 500, 256);
    ExpectSpan(reader, &summaries, &kept, 0, scans, 4, 65'536);
    ExpectSpan(reader, &summaries, &kept, 65'536 * 2 + 5, scans, 2, 65'536);
    EXPECT_EQ(kept.Scans(), 0u);

    // 6,000 scans a column: blocks of 4,096 kept from the finest, which are read once; the
    // 992 scans past the last whole one come from the finest blocks each time.
    EXPECT_EQ(ExpectSpan(reader, &summaries, &kept, 0, scans, 50, 4096).Rows, 1168u + 4);
    // 73 whole blocks of 4,096 scans, each made from 16 of the finest, which are the 1,168 rows
    // above; the other 4 rows cover the 992 scans left.
    EXPECT_EQ(kept.Scans(), 299'008u);
    EXPECT_EQ(ExpectSpan(reader, &summaries, &kept, 0, scans, 50, 4096).Rows, 4u);
    // Both ends lie inside the kept blocks, so nothing is read from the file.
    EXPECT_EQ(ExpectSpan(reader, &summaries, &kept, 100'000, 250'000, 20, 4096).Rows, 0u);
}

// Waits, at most a generous while, for a computation on its own thread to finish.
bool WaitUntilFinished(const TSummaryComputation& computation) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!computation.Finished()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(SpanTest, summariesComputedInTheBackgroundEqualTheRecordersAndDrawMeanwhile) {
    const std::string path = dir.File("plain.h5");
    WriteRamp(path, scans, {.Summaries = false});
    TRecordingReader reader(path, "plain.h5");
    ASSERT_FALSE(reader.Runs().at(0).HasSummaries);
    TSharedSummaries shared;
    // Before any block is computed a short span still draws from its codes; a long one is left
    // out rather than read whole.
    const auto nothing = [](std::uint64_t, std::uint64_t, const TSummaryBlock&) {};
    // 500 scans a column would suit blocks of 256, but there are none yet, so all 1,000 scans are
    // read.
    EXPECT_EQ(ReadSpan(reader, 0, &shared, nullptr, 0, 1000, 2, nothing).Rows, 1000u);
    EXPECT_EQ(ReadSpan(reader, 0, &shared, nullptr, 0, scans, 900, nothing).Rows, 0u);

    {
        // 100,000 is no multiple of 256: it ends 160 scans into a fine block, so the next
        // computation has to continue a block already begun.
        TSummaryComputation half(path, "run_0001", 100'000, shared);
        ASSERT_TRUE(WaitUntilFinished(half)) << "the computation did not finish within a minute";
        EXPECT_EQ(half.Failure(), "");
    }
    EXPECT_EQ(shared.Scans(), 100'000u);
    // The rest in slices on this thread, as where HDF5 is not thread-safe.
    TSummaryComputation rest(path, "run_0001", scans, shared, false);
    // Without a thread the work advances only through Step; the limit on steps turns a stall into
    // a failure instead of an endless loop.
    for (int step = 0; !rest.Finished() && step < 10'000; ++step)
        rest.Step();
    EXPECT_TRUE(rest.Finished());
    EXPECT_EQ(rest.Failure(), "");
    ASSERT_EQ(shared.Scans(), scans);

    WriteRamp(dir.File("summed.h5"), scans);
    TRecordingReader summed(dir.File("summed.h5"), "summed.h5");
    for (std::size_t level = 0; level < SummaryLevels; ++level) {
        // Both vectors are sized beforehand, as the reads fill the room they are given.
        std::vector<TSummaryBlock> computed(shared.Blocks(level));
        std::vector<TSummaryBlock> written(summed.SummaryBlocks(0, level));
        shared.Read(level, 0, computed);
        summed.ReadSummary(0, level, 0, written);
        EXPECT_EQ(computed, written) << "level " << level;
    }
    TKeptBlocks kept;
    ExpectSpan(reader, &shared, &kept, 0, scans, 900, 256);
    ExpectSpan(reader, &shared, &kept, 0, scans, 4, 65'536);
    ExpectSpan(reader, &shared, &kept, 0, scans, 50, 4096);
}

TEST_F(SpanTest, aComputationStopsWhenItsOwnerGoesAndTellsAMissingRun) {
    const std::string path = dir.File("plain.h5");
    WriteRamp(path, scans, {.Summaries = false});
    TSharedSummaries shared;
    { TSummaryComputation stopped(path, "run_0001", scans, shared); }
    // Only an upper bound holds: the computation may have got anywhere between no scan and the
    // last before it was destroyed.
    EXPECT_LE(shared.Scans(), scans);
    TSummaryComputation missing(path, "run_0002", scans, shared);
    ASSERT_TRUE(WaitUntilFinished(missing)) << "the computation did not finish within a minute";
    // A missing run ends the computation with a text in Failure, so the wait above succeeds.
    EXPECT_EQ(missing.Failure(), "run_0002 is gone");
}

// Without the recorder's summaries the window computes them on a thread of its own while its
// reader follows the file: two openers of one file in one process broke each other's reads
// ("can't insert duplicate key"), two reader processes do not.
TEST_F(SpanTest, aLargeRecordingWithoutSummariesIsSummarisedWholeWhileTheWindowReads) {
    constexpr std::uint64_t many = 1'500'000;
    const std::string path = dir.File("long.h5");
    WriteRamp(path, many, {.Summaries = false});
    TRecordingReader window(path, "long.h5");
    // Declared before the computation, so it is destroyed after it.
    TSharedSummaries summaries;
    TSummaryComputation computation(path, "run_0001", many, summaries, true);
    std::vector<std::uint16_t> codes(4096 * RecordingLayout::Channels);
    // `first` stays below 750,000, so reading 4,096 scans from it stays within the 1,500,000
    // written, however often it wraps round.
    for (std::uint64_t first = 0; !computation.Finished(); first = (first + 4096) % (many / 2)) {
        window.Refresh();
        window.ReadCodes(0, first, codes);
    }
    EXPECT_EQ(computation.Failure(), "");
    EXPECT_EQ(summaries.Scans(), many);
}

} // namespace
