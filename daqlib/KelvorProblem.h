// Whether the eight functions of KELVOR.h can be called. Whoever supplies them supplies this
// too: the program's run-time loader, or the scripted fake in tests.
#pragma once

#include <string>

// Why the device library cannot be used, as one status line; empty when it can.
std::string KelvorProblem();
