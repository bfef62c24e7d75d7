// Put before the C library with LD_PRELOAD: every record lock fails with ENOLCK, as on an NFS
// mount without a lock daemon; every other fcntl goes to the C library.
#include <cerrno>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>

namespace {

using TFcntl = int (*)(int, int, ...);

int Forward(const char* name, int fd, int command, void* argument) {
    if (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
        command == F_OFD_SETLKW) {
        errno = ENOLCK;
        return -1;
    }
    static const auto next = reinterpret_cast<TFcntl>(::dlsym(RTLD_NEXT, name));
    return next(fd, command, argument);
}

} // namespace

extern "C" int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Forward("fcntl", fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return Forward("fcntl64", fd, command, argument);
}
