#include "RuntimeDir.h"

#include <cstdlib>
#include <string>
#include <system_error>

TPrivateRuntimeDir::TPrivateRuntimeDir() {
    const char* present = std::getenv("XDG_RUNTIME_DIR");
    if (present && *present)
        return;
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "vesk-runtime-XXXXXX");
    // mkdtemp creates it with mode 0700, which is what Qt asks of a runtime directory.
    if (error || !mkdtemp(pattern.data()))
        return;
    made_ = pattern;
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
}

TPrivateRuntimeDir::~TPrivateRuntimeDir() {
    if (made_.empty())
        return;
    unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(made_, ignored);
}
