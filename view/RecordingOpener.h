// Opening a recording off the window's thread, so that a big, slow or hostile file never
// freezes a window: the reader is made by a function of its own, on a thread of its own where
// that is safe, and handed back on the window's thread at its event loop.
#pragma once

#include "RecordingReader.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

// How the recording windows make their readers, and whether that may run on a thread other than
// the window's.
struct TReaderMaker {
    std::function<std::unique_ptr<TRecordingReader>(const std::string& path,
                                                    const std::string& fileName)>
        Make;
    bool OffThread = false;
};

// The windows' readers: contained TRecordingReaders, whose HDF5 runs in a reader process, so
// they are made on a thread of its own and never freeze the window.
TReaderMaker WindowReaders();

// What an open gave: the reader, or why there is none.
struct TOpened {
    std::unique_ptr<TRecordingReader> Reader;
    std::exception_ptr Error;
};

struct TOpenWaiter;

// One open under way. `open` runs on a thread of its own when `offThread`, else on this thread at
// its event loop's next turn; `opened` then gets what it gave, on this thread. An opener that
// goes first never waits for its open: what the open gives is dropped on this thread.
class TRecordingOpener {
public:
    TRecordingOpener(std::function<std::unique_ptr<TRecordingReader>()> open,
                     std::function<void(TOpened)> opened, bool offThread);
    ~TRecordingOpener();
    TRecordingOpener(const TRecordingOpener&) = delete;
    TRecordingOpener& operator=(const TRecordingOpener&) = delete;

private:
    std::shared_ptr<TOpenWaiter> waiter_;
};
