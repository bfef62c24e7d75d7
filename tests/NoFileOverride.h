// Permission checks that hold for root too: a process that gives up overriding the file
// permissions (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), for itself and for any program it
// execs, is refused as any user would be, while it stays the owner of the files it made.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace no_file_override {

// Only system calls: safe between fork and exec. False when the override is still held.
inline bool Drop() {
    constexpr std::uint32_t dac = 1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH;
    // Without this, an exec as root would be given back every capability of the bounding set.
    if (::geteuid() == 0 && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~dac;
    data[0].permitted &= ~dac;
    data[0].inheritable &= ~dac;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// `body` run in a child process that has given the override up; what it returns, or why there
// is nothing (the child could not give it up, or did not end well).
struct Outcome {
    std::optional<std::string> Result;
    std::string Failure;
};

inline Outcome RunWithout(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {std::nullopt, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (!Drop())
            ::_exit(3);
        const std::string result = body();
        const bool whole =
            ::write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
        ::_exit(whole ? 0 : 4);
    }
    ::close(fds[1]);
    std::string result;
    char chunk[256];
    for (ssize_t n; child > 0 && (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return {std::nullopt, "no child"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return {std::nullopt, "the child could not give up overriding file permissions"};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {std::nullopt, "the child ended with status " + std::to_string(status)};
    return {result, ""};
}

} // namespace no_file_override
