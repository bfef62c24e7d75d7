// The desktop's message font and the screen's pixels per inch, with seams so tests can
// choose both.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct MessageFont {
    // Pixels at the screen's pixels per inch; negative: the character height, positive: the
    // cell height.
    std::int32_t Height = 0;
    std::string Face;
};

// The system's general font as a pixel height at ScreenPixelsPerInch(), or nothing when the
// window system offers none.
std::optional<MessageFont> GetMessageFont();

// Logical dots per inch of the primary screen; 96 without a screen.
int ScreenPixelsPerInch();

// Replace the answers above; an empty function restores the system's.
void SetMessageFontSource(std::function<std::optional<MessageFont>()> source);
void SetPixelsPerInchSource(std::function<int()> source);
