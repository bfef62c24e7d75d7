#include "Manual.h"

std::filesystem::path ManualIndex(const std::filesystem::path& programDirectory) {
    // Nothing is looked for relative to the working directory.
    if (programDirectory.empty())
        return {};
    for (const char* place : {"../share/doc/vesk/docs/manual/README.md", "docs/manual/README.md"}) {
        std::error_code error;
        // The real path, so that the chapters' links to the pictures beside them resolve.
        const auto index = std::filesystem::canonical(programDirectory / place, error);
        if (!error && std::filesystem::is_regular_file(index, error))
            return index;
    }
    return {};
}
