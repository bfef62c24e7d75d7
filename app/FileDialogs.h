// The window's file dialogs that choose a file to write: Qt's own dialog, not the desktop's, so
// that the suffix a filter shows is the one added and the overwrite question names that file.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// Save Setup: a setup's name gets ".toml" when it has no suffix.
QFileDialog* MakeSaveSetupDialog(QWidget* parent, const QString& start);
// Log File…: CSV logs and recordings; the filter names say which one the recording window
// opens. A log that exists is appended to, so choosing one asks nothing.
QFileDialog* MakeLogFileDialog(QWidget* parent, const QString& start);
