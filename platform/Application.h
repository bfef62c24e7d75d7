// The application object: title, message loop, on-demand message processing, the
// idle hook, and the error box for exceptions that escape a handler.
#pragma once

#include <QApplication>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A handler bound to its object. Hooks are long-lived constants; the slot holds a
// pointer to one, so arming and disarming are each one indivisible store.
struct IdleHook {
    void (*Handler)(void* object);
    void* Object;
};

class TApplication : public QApplication {
    Q_OBJECT
public:
    // Replaces the modal error box, so tests can record what it would show.
    using ErrorBoxFn = std::function<void(const std::string& title, const std::string& text)>;

    TApplication(int& argc, char** argv);
    ~TApplication() override;

    static TApplication* Instance();

    // The command-line parameters after the program's name, once Qt has taken out its own.
    const std::vector<std::string>& Parameters() const { return parameters_; }
    void SetParameters(std::vector<std::string> parameters) { parameters_ = std::move(parameters); }

    void SetTitle(std::string_view title);
    const std::string& Title() const { return title_; }

    // Safe from any thread.
    void SetIdleHook(const IdleHook* hook) { idleHook_.store(hook, std::memory_order_release); }
    void ClearIdleHook() { idleHook_.store(nullptr, std::memory_order_release); }
    const IdleHook* CurrentIdleHook() const { return idleHook_.load(std::memory_order_acquire); }

    // Without a display Qt's offscreen platform notes every window-manager request it cannot
    // carry out ("This plugin does not support raise()"); those notes are dropped, nothing else.
    static void DropOffscreenNotices();

    // Runs the message loop until the main window closes.
    int Run();

    // Dispatches every waiting message and returns; never runs the idle hook.
    void ProcessMessages();

    // Shows the standard error box titled with the application title; the loop goes on.
    void ShowException(const std::exception& error);
    void SetErrorBox(ErrorBoxFn box) { errorBox_ = std::move(box); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void RunIdleHook();

    std::string title_;
    std::vector<std::string> parameters_;
    std::atomic<const IdleHook*> idleHook_{nullptr};
    ErrorBoxFn errorBox_;
};
