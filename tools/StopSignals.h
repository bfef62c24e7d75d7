// SIGINT, SIGTERM and SIGHUP during a conversion: noted by a handler, and turned into a failure
// at the next point where the conversion checks, so that what was begun is removed as any
// failure removes it. A signal the program was started ignoring (nohup) stays ignored.
#pragma once

#include "Exceptions.h"

#include <csignal>

// The conversion was stopped by a signal.
class EStopped : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EStopped"; }
};

// Installs the handlers; once, before the conversion.
void CatchStopSignals();
// Throws EStopped ("stopped by SIGINT; nothing was written.") once a stop signal came.
void ThrowIfStopped();

// Holds the stop signals off for as long as it lives: they are handled when it goes.
class THeldStopSignals {
public:
    THeldStopSignals();
    ~THeldStopSignals();
    THeldStopSignals(const THeldStopSignals&) = delete;
    THeldStopSignals& operator=(const THeldStopSignals&) = delete;

private:
    sigset_t before_;
};
