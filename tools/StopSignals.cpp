/*
 * Turns a signal into an exception in two steps: the handler only records the number in stoppedBy,
 * and ThrowIfStopped, called from ordinary code, throws. The StopSignals array feeds both the
 * installing and the blocking, so the two cover the same set.
 */
#include "StopSignals.h"

#include <array>
#include <string>

namespace {

constexpr std::array<int, 3> StopSignals{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stoppedBy = 0;

extern "C" void NoteStop(int signal) {
    // The first signal is kept; a later one does not change the name reported.
    if (stoppedBy == 0)
        stoppedBy = signal;
}

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : StopSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void CatchStopSignals() {
    for (const int signal : StopSignals) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        // Without SA_RESTART a slow write returns early, and the loop around it checks soon.
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

void ThrowIfStopped() {
    const int signal = stoppedBy;
    if (signal == 0)
        return;
    const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    throw EStopped("stopped by " + name + "; nothing was written.");
}

THeldStopSignals::THeldStopSignals() {
    const sigset_t set = StopSet();
    ::sigprocmask(SIG_BLOCK, &set, &before_);
}

// Restoring the earlier mask, rather than unblocking the set, keeps blocked what was blocked
// before. A signal that came meanwhile is delivered once the mask allows it.
THeldStopSignals::~THeldStopSignals() {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}
