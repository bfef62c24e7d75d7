#include "RecordingOpener.h"

#include "Hdf5.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Who waits for an open, and what it gave once it is done.
struct TOpenWaiter {
    // Touched on the opener's thread alone.
    std::function<void(TOpened)> Opened;
    // Guards Outcome, written by the worker and taken by the opener's thread.
    std::mutex Mutex;
    std::optional<TOpened> Outcome;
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

void Deliver(TOpenWaiter& waiter, TOpened outcome) {
    // The handler may drop the opener: it runs from a copy.
    if (auto handler = std::exchange(waiter.Opened, nullptr))
        handler(std::move(outcome));
}

// The waiters whose open a worker finished: the posted call that wakes the opener's thread
// carries nothing, so that all that crosses threads goes through this lock.
std::mutex FinishedMutex;
std::vector<std::shared_ptr<TOpenWaiter>> Finished;

void DeliverFinished() {
    std::vector<std::shared_ptr<TOpenWaiter>> finished;
    {
        const std::lock_guard lock(FinishedMutex);
        finished.swap(Finished);
    }
    for (const auto& waiter : finished) {
        std::optional<TOpened> outcome;
        {
            const std::lock_guard lock(waiter->Mutex);
            outcome.swap(waiter->Outcome);
        }
        // Undelivered, the reader closes here, never on the worker.
        if (outcome)
            Deliver(*waiter, std::move(*outcome));
    }
}

// Wakes the opener's thread for the finished opens: a plain event that a worker posts, since
// all that crosses threads goes through the lock above.
class TDeliverer final : public QObject {
public:
    using QObject::QObject;
    static QEvent::Type Finish() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != Finish())
            return QObject::event(event);
        DeliverFinished();
        return true;
    }
};

// Made on the opener's thread, the application object's child.
QObject* Deliverer() {
    static QPointer<TDeliverer> deliverer;
    if (!deliverer)
        deliverer = new TDeliverer(QCoreApplication::instance());
    return deliverer;
}

} // namespace

TReaderMaker WindowReaders() {
    return {.Make =
                [](const std::string& path, const std::string& fileName) {
                    return std::make_unique<TRecordingReader>(path, fileName);
                },
            .OffThread = true};
}

TRecordingOpener::TRecordingOpener(std::function<std::unique_ptr<TRecordingReader>()> open,
                                   std::function<void(TOpened)> opened, bool offThread)
    : waiter_(std::make_shared<TOpenWaiter>()) {
    waiter_->Opened = std::move(opened);
    if (!offThread) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiter = waiter_, open = std::move(open)] {
                if (waiter->Opened)
                    Deliver(*waiter, Run(open));
            },
            Qt::QueuedConnection);
        return;
    }
    // Detached: a close never waits for an open that hangs.
    std::thread([waiter = waiter_, open = std::move(open), wake = Deliverer()]() mutable {
        TOpened outcome = Run(open);
        open = nullptr;
        {
            const std::lock_guard lock(waiter->Mutex);
            waiter->Outcome = std::move(outcome);
        }
        {
            const std::lock_guard lock(FinishedMutex);
            Finished.push_back(std::move(waiter));
        }
        QCoreApplication::postEvent(wake, new QEvent(TDeliverer::Finish()));
    }).detach();
}

TRecordingOpener::~TRecordingOpener() {
    waiter_->Opened = nullptr;
}
