// Writes one run into a VESK recording (the layout is in RecordingLayout.h), readable while it
// is written by HDF5's single-writer/multiple-reader (SWMR) mode.
//
// Use: construct (opens or creates the file), BeginRun once, then Append* and Flush as the run
// goes, Close at its end. A writer without SWMR may write runs one after another: EndRun, then
// BeginRun again. Not thread-safe: one thread calls all of these; only the descriptor
// from Fd() may be used by another thread, for fdatasync.
//
// Within one process HDF5 opens a file once and shares it: a writer cannot open a file that a
// TRecordingReader of the same process holds open (the reader opens it read-only), while a
// reader opened after the writer shares the writer's view.
#pragma once

#include "ChannelColumns.h"
#include "ChunkedRows.h"
#include "Hdf5.h"
#include "RecordingError.h"
#include "RecordingFile.h"
#include "RecordingLayout.h"
#include "RunInfo.h"
#include "ScanTimes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One device of a run of several devices, whose group lies inside the run's group.
struct TDeviceGroup {
    std::int64_t Index = 0;
    std::int64_t ProductId = 0;
    // Among the run's devices; 0 is the one whose time is the run's common time.
    std::int64_t Position = 0;
    std::int64_t Count = 1;
    // The run whose group takes the device's; 0: the run the first device's group of this
    // opening of the file went into, or for its next group the run after.
    std::int64_t RunNumber = 0;
};

// Where a device's scans lie on the run's common time: its clock line and the first device's
// (host ns of scan 0 and ns a scan, from `Pairs` clock pairs; 0 pairs: none yet), and the common
// seconds since the group's start_time of the group's scan k: k × TimeScale + TimeOffset.
struct TDeviceClock {
    std::int64_t Pairs = 0;
    std::int64_t ScanZeroNs = 0;
    double NsPerScan = 0;
    std::int64_t ReferenceScanZeroNs = 0;
    double ReferenceNsPerScan = 0;
    double TimeScale = 0;
    double TimeOffset = 0;
};

// What a run group says about its run. The optional fields are left out of the file when unset.
struct TRunDescription {
    // The first scan's time.
    std::int64_t StartTimeUnixNs = 0;
    double ScanRateHz = 0;
    std::optional<std::int64_t> DeviceIndex;
    std::optional<std::int64_t> DeviceProductId;
    // Volts of the smallest meaningful difference, when coarser than one code (a converted CSV
    // log holds millivolts); unset: one code.
    std::optional<double> Resolution;
    // Where a converted run came from, e.g. the CSV file's name.
    std::string Source;
    // Where a converted run's date came from when its source had only a time of day.
    std::string StartDateOrigin;
    // The columns the run keeps, in channel order, when a setup described them: their device
    // channels, names, units and scaling go into the codes' attributes. Empty: V0 to V15 in
    // volts. Fewer than sixteen make the file's format_version 2.
    std::vector<ChannelColumn> Channels;
    // A segment of a triggered run: the condition, and the index in the codes of the scan that
    // fired it (the scans before it are the pre-trigger).
    std::string Trigger;
    std::optional<std::int64_t> TriggerScan;
    // When a split run's files cut the segment, the trigger scan may lie outside this run's codes
    // (a negative index: an earlier file), so the pre-trigger scans this run holds are told
    // apart; unset: TriggerScan of them. Continued: the run goes on with a segment that an
    // earlier file began.
    std::optional<std::int64_t> PreTriggerScans;
    bool Continued = false;
    // Channels computed from the codes while recording: with any, the run has `calculated`, a
    // column for each, taken with AppendCalculated.
    std::vector<TCalculatedChannel> Calculated;
    // The run's scans when they are known before it is written (a converted log): a short run's
    // chunks of codes are then no larger than it needs, never more than ChunkScans.
    std::optional<std::uint64_t> KnownScans;
    // Set for one device of a run of several: its group is run_NNNN/device_I (RecordingLayout).
    std::optional<TDeviceGroup> Device;
};

struct TRecordingOptions {
    // The min/max summaries; without them a reader computes them itself.
    bool Summaries = true;
    // Readable while it is written. Without it the file is for no one until it is closed (a
    // conversion's output under its working name), and one writer writes run after run.
    bool Swmr = true;
    // A new file in the layout of format_version 1 and 2 (texts of variable length, a run's
    // clock, events and summaries in its group), for the tests of reading such files. A run
    // added to an existing file always takes that file's layout.
    bool OldLayout = false;
    // The file was named by someone else: refused unless a regular file reached without a
    // symbolic link, and HDF5 opens exactly the file checked, whatever the name comes to mean.
    bool Guarded = false;
};

class TRecordingWriter {
public:
    // Scans a chunk of `codes` holds: 256 KiB, written with one write when full.
    static constexpr std::size_t ChunkScans = 8192;

    // Opens `path` for a new run: creates a new recording when the file is missing or empty, or
    // opens an existing VESK recording to append a run; a recording that a stopped writer left
    // open is repaired first (never shortened). Throws ERecordingError, having written nothing,
    // when the file is not a VESK recording, is in use by another program, was left open and
    // cannot be repaired, or cannot be opened. `displayName` is the name the messages show.
    TRecordingWriter(const std::string& path, const std::string& displayName,
                     TRecordingOptions options = {});
    // Another writer of the file `sameFile` has open, for another device's group of the same
    // run: each device of a run begins its own group in it, and the file closes when the last
    // of its writers does. SWMR writing starts once every device of the run has its group, so
    // that readers see them all; a triggered run's file, which may take more runs, waits for
    // its close.
    struct TSameFile {};
    TRecordingWriter(TSameFile, const TRecordingWriter& sameFile);
    ~TRecordingWriter();
    TRecordingWriter(const TRecordingWriter&) = delete;
    TRecordingWriter& operator=(const TRecordingWriter&) = delete;

    // Adds the run's group run_NNNN (the next number) with every dataset, then starts SWMR
    // writing. Once only with SWMR; without it, once after each EndRun. When it fails
    // (ERecordingError, WriteFailed) the group is taken out again as far as HDF5 can, and the
    // writer holds no run: Close only closes the file.
    void BeginRun(const TRunDescription& run);
    // Without SWMR: writes what the run holds and closes its datasets, the file staying open for
    // the next BeginRun. Throws ERecordingError (WriteFailed) as Close does.
    void EndRun();
    const std::string& RunName() const { return runName_; }
    // The number the file's next run would take: one past the highest. Throws EHdf5Error.
    std::int64_t NextRunNumber() const;

    // Whole scans as the device delivers them (a multiple of 64 bytes; anything else throws
    // std::invalid_argument).
    void AppendScans(std::span<const std::byte> scans);
    // Scans of the run's columns, already picked (a multiple of that many codes).
    void AppendCodes(std::span<const std::uint16_t> codes);
    // Values of the run's calculated channels, one row a scan, a value per channel (whole rows,
    // else std::invalid_argument), for the scans appended in the same order; a value that is
    // not finite is kept as NaN. Rows are written a chunk at a time and at each flush, never
    // beyond the scans appended before them; a failed write is thrown by the next AppendScans,
    // AppendCodes or Flush.
    void AppendCalculated(std::span<const double> rows);
    // A device run's place on the common time, stored with its next Flush.
    void SetDeviceClock(const TDeviceClock& clock);
    // A pair of the clock dataset.
    void AppendClock(std::int64_t scanIndex, std::int64_t unixNs);
    // A status line with the scan it came at; cut at a character boundary to 256 bytes.
    void AppendEvent(std::int64_t scanIndex, std::int64_t unixNs, std::string_view text);

    // Makes everything appended visible to readers: the partial chunk and partial summary blocks
    // as far as they go. HDF5 never syncs: the caller runs fdatasync on Fd() after it.
    void Flush();
    // Flushes and closes; the last partial summary blocks are in the file. Further calls do
    // nothing.
    void Close();

    // The file's descriptor for fdatasync, from any thread, until the writer is destroyed.
    int Fd() const;
    // Scans appended in this run.
    std::uint64_t Scans() const { return codes_ ? codes_->Rows() : 0; }
    // Scans appended that the file does not hold yet (held after a failed write, or waiting for
    // the next Flush).
    std::uint64_t ScansNotInFile() const { return Scans() - flushedScans_; }

    // A write or flush that fails throws ERecordingError (WriteFailed), the scans of an Append
    // that throws taken all the same. The file then holds every scan of the last successful
    // Flush, readable; what was appended since stays held here, in order, and the next Flush or
    // Close writes it first. A Close that fails leaves the file as a crash does, and the next
    // writer repairs it.

private:
    // The open file, shared by the writers of one run's devices.
    struct TOpenFile;

    struct TSummaryLevel {
        std::uint64_t BlockScans = 0;
        TChunkedRows Rows;
        TSummaryBlock Current = TSummaryBlock::Empty();
        std::uint64_t CurrentScans = 0;
    };

    void OpenExisting(const std::string& path);
    // Throws EHdf5Error.
    void KeepMetadataCacheSmall();
    // Closes the run's datasets; throws EHdf5Error.
    void CloseRunObjects();
    // Writes the held scans, summaries, clock pairs and events; throws EHdf5Error.
    void WriteHeld();
    void CreateNew(const std::string& path);
    // The run's group `name` in `parent` with its attributes and datasets; throws EHdf5Error.
    void BuildRun(hid_t parent, const std::string& name, const TRunDescription& run);
    void BeginDeviceRun(const TRunDescription& run);
    void WriteDeviceClock();
    // The run's codes and their dimensions go into `group`, the rest into `aux`.
    void CreateDatasets(hid_t group, hid_t aux, const TRunDescription& run);
    void CreateEvents(hid_t group);
    void CreateCalculated(hid_t group, hid_t times, std::span<const TCalculatedChannel> calcs);
    void WriteCalculated();
    void Unbuild(const std::string& group);
    void DescribeChannels(std::span<const ChannelColumn> channels);
    void MarkSomeColumns();
    // A summary block's columns into a summary row: their minima, then their maxima.
    void StoreBlock(std::uint16_t* row, const TSummaryBlock& block) const;
    std::size_t Columns() const { return channels_.size(); }
    void CreateSummaries(hid_t group, hid_t channel);
    // Sets the time scale's extent to that of codes, in each flush and after a failure, so that
    // readers, who see what a flush leaves, find them equal. Between flushes codes grows by whole
    // chunks alone: following each of those would cost the drain about a tenth of its time.
    // Returns a failure as a chunk's write does.
    std::optional<EHdf5Error> FollowCodes();
    // Takes `total` scans; take(done, room) copies up to `room` scans from the scan `done` on to
    // codes_.Tail() and returns how many it copied.
    template <class TakeFn> void TakeScans(std::size_t total, TakeFn&& take);
    void FoldSummaries(const std::uint16_t* codes, std::size_t count);
    void FinishBlock(std::size_t level);
    void WriteSummaries();
    void WriteClockAndEvents();
    // Keeps the first failure of an append until every scan is taken.
    void Note(std::optional<EHdf5Error> failure);
    [[noreturn]] void Fail(const EHdf5Error& error);
    void RequireRun() const;

    std::string displayName_;
    TRecordingOptions options_;
    // How this file keeps its texts: of fixed length from format_version 4 on.
    TTextStorage texts_ = TTextStorage::Fixed;
    std::shared_ptr<TOpenFile> open_;
    // The run group's object, kept open while it is written; a device run's own group.
    THid runGroup_;
    bool closed_ = false;
    std::optional<TDeviceClock> deviceClock_;
    std::optional<TChunkedRows> codes_;
    std::optional<TScanTimes> times_;
    THid clock_;
    THid events_;
    THid eventType_;
    // The events again as plain variables along `event`, which netCDF readers take.
    THid eventScans_;
    THid eventTimes_;
    THid eventTexts_;
    THid textByteType_;
    std::vector<TSummaryLevel> summaries_;
    std::string runName_;
    std::int64_t runsBegun_ = 0;
    // Of the run after the last begun.
    std::int64_t nextRunNumber_ = 0;
    // The device channel of each column of the run.
    std::vector<std::int32_t> channels_;
    // Whole scans of a run with fewer columns, picked before their columns are.
    std::vector<std::uint16_t> wide_;

    std::optional<EHdf5Error> failure_;
    std::uint64_t flushedScans_ = 0;

    std::vector<std::int64_t> clockRows_;
    std::uint64_t clockWritten_ = 0;
    std::vector<TEventRow> eventRows_;
    std::uint64_t eventsWritten_ = 0;

    THid calculated_;
    std::size_t calcColumns_ = 0;
    // Rows taken and not yet written, and the rows in the file.
    std::vector<double> calcRows_;
    std::uint64_t calcWritten_ = 0;
};
