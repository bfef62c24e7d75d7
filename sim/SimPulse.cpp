#include "SimPulse.h"

namespace {

// A pulse later than this never comes (and its time stays far from overflowing).
constexpr double kLatestSeconds = 1e9;

} // namespace

void SimPulse::SetDelay(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    if (seconds && *seconds < kLatestSeconds)
        delay_ =
            std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
    else
        delay_.reset();
}

void SimPulse::ClockStarted(Time at) {
    std::lock_guard lock(mutex_);
    // The devices that run together share the pulse of the first; once all have stopped, the
    // next start brings a new one.
    if (running_++ == 0)
        start_ = delay_ ? std::optional<Time>(at + *delay_) : std::nullopt;
}

void SimPulse::ClockStopped() {
    std::lock_guard lock(mutex_);
    if (running_ > 0)
        --running_;
}

std::optional<SimPulse::Time> SimPulse::Start() const {
    std::lock_guard lock(mutex_);
    return start_;
}
