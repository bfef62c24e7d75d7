// The progress bar on standard error, drawn only when it is a terminal; every other line the
// program writes there goes through Say, which takes the bar away first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class TProgress {
public:
    // `terminal`: whether to draw at all; `out`: where.
    TProgress(bool terminal, std::FILE* out) : terminal_(terminal), out_(out) {}
    ~TProgress() { Clear(); }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // A new stage of `total` units, shown as `label`.
    void Begin(std::string label, std::uint64_t total);
    // `done` of the stage's total units; drawn when the shown percentage changes.
    void Show(std::uint64_t done);
    // One line, "vesk-convert: " and `text`, below where the bar was.
    void Say(std::string_view text);
    void Clear();

private:
    bool terminal_;
    std::FILE* out_;
    std::string label_;
    std::uint64_t total_ = 0;
    int shownPercent_ = -1;
    bool drawn_ = false;
};
