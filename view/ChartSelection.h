// A selection of scans on the recording window's chart (Shift+drag) and each shown channel's
// statistics there, read from the codes exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCPItemRect;
class QCustomPlot;
class QMouseEvent;
class QWidget;
class TSelectionStats;
class TValueStats;
class TSelectionTable;
class TShownRun;

class TChartSelection {
public:
    // The table is made as a child of `parent`, hidden; the shading is an item of `plot`.
    TChartSelection(TShownRun& run, QCustomPlot& plot, QWidget* parent);

    TSelectionTable* Table() const { return table_; }
    // Told whether there is a selection, each time it is made or cleared.
    void SetChangedHandler(std::function<void(bool selected)> handler) {
        changed_ = std::move(handler);
    }

    // Selects scans [first, end) of the run shown, kept within it; none when that is empty.
    void Select(std::uint64_t first, std::uint64_t end);
    void Clear();
    // The scans selected, first and end.
    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& Selection() const {
        return selection_;
    }
    // Shift+drag selects; true when the event was the selection's.
    bool Drag(const QMouseEvent& mouse);

private:
    void Show(const TSelectionStats& stats, const std::vector<TValueStats>& calculated);
    void Shade(std::uint64_t first, std::uint64_t end);

    TShownRun& run_;
    QCustomPlot& plot_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> selection_;
    bool selecting_ = false;
    std::uint64_t selectFrom_ = 0;
    QCPItemRect* rect_ = nullptr;
    TSelectionTable* table_ = nullptr;
    std::function<void(bool)> changed_;
};
