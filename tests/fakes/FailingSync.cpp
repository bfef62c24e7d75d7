// Put before the C library with LD_PRELOAD: every fdatasync fails as a disk that lost data does.
#include <cerrno>

extern "C" int fdatasync(int) {
    errno = EIO;
    return -1;
}
