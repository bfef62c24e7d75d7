#include "SignalWatch.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may touch nothing but this descriptor; -1 while no watch exists.
volatile std::sig_atomic_t signalWriteFd = -1;
int signalReadFd = -1;

void OnSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (signalWriteFd >= 0) [[maybe_unused]]
        const auto written = ::write(signalWriteFd, &byte, 1);
    errno = savedErrno;
}

// A closed terminal or ssh session sends SIGHUP: it ends the run as cleanly as the others.
// SIGUSR1 asks for a mark.
constexpr int WatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
// What each watched signal did before the watch, put back when the watch goes.
struct sigaction PreviousActions[std::size(WatchedSignals)];

void Install() {
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(WatchedSignals); ++i) {
        sigaction(WatchedSignals[i], nullptr, &PreviousActions[i]);
        // Started under nohup, the program goes on ignoring hang-ups, as nohup asks.
        if (WatchedSignals[i] == SIGHUP && PreviousActions[i].sa_handler == SIG_IGN)
            continue;
        sigaction(WatchedSignals[i], &action, nullptr);
    }
}

void Restore() {
    for (std::size_t i = 0; i < std::size(WatchedSignals); ++i)
        sigaction(WatchedSignals[i], &PreviousActions[i], nullptr);
}

} // namespace

TSignalWatch::TSignalWatch(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    signalReadFd = fds[0];
    signalWriteFd = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(signalReadFd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TSignalWatch::ReadSignal);
    Install();
}

TSignalWatch::~TSignalWatch() {
    if (!notifier_)
        return;
    Restore();
    notifier_.reset();
    const int writeFd = signalWriteFd;
    signalWriteFd = -1;
    ::close(writeFd);
    ::close(signalReadFd);
    signalReadFd = -1;
}

void TSignalWatch::ReadSignal() {
    unsigned char byte = 0;
    while (::read(signalReadFd, &byte, 1) == 1)
        onSignal_(byte);
}
