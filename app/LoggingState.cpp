#include "LoggingState.h"

#include "LogFile.h"

std::unique_ptr<LoggingState> Logging;

LoggingState::LoggingState() = default;

// Out of line, where TLogFile is complete.
LoggingState::~LoggingState() = default;
