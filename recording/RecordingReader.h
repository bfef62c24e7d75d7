// Reads a VESK recording (the layout is in RecordingLayout.h), whole or while a writer adds to
// it: opened read-only in SWMR-read mode and without HDF5's file locks, so that it never keeps a
// writer out and never changes the file.
//
// Not thread-safe: one thread at a time uses a reader.
#pragma once

#include "Hdf5.h"
#include "RecordingCheck.h"
#include "RecordingError.h"
#include "RecordingLayout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A column of a run recorded with a setup: quantity = code × Conversion + Offset.
struct TColumnScale {
    std::string Name;
    std::string Unit;
    double Conversion = 0;
    double Offset = 0;
};

struct TRunInfo {
    std::string Name; // run_0001
    std::int64_t Number = 0;
    std::string StartTime; // ISO 8601 with the UTC offset
    std::int64_t StartTimeUnixNs = 0;
    double ScanRateHz = 0;
    std::optional<std::int64_t> DeviceIndex;
    std::optional<std::int64_t> DeviceProductId;
    std::string Source;
    std::string StartDateOrigin;
    // volts = code × Conversion + Offset
    double Conversion = RecordingLayout::Conversion;
    double Offset = RecordingLayout::Offset;
    double Resolution = RecordingLayout::Conversion;
    // The device channel of each column of the codes, ascending: 0 to 15, or those that were on.
    std::vector<std::int32_t> ChannelNumbers;
    // The codes' channel_names, channel_units, channel_conversion and channel_offset, one per
    // column, where the run has them; else empty, and ColumnsProblem says why when they are
    // there but unusable.
    std::vector<TColumnScale> Columns;
    std::string ColumnsProblem;
    // As far as the last open or Refresh saw, up to the first part of the codes never written.
    std::uint64_t Scans = 0;
    // Whether the recorder wrote the min/max summaries of RecordingLayout::SummaryBlockScans.
    bool HasSummaries = false;

    double DurationSeconds() const {
        return ScanRateHz > 0 ? static_cast<double>(Scans) / ScanRateHz : 0;
    }
};

struct TClockPair {
    std::int64_t ScanIndex = 0;
    std::int64_t UnixNs = 0;
    bool operator==(const TClockPair&) const = default;
};

struct TEvent {
    std::int64_t ScanIndex = 0;
    std::int64_t UnixNs = 0;
    std::string Text;
    bool operator==(const TEvent&) const = default;
};

class TRecordingReader {
public:
    // Throws ERecordingError (NotARecording, LeftOpen, Unreadable, CannotOpen) whose message
    // names `displayName`, and nothing else; changes nothing in the file either way.
    TRecordingReader(const std::string& path, const std::string& displayName);
    ~TRecordingReader();
    TRecordingReader(const TRecordingReader&) = delete;
    TRecordingReader& operator=(const TRecordingReader&) = delete;

    // The runs in order of their numbers.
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
};

// Whether the run kept the channel's column.
bool HasChannel(const TRunInfo& run, int channel);

// Whether a writer has the file open now: its open mark is set and the writer's claim is held.
bool BeingWritten(const std::string& path);
