#include "RecordingWindows.h"

#include "RecordingFacts.h"
#include "RecordingWindow.h"

#include <utility>

TRecordingWindows::TRecordingWindows(const VoltsText& volts, Handlers handlers)
    : volts_(volts), handlers_(std::move(handlers)) {}

TRecordingWindows::~TRecordingWindows() = default;

TRecordingWindow* TRecordingWindows::Open(const std::string& path) {
    ForgetClosed();
    auto window = std::make_unique<TRecordingWindow>(path, volts_);
    window->SetFailedHandler([this](const std::string& line) {
        handlers_.Status(line);
        // The status line is the logger's, so it shows even where only recordings did.
        if (onlyRecordings_)
            handlers_.ShowLogger();
    });
    // Dropped once the close is over, not inside it.
    window->SetClosedHandler([this] {
        QMetaObject::invokeMethod(
            this, [this] { ForgetClosed(); }, Qt::QueuedConnection);
    });
    window->SetOpenHandler(handlers_.AskAndOpen);
    window->SetLoggerHandler(handlers_.ShowLogger);
    // Without the logger's window the last recording window's close ends the program.
    window->setAttribute(Qt::WA_QuitOnClose, onlyRecordings_);
    window->show();
    window->raise();
    window->activateWindow();
    windows_.push_back(std::move(window));
    return windows_.back().get();
}

std::vector<TRecordingWindow*> TRecordingWindows::Windows() const {
    std::vector<TRecordingWindow*> windows;
    for (const auto& window : windows_)
        windows.push_back(window.get());
    return windows;
}

void TRecordingWindows::ForgetClosed() {
    std::erase_if(windows_, [](const auto& window) { return !window->isVisible(); });
}

void TRecordingWindows::LetGoOf(const std::string& fileName) {
    const std::optional<TFileIdentity> file = IdentityOf(fileName);
    if (!file)
        return;
    for (const auto& window : windows_)
        if (window->Shows(*file))
            window->LetGo();
}
