// Follow on the recording window: the newest scans of a recording being written kept in view,
// the run being written shown when Follow is chosen, and beside it whether a writer has the
// file. Follow ends with the writing, and when the view goes back to earlier scans.
#pragma once

#include <cstddef>
#include <functional>

class QCheckBox;
class QLabel;
class QWidget;
class TRunChart;
class TShownRun;

class TFollow {
public:
    // The box and the label are made as children of `parent`.
    TFollow(TShownRun& run, TRunChart& chart, QWidget* parent);

    QCheckBox* Box() const { return box_; }
    // "being written" or "finished".
    QLabel* Writing() const { return writing_; }
    // Told the run to show when Follow is chosen while a writer adds to another run.
    void SetShowRunHandler(std::function<void(std::size_t run)> handler) {
        showRun_ = std::move(handler);
    }

    bool On() const;
    void End();
    // Whether a writer has the file now; with the writing's end, Follow shows the last scans and
    // ends.
    void LookAtWriter();

private:
    void Chosen();

    TShownRun& run_;
    TRunChart& chart_;
    QCheckBox* box_ = nullptr;
    QLabel* writing_ = nullptr;
    bool written_ = false;
    std::function<void(std::size_t)> showRun_;
};
