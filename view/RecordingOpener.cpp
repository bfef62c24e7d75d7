#include "RecordingOpener.h"

#include "Hdf5.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

// Who waits for the open: touched on the opener's thread alone.
struct TRecordingOpener::TWaiter {
    std::function<void(TOpened)> Opened;
};

namespace {

TOpened Run(const std::function<std::unique_ptr<TRecordingReader>()>& open) {
    TOpened opened;
    try {
        opened.Reader = open();
    } catch (...) {
        opened.Error = std::current_exception();
    }
    return opened;
}

} // namespace

TReaderMaker WindowReaders() {
    return {.Make =
                [](const std::string& path, const std::string& fileName) {
                    return std::make_unique<TRecordingReader>(path, fileName);
                },
            .OffThread = Hdf5ThreadSafe()};
}

TRecordingOpener::TRecordingOpener(std::function<std::unique_ptr<TRecordingReader>()> open,
                                   std::function<void(TOpened)> opened, bool offThread)
    : waiter_(std::make_shared<TWaiter>()) {
    waiter_->Opened = std::move(opened);
    // The application object lives on the opener's thread for as long as any window does, and
    // takes posted calls from any thread.
    QObject* loop = QCoreApplication::instance();
    const auto deliver = [](TWaiter& waiter, TOpened& outcome) {
        // The handler may drop the opener: it runs from a copy.
        if (auto handler = std::exchange(waiter.Opened, nullptr))
            handler(std::move(outcome));
    };
    if (!offThread) {
        QMetaObject::invokeMethod(
            loop,
            [waiter = waiter_, open = std::move(open), deliver] {
                if (!waiter->Opened)
                    return;
                TOpened outcome = Run(open);
                deliver(*waiter, outcome);
            },
            Qt::QueuedConnection);
        return;
    }
    // Detached: a close never waits for an open that hangs; the reader it makes, if any, goes
    // back to this thread to be used or dropped.
    std::thread([waiter = waiter_, open = std::move(open), loop, deliver]() mutable {
        auto outcome = std::make_shared<TOpened>(Run(open));
        open = nullptr;
        QMetaObject::invokeMethod(
            loop,
            [waiter, outcome, deliver] {
                deliver(*waiter, *outcome);
                // Undelivered, the reader closes here, never on this worker.
                outcome->Reader.reset();
            },
            Qt::QueuedConnection);
    }).detach();
}

TRecordingOpener::~TRecordingOpener() {
    waiter_->Opened = nullptr;
}
