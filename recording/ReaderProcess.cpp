/*
 * Starts a separate process for one recording and trades fixed-size requests and answers with it
 * over a socket, while the bytes of an answer come through shared memory. Ask() and AskShared()
 * both go through Send() and Await(); Ask() gathers an answer piece by piece, AskShared() hands
 * out the mapped bytes in place. Sizes told by the reader are checked against the mapping before
 * they are used as lengths. When the process fails, Stop() kills and reaps it, keeps the message
 * in stopped_ and throws, and later requests throw that line again. An error the reader itself
 * sends goes through Rethrow() and leaves the process running.
 */
#include "ReaderProcess.h"

#include "Hdf5.h"
#include "RecordingError.h"
#include "SystemServices.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using TReason = ERecordingError::TReason;

// What the reader's exit code says (ReaderMain.cpp).
constexpr int OutOfMemory = 3;
// Error texts of the reader's own refusals are short lines.
constexpr std::size_t MostErrorBytes = 1u << 20;
// How often a wait looks at the stop check.
constexpr std::chrono::milliseconds CheckEvery{200};

std::atomic<void (*)()> stopCheck{nullptr};

// The GNU strerror_r may return a string of its own and leave `buffer` untouched, so the returned
// pointer is what counts.
std::string SystemText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// to_chars writes the shortest text and no terminator, hence the string up to `end`: 10000 ms
// gives "10 s", 1500 ms "1.5 s".
std::string Seconds(std::chrono::milliseconds time) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, time.count() / 1000.0).ptr;
    return std::string(text, end) + " s";
}

} // namespace

std::string ReaderProgram() {
    if (const char* chosen = std::getenv("VESK_READER"); chosen && *chosen)
        return chosen;
    const std::filesystem::path folder = ProgramDirectory();
    for (const auto& place : {folder / "vesk-reader", folder / "../lib/vesk/vesk-reader"})
        if (::access(place.c_str(), X_OK) == 0)
            return place.lexically_normal().string();
    // Neither place holds an executable: the path beside the program is returned anyway, so that
    // the failed start names it.
    return (folder / "vesk-reader").string();
}

std::chrono::milliseconds ReaderTimeout() {
    const char* text = std::getenv("VESK_READER_SECONDS");
    double seconds = 0;
    if (text) {
        const char* end = text + std::strlen(text);
        const auto [ptr, error] = std::from_chars(text, end, seconds);
        // The whole text must be a number above 0 and at most 3600: "2.5" gives 2500 ms, while
        // "5s" and "0" fall back to 10 s.
        if (error == std::errc() && ptr == end && seconds > 0 && seconds <= 3600)
            return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return std::chrono::seconds(10);
}

void SetReaderStopCheck(void (*check)()) {
    stopCheck = check;
}

// The order is forced: the memory needs its size before the seals forbid a change, and memory and
// socket must exist before the spawn passes them on.
TReaderProcess::TReaderProcess(const std::string& path, const std::string& displayName)
    : path_(path), quoted_("\"" + displayName + "\"") {
    // A failed open is no error here: file_ stays -1 and FileBytes() answers 0. The reader is
    // given the path, not this descriptor.
    file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    memory_ = ::memfd_create("vesk-reader", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Sealed at its size, so that the reader can neither shrink it under the caller's reads
    // (SIGBUS) nor grow it.
    if (memory_ < 0 || ::ftruncate(memory_, SharedBytes) != 0 ||
        ::fcntl(memory_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        Stop("no shared memory: " + SystemText(errno) + ".");
    void* mapped = ::mmap(nullptr, SharedBytes, PROT_READ, MAP_SHARED, memory_, 0);
    if (mapped == MAP_FAILED)
        Stop("no shared memory: " + SystemText(errno) + ".");
    shared_ = static_cast<const char*>(mapped);
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so Await() can judge an answer by its length.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        Stop("no socket: " + SystemText(errno) + ".");
    socket_ = pair[0];

    const std::string program = ReaderProgram();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The copies made by dup2 lack the close-on-exec flag that both originals carry, so they
    // outlast the exec.
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_adddup2(&actions, memory_, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Every signal at its default and none blocked; a group of its own, so that the terminal's
    // Ctrl+C reaches the caller alone, which then ends the reader.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                            const_cast<char*>(displayName.c_str()), nullptr};
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    // Once pair[1] is closed here too, the reader's exit closes the last copy of that end, and
    // recv() reports it as 0.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    // posix_spawn returns the error number instead of setting errno. pid_ is unspecified then, so
    // it is reset before the Kill() inside Stop() can use it.
    if (spawned != 0) {
        pid_ = -1;
        Stop("the reader " + program + " cannot be started: " + SystemText(spawned) + ".");
    }
}

TReaderProcess::~TReaderProcess() {
    Kill();
    if (shared_)
        ::munmap(const_cast<char*>(shared_), SharedBytes);
    for (const int fd : {socket_, memory_, file_})
        if (fd >= 0)
            ::close(fd);
}

void TReaderProcess::Kill() noexcept {
    // kill() with 0 or -1 would reach the caller's own group or every process it may signal, so a
    // pid already reaped must not get past here.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waiting reaps the reader, which would otherwise stay a zombie; a wait interrupted by a
    // signal is taken up again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::uint64_t TReaderProcess::FileBytes() const {
    struct stat status {};
    return file_ >= 0 && ::fstat(file_, &status) == 0 ? static_cast<std::uint64_t>(status.st_size)
                                                      : 0;
}

// stopped_ is set before the throw because Send() and AwaitShared() look at it to turn further
// requests away.
void TReaderProcess::Stop(const std::string& why) {
    Kill();
    stopped_ = quoted_ + " cannot be read safely: " + why;
    throw ERecordingError(TReason::ReaderStopped, stopped_);
}

void TReaderProcess::StopAfterExit() {
    // It closed its end: it is ending, or has ended.
    int status = 0;
    pid_t ended = 0;
    // Up to 100 tries 10 ms apart, about a second, for the exit that follows the closed socket; a
    // reader still running after that is killed by Stop().
    for (int tries = 0; tries < 100 && ended == 0; ++tries) {
        ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended != pid_)
        Stop("the reader stopped answering.");
    // The reader is reaped and its number may go to another process; -1 keeps the Kill() inside
    // Stop() from signalling that one.
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == OutOfMemory)
        Stop("the reader ran out of memory.");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        Stop("the reader ran out of processor time.");
    Stop("the reader crashed.");
}

// Waits for one answer against a deadline of its own, so an Ask() of three pieces may take up to
// three timeouts. A turn runs the stop check, then tests the deadline, then polls for at most 200
// ms, or for less when less time is left.
TReaderAnswer TReaderProcess::Await() {
    const auto timeout = ReaderTimeout();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (void (*check)() = stopCheck.load()) {
            try {
                check();
            } catch (...) {
                // The check's own exception goes on to the caller; later requests get stopped_ as
                // an ERecordingError instead.
                Kill();
                stopped_ = quoted_ + " was not read: the reading was stopped.";
                throw;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            Stop("the reader stopped after " + Seconds(timeout) + ".");
        pollfd wait{socket_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min(left, CheckEvery).count()));
        if (ready < 0 && errno != EINTR)
            Stop("waiting for the reader failed: " + SystemText(errno) + ".");
        // No answer yet, or a signal came: the next turn runs the stop check at once.
        if (ready <= 0)
            continue;
        TReaderAnswer answer;
        // MSG_TRUNC makes recv() return the message's real length, so one longer than
        // TReaderAnswer fails the size test below instead of passing as a cut one.
        const ssize_t got = ::recv(socket_, &answer, sizeof answer, MSG_TRUNC);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            StopAfterExit();
        if (got < 0)
            continue;
        if (static_cast<std::size_t>(got) != sizeof answer || answer.Piece > SharedBytes ||
            answer.Piece > answer.Total)
            Stop("the reader handed back an answer unlike any.");
        return answer;
    }
}

void TReaderProcess::Send(const TReaderRequest& request) {
    if (!stopped_.empty())
        throw ERecordingError(TReason::ReaderStopped, stopped_);
    // MSG_NOSIGNAL turns a write to a dead reader into an error, where a SIGPIPE could end the
    // caller.
    if (::send(socket_, &request, sizeof request, MSG_NOSIGNAL) != sizeof request)
        StopAfterExit();
}

TReaderAnswer TReaderProcess::Exchange(const TReaderRequest& request) {
    Send(request);
    return Await();
}

// If 20 MiB come in pieces of 8 MiB, the first answer carries Total 20 and Piece 8, and two More
// requests fetch 8 and 4. A piece is copied out before More is sent, because the next one lands at
// the same start of the shared memory. A Total of 0 leaves the loop at once with `bytes` empty.
void TReaderProcess::Ask(const TReaderRequest& request, std::string& bytes, std::size_t mostBytes) {
    bytes.clear();
    TReaderAnswer answer = Exchange(request);
    const TReaderAnswer first = answer;
    // An error's text has its own bound, so a small `mostBytes` does not hide the reader's
    // refusal.
    const std::size_t most = first.Status == TAnswerStatus::Ok ? mostBytes : MostErrorBytes;
    if (first.Total > most)
        Stop("the reader handed back more than any recording holds.");
    bytes.reserve(static_cast<std::size_t>(first.Total));
    for (;;) {
        bytes.append(shared_, static_cast<std::size_t>(answer.Piece));
        if (bytes.size() >= first.Total)
            break;
        // An empty piece before the end would let this loop run on without progress.
        if (answer.Piece == 0)
            Stop("the reader handed back an answer unlike any.");
        answer = Exchange({.Op = TReaderOp::More});
        // A later piece must belong to the same answer and fit into what is missing. The
        // subtraction cannot wrap, since the loop ends once Total is reached.
        if (answer.Status != first.Status || answer.Total != first.Total ||
            answer.Piece > first.Total - bytes.size())
            Stop("the reader handed back an answer unlike any.");
    }
    if (first.Status != TAnswerStatus::Ok)
        Rethrow(first, bytes);
}

std::span<const char> TReaderProcess::AskShared(const TReaderRequest& request,
                                                std::size_t expected) {
    Send(request);
    return AwaitShared(expected);
}

std::span<const char> TReaderProcess::AwaitShared(std::size_t expected, std::size_t offset) {
    if (!stopped_.empty())
        throw ERecordingError(TReason::ReaderStopped, stopped_);
    const TReaderAnswer answer = Await();
    if (answer.Status != TAnswerStatus::Ok) {
        // No More is sent on this path, so an error's text must come whole in one piece. It is
        // read from the start of the shared memory, whatever `offset` says.
        if (answer.Total > MostErrorBytes || answer.Piece != answer.Total)
            Stop("the reader handed back an answer unlike any.");
        Rethrow(answer, std::string(shared_, static_cast<std::size_t>(answer.Piece)));
    }
    // `offset` is tested first so that SharedBytes - offset cannot wrap: at an offset of 4 MiB, 4
    // MiB are accepted and 5 MiB refused.
    if (offset > SharedBytes || answer.Total != expected || answer.Piece != expected ||
        expected > SharedBytes - offset)
        Stop("the reader handed back an answer unlike any.");
    // Nothing is copied: the span holds until a later answer overwrites that part or this object
    // is destroyed.
    return {shared_ + offset, expected};
}

// Malformed bytes (EWireError) and a `break` out of the switch both reach the Stop() at the end;
// the rebuilt exceptions leave directly.
void TReaderProcess::Rethrow(const TReaderAnswer& answer, std::string_view bytes) {
    TWireIn in(std::span<const char>(bytes.data(), bytes.size()));
    try {
        const std::string message = in.Text(MostErrorBytes);
        switch (answer.Status) {
        case TAnswerStatus::RecordingError:
            if (answer.Reason > static_cast<std::uint32_t>(TReason::ReaderStopped))
                break;
            throw ERecordingError(static_cast<TReason>(answer.Reason), message);
        case TAnswerStatus::Hdf5Error: {
            const std::string reason = in.Text(MostErrorBytes);
            const bool locked = in.U64(1) != 0;
            const std::string tail = ": " + reason;
            // With the message "open: no such file" and the reason "no such file", the exception
            // gets "open" and the reason apart. A message without that ending is passed whole,
            // with an empty reason.
            const bool parts =
                message.size() >= tail.size() &&
                message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
            throw EHdf5Error(parts ? message.substr(0, message.size() - tail.size()) : message,
                             parts ? reason : std::string(), locked);
        }
        case TAnswerStatus::OutOfRange:
            throw std::out_of_range(message);
        case TAnswerStatus::InvalidArgument:
            throw std::invalid_argument(message);
        case TAnswerStatus::Failed:
            throw std::runtime_error(message);
        case TAnswerStatus::Ok:
            break;
        }
    } catch (const EWireError&) {
    }
    Stop("the reader handed back an answer unlike any.");
}
