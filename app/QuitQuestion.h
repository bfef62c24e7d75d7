// The window's question before closing it ends a run going on.
#pragma once

class QWidget;

// True for Stop and Quit; Cancel, the default, keeps the run and the window.
bool AskToStopAndQuit(QWidget* parent);
