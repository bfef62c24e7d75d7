// An existing recording that a run appends to is checked first, with the same reads the writer
// makes (its runs and their datasets), in a reader process; the writer opens it only when the
// file it then opens is the one that was checked, unchanged (TFileIdentity).
#pragma once

#include <cstdint>
#include <string>

// What tells a file and its last change apart: device, inode, size, modification and change
// times. A write between the check and the open changes the times; a file put in its place,
// the inode.
struct TFileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    bool operator==(const TFileIdentity&) const = default;
    bool SameFile(const TFileIdentity& other) const {
        return Device == other.Device && Inode == other.Inode;
    }
};

// Of an open file; all zero when the system cannot tell.
TFileIdentity IdentityOf(int fd);

// What the check found: the file checked, and its format_version.
struct TAppendCheck {
    TFileIdentity Identity;
    std::int64_t FormatVersion = 0;
};

// In this process (the reader process): opens the file read-only as the writer's check does,
// whatever open mark a stopped writer left and wherever its allocation ends, and checks it as a
// recording. Throws ERecordingError (NotARecording) beginning with `quoted`, EHdf5Error.
TAppendCheck CheckForAppendHere(const std::string& path, const std::string& quoted);

// The same in a reader process. Throws ERecordingError: NotARecording or Unreadable with
// "; nothing was written to it." after `quoted`'s message, ReaderStopped.
TAppendCheck CheckForAppend(const std::string& path, const std::string& displayName,
                            const std::string& quoted);
