// The recording window's own menu bar, File and View: each window is a program of its own for
// its file.
#pragma once

#include <QString>

#include <functional>

class QAction;
class QCheckBox;
class QMenuBar;
class QWidget;

// What the menus' entries do.
struct TRecordingCommands {
    std::function<void()> Open, SavePicture, ExportSelection, Logger, Close;
    std::function<void()> ZoomIn, ZoomOut, ShowAll, ResetValues, Spectrum;
};

// The menu bar of `parent`, with Follow's entry and `follow` ticked together; Export
// Selection… and Spectrum… start disabled, as there is no selection yet.
QMenuBar* MakeRecordingMenuBar(QWidget& parent, QCheckBox& follow,
                               const TRecordingCommands& commands);
// The action of that text, without the "&"; null when there is none.
QAction* MenuActionOf(const QMenuBar& bar, const QString& text);
