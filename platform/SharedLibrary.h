// A shared library opened while the program runs, closed when its owner goes.
#pragma once

#include <memory>
#include <string>
#include <variant>

class SharedLibrary {
public:
    // Opens `name` (a path, or a bare file name for the system's library search) with every
    // symbol resolved at once, so a library that cannot be used fails here. On failure, the
    // loader's reason without the name it was given.
    static std::variant<SharedLibrary, std::string> Open(const std::string& name);

    // The address of `symbol` in this library or its dependencies, or null.
    void* Symbol(const char* symbol) const;
    // The file the library was loaded from, as the loader found it.
    std::string FileName() const;

private:
    struct Closer {
        void operator()(void* handle) const;
    };
    explicit SharedLibrary(void* handle) : handle_(handle) {}

    std::unique_ptr<void, Closer> handle_;
};
