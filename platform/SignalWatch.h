// SIGINT, SIGTERM, SIGHUP and SIGUSR1 delivered as an ordinary event of the message loop.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// The signal handler only writes a byte into a socket pair; the loop reads it and calls
// `onSignal` on the user-interface thread. A SIGHUP ignored from the start stays ignored. The
// signals' former actions come back with the watch's end. One watch per process.
class TSignalWatch : public QObject {
public:
    explicit TSignalWatch(std::function<void(int signal)> onSignal);
    ~TSignalWatch() override;
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

private:
    void ReadSignal();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
