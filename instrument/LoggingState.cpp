/*
 * Gives the process its one non-owning logging-state pointer, null before any code runs.
 */
#include "LoggingState.h"

LoggingState* Logging = nullptr;
