/*
 * Folds codes into min/max blocks at several levels and walks a span of a run in blocks that suit
 * the width it is drawn at. Blocks come from the recording or from a shared fold, which
 * TSummaryComputation fills piece by piece, on its own thread or in timed steps, while readers use
 * it under a mutex. ReadSpan picks the level, prefers kept blocks where they fit, and goes to
 * finer data for what the blocks do not reach yet. The visitor gets a first scan, a scan count and
 * a block for each part.
 */
#include "RunSummaries.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Blocks or scans read at a time while a span is drawn: 4 MiB of blocks, 2 MiB of codes.
constexpr std::size_t PieceBlocks = 65536;
// One step of TSummaryComputation has this size too, so a stop request or the end of a step's time
// is noticed only between pieces of this many scans.
constexpr std::size_t PieceScans = 65536;
// Scans past a level's blocks read as codes: a few flushes of a fast run, not a whole run whose
// summaries are still being computed.
constexpr std::uint64_t CodesPastBlocks = 262144;

// Scans [first, last) as codes, each scan its own block.
void VisitCodes(TRecordingReader& reader, std::size_t run, std::uint64_t first, std::uint64_t last,
                const TSpanVisit& visit, TSpanRead& read) {
    std::vector<std::uint16_t> codes;
    TSummaryBlock block;
    for (std::uint64_t at = first; at < last;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(PieceScans, last - at));
        codes.resize(count * RecordingLayout::Channels);
        reader.ReadCodes(run, at, codes);
        read.Rows += count;
        for (std::size_t scan = 0; scan < count; ++scan) {
            std::copy_n(codes.begin() +
                            static_cast<std::ptrdiff_t>(scan * RecordingLayout::Channels),
                        RecordingLayout::Channels, block.Min.begin());
            block.Max = block.Min;
            // The same block is overwritten for the next scan, so a visitor that needs it later
            // has to copy it.
            visit(at + scan, 1, block);
        }
        at += count;
    }
}

} // namespace

// Fills the finest level scan by scan, then rebuilds the coarser blocks the new scans touched.
// Codes beyond the last whole scan are ignored.
void TSummaryFold::Add(std::span<const std::uint16_t> codes) {
    const std::uint64_t before = scans_;
    const std::size_t scans = codes.size() / RecordingLayout::Channels;
    auto& finest = levels_[0];
    const std::uint64_t finestScans = RecordingLayout::SummaryBlockScans[0];
    for (std::size_t done = 0; done < scans;) {
        // The scan total alone tells where the open block stands. Were a block 100 scans, adding
        // 120 to 250 would put 50 into the open block, then open another for the remaining 70.
        const std::uint64_t inBlock = scans_ % finestScans;
        if (inBlock == 0)
            finest.push_back(TSummaryBlock::Empty());
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(finestScans - inBlock, scans - done));
        TSummaryBlock& block = finest.back();
        for (std::size_t scan = done; scan < done + take; ++scan)
            block.Fold(codes.data() + scan * RecordingLayout::Channels);
        done += take;
        scans_ += take;
    }
    // With nothing held yet, scans_ − 1 below would wrap around and ask for an enormous level.
    if (scans == 0)
        return;
    // Each coarser block is its finer blocks folded: those the new scans reached are made anew.
    for (std::size_t level = 1; level < SummaryLevels; ++level) {
        // Levels go from fine to coarse because each is built from the one before, which must
        // already hold the new scans.
        const auto& finer = levels_[level - 1];
        auto& coarse = levels_[level];
        const std::uint64_t blockScans = RecordingLayout::SummaryBlockScans[level];
        const std::uint64_t ratio = blockScans / RecordingLayout::SummaryBlockScans[level - 1];
        const std::uint64_t last = (scans_ - 1) / blockScans;
        coarse.resize(static_cast<std::size_t>(last + 1));
        // Starts at the block the old total fell in, since it may have been partial. With blocks
        // of 1000 scans made of ten finer ones, growing from 2500 to 4200 scans remakes blocks 2
        // to 4, and block 4 folds only the finer blocks 40 and 41 that exist.
        for (std::uint64_t index = before / blockScans; index <= last; ++index) {
            TSummaryBlock block = TSummaryBlock::Empty();
            const std::uint64_t end = std::min<std::uint64_t>((index + 1) * ratio, finer.size());
            for (std::uint64_t part = index * ratio; part < end; ++part)
                block.Fold(finer[static_cast<std::size_t>(part)]);
            coarse[static_cast<std::size_t>(index)] = block;
        }
    }
}

std::uint64_t TFileSummaries::Blocks(std::size_t level) const {
    return reader_.SummaryBlocks(run_, level);
}

void TFileSummaries::Read(std::size_t level, std::uint64_t firstBlock,
                          std::span<TSummaryBlock> out) const {
    reader_.ReadSummary(run_, level, firstBlock, out);
}

// One lock spans the whole fold, so a reader never meets a finest level that is ahead of the
// coarser ones.
void TSharedSummaries::Add(std::span<const std::uint16_t> codes) {
    const std::lock_guard lock(mutex_);
    fold_.Add(codes);
}

std::uint64_t TSharedSummaries::Scans() const {
    const std::lock_guard lock(mutex_);
    return fold_.Scans();
}

std::uint64_t TSharedSummaries::Blocks(std::size_t level) const {
    const std::lock_guard lock(mutex_);
    return fold_.Blocks(level).size();
}

void TSharedSummaries::Read(std::size_t level, std::uint64_t firstBlock,
                            std::span<TSummaryBlock> out) const {
    // Held until the copy is done, because an Add in between could move the blocks in memory.
    const std::lock_guard lock(mutex_);
    const auto blocks = fold_.Blocks(level);
    // Comparing with what is left after firstBlock avoids a sum that could overflow.
    if (firstBlock > blocks.size() || out.size() > blocks.size() - firstBlock)
        throw std::out_of_range("no such summary blocks");
    std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(firstBlock), out.size(), out.begin());
}

// `into` is kept by reference and must outlive this object. The thread starts last, once the
// members it reads are set.
TSummaryComputation::TSummaryComputation(std::string path, std::string runName, std::uint64_t scans,
                                         TSharedSummaries& into, bool ownThread)
    : path_(std::move(path)), runName_(std::move(runName)), target_(scans), into_(into) {
    if (ownThread)
        thread_ = std::jthread(
            [this](std::stop_token stop) { Run([&] { return !stop.stop_requested(); }); });
}

// Destroying the jthread asks its loop to stop and joins it, so this may wait for the piece in
// progress.
TSummaryComputation::~TSummaryComputation() = default;

std::string TSummaryComputation::Failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

// Does nothing when a thread does the work. The clock is read before each piece, so a step can
// overrun StepTime by one piece.
void TSummaryComputation::Step() {
    if (thread_.joinable() || finished_)
        return;
    const auto until = std::chrono::steady_clock::now() + StepTime;
    Run([&] { return std::chrono::steady_clock::now() < until; });
}

// Ends in three ways: `more` says no and the work can go on later; Piece has nothing left; or an
// exception ends it for good, its text stored before finished_ is set so that whoever sees the end
// can find the reason.
template <class TMore> void TSummaryComputation::Run(TMore&& more) {
    try {
        while (more())
            if (!Piece()) {
                finished_ = true;
                return;
            }
        return;
    } catch (const std::exception& error) {
        const std::lock_guard lock(mutex_);
        failure_ = error.what();
    }
    finished_ = true;
}

// The recording is opened on the first piece, within Run's try, so a failure to open it ends up in
// Failure().
bool TSummaryComputation::Piece() {
    if (!reader_) {
        reader_ = std::make_unique<TRecordingReader>(path_, path_);
        const auto& runs = reader_->Runs();
        const auto found = std::find_if(runs.begin(), runs.end(),
                                        [&](const TRunInfo& run) { return run.Name == runName_; });
        if (found == runs.end())
            throw std::runtime_error(runName_ + " is gone");
        run_ = static_cast<std::size_t>(found - runs.begin());
    }
    // Progress is kept in into_ alone, so nothing else may add scans to it. A target of 150000
    // goes in as 65536, 65536 and 18928 scans, and a read that throws adds none.
    const std::uint64_t at = into_.Scans();
    if (at >= target_)
        return false;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(PieceScans, target_ - at));
    codes_.resize(count * RecordingLayout::Channels);
    reader_->ReadCodes(run_, at, codes_);
    into_.Add(codes_);
    return true;
}

// Searches from the coarsest level for a block no longer than one column's scans, so that a column
// never has to share a block's width; none means codes. Zero or negative columns count as one.
std::optional<std::size_t> SummaryLevelFor(std::uint64_t scans, int columns) {
    const std::uint64_t perColumn = scans / static_cast<std::uint64_t>(std::max(columns, 1));
    for (std::size_t level = SummaryLevels; level-- > 0;)
        if (RecordingLayout::SummaryBlockScans[level] <= perColumn)
            return level;
    return std::nullopt;
}

// Kept blocks are never remade, so only finished finest blocks may enter them, and one TKeptBlocks
// must stay with one run. Returns the finest blocks read, 0 when nothing new is complete.
std::uint64_t TKeptBlocks::Extend(const TSummarySource& summaries, std::uint64_t scans) {
    constexpr std::uint64_t finestScans = RecordingLayout::SummaryBlockScans[0];
    constexpr std::uint64_t perBlock = BlockScans / finestScans;
    const std::uint64_t finest = summaries.Blocks(0);
    // The last finest block may still be growing.
    const std::uint64_t whole = std::min(finest > 0 ? finest - 1 : 0, scans / finestScans);
    std::uint64_t rows = 0;
    std::vector<TSummaryBlock> piece;
    while (blocks_.size() < whole / perBlock) {
        const std::uint64_t from = blocks_.size() * perBlock;
        // The loop below takes perBlock entries at a time, so PieceBlocks has to be a multiple of
        // perBlock. If perBlock were 10, 46 whole blocks would give 4 kept ones and leave 6 for a
        // later call.
        const std::uint64_t count =
            std::min<std::uint64_t>(PieceBlocks, whole / perBlock * perBlock - from);
        piece.resize(static_cast<std::size_t>(count));
        summaries.Read(0, from, piece);
        rows += count;
        for (std::size_t at = 0; at < piece.size(); at += perBlock) {
            TSummaryBlock block = TSummaryBlock::Empty();
            for (std::size_t n = at; n < at + perBlock; ++n)
                block.Fold(piece[n]);
            blocks_.push_back(block);
        }
    }
    return rows;
}

namespace {

// Scans [first, last) at summary level `level`, and as codes past its blocks when they are few.
void VisitLevel(TRecordingReader& reader, std::size_t run, const TSummarySource* summaries,
                std::size_t level, std::uint64_t first, std::uint64_t last, const TSpanVisit& visit,
                TSpanRead& read) {
    const std::uint64_t blockScans = RecordingLayout::SummaryBlockScans[level];
    // Without summaries nothing is covered, and the whole span falls to the codes below.
    const std::uint64_t blocks = summaries != nullptr ? summaries->Blocks(level) : 0;
    // The last block may be partial: the run's scans bound what it covers.
    const std::uint64_t scans = reader.Runs().at(run).Scans;
    const std::uint64_t covered = std::min(blocks * blockScans, scans);
    const std::uint64_t end = std::min(last, covered);
    std::vector<TSummaryBlock> piece;
    // Blocks are visited whole, so the first may begin before `first` and the last may end past
    // `last`. With blocks of 100 scans, 250 to 420 visits blocks 2, 3 and 4.
    for (std::uint64_t index = first / blockScans; index * blockScans < end;) {
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(PieceBlocks, (end - 1) / blockScans + 1 - index));
        piece.resize(count);
        summaries->Read(level, index, piece);
        read.Rows += count;
        for (std::size_t n = 0; n < count; ++n) {
            const std::uint64_t from = (index + n) * blockScans;
            visit(from, std::min(blockScans, covered - from), piece[n]);
        }
        index += count;
    }
    // A tail longer than CodesPastBlocks is not visited at all: with 300000 scans uncovered, the
    // visitor gets none of them.
    const std::uint64_t rest = std::max(first, covered);
    if (rest < last && last - rest <= CodesPastBlocks)
        VisitCodes(reader, run, rest, last, visit, read);
}

} // namespace

TSpanRead ReadSpan(TRecordingReader& reader, std::size_t run, const TSummarySource* summaries,
                   TKeptBlocks* kept, std::uint64_t first, std::uint64_t last, int columns,
                   const TSpanVisit& visit) {
    TSpanRead read;
    if (first >= last)
        return read;
    const std::optional<std::size_t> level = SummaryLevelFor(last - first, columns);
    const std::uint64_t perColumn =
        (last - first) / static_cast<std::uint64_t>(std::max(columns, 1));
    if (!level) {
        VisitCodes(reader, run, first, last, visit, read);
        return read;
    }
    read.BlockScans = RecordingLayout::SummaryBlockScans[*level];
    // Kept blocks serve only spans that would use the finest level and have at least one kept
    // block's scans per column; other spans take the level as it is.
    if (*level != 0 || kept == nullptr || summaries == nullptr ||
        perColumn < TKeptBlocks::BlockScans) {
        VisitLevel(reader, run, summaries, *level, first, last, visit, read);
        return read;
    }
    read.BlockScans = TKeptBlocks::BlockScans;
    read.Rows += kept->Extend(*summaries, reader.Runs().at(run).Scans);
    const auto blocks = kept->Blocks();
    const std::uint64_t end = std::min(last, kept->Scans());
    for (std::uint64_t index = first / TKeptBlocks::BlockScans;
         index * TKeptBlocks::BlockScans < end; ++index)
        visit(index * TKeptBlocks::BlockScans, TKeptBlocks::BlockScans,
              blocks[static_cast<std::size_t>(index)]);
    // Kept blocks stop short of the last finest block, so the newest scans come from the finest
    // level, in smaller blocks than read.BlockScans tells.
    const std::uint64_t rest = std::max(first, kept->Scans());
    if (rest < last)
        VisitLevel(reader, run, summaries, 0, rest, last, visit, read);
    return read;
}
