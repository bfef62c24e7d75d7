// Reads a VESK recording (the layout is in RecordingLayout.h), whole or while a writer adds to
// it: opened read-only in SWMR-read mode and without HDF5's file locks, so that it never keeps a
// writer out and never changes the file.
//
// By default HDF5 reads the file in a process of its own (ReaderProcess.h), so that no file,
// however made, can crash, hang or exhaust the program; the reader in this process is for the
// reader process itself and for tests.
//
// Not thread-safe: one thread at a time uses a reader. A contained reader makes no HDF5 call in
// this process, so it may be made and used on any thread while another thread writes a recording
// (HDF5 shares one open file between the openers of a process, and a refresh of one opener's
// view broke another's reads on another thread: "can't insert duplicate key").
#pragma once

#include "Hdf5.h"
#include "ReaderWire.h"
#include "RecordingCheck.h"
#include "RecordingError.h"
#include "RecordingLayout.h"
#include "RunInfo.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class TReaderProcess;

// Where HDF5 parses the file: in a reader process, or in this one.
enum class TReaderPlace { Contained, InProcess };

class TRecordingReader {
public:
    // Throws ERecordingError (NotARecording, LeftOpen, Unreadable, CannotOpen; ReaderStopped
    // when the reader process crashed, hung or ran out of memory) whose message names
    // `displayName`, and nothing else; changes nothing in the file either way.
    TRecordingReader(const std::string& path, const std::string& displayName,
                     TReaderPlace place = TReaderPlace::Contained);
    ~TRecordingReader();
    TRecordingReader(const TRecordingReader&) = delete;
    TRecordingReader& operator=(const TRecordingReader&) = delete;

    // The runs in order of their numbers. Every value was checked in this process, whichever
    // process read it.
    const std::vector<TRunInfo>& Runs() const { return runs_; }
    // One line each for what the last open left out or found cut short: events, clock pairs or
    // summaries not as the layout has them, codes never written.
    const std::vector<std::string>& Notes() const { return notes_; }

    // Codes of scans [firstScan, firstScan + out.size() / 16) of run `run` (an index into
    // Runs()), 16 a scan, each column at its channel's place; a channel the run did not keep
    // reads 0. Throws EHdf5Error beyond the scans seen. The reads below throw EHdf5Error when
    // HDF5 fails, std::out_of_range for a run or level there is not.
    void ReadCodes(std::size_t run, std::uint64_t firstScan, std::span<std::uint16_t> out);
    // Blocks of the summary level `level` (an index into RecordingLayout::SummaryBlockScans),
    // each column at its channel's place; a channel the run did not keep reads 0 as above.
    std::uint64_t SummaryBlocks(std::size_t run, std::size_t level) const;
    void ReadSummary(std::size_t run, std::size_t level, std::uint64_t firstBlock,
                     std::span<TSummaryBlock> out);
    // Values of the run's calculated channels for scans [firstScan, firstScan + out.size() /
    // Calculated.size()), a row a scan, up to its CalculatedScans; NaN where not finite.
    // std::out_of_range for a run without them.
    void ReadCalculated(std::size_t run, std::uint64_t firstScan, std::span<double> out);
    std::vector<TEvent> ReadEvents(std::size_t run);
    std::vector<TClockPair> ReadClock(std::size_t run);

    struct TRefresh {
        bool NewScans = false; // some run has more scans
        bool NewRun = false;   // a run was added: the file was opened anew, Runs() changed
    };
    // Takes what a writer's flushes made visible since the last look; opens the file anew when
    // a run appears or the old view can no longer be read. Throws ERecordingError when the file
    // cannot be opened again, and nothing else.
    TRefresh Refresh();

private:
    using TRunData = TCheckedRun;

    void OpenContained();
    TRefresh RefreshContained();
    void TakeState(TWireIn& in);
    std::size_t ContainedRun(std::size_t run) const;
    void ReadContainedCodes(std::size_t run, std::uint64_t first, std::span<std::uint16_t> out);
    // Asks for the codes after those kept, into the other half.
    void AskAhead();
    // Forgets the codes held, waiting out a read asked for ahead: another answer comes next.
    void DropAhead();
    template <class T>
    void ReadContained(TReaderOp op, std::size_t run, std::size_t level, std::uint64_t first,
                       std::span<T> out);

    void Open();
    void OpenChecked(const std::string& quoted);
    // Every checked dataset's new extent; false when one changed shape.
    bool RefreshExtents();
    TRunData& Data(std::size_t run);
    const TRunData& Data(std::size_t run) const;
    hsize_t RootLinks() const;

    std::string path_;
    std::string displayName_;
    THid file_;
    hsize_t rootLinks_ = 0;
    std::vector<TRunInfo> runs_;
    std::vector<TRunData> data_;
    std::vector<std::string> notes_;
    // Rows of a run with fewer columns, read here before they take their channels' places.
    std::vector<std::uint16_t> narrow_;
    // Contained: the reader process and the summary blocks of each run's levels it told.
    std::unique_ptr<TReaderProcess> process_;
    std::vector<std::array<std::uint64_t, RecordingLayout::SummaryBlockScans.size()>> blocks_;
    // Codes of a run in a half of the shared memory: those of the last answer (Kept), and those
    // that follow them, asked for before the last were used (Ahead), so that a reading that goes
    // on in small steps (a table, the summaries' computation) waits on HDF5 only now and then.
    struct TCodesHeld {
        bool Valid = false;
        std::size_t Run = 0;
        std::uint64_t First = 0;
        std::uint64_t Scans = 0;
        std::uint64_t Half = 0;
        bool Holds(std::size_t run, std::uint64_t scan) const {
            return Valid && Run == run && scan >= First && scan - First < Scans;
        }
    };
    TCodesHeld kept_;
    TCodesHeld ahead_;
};

// Whether a writer has the file open now: its open mark is set and the writer's claim is held.
bool BeingWritten(const std::string& path);
