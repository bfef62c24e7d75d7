#include "Application.h"

#include "Exceptions.h"

#include <QAbstractEventDispatcher>
#include <QMessageBox>

namespace {

// Qt's GLib dispatcher emits aboutToBlock at the start of every wait, even with events still
// queued; the plain Unix dispatcher emits it only once the posted events are all dispatched.
// The platform plugin picks its dispatcher from the environment when the application starts.
int& WithUnixEventDispatcher(int& argc) {
    qputenv("QT_NO_GLIB", "1");
    return argc;
}

QtMessageHandler PreviousMessageHandler = nullptr;

void WithoutOffscreenNotices(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support ")))
        return;
    if (PreviousMessageHandler)
        PreviousMessageHandler(type, context, message);
}

} // namespace

void TApplication::DropOffscreenNotices() {
    PreviousMessageHandler = qInstallMessageHandler(WithoutOffscreenNotices);
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(WithUnixEventDispatcher(argc), argv) {
    for (int i = 1; i < argc; ++i)
        parameters_.emplace_back(argv[i]);
    // aboutToBlock fires exactly when the queue is empty and the loop is about to sleep;
    // processEvents() never fires it, so a nested dispatch cannot run the idle hook.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &TApplication::RunIdleHook, Qt::DirectConnection);
}

TApplication::~TApplication() = default;

TApplication* TApplication::Instance() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

// Not Qt's display name: the X11 platform would append that to every other window's title
// ("VESK — day.h5 — VESK").
void TApplication::SetTitle(std::string_view title) {
    title_ = std::string(title);
}

int TApplication::Run() {
    return exec();
}

void TApplication::ProcessMessages() {
    processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception& error) {
    const auto* known = dynamic_cast<const Exception*>(&error);
    const std::string text = known ? known->Message() : std::string(error.what());
    if (errorBox_) {
        errorBox_(title_, text);
        return;
    }
    QMessageBox::critical(activeWindow(), QString::fromStdString(title_),
                          QString::fromStdString(text));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
        return false;
    }
}

void TApplication::RunIdleHook() {
    const IdleHook* hook = CurrentIdleHook();
    if (!hook)
        return;
    try {
        hook->Handler(hook->Object);
    } catch (const std::exception& error) {
        ShowException(error);
    }
}
