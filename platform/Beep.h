// The desktop's default beep, with a seam so tests can count beeps.
#pragma once

#include <functional>

void Beep();

// Replaces the beep; an empty function restores the desktop's.
void SetBeepSink(std::function<void()> sink);
