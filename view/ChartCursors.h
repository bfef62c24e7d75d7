// Two cursors on the recording window's chart: their times, Δt and 1/Δt, and each shown
// channel's values at both and the difference, read from the codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QCPItemLine;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QWidget;
class TSelectionTable;
class TShownRun;

class TChartCursors {
public:
    // The label and the table are made as children of `parent`, hidden; the lines are items of
    // `plot`.
    TChartCursors(TShownRun& run, QCustomPlot& plot, QWidget* parent);

    QLabel* Info() const { return info_; }
    TSelectionTable* Table() const { return table_; }
    // Called with the mouse's x as a drag moves a cursor.
    void SetDraggedHandler(std::function<void(double x)> handler) { dragged_ = std::move(handler); }

    // Cursor 1 or 2 (`which` 0 or 1) at a scan, kept within the run.
    void Set(std::size_t which, std::uint64_t scan);
    void Clear();
    const std::optional<std::uint64_t>& At(std::size_t which) const { return cursors_.at(which); }
    bool Both() const { return cursors_[0] && cursors_[1]; }
    // From one cursor to the other, both included, as scans [first, end); none unless both are
    // placed.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> Between() const;
    // A click at `x` pixels: the first cursor not yet placed goes there, or with both placed the
    // nearer one.
    void Place(double x);
    // A press on a cursor's line takes it, the moves drag it, the release lets go; true when
    // the event was the cursor's.
    bool Drag(const QMouseEvent& mouse);

private:
    // The cursor whose line is within a few pixels of `x`, the nearer of two.
    std::optional<std::size_t> Near(double x) const;
    void Show();

    TShownRun& run_;
    QCustomPlot& plot_;
    std::array<std::optional<std::uint64_t>, 2> cursors_;
    std::array<QCPItemLine*, 2> lines_{};
    QLabel* info_ = nullptr;
    TSelectionTable* table_ = nullptr;
    std::optional<std::size_t> moving_;
    std::function<void(double)> dragged_;
};
