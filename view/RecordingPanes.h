// How the recording window's widgets stand: the run's row, the controls' row, the chart with what
// goes below it above the measurements' tables (a splitter between), and the message line; and
// the pane of the tables, shown while any of its tables is.
#pragma once

#include <QWidget>

#include <initializer_list>
#include <utility>
#include <vector>

class QLabel;
class QMenuBar;
class TSelectionTable;

// The tables side by side, the pane shown while any of them is.
class TTablesPane : public QWidget {
public:
    // The tables become the pane's children; the pane is a child of `parent`, hidden.
    TTablesPane(std::initializer_list<TSelectionTable*> tables, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<TSelectionTable*> tables_;
};

// The window's widgets, top to bottom.
struct TRecordingPanes {
    QMenuBar* Menu = nullptr;
    // The run's row: "Run:", the list, the line about the run.
    QWidget* Runs = nullptr;
    QWidget* RunLine = nullptr;
    // The controls' row: each labelled widget after its label, then groups of widgets that
    // stand together, and the progress at the right.
    std::vector<std::pair<QString, QWidget*>> Labelled;
    std::vector<std::vector<QWidget*>> Groups;
    QWidget* Progress = nullptr;
    // The chart, stretched, above the widgets below it.
    QWidget* Chart = nullptr;
    std::vector<QWidget*> BelowChart;
    TTablesPane* Tables = nullptr;
    QLabel* Message = nullptr;
};

// Lays out `window` as `panes` says.
void LayOutRecordingWindow(QWidget& window, const TRecordingPanes& panes);
