// The recording window's own menu: each window is a program of its own for its file.
#include "RecordingWindow.h"

#include <qcustomplot.h>

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>

// Builds the menu bar and ties each entry to a method of the window or to a callback. followBox_
// has to exist before BuildMenu runs, as the Follow entry is connected to it, and MenuAction works
// only once the bar is built. Export Selection and Spectrum start disabled, in keeping with their
// methods, which do nothing without a selection.
void TRecordingWindow::BuildMenu() {
    menuBar_ = new QMenuBar(this);
    QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
    QAction* open = file->addAction(QStringLiteral("&Open Recording…"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(open, &QAction::triggered, this, [this] {
        // Tested when the entry is chosen, not when the menu is built, so the callback may be set
        // later; logger_ below is treated alike.
        if (open_)
            open_(this);
    });
    QAction* save = file->addAction(QStringLiteral("Save &Picture…"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QAction::triggered, this, [this] { AskAndSavePicture(); });
    QAction* exportSelection = file->addAction(QStringLiteral("&Export Selection…"));
    exportSelection->setEnabled(false);
    connect(exportSelection, &QAction::triggered, this, [this] { AskAndExportSelection(); });
    file->addSeparator();
    QAction* logger = file->addAction(QStringLiteral("&Logger Window"));
    connect(logger, &QAction::triggered, this, [this] {
        if (logger_)
            logger_();
    });
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("&Close"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // The local action named close hides the window's method, hence this->.
    connect(close, &QAction::triggered, this, [this] { this->close(); });

    QMenu* view = menuBar_->addMenu(QStringLiteral("&View"));
    QAction* follow = view->addAction(QStringLiteral("&Follow"));
    follow->setCheckable(true);
    // Tied both ways, so that the box and the entry agree whichever is changed. It does not go
    // round for ever: toggled is sent only when the state really changes.
    connect(follow, &QAction::toggled, followBox_, &QCheckBox::setChecked);
    connect(followBox_, &QCheckBox::toggled, follow, &QAction::setChecked);
    view->addSeparator();
    const struct {
        QString Text;
        QKeySequence Keys;
        // Each entry calls a method without arguments, so a pointer to it is enough; a new zoom
        // needs only a row here.
        void (TRecordingWindow::*Do)();
    } zooms[] = {
        {QStringLiteral("Zoom &In"), QKeySequence(Qt::Key_Plus), &TRecordingWindow::ZoomIn},
        {QStringLiteral("Zoom &Out"), QKeySequence(Qt::Key_Minus), &TRecordingWindow::ZoomOut},
        {QStringLiteral("Show &All"), QKeySequence(Qt::Key_0), &TRecordingWindow::ShowAll},
        {QStringLiteral("&Reset Volts"), QKeySequence(), &TRecordingWindow::ResetValues},
    };
    for (const auto& zoom : zooms) {
        QAction* action = view->addAction(zoom.Text);
        action->setShortcut(zoom.Keys);
        connect(action, &QAction::triggered, this, zoom.Do);
    }
    view->addSeparator();
    QAction* spectrum = view->addAction(QStringLiteral("S&pectrum…"));
    spectrum->setEnabled(false);
    connect(spectrum, &QAction::triggered, this, [this] { ShowSpectrum(); });
    // "=" is "+" without Shift on most keyboards.
    MenuAction(QStringLiteral("Zoom In"))
        ->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
}

// Searches the submenus as well and returns the first match, so two entries must not share a text.
// The & is removed from a copy, leaving the label as it is: "Spectrum…" finds "S&pectrum…". Null
// when nothing matches.
QAction* TRecordingWindow::MenuAction(const QString& text) const {
    for (QAction* action : menuBar_->findChildren<QAction*>())
        if (action->text().remove(QLatin1Char('&')) == text)
            return action;
    return nullptr;
}
