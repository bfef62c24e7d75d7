// The min/max summaries that draw a long run quickly: which level suits a span, the scans of a
// span read at that level (only the rows the span covers), and the summaries of a run whose
// recorder wrote none, computed from its codes in a thread of their own.
#pragma once

#include "RecordingLayout.h"
#include "RecordingReader.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

inline constexpr std::size_t SummaryLevels = RecordingLayout::SummaryBlockScans.size();

// The summaries of every level of scans handed in pieces cut anywhere. The last block of a
// level holds the scans so far when they do not fill it.
class TSummaryFold {
public:
    // Whole scans of 16 codes.
    void Add(std::span<const std::uint16_t> codes);
    std::uint64_t Scans() const { return scans_; }
    std::span<const TSummaryBlock> Blocks(std::size_t level) const { return levels_.at(level); }

private:
    std::array<std::vector<TSummaryBlock>, SummaryLevels> levels_;
    std::uint64_t scans_ = 0;
};

// Where the blocks of a run's levels come from: the file, or computed here.
class TSummarySource {
public:
    virtual ~TSummarySource() = default;
    virtual std::uint64_t Blocks(std::size_t level) const = 0;
    // Blocks [firstBlock, firstBlock + out.size()) of the level.
    virtual void Read(std::size_t level, std::uint64_t firstBlock,
                      std::span<TSummaryBlock> out) const = 0;
};

// The summaries the recorder wrote beside the run's codes.
class TFileSummaries final : public TSummarySource {
public:
    TFileSummaries(TRecordingReader& reader, std::size_t run) : reader_(reader), run_(run) {}
    std::uint64_t Blocks(std::size_t level) const override;
    void Read(std::size_t level, std::uint64_t firstBlock,
              std::span<TSummaryBlock> out) const override;

private:
    TRecordingReader& reader_;
    std::size_t run_;
};

// A fold that one thread adds to while another draws from it.
class TSharedSummaries final : public TSummarySource {
public:
    void Add(std::span<const std::uint16_t> codes);
    std::uint64_t Scans() const;
    std::uint64_t Blocks(std::size_t level) const override;
    void Read(std::size_t level, std::uint64_t firstBlock,
              std::span<TSummaryBlock> out) const override;

private:
    // Guards fold_: the computing thread adds a piece, the window's thread copies blocks out.
    mutable std::mutex mutex_;
    TSummaryFold fold_;
};

// Computes the summaries of run `runName` of the recording at `path` into `into`, from the scans
// it holds up to `scans`, with a reader of its own, whose HDF5 runs in its reader process: so it
// runs in a thread of its own whether or not this process's HDF5 is thread-safe, and destroying
// it stops the thread after the piece of a few MiB it is reading. Without a thread of its own
// (`ownThread` false) the calling thread computes a slice at each Step.
class TSummaryComputation {
public:
    static constexpr std::size_t PieceScans = 131072;
    // How long a Step computes at most, in whole pieces.
    static constexpr std::chrono::milliseconds StepTime{40};

    TSummaryComputation(std::string path, std::string runName, std::uint64_t scans,
                        TSharedSummaries& into, bool ownThread = true);
    ~TSummaryComputation();
    TSummaryComputation(const TSummaryComputation&) = delete;
    TSummaryComputation& operator=(const TSummaryComputation&) = delete;

    std::uint64_t Target() const { return target_; }
    // Every scan up to the target is folded, or the computation failed.
    bool Finished() const { return finished_.load(); }
    // Why it stopped short; empty when it did not.
    std::string Failure() const;
    // Without a thread of its own: the next slice, on the calling thread; else nothing.
    void Step();

private:
    // The next piece; false once there is none.
    bool Piece();
    // Runs pieces while `more` says so, then notes how it ended.
    template <class TMore> void Run(TMore&& more);

    const std::string path_;
    const std::string runName_;
    const std::uint64_t target_;
    TSharedSummaries& into_;
    std::unique_ptr<TRecordingReader> reader_;
    std::size_t run_ = 0;
    std::vector<std::uint16_t> codes_;
    std::atomic<bool> finished_ = false;
    // Guards failure_, written once by the computing thread.
    mutable std::mutex mutex_;
    std::string failure_;
    // Last, so it is stopped and joined before the members it uses go.
    std::jthread thread_;
};

// The coarsest level whose blocks still give every pixel column at least one value when
// `scans` scans are drawn in `columns` columns; none when even the finest is too coarse and the
// codes themselves are drawn.
std::optional<std::size_t> SummaryLevelFor(std::uint64_t scans, int columns);

// Blocks of 4,096 scans folded from a run's finest summaries and kept, so that a long span is
// drawn from 16 times fewer rows than the finest level holds, while the coarsest level is still
// too coarse for it. Only blocks whose scans are all in: a run's summaries never change before
// their last block. About 1 MB for ten hours at 1000 Hz.
class TKeptBlocks {
public:
    static constexpr std::uint64_t BlockScans = 4096;
    void Clear() { blocks_.clear(); }
    // Folds the blocks missing up to the finest blocks known whole, the run having `scans`.
    // Returns the rows it read.
    std::uint64_t Extend(const TSummarySource& summaries, std::uint64_t scans);
    std::uint64_t Scans() const { return blocks_.size() * BlockScans; }
    std::span<const TSummaryBlock> Blocks() const { return blocks_; }

private:
    std::vector<TSummaryBlock> blocks_;
};

// What a span's drawing read.
struct TSpanRead {
    // Scans a value drawn stands for: 1 (the codes), 256, 4096 (kept blocks) or 65536.
    std::uint64_t BlockScans = 1;
    std::uint64_t Rows = 0; // rows read from the codes or the summaries
};

// Hands scans [first, last) of run `run` to `visit(firstScan, scans, block)` in order, from the
// coarsest blocks that still give each of `columns` columns a value: a block at a time, or one
// scan at a time as its own block. The summaries come from `summaries`, and blocks of 4,096
// scans from `kept` (when given), which is extended as needed; scans past the blocks known so
// far are read as codes when they are few (a writer's latest flush) and left out otherwise
// (summaries still being computed). Reads the rows of the span only, in pieces of a few MiB.
using TSpanVisit =
    std::function<void(std::uint64_t firstScan, std::uint64_t scans, const TSummaryBlock& block)>;
TSpanRead ReadSpan(TRecordingReader& reader, std::size_t run, const TSummarySource* summaries,
                   TKeptBlocks* kept, std::uint64_t first, std::uint64_t last, int columns,
                   const TSpanVisit& visit);
