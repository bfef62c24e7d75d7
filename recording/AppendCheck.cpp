/*
 * Vets an existing recording before a run appends to it. CheckForAppend puts the request to a
 * reader process and rewords its failures for the user; CheckForAppendHere does the reading. The
 * result crosses as bare 64-bit numbers, so both ends must keep the same order.
 */
#include "AppendCheck.h"

#include "Hdf5.h"
#include "ReaderProcess.h"
#include "RecordingCheck.h"
#include "RecordingError.h"
#include "RecordingFile.h"
#include "RecordingReader.h"

#include <sys/stat.h>

TFileIdentity IdentityOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return {};
    const auto ns = [](const timespec& time) {
        // The cast comes first so that the product is formed in 64 bits: 2 s and 5 ns give
        // 2'000'000'005.
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size), ns(status.st_mtim), ns(status.st_ctim)};
}

TAppendCheck CheckForAppendHere(const std::string& path, const std::string& quoted) {
    QuietHdf5();
    // Read without HDF5's locks and changing nothing, whatever open mark a stopped writer left
    // (in SWMR mode or not) and wherever its allocation ends.
    const THid access = FileAccess(false, true);
    hbool_t clear = true;
    Check(H5Pset(access.Get(), "clear_status_flags", &clear), "reading past the open mark");
    const THid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.Get()), "opening the file");
    std::vector<TRunInfo> runs;
    std::vector<TCheckedRun> data;
    std::vector<std::string> notes;
    // Only whether this throws matters here; what it fills in is dropped.
    CheckRecording(file.Get(), quoted, runs, data, notes);
    void* handle = nullptr;
    Check(H5Fget_vfd_handle(file.Get(), H5P_DEFAULT, &handle), "asking for the file's descriptor");
    // Identity comes from the descriptor HDF5 itself reads through, since the path may name
    // another file by now. HDF5 owns it, so it is not closed here.
    return {IdentityOf(*static_cast<int*>(handle)),
            ReadIntegerAttribute(file.Get(), "format_version")};
}

TAppendCheck CheckForAppend(const std::string& path, const std::string& displayName,
                            const std::string& quoted) {
    using TReason = ERecordingError::TReason;
    TReaderProcess process(path, displayName);
    std::string bytes;
    try {
        // 48 bytes: the five identity fields and the format version.
        process.Ask({.Op = TReaderOp::CheckAppend}, bytes, 6 * sizeof(std::uint64_t));
    } catch (const ERecordingError& error) {
        if (error.Reason() == TReason::ReaderStopped)
            throw;
        std::string message = error.Message();
        // Takes off the closing full stop so that the sentence can go on; the message must not be
        // empty.
        message.pop_back();
        throw ERecordingError(TReason::NotARecording, message + "; nothing was written to it.");
    } catch (const std::exception& error) {
        throw ERecordingError(TReason::Unreadable,
                              quoted + " cannot be read as a recording: " + error.what());
    }
    TWireIn in(std::span<const char>(bytes.data(), bytes.size()));
    try {
        TAppendCheck check;
        check.Identity.Device = in.U64();
        check.Identity.Inode = in.U64();
        check.Identity.Size = in.U64();
        check.Identity.ModifiedNs = in.I64();
        check.Identity.ChangedNs = in.I64();
        check.FormatVersion = in.I64();
        in.End();
        return check;
    } catch (const EWireError& error) {
        // Refuse must not return, as no result follows it.
        process.Refuse(error.Message() + ".");
    }
}
