#include "SystemServices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool IsDevNull(int fd) {
    struct stat opened {};
    struct stat null {};
    return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 &&
           opened.st_rdev == null.st_rdev && S_ISCHR(opened.st_mode);
}

// In a child, so the test program's own streams stay as they are: standard error closed, then
// the next file opened must not take its number.
TEST(StandardStreams, aClosedStandardStreamIsHeldByDevNull) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(2);
        KeepStandardStreamsOpen();
        const int next = ::open("/dev/zero", O_RDONLY);
        ::_exit(IsDevNull(2) && next > 2 && ::fcntl(0, F_GETFD) != -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
