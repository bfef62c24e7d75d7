#include "SignalWatch.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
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

void Install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
    Install(&OnSignal);
}

TSignalWatch::~TSignalWatch() {
    if (!notifier_)
        return;
    Install(SIG_DFL);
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
