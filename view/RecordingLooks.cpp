/*
 * Keeps one recording open and current from a timer on the window's thread. Each look starts an
 * open, makes the reader in place or refreshes the one held, and then moves the summaries on a
 * step. Which of these it does follows from opener_ (an open under way), opened_ (one has
 * succeeded before) and whether run_ holds a reader. Once an open has succeeded, a failed open or
 * read lets the file go, and a later look begins again from there.
 */
#include "RecordingLooks.h"

#include "RecordingError.h"
#include "ShownRun.h"

#include <QProgressBar>
#include <QTimer>

namespace {

// The line of an open that failed: a recording's own error as it is, another named with the
// file when it is the first open.
std::string FailureLine(const std::exception_ptr& error, const std::string& path, bool first) {
    // The kept exception can be told apart only by throwing it again.
    try {
        std::rethrow_exception(error);
    } catch (const ERecordingError& recording) {
        return recording.Message();
    } catch (const std::exception& other) {
        return first ? "\"" + path + "\" cannot be shown: " + other.what() : other.what();
    }
}

} // namespace

TRecordingLooks::TRecordingLooks(TShownRun& run, const QString& fileName, TReaderMaker readers,
                                 TLookEvents events, QWidget* parent)
    : run_(run), fileName_(fileName), readers_(std::move(readers)), events_(std::move(events)),
      progress_(new QProgressBar(parent)), timer_(new QTimer(parent)) {
    // The summaries' progress goes to the bar as it comes, in thousandths: 250 reads as 25%.
    progress_->setRange(0, 1000);
    progress_->setFormat(QStringLiteral("Summaries %p%"));
    progress_->setMaximumWidth(220);
    progress_->hide();
    timer_->setInterval(LookMilliseconds);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Look(); });
}

TRecordingLooks::~TRecordingLooks() = default;

void TRecordingLooks::StartOpening() {
    events_.Opening();
    // The opening function holds copies of the path and name, since it may run on another thread
    // and must not reach into this object there.
    opener_ = std::make_unique<TRecordingOpener>(
        [make = readers_.Make, path = run_.Path(), name = fileName_.toStdString()] {
            return make(path, name);
        },
        [this](TOpened opened) { Opened(std::move(opened)); }, readers_.OffThread);
}

void TRecordingLooks::Opened(TOpened opened) {
    // Cleared before any event is told, because a look does nothing while an opener is there.
    opener_.reset();
    const bool first = !opened_;
    if (opened.Error) {
        const std::string line = FailureLine(opened.Error, run_.Path(), first);
        if (first)
            events_.Failed(line);
        else
            Lost(line);
        return;
    }
    opened_ = true;
    Take(std::move(opened.Reader));
    events_.Taken(first);
}

// What the reader left out or found cut short is told as it is taken.
void TRecordingLooks::Take(std::unique_ptr<TRecordingReader> reader) {
    run_.Take(std::move(reader));
    const auto& notes = run_.Reader()->Notes();
    if (notes.empty())
        return;
    QStringList lines;
    for (const std::string& note : notes)
        lines << QString::fromStdString(note);
    events_.Tell(lines.join(QLatin1Char('\n')));
}

void TRecordingLooks::Look() {
    if (opener_)
        return;
    // A first open always goes through the opener; a file let go later does so only when readers
    // may be made off the thread, and is otherwise taken up in place below.
    if (!opened_ || (!run_.Holding() && readers_.OffThread)) {
        StartOpening();
        return;
    }
    bool took = false;
    bool grew = false;
    try {
        if (!run_.Holding()) {
            Take(readers_.Make(run_.Path(), fileName_.toStdString()));
            took = true;
        } else {
            const TRecordingReader::TRefresh refresh = run_.Reader()->Refresh();
            grew = refresh.NewRun || refresh.NewScans;
        }
    } catch (const std::exception& error) {
        Lost(error.what());
        return;
    }
    // Told outside the try block, so that an exception from these handlers does not pass for a
    // failed read.
    if (took)
        events_.Taken(false);
    else if (grew)
        events_.Grew();
    // A handler just called may have let the file go.
    if (!run_.Holding())
        return;
    events_.Looked();
    StartSummaries();
    if (const std::optional<int> progress = run_.StepSummaries()) {
        progress_->setValue(*progress);
        // The step that finishes the summaries also hides the bar.
        progress_->setVisible(run_.ComputingSummaries());
        events_.Computed();
    }
}

void TRecordingLooks::Start() {
    timer_->start();
}

void TRecordingLooks::Stop() {
    // Left running, the timer would have the next look open the file again.
    timer_->stop();
    // A close never waits for an open: what it gives is dropped.
    LetGo();
    run_.Forget();
}

void TRecordingLooks::LetGo() {
    // An open under way would hold the file again: the next look opens it anew.
    opener_.reset();
    run_.LetGo();
    progress_->hide();
}

void TRecordingLooks::Lost(const std::string& why) {
    events_.Tell(QStringLiteral("Reading \"%1\" failed (%2); it is opened again.")
                     .arg(fileName_, QString::fromStdString(why)));
    // The timer runs on, so the next look tries again.
    LetGo();
}

void TRecordingLooks::StartSummaries() {
    const TShownRun::TSummariesStart start = run_.StartSummaries();
    if (!start.Failure.empty())
        events_.Tell(QString::fromStdString(start.Failure));
    if (start.Started) {
        progress_->setValue(0);
        progress_->show();
    }
}
