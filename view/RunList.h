// The recording window's run list and the line about the run shown: each run by name, start,
// length, device and trigger, the one shown chosen; and which run a change of the file shows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QString;
class QWidget;
class TShownRun;
struct TRunInfo;

// A run's item in the list: its name, start and length, then the device of a run of several
// devices (its index, and its place among them) and a triggered segment's condition.
QString RunItemText(const TRunInfo& run);
// A run of several devices' item, its devices shown together: the run's name, the first
// device's start and length, and how many devices it has.
QString RunTogetherText(const TRunInfo& first, std::size_t devices);

class TRunList {
public:
    // The list and the line are made as children of `parent`.
    TRunList(TShownRun& run, QWidget* parent);

    QComboBox* Box() const { return box_; }
    QLabel* Line() const { return line_; }
    // Told the run chosen in the list, while the file is held, and whether its devices are
    // shown together.
    void SetChosenHandler(std::function<void(std::size_t run, bool together)> handler) {
        chosen_ = std::move(handler);
    }

    // The list offers every run of the file, a run of several devices once with its devices
    // together and then each device alone; the one shown stays chosen, found by its name.
    void Fill();
    // `run` chosen in the list without telling, together as the run shown is.
    void Mark(std::size_t run);
    // The line: the run shown's start, rate, scans and length, or that there is none yet.
    void ShowLine();
    void SayOpening();

    // What the file's change shows, once the list offers its runs now.
    struct TChange {
        // The run to show anew: the one shown is gone or renamed, or Follow goes to a new run.
        std::optional<std::size_t> Show;
        // A run added while another is shown, which the list only offers.
        std::string NewRun;
    };
    // The list filled again after the file changed; Follow, when `following` and the last run
    // was shown, goes to the newest run.
    TChange Refill(bool following);

private:
    // The run shown is the last of those listed, or none were.
    bool ShowingLast() const;
    // The item of `run`, alone or together.
    int ItemOf(std::size_t run, bool together) const;

    TShownRun& run_;
    QComboBox* box_ = nullptr;
    QLabel* line_ = nullptr;
    // Runs listed, also while the file is let go.
    std::size_t listed_ = 0;
    // Each item's run, and whether it shows its devices together.
    struct TItem {
        std::size_t Run = 0;
        bool Together = false;
    };
    std::vector<TItem> items_;
    std::function<void(std::size_t, bool)> chosen_;
};
