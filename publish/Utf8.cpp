/*
 * Checks and repairs UTF-8 on one decoding step: NextUtf8 judges the front of the text, and the
 * other two functions cut off what it measured until nothing is left.
 */
#include "Utf8.h"

Utf8Step NextUtf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return {1, true};
    std::size_t follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        // No overlong forms, no surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        // Nothing overlong, nothing past U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // A stray following byte, C0 or C1, which could only begin overlong forms, or a lead past
        // F4.
        return {1, false};
    }
    // The narrowed bounds hold for the first following byte only. E0 80 fails at once with size 1,
    // as 80 is below A0, while E2 82 at the end of the text gives size 2, not valid.
    for (std::size_t n = 1; n <= follow; ++n) {
        if (n >= text.size())
            return {n, false};
        const auto byte = static_cast<unsigned char>(text[n]);
        if (byte < low || byte > high)
            return {n, false};
        low = 0x80;
        high = 0xBF;
    }
    return {follow + 1, true};
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = NextUtf8(text);
        out += step.Valid ? text.substr(0, step.Size) : Utf8Replacement;
        text.remove_prefix(step.Size);
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = NextUtf8(text);
        if (!step.Valid)
            return false;
        text.remove_prefix(step.Size);
    }
    return true;
}
