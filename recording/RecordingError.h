// Why a recording could not be opened or written; the message is the one status line to show.
#pragma once

#include "Exceptions.h"

#include <string>
#include <utility>

class ERecordingError : public Exception {
public:
    enum class TReason {
        NotARecording, // another program's file, or no HDF5 file at all; nothing was written
        InUse,         // another program holds it with HDF5's file locks, or another writer does
        LeftOpen,      // a writer that stopped left it open and it was not repaired
        Unreadable,    // an HDF5 recording whose structure cannot be read
        CannotOpen,    // the system refused to open or create the file
        WriteFailed,   // a write or flush failed; see the writer for what the file then holds
        ReaderStopped, // the process reading it crashed, hung or ran out of memory
    };
    ERecordingError(TReason reason, std::string message)
        : Exception(std::move(message)), reason_(reason) {}
    std::string_view ClassName() const override { return "ERecordingError"; }
    TReason Reason() const { return reason_; }

private:
    TReason reason_;
};
