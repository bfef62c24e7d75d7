// Output files written under names of their own beside their places and renamed to their names
// only when all of a conversion's are complete: a failed or stopped conversion leaves nothing
// behind, and FORCE never leaves a file half written over.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TOutputFile {
public:
    // Creates the new file beside `path`; throws Exception when it cannot be made.
    explicit TOutputFile(const std::string& path);
    // Removes the new file unless it was committed.
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& WorkingPath() const { return working_; }
    // All of `bytes`, or throws Exception.
    void Write(std::string_view bytes);
    // Flushes the file to storage and closes it; throws Exception when that fails.
    void Finish();
    // Gives the finished file its name, replacing a file there.
    void Rename();

private:
    [[noreturn]] void Fail(int error) const;

    std::string path_;
    std::string working_;
    int fd_ = -1;
    bool committed_ = false;
};

// Finishes every file, then renames them all with the stop signals held off, then flushes their
// folders to storage: all of them take their names, or none. Throws Exception.
void CommitAll(const std::vector<std::unique_ptr<TOutputFile>>& files);

// Whether something is at `path` (a dangling symbolic link counts).
bool PathTaken(const std::string& path);
