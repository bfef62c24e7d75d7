/*
 * Feeds numbered words to CutIntoScans in buffers of uneven sizes and checks that no word is lost,
 * repeated or reordered. One HeldScan lives through all buffers of a case and carries an
 * unfinished scan from one call to the next. The second test checks how ScanBatch picks channel
 * codes out of the bytes and when a scan counts as complete.
 */
#include "ScanCut.h"
#include "ScanBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct CutCase {
    const char* name;
    std::size_t mostScans;
    std::vector<std::size_t> bufferBytes;
    // Scans in each piece, per buffer: 100 bytes are 50 words, one scan and 18 held; the next 3072
    // words give 14 to the held scan, then 95 scans as 32, 32 and 31, and 18 stay.
    std::vector<std::vector<std::size_t>> piecesOfEach;
    std::vector<std::int32_t> fillAfterEach;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of CutCase.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class CutIntoScansTest : public testing::TestWithParam<CutCase> {};

// The words form one counting stream across the buffers; every piece handed on must be the next
// whole scans of it, a held scan finished as a piece of its own, and the held words its tail,
// whatever the cut.
TEST_P(CutIntoScansTest, cutsTheStreamIntoConsecutiveScans) {
    const CutCase& c = GetParam();
    HeldScan held;
    std::uint16_t nextWord = 0;
    // Trails nextWord by the words still held.
    std::uint16_t nextScanWord = 0;
    for (std::size_t i = 0; i < c.bufferBytes.size(); ++i) {
        std::vector<std::uint16_t> words(c.bufferBytes[i] / 2);
        for (auto& w : words)
            w = nextWord++;
        const Buffer buffer = BytesOf(words, c.bufferBytes[i] % 2 != 0);
        std::vector<std::size_t> pieces;
        CutIntoScans(held, buffer.Data(), c.mostScans, [&](std::span<const std::byte> scans) {
            const ScanBatch batch{scans};
            pieces.push_back(batch.Count());
            for (std::size_t at = 0; at < scans.size(); at += 2)
                ASSERT_EQ(WordAt(scans.data() + at), nextScanWord++) << "buffer " << i;
        });
        EXPECT_EQ(pieces, c.piecesOfEach[i]) << "buffer " << i;
        EXPECT_EQ(held.ScanFill, c.fillAfterEach[i]) << "buffer " << i;
        EXPECT_EQ(held.ScanRemaining, ScanWords - held.ScanFill);
        // nextScanWord stays put here, as these words come again at the head of the next piece.
        for (std::int32_t k = 0; k < held.ScanFill; ++k)
            EXPECT_EQ(WordAt(held.ScanBuffer.data() + 2 * k), nextScanWord + k);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, CutIntoScansTest,
    testing::Values(
        CutCase{"wholeBuffer", 32, {6144}, {{32, 32, 32}}, {0}},
        CutCase{"heldScanFinishedByNextBuffer", 32, {100, 6144}, {{1}, {1, 32, 32, 31}}, {18, 18}},
        CutCase{"twoShortBuffersAddUp", 32, {20, 20}, {{}, {}}, {10, 20}},
        CutCase{"fourWordsFinishHeldScan", 32, {56, 10}, {{}, {1}}, {28, 1}},
        CutCase{"oddByteDropped", 32, {65}, {{1}}, {0}}, CutCase{"emptyBuffer", 32, {0}, {{}}, {0}},
        CutCase{"oneScanAtATime", 1, {200, 64}, {{1, 1, 1}, {1}}, {4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanBatch, channelCodesAreTheOddWordsLowByteFirst) {
    std::vector<std::uint16_t> words(64);
    // Odd words carry 0x11 in the high byte, so a swapped byte order or an even word would show.
    for (std::size_t w = 0; w < words.size(); ++w)
        words[w] = static_cast<std::uint16_t>(0x1100 * (w % 2) + w);
    const Buffer buffer = BytesOf(words);
    const ScanBatch batch{buffer.Data(), 7};
    ASSERT_EQ(batch.Count(), 2u);
    EXPECT_EQ(batch.Code(0, 0), 0x1101);
    EXPECT_EQ(batch.Code(0, 15), 0x1100 + 31);
    EXPECT_EQ(batch.Code(1, 3), 0x1100 + 32 + 7);
    // 63 bytes hold only 31 whole words.
    EXPECT_TRUE(CompletesScan(HeldScan{}, 64));
    EXPECT_FALSE(CompletesScan(HeldScan{}, 63));
}

} // namespace
