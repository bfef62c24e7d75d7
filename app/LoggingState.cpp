#include "LoggingState.h"

#include "DFileStreams.h"

std::unique_ptr<LoggingState> Logging;

LoggingState::LoggingState() = default;

// Out of line, where TDFileStream is complete.
LoggingState::~LoggingState() = default;
