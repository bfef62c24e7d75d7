// UTF-8 as the broker and every reader of JSON want it: well-formed, no overlong forms, no
// surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// U+FFFD, which stands for what is no UTF-8.
inline constexpr std::string_view Utf8Replacement = "\xEF\xBF\xBD";

// The size of the UTF-8 sequence at the front of non-empty `text` and whether it is
// well-formed; an ill-formed one is its maximal part that could have begun a character, at
// least one byte.
struct Utf8Step {
    std::size_t Size = 1;
    bool Valid = false;
};
Utf8Step NextUtf8(std::string_view text);

// `text` with each ill-formed part replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
bool IsUtf8(std::string_view text);
