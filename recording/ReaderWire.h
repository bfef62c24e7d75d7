// What crosses between a recording's reader process and its caller: the requests, the answers'
// heads, and the runs, notes, events and clock pairs as bytes. The decoding side trusts nothing:
// every count, size and text is checked against the limits a real recording keeps before it sizes
// memory or a loop, and a violation throws EWireError.
#pragma once

#include "Exceptions.h"
#include "RecordingLayout.h"
#include "RunInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes from the reader process that no real recording gives.
class EWireError : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EWireError"; }
};

enum class TReaderOp : std::uint32_t {
    Open = 1,
    Refresh,
    Codes,       // Run, First (scan), Count (scans), into the shared memory
    Summary,     // Run, Level, First (block), Count (blocks), into the shared memory
    Events,      // Run
    Clock,       // Run
    More,        // the next piece of the last answer that did not fit the shared memory
    CheckAppend, // the writer's check of a recording it appends to: the file's identity
    Calculated,  // Run, First (scan), Count (scans), into the shared memory
};

struct TReaderRequest {
    TReaderOp Op = TReaderOp::Open;
    std::uint32_t Zero = 0;
    std::uint64_t Run = 0;
    std::uint64_t Level = 0;
    std::uint64_t First = 0;
    std::uint64_t Count = 0;
};

enum class TAnswerStatus : std::uint32_t {
    Ok = 0,
    RecordingError, // Reason: ERecordingError's; the bytes: its message
    Hdf5Error,      // the bytes: message, then reason
    OutOfRange,     // the bytes: the message
    InvalidArgument,
    Failed,
};

struct TReaderAnswer {
    TAnswerStatus Status = TAnswerStatus::Ok;
    std::uint32_t Reason = 0;
    // The answer's bytes in all, and those of this piece, at the start of the shared memory.
    std::uint64_t Total = 0;
    std::uint64_t Piece = 0;
};

// Appends plain values to bytes.
class TWireOut {
public:
    void U64(std::uint64_t value) { Raw(&value, sizeof value); }
    void I64(std::int64_t value) { Raw(&value, sizeof value); }
    void F64(double value) { Raw(&value, sizeof value); }
    void Text(std::string_view text) {
        U64(text.size());
        Raw(text.data(), text.size());
    }
    std::string& Bytes() { return bytes_; }

private:
    void Raw(const void* data, std::size_t size) {
        bytes_.append(static_cast<const char*>(data), size);
    }
    std::string bytes_;
};

// Takes plain values from bytes, each within the bytes and the limit given.
class TWireIn {
public:
    explicit TWireIn(std::span<const char> bytes) : bytes_(bytes) {}
    std::uint64_t U64(std::uint64_t most = UINT64_MAX);
    std::int64_t I64();
    double F64();
    std::string Text(std::size_t most);
    // A count of items each taking at least `itemBytes` of what is left.
    std::size_t Count(std::size_t most, std::size_t itemBytes);
    void End() const;

private:
    void Raw(void* data, std::size_t size);
    std::span<const char> bytes_;
    std::size_t at_ = 0;
};

// What an open or a refresh hands back: the runs, the notes and each run's summary blocks per
// level (none when it has no summaries).
struct TReaderState {
    std::vector<TRunInfo> Runs;
    std::vector<std::string> Notes;
    std::vector<std::array<std::uint64_t, RecordingLayout::SummaryBlockScans.size()>> Blocks;
};

void Encode(TWireOut& out, const TReaderState& state);
// `fileBytes`: the file's size now; a run holds no more scans than its file has bytes.
TReaderState DecodeState(TWireIn& in, std::uint64_t fileBytes);

void Encode(TWireOut& out, const std::vector<TEvent>& events);
std::vector<TEvent> DecodeEvents(TWireIn& in);
void Encode(TWireOut& out, const std::vector<TClockPair>& pairs);
std::vector<TClockPair> DecodeClock(TWireIn& in);
