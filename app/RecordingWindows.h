// The recording windows the logger opened, oldest first: each shows one recording in a window of
// its own, and lets go of its file while this process's logging run writes it.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;
class TRecordingWindow;
class VoltsText;

class TRecordingWindows : public QObject {
public:
    struct Handlers {
        // A recording window's Open Recording…: asks for a file over `parent`.
        std::function<void(QWidget* parent)> AskAndOpen;
        // A recording window's way to the logger's window.
        std::function<void()> ShowLogger;
        // Why a recording cannot be shown.
        std::function<void(std::string_view line)> Status;
    };

    // `volts` outlives the windows.
    TRecordingWindows(const VoltsText& volts, Handlers handlers);
    ~TRecordingWindows() override;

    // Started for recordings only: the last window's close ends the program, and a recording
    // that cannot be shown brings up the logger's window, where its status line is.
    void SetOnlyRecordings(bool only) { onlyRecordings_ = only; }
    bool OnlyRecordings() const { return onlyRecordings_; }

    // A window for the recording at `path`, which opens the file without freezing; a file that
    // cannot be shown is one status line, and the window closes.
    TRecordingWindow* Open(const std::string& path);
    std::vector<TRecordingWindow*> Windows() const;
    bool Empty() const { return windows_.empty(); }
    // The windows that show the file `fileName` let go of it; they take it up again by
    // themselves.
    void LetGoOf(const std::string& fileName);
    void Clear() { windows_.clear(); }

private:
    // Drops the windows that were closed.
    void ForgetClosed();

    const VoltsText& volts_;
    Handlers handlers_;
    bool onlyRecordings_ = false;
    std::vector<std::unique_ptr<TRecordingWindow>> windows_;
};
