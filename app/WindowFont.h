// The window's font from the desktop's message font, and the rounding its sizes are made with.
#pragma once

#include "SystemFont.h"

#include <cstdint>
#include <optional>

class QFont;

// a × b / c rounded to the nearest integer, halves away from zero; c > 0.
std::int64_t MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c);

// Points of the window font: from the message font's pixel height (halves to even), or without
// one from the font's present pixel height at `pixelsPerInch` (halves away from zero).
std::int32_t SystemFontPointSize(const std::optional<MessageFont>& message, int presentPixelHeight,
                                 int pixelsPerInch);
// Pixel height of `pointSize` points at `pixelsPerInch`, halves away from zero; negative for a
// negative size.
std::int32_t ControlPixelHeight(std::int32_t pointSize, int pixelsPerInch);
// Gives `font` the message font's face at SystemFontPointSize points; "Tahoma" without one.
void SetToSystemFont(QFont& font);
