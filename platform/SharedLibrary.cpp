#include "SharedLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <string_view>

std::variant<SharedLibrary, std::string> SharedLibrary::Open(const std::string& name) {
    // Local, so the symbols of one library never satisfy another's.
    if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
        return SharedLibrary(handle);
    const char* error = ::dlerror();
    std::string_view reason = error ? error : "cannot be loaded";
    // The loader puts the name first; the caller names the library itself.
    const std::string prefix = name + ": ";
    if (reason.starts_with(prefix))
        reason.remove_prefix(prefix.size());
    return std::string(reason);
}

void* SharedLibrary::Symbol(const char* symbol) const {
    return ::dlsym(handle_.get(), symbol);
}

std::string SharedLibrary::FileName() const {
    link_map* map = nullptr;
    if (::dlinfo(handle_.get(), RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return {};
    return map->l_name;
}

void SharedLibrary::Closer::operator()(void* handle) const {
    ::dlclose(handle);
}
