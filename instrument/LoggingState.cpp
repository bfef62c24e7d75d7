#include "LoggingState.h"

std::unique_ptr<LoggingState> Logging;
