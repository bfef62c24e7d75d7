#include <cstdio>

int main() {
    std::fputs("VESK: the logging window is not built yet; nothing is logged.\n", stderr);
    return 0;
}
