// A pulse that reaches every device of a library at the same host instant (pulse=SECONDS): it
// comes that long after the first of the devices running together starts its scan clock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

class SimPulse {
public:
    using Time = std::chrono::steady_clock::time_point;
    // How long channel 15 stays at full scale.
    static constexpr std::chrono::milliseconds Length{10};

    // Settings without pulse=: no pulse at all.
    void SetDelay(std::optional<double> seconds);
    // A device's scan clock went from stopped to running, or from running to stopped.
    void ClockStarted(Time at);
    void ClockStopped();
    // When the pulse begins, once a device has started its clock; none without a pulse.
    std::optional<Time> Start() const;

private:
    mutable std::mutex mutex_; // guards everything below
    std::optional<std::chrono::nanoseconds> delay_;
    int running_ = 0; // scan clocks running now
    std::optional<Time> start_;
};
