// The recording window's file kept up: opened off the window's thread, looked at four times a
// second for what a writer added, let go for a writer of this process or after a failed read and
// taken up again at the next look; and the summaries computed for a run without the recorder's,
// with their progress.
#pragma once

#include "RecordingOpener.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QProgressBar;
class QTimer;
class QWidget;
class TShownRun;

// What the looks tell the window.
struct TLookEvents {
    // An open begins; no run is shown until the reader is taken.
    std::function<void()> Opening;
    // The first open failed, with the line to show: the window's end. A later one is a failed
    // read, told and tried again.
    std::function<void(const std::string& line)> Failed;
    // The reader taken, at the first open or again after a let-go or a failed read.
    std::function<void(bool first)> Taken;
    // A look found new scans or a new run in the file held.
    std::function<void()> Grew;
    // Each look while the file is held, before the summaries go on.
    std::function<void()> Looked;
    // The summaries computed here went on.
    std::function<void()> Computed;
    // A line for the window's message: what the reader left out, why a read failed or the
    // summaries stopped.
    std::function<void(const QString& line)> Tell;
};

class TRecordingLooks {
public:
    static constexpr int LookMilliseconds = 250;

    // `fileName` names the file in lines and to `readers`; the progress bar and the timer are
    // children of `parent`.
    TRecordingLooks(TShownRun& run, const QString& fileName, TReaderMaker readers,
                    TLookEvents events, QWidget* parent);
    ~TRecordingLooks();

    QProgressBar* Progress() const { return progress_; }
    bool Opening() const { return opener_ != nullptr; }
    // Opens the file when it never was, or was let go and opens off this thread; else takes it
    // up again or looks for what was added, and lets the summaries go on.
    void Look();
    // Looks every LookMilliseconds from now on.
    void Start();
    // The looks end; the file, an open under way and the summaries go.
    void Stop();
    void LetGo();
    // A read failed: told, and the file let go until the next look.
    void Lost(const std::string& why);
    // The summaries of the run shown computed, when its recorder wrote none.
    void StartSummaries();

private:
    void StartOpening();
    void Opened(TOpened opened);
    void Take(std::unique_ptr<TRecordingReader> reader);

    TShownRun& run_;
    const QString fileName_;
    const TReaderMaker readers_;
    const TLookEvents events_;
    std::unique_ptr<TRecordingOpener> opener_;
    // Whether the file was ever opened: a failure before is the window's end, after a read's.
    bool opened_ = false;
    QProgressBar* progress_ = nullptr;
    QTimer* timer_ = nullptr;
};
