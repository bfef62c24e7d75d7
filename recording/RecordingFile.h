// The file beneath a recording, below HDF5: its superblock's open mark, the claim a VESK writer
// holds on it, and the repair of a file a stopped writer left open.
#pragma once

#include "Hdf5.h"
#include "RecordingLayout.h"

#include <cstdint>
#include <string>

// What the start of an HDF5 file says, read with plain reads so that nothing is changed.
struct TSuperblock {
    bool Found = false;      // the HDF5 signature at 0, 512, 1024, 2048, ...
    int Version = -1;        // the superblock's version; recordings have 2 or more
    bool MarkedOpen = false; // a writer has (or had, if it stopped) the file open
    // Where the file's allocated space ends, from version 2 on; a close that could not write
    // everything may leave it beyond the file's end.
    std::uint64_t EndOfAllocation = 0;
};
TSuperblock ReadSuperblock(int fd);

// A writer's claim on its file for as long as it has it open: an open-file-description lock on
// one byte far past the data, which HDF5's own locks (flock) never meet. It tells a live writer
// from one that stopped, since the claim goes with the process; and it keeps a second VESK writer
// out while SWMR writing has released HDF5's lock. The descriptor also serves for fdatasync.
//
// HDF5 is then opened without its own locks, as the reader opens it: within one process HDF5
// refuses to open a file twice with different locking. Instead the claim tries HDF5's lock
// (flock, exclusive) once, so that a file another program holds open with HDF5 is in use.
class TWriterClaim {
public:
    // Opens (creating it when missing) and claims the file; throws ERecordingError (InUse or
    // CannotOpen) naming `displayName`.
    // Guarded: refused (NotARecording) unless a regular file reached without a symbolic link.
    TWriterClaim(const std::string& path, const std::string& displayName, bool guarded = false);
    ~TWriterClaim();
    TWriterClaim(const TWriterClaim&) = delete;
    TWriterClaim& operator=(const TWriterClaim&) = delete;

    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Whether some writer holds its claim on the file open as `fd`.
bool WriterClaimHeld(int fd);

// File access properties: the latest file format (which SWMR needs) and HDF5's file locks on or
// off. For a look that changes nothing, HDF5 can be told to open a file whose allocation mark
// lies beyond its end, as h5clear does.
THid FileAccess(bool fileLocking, bool beyondEnd = false);

// Clears the open mark of a file whose writer stopped and moves its end-of-allocation mark to
// the end of the file, as `h5clear -s --increment` does, so that nothing is cut off when HDF5
// next closes it. Throws EHdf5Error.
void RepairLeftOpen(const std::string& path);

// Lengthens a file whose end-of-allocation mark lies beyond its end (HDF5 refuses it as
// truncated) to that mark with zeros; false when the system refuses.
bool LengthenToAllocation(int fd, const TSuperblock& superblock);

// The command a user runs to do the same by hand.
std::string RepairCommand(const std::string& displayName);

// A row of the events dataset in memory, and its HDF5 types in memory and in the file.
struct TEventRow {
    std::int64_t ScanIndex;
    std::int64_t UnixNs;
    char Text[RecordingLayout::EventTextBytes];
};
THid EventMemoryType();
THid EventFileType();
