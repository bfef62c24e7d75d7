// The trigger's options as the command line, the setup file and the window give them; checked
// against the channels and the rate at Start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TriggerOptions {
    // The condition that starts a segment; empty: no trigger, the run logs from Start.
    std::string Trigger = {};
    // The condition that ends a segment; empty: only the limits or Stop end it.
    std::string Until = {};
    // Pre-trigger and post-UNTIL times.
    std::int64_t PreMs = 0;
    std::int64_t PostMs = 0;
    // Segments in all; 0: until Stop.
    std::int64_t Rearm = 1;
    // In the trigger channel's unit; none: 1% of the channel's full range.
    std::optional<double> Hysteresis = {};
};
