// A private runtime directory for a process started without one, as under cron or ssh.
#pragma once

#include <filesystem>

// When XDG_RUNTIME_DIR is unset, makes a directory only this user can enter and points the
// variable at it, so Qt finds what it expects instead of warning; removed again at the end.
class TPrivateRuntimeDir {
public:
    TPrivateRuntimeDir();
    ~TPrivateRuntimeDir();
    TPrivateRuntimeDir(const TPrivateRuntimeDir&) = delete;
    TPrivateRuntimeDir& operator=(const TPrivateRuntimeDir&) = delete;

private:
    std::filesystem::path made_;
};
