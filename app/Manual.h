#pragma once

#include <filesystem>

// The manual's table of contents as found from the program's folder: installed beside the
// README, or in a build tree the source tree's, which CMake links there. Empty when neither is.
std::filesystem::path ManualIndex(const std::filesystem::path& programDirectory);
