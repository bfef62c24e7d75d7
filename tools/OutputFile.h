// An output file written under a name of its own beside its place and renamed to its name only
// when complete: a failed conversion leaves nothing behind, and FORCE never leaves a file half
// written over.
#pragma once

#include <string>
#include <string_view>

class TOutputFile {
public:
    // Creates the new file beside `path`; throws Exception when it cannot be made.
    explicit TOutputFile(const std::string& path);
    // Removes the new file unless it was committed.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    const std::string& WorkingPath() const { return working_; }
    // All of `bytes`, or throws Exception.
    void Write(std::string_view bytes);
    // Closes the file and gives it its name, replacing a file there.
    void Commit();

private:
    [[noreturn]] void Fail(int error) const;

    std::string path_;
    std::string working_;
    int fd_ = -1;
    bool committed_ = false;
};

// Whether something is at `path` (a dangling symbolic link counts).
bool PathTaken(const std::string& path);
