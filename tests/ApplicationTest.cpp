/*
 * Runs the application's event loop with an object that counts its events, to pin down when the
 * idle hook is called, where exceptions from handlers and the hook end up, and when a locale watch
 * reports. The tests share one TApplication, so those that set a hook or an error box remove it
 * again. Both refer to locals of the test and must be gone before these are destroyed.
 */
#include "Application.h"
#include "DecimalSeparator.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr auto kPing = static_cast<QEvent::Type>(QEvent::User + 1);

// Counts the posted events it has received, and can throw on them.
class Receiver : public QObject {
public:
    int Received = 0;
    bool Throw = false;

protected:
    bool event(QEvent* event) override {
        if (event->type() != kPing)
            return QObject::event(event);
        // Counted before the throw, so an event whose handling fails still counts as received.
        ++Received;
        if (Throw)
            throw EConvertError("'x' is not a valid integer value");
        return true;
    }
};

struct IdleProbe {
    Receiver* Target;
    std::vector<int> ReceivedAtCall;
};

TApplication& App() {
    return *TApplication::Instance();
}

// Each call records how many events had arrived; the first posts one more, the second ends
// the loop. The hook stays armed throughout.
void ProbeIdle(void* object) {
    auto& probe = *static_cast<IdleProbe*>(object);
    // Recorded before the post below, so the new event shows only in the next call's number.
    probe.ReceivedAtCall.push_back(probe.Target->Received);
    if (probe.ReceivedAtCall.size() == 1)
        QCoreApplication::postEvent(probe.Target, new QEvent(kPing));
    else
        App().quit();
}

TEST(IdleHook, runsOnceEachTimeTheQueueRunsEmpty) {
    Receiver target;
    IdleProbe probe{&target, {}};
    const IdleHook hook{&ProbeIdle, &probe};
    for (int i = 0; i < 3; ++i)
        QCoreApplication::postEvent(&target, new QEvent(kPing));
    App().SetIdleHook(&hook);
    App().Run();
    App().ClearIdleHook();
    // The first call comes after all three queued events, not after each; the event it posts is
    // handled before the second call, which sees 4.
    EXPECT_EQ(probe.ReceivedAtCall, (std::vector<int>{3, 4}));
}

TEST(IdleHook, processMessagesDispatchesWithoutRunningIt) {
    Receiver target;
    IdleProbe probe{&target, {}};
    const IdleHook hook{&ProbeIdle, &probe};
    QCoreApplication::postEvent(&target, new QEvent(kPing));
    App().SetIdleHook(&hook);
    App().ProcessMessages();
    App().ClearIdleHook();
    EXPECT_EQ(target.Received, 1);
    EXPECT_TRUE(probe.ReceivedAtCall.empty());
}

void ThrowingIdle(void*) {
    // Disarming and quitting come before the throw, as nothing after it would run and Run would
    // not be told to end.
    App().ClearIdleHook();
    App().quit();
    throw EConvertError("'abc' is not a valid integer value");
}

TEST(ErrorBox, showsWhatEscapesAHandlerOrTheIdleHookTitledWithTheApplication) {
    std::vector<std::pair<std::string, std::string>> shown;
    // The box is replaced by one that collects title and text, so nothing waits for a user.
    App().SetErrorBox([&](const std::string& title, const std::string& text) {
        shown.emplace_back(title, text);
    });
    Receiver target;
    target.Throw = true;
    QCoreApplication::postEvent(&target, new QEvent(kPing));
    App().ProcessMessages();
    const IdleHook hook{&ThrowingIdle, nullptr};
    App().SetIdleHook(&hook);
    App().Run();
    App().SetErrorBox(nullptr);
    using Box = std::pair<std::string, std::string>;
    EXPECT_EQ(shown, (std::vector<Box>{{"VESK", "'x' is not a valid integer value"},
                                       {"VESK", "'abc' is not a valid integer value"}}));
}

TEST(LocaleWatch, reReadsTheSeparatorOnALocaleChangeAndReportsOnlyChanges) {
    std::string regional = ",";
    std::vector<std::string> reported;
    // Both lambdas hold references, so assigning to regional below changes what the watch reads
    // next.
    TLocaleWatch watch([&](const std::string& separator) { reported.push_back(separator); },
                       [&] { return regional; });
    EXPECT_EQ(watch.DecimalSeparator(), ",");

    QObject anyObject;
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(&anyObject, &change);
    // The separator read again is still a comma, so there is nothing to report.
    EXPECT_TRUE(reported.empty());

    regional = ".";
    QCoreApplication::sendEvent(&anyObject, &change);
    // A second event for the same change must not add a second report, whichever of the two the
    // watch acts on.
    QCoreApplication::sendEvent(App().instance(), &change);
    EXPECT_EQ(watch.DecimalSeparator(), ".");
    EXPECT_EQ(reported, std::vector<std::string>{"."});
}

TEST(LocaleWatch, readsTheSystemSeparatorByDefault) {
    const std::string separator = SystemDecimalSeparator();
    EXPECT_FALSE(separator.empty());
    // The report callback may be null, and without a reader of its own the watch takes the
    // system's separator.
    EXPECT_EQ(TLocaleWatch(nullptr).DecimalSeparator(), separator);
}

} // namespace
