// vesk-reader PATH NAME: reads one recording for the program that started it (ReaderProcess.h)
// and answers its requests on descriptor 3, bulk bytes in the shared memory on descriptor 4.
// Before HDF5 sees the file it limits itself: address space, processor time, no files written,
// and where the kernel has them Landlock (only that file may be opened, for reading) and
// seccomp (no network, no new programs or processes, no new files).
#include "AppendCheck.h"
#include "ReaderWire.h"
#include "RecordingReader.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_TSAN 1
#endif
#endif
#if defined(VESK_ASAN) || defined(VESK_TSAN)
#define VESK_SANITIZED 1
#endif

#ifdef VESK_ASAN
// Its allocator keeps the bound that the address-space limit keeps elsewhere.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=2048:detect_leaks=0";
}
#endif

#ifdef VESK_TSAN
// A crash is a crash: ThreadSanitizer's own report of one would hang under the filter.
extern "C" const char* __tsan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0";
}
#endif

namespace {

volatile std::sig_atomic_t refused = 0;

} // namespace

#ifndef VESK_SANITIZED
extern "C" void* __libc_malloc(std::size_t size);

// Every allocation of the process passes here: HDF5 does not check each one, so a crash after
// the address-space limit refused one is told as a want of memory.
extern "C" void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    if (!block && size > 0)
        refused = 1;
    return block;
}
#endif

namespace {

// Its exits are _exit: nothing at exit needs running, and a sanitizer's leak check at exit would
// need calls the filter refuses.
constexpr int Socket = 3;
constexpr int Shared = 4;
constexpr int Usage = 2;
constexpr int OutOfMemory = 3;
// Room for HDF5's caches, a chunk of 16 MiB and the most clock pairs read, twice over.
constexpr rlim_t AddressSpace = rlim_t{2} << 30;
// Processor time for one request; a request that takes longer is no reading of a recording.
constexpr rlim_t RequestSeconds = 60;

void Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    ::setrlimit(resource, &limit);
}

void LimitResources() {
#ifndef VESK_SANITIZED
    // A sanitizer's shadow memory needs far more address space than the limit.
    Limit(RLIMIT_AS, AddressSpace, AddressSpace);
#endif
    Limit(RLIMIT_FSIZE, 0, 0);
    Limit(RLIMIT_CORE, 0, 0);
}

// Its processor time from now on: each request gets the same allowance.
void AllowRequestTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
    Limit(RLIMIT_CPU, used + RequestSeconds, RLIM_INFINITY);
}

// Only `path` may be opened, and only to read it. False where the kernel has no Landlock.
bool RestrictFiles(const char* path) {
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2)
        attributes.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
    // Truncation (ABI 3) is a right of its own; RLIMIT_FSIZE and the seccomp filter keep
    // every file the size it is.
    const int ruleset =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0)
        return false;
    const int file = ::open(path, O_PATH | O_CLOEXEC);
    landlock_path_beneath_attr rule{};
    rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
    rule.parent_fd = file;
    const bool ruled = file < 0 || ::syscall(SYS_landlock_add_rule, ruleset,
                                             LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    if (file >= 0)
        ::close(file);
    const bool restricted = ruled && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                            ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    ::close(ruleset);
    return restricted;
}

// No network, no new programs or processes, nothing created, written, renamed or removed.
bool RestrictCalls() {
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    const auto refuse = SCMP_ACT_ERRNO(EPERM);
    bool ruled = true;
    for (const int call : {SCMP_SYS(execve),
                           SCMP_SYS(execveat),
                           SCMP_SYS(fork),
                           SCMP_SYS(vfork),
                           SCMP_SYS(socket),
                           SCMP_SYS(socketpair),
                           SCMP_SYS(connect),
                           SCMP_SYS(bind),
                           SCMP_SYS(listen),
                           SCMP_SYS(accept),
                           SCMP_SYS(accept4),
                           SCMP_SYS(ptrace),
                           SCMP_SYS(process_vm_writev),
                           SCMP_SYS(process_vm_readv),
                           SCMP_SYS(kill),
                           SCMP_SYS(io_uring_setup),
                           SCMP_SYS(creat),
                           SCMP_SYS(unlink),
                           SCMP_SYS(unlinkat),
                           SCMP_SYS(rename),
                           SCMP_SYS(renameat),
                           SCMP_SYS(renameat2),
                           SCMP_SYS(link),
                           SCMP_SYS(linkat),
                           SCMP_SYS(symlink),
                           SCMP_SYS(symlinkat),
                           SCMP_SYS(mkdir),
                           SCMP_SYS(mkdirat),
                           SCMP_SYS(mknod),
                           SCMP_SYS(mknodat),
                           SCMP_SYS(rmdir),
                           SCMP_SYS(chmod),
                           SCMP_SYS(fchmod),
                           SCMP_SYS(fchmodat),
                           SCMP_SYS(chown),
                           SCMP_SYS(fchown),
                           SCMP_SYS(lchown),
                           SCMP_SYS(fchownat),
                           SCMP_SYS(truncate)})
        ruled = ruled && ::seccomp_rule_add(filter, refuse, call, 0) == 0;
    // Threads, but no new processes; openat2 hides its flags from the filter.
    ruled = ruled && ::seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1,
                                        SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) == 0;
    for (const int call : {SCMP_SYS(clone3), SCMP_SYS(openat2)})
        ruled = ruled && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0) == 0;
    for (const unsigned flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC}) {
        ruled = ruled && ::seccomp_rule_add(filter, refuse, SCMP_SYS(open), 1,
                                            SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
        ruled = ruled && ::seccomp_rule_add(filter, refuse, SCMP_SYS(openat), 1,
                                            SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag)) == 0;
    }
    ruled = ruled && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return ruled;
}

void OnCrash(int signal) {
    if (refused)
        ::_exit(OutOfMemory);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void TellWantOfMemory() {
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(signal, OnCrash);
}

// Faults that only tests ask for, to see the caller survive each.
void Misbehave() {
    const char* fault = std::getenv("VESK_READER_FAULT");
    if (!fault)
        return;
    if (std::strcmp(fault, "crash") == 0)
        std::raise(SIGSEGV);
    if (std::strcmp(fault, "hang") == 0)
        for (;;)
            ::pause();
    if (std::strcmp(fault, "memory") == 0 && !std::malloc(std::size_t{8} << 30))
        ::_exit(OutOfMemory);
    // What a file that took HDF5 over would try: any of it allowed is a crash.
    if (std::strcmp(fault, "escape") == 0) {
        const int other = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
        const int made = ::open("vesk-reader-escape", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const int network = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        if (other >= 0 || made >= 0 || network >= 0 || child >= 0)
            std::raise(SIGSEGV);
    }
}

class TServer {
public:
    TServer(const char* path, const char* name, char* shared, std::size_t sharedBytes)
        : path_(path), name_(name), shared_(shared), sharedBytes_(sharedBytes) {}

    void Serve() {
        TReaderRequest request;
        for (;;) {
            const ssize_t got = ::recv(Socket, &request, sizeof request, 0);
            if (got == 0)
                return;
            if (got < 0 && errno == EINTR)
                continue;
            if (got != sizeof request)
                ::_exit(Usage);
            AllowRequestTime();
            Answer(request);
        }
    }

    std::string Confinement;

private:
    void Answer(const TReaderRequest& request) {
        if (request.Op == TReaderOp::More) {
            SendPiece();
            return;
        }
        try {
            Dispatch(request);
        } catch (const std::bad_alloc&) {
            ::_exit(OutOfMemory);
        } catch (const ERecordingError& error) {
            Fail(TAnswerStatus::RecordingError, static_cast<std::uint32_t>(error.Reason()),
                 error.Message());
        } catch (const EHdf5Error& error) {
            // HDF5's allocations that the address-space limit refused.
            if (error.Message().find("allocation failed") != std::string::npos)
                ::_exit(OutOfMemory);
            TWireOut out;
            out.Text(error.Message());
            out.Text(error.Reason());
            out.U64(error.FileLocked() ? 1 : 0);
            Send(TAnswerStatus::Hdf5Error, 0, std::move(out.Bytes()));
        } catch (const std::out_of_range& error) {
            Fail(TAnswerStatus::OutOfRange, 0, error.what());
        } catch (const std::invalid_argument& error) {
            Fail(TAnswerStatus::InvalidArgument, 0, error.what());
        } catch (const Exception& error) {
            Fail(TAnswerStatus::Failed, 0, error.Message());
        } catch (const std::exception& error) {
            Fail(TAnswerStatus::Failed, 0, error.what());
        }
    }

    void Dispatch(const TReaderRequest& request) {
        switch (request.Op) {
        case TReaderOp::Open:
            reader_ = std::make_unique<TRecordingReader>(path_, name_, TReaderPlace::InProcess);
            SendState(nullptr);
            return;
        case TReaderOp::Refresh: {
            const TRecordingReader::TRefresh refresh = Reader().Refresh();
            SendState(&refresh);
            return;
        }
        case TReaderOp::Codes: {
            // Into the half of the shared memory asked for, while the caller uses the other.
            const std::size_t half = sharedBytes_ / 2;
            const std::size_t values = Within(request.Count, RecordingLayout::Channels, 2, half);
            char* at = shared_ + (request.Level != 0 ? half : 0);
            Reader().ReadCodes(static_cast<std::size_t>(request.Run), request.First,
                               {reinterpret_cast<std::uint16_t*>(at), values});
            SendShared(values * sizeof(std::uint16_t));
            return;
        }
        case TReaderOp::Summary: {
            const std::size_t blocks = Within(request.Count, 1, sizeof(TSummaryBlock));
            Reader().ReadSummary(static_cast<std::size_t>(request.Run),
                                 static_cast<std::size_t>(request.Level), request.First,
                                 {reinterpret_cast<TSummaryBlock*>(shared_), blocks});
            SendShared(blocks * sizeof(TSummaryBlock));
            return;
        }
        case TReaderOp::Calculated: {
            const auto run = static_cast<std::size_t>(request.Run);
            const std::size_t columns = Reader().Runs().at(run).Calculated.size();
            const std::size_t values =
                Within(request.Count, std::max<std::size_t>(columns, 1), sizeof(double));
            Reader().ReadCalculated(run, request.First,
                                    {reinterpret_cast<double*>(shared_), values});
            SendShared(values * sizeof(double));
            return;
        }
        case TReaderOp::Events: {
            TWireOut out;
            Encode(out, Reader().ReadEvents(static_cast<std::size_t>(request.Run)));
            Send(TAnswerStatus::Ok, 0, std::move(out.Bytes()));
            return;
        }
        case TReaderOp::Clock: {
            TWireOut out;
            Encode(out, Reader().ReadClock(static_cast<std::size_t>(request.Run)));
            Send(TAnswerStatus::Ok, 0, std::move(out.Bytes()));
            return;
        }
        case TReaderOp::CheckAppend: {
            const TAppendCheck check = CheckForAppendHere(path_, "The log file \"" + name_ + "\"");
            TWireOut out;
            out.U64(check.Identity.Device);
            out.U64(check.Identity.Inode);
            out.U64(check.Identity.Size);
            out.I64(check.Identity.ModifiedNs);
            out.I64(check.Identity.ChangedNs);
            out.I64(check.FormatVersion);
            Send(TAnswerStatus::Ok, 0, std::move(out.Bytes()));
            return;
        }
        case TReaderOp::More:
            break;
        }
        throw std::invalid_argument("no such request");
    }

    TRecordingReader& Reader() {
        if (!reader_)
            throw std::invalid_argument("not open");
        return *reader_;
    }

    // Values of `count` items of `per` each, as far as they fit the shared memory.
    std::size_t Within(std::uint64_t count, std::size_t per, std::size_t bytes = 2,
                       std::size_t room = 0) const {
        if (count > (room ? room : sharedBytes_) / (per * bytes))
            throw std::invalid_argument("more than the shared memory holds");
        return static_cast<std::size_t>(count) * per;
    }

    void SendState(const TRecordingReader::TRefresh* refresh) {
        TReaderState state;
        state.Runs = reader_->Runs();
        state.Notes = reader_->Notes();
        if (!Confinement.empty())
            state.Notes.push_back(Confinement);
        for (std::size_t run = 0; run < state.Runs.size(); ++run) {
            auto& blocks = state.Blocks.emplace_back();
            for (std::size_t level = 0; level < blocks.size(); ++level)
                blocks[level] = reader_->SummaryBlocks(run, level);
        }
        TWireOut out;
        if (refresh) {
            out.U64(refresh->NewScans ? 1 : 0);
            out.U64(refresh->NewRun ? 1 : 0);
        }
        Encode(out, state);
        Send(TAnswerStatus::Ok, 0, std::move(out.Bytes()));
    }

    void Fail(TAnswerStatus status, std::uint32_t reason, const std::string& message) {
        TWireOut out;
        out.Text(message);
        Send(status, reason, std::move(out.Bytes()));
    }

    void Send(TAnswerStatus status, std::uint32_t reason, std::string bytes) {
        pending_ = std::move(bytes);
        sent_ = 0;
        status_ = status;
        reason_ = reason;
        SendPiece();
    }

    // The next piece of the pending answer; an empty one once it is all sent.
    void SendPiece() {
        const std::size_t piece = std::min(sharedBytes_, pending_.size() - sent_);
        std::memcpy(shared_, pending_.data() + sent_, piece);
        sent_ += piece;
        Reply({status_, reason_, pending_.size(), piece});
    }

    void SendShared(std::size_t bytes) {
        pending_.clear();
        sent_ = 0;
        Reply({TAnswerStatus::Ok, 0, bytes, bytes});
    }

    void Reply(const TReaderAnswer& answer) {
        if (::send(Socket, &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer)
            ::_exit(0);
    }

    std::string path_;
    std::string name_;
    char* shared_;
    std::size_t sharedBytes_;
    std::unique_ptr<TRecordingReader> reader_;
    std::string pending_;
    std::size_t sent_ = 0;
    TAnswerStatus status_ = TAnswerStatus::Ok;
    std::uint32_t reason_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    struct stat shared {};
    int type = 0;
    socklen_t length = sizeof type;
    if (argc != 3 || ::fstat(Shared, &shared) != 0 || shared.st_size <= 0 ||
        ::getsockopt(Socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        std::fputs("vesk-reader is started by VESK to read one recording.\n", stderr);
        return Usage;
    }
    LimitResources();
    TellWantOfMemory();
    const auto sharedBytes = static_cast<std::size_t>(shared.st_size);
    void* mapped = ::mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED, Shared, 0);
    if (mapped == MAP_FAILED)
        return Usage;
    // HDF5 sets itself up before the file system is closed to it.
    QuietHdf5();
    TServer server(argv[1], argv[2], static_cast<char*>(mapped), sharedBytes);
    const bool files = RestrictFiles(argv[1]);
    const bool calls = RestrictCalls();
    if (!files || !calls)
        server.Confinement = std::string("is read without ") +
                             (!files && !calls ? "Landlock and seccomp"
                              : !files         ? "Landlock"
                                               : "seccomp") +
                             ", which this system does not offer: its reader is limited in "
                             "memory and time only.";
    Misbehave();
    server.Serve();
    return 0;
}
