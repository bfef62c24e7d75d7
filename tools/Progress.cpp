/*
 * Redraws one terminal line in place, remembering the last percentage to skip needless writes and
 * whether a bar is on screen to know if there is one to erase.
 */
#include "Progress.h"

#include <algorithm>

namespace {

constexpr int BarWidth = 30;

} // namespace

void TProgress::Begin(std::string label, std::uint64_t total) {
    label_ = std::move(label);
    total_ = total;
    shownPercent_ = -1;
    Show(0);
}

void TProgress::Show(std::uint64_t done) {
    if (!terminal_)
        return;
    const int percent = total_ == 0 ? 100 : static_cast<int>(std::min(done, total_) * 100 / total_);
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    // 50 of 200 units is 25 percent, and 25 * 30 / 100 gives 7 marks and 23 blanks.
    const int filled = percent * BarWidth / 100;
    std::string bar = "\r\033[K" + label_ + " [";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), ' ');
    bar += "] " + std::to_string(percent) + "%";
    std::fputs(bar.c_str(), out_);
    std::fflush(out_);
    drawn_ = true;
}

void TProgress::Say(std::string_view text) {
    Clear();
    std::fprintf(out_, "vesk-convert: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(out_);
    // Forgetting the percentage makes the next Show draw the bar again even when the number has
    // not moved.
    shownPercent_ = -1;
}

void TProgress::Clear() {
    if (!drawn_)
        return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}
