// The process that reads one recording for the program, so that HDF5 parses a file from
// elsewhere where a crash, a hang or a blow-up of its memory cannot reach the program: the
// program `vesk-reader`, started with posix_spawn (never a fork of a threaded program), asked
// over a socket pair, its bulk answers in shared memory (a sealed memfd) that only the caller
// sizes. Every answer is awaited at most ReaderTimeout(); a reader that dies, hangs or runs out
// of memory is ended and becomes one ERecordingError (ReaderStopped), the same for every later
// request. Usable from any thread; one thread at a time per process.
#pragma once

#include "ReaderWire.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <sys/types.h>

class TReaderProcess {
public:
    // The shared memory's size; a larger read is asked for in pieces.
    static constexpr std::size_t SharedBytes = 8u << 20;

    // Starts the reader of `path`; throws ERecordingError (ReaderStopped) naming `displayName`
    // when it cannot be started.
    TReaderProcess(const std::string& path, const std::string& displayName);
    // Ends the reader at once: it holds nothing that needs saving.
    ~TReaderProcess();
    TReaderProcess(const TReaderProcess&) = delete;
    TReaderProcess& operator=(const TReaderProcess&) = delete;

    // Asks and waits. An answer of bytes (open, refresh, events, clock) is gathered into `bytes`
    // up to `mostBytes`; a read of codes or summaries is left in Shared(), `expected` bytes of
    // it exactly. The reader's own refusals are rethrown as it threw them (ERecordingError,
    // EHdf5Error, std::out_of_range, std::invalid_argument).
    void Ask(const TReaderRequest& request, std::string& bytes, std::size_t mostBytes);
    std::span<const char> AskShared(const TReaderRequest& request, std::size_t expected);
    // The same in two steps, so that a read of codes is asked for before the last is used: a
    // request of codes names in Level the half of the shared memory its answer goes to.
    void Send(const TReaderRequest& request);
    std::span<const char> AwaitShared(std::size_t expected, std::size_t offset = 0);
    // The whole shared memory, as the last answers left it.
    std::span<const char> Shared() const { return {shared_, SharedBytes}; }

    // Ends the reader for an answer no recording gives: "... cannot be read safely: `why`".
    [[noreturn]] void Refuse(const std::string& why) { Stop(why); }

    // The file's size now, which bounds what its runs can hold.
    std::uint64_t FileBytes() const;

private:
    TReaderAnswer Exchange(const TReaderRequest& request);
    TReaderAnswer Await();
    [[noreturn]] void Stop(const std::string& why);
    [[noreturn]] void StopAfterExit();
    [[noreturn]] void Rethrow(const TReaderAnswer& answer, std::string_view bytes);
    void Kill() noexcept;

    std::string path_;
    std::string quoted_;
    // The file, kept open so that its size can be told even after it is removed.
    int file_ = -1;
    int socket_ = -1;
    int memory_ = -1;
    const char* shared_ = nullptr;
    pid_t pid_ = -1;
    // Once stopped: the line every request throws.
    std::string stopped_;
};

// The program that reads: VESK_READER when set (tests), else `vesk-reader` beside the program,
// else in the private library folder of an installation (../lib/vesk/).
std::string ReaderProgram();
// How long an answer is awaited: 10 s; VESK_READER_SECONDS sets another (tests).
std::chrono::milliseconds ReaderTimeout();
// Called every few hundred milliseconds, and at once after a signal, while an answer is
// awaited: a check that throws (a stop signal seen) ends the reader and the wait with that
// exception. Set once, before any reader starts.
void SetReaderStopCheck(void (*check)());
