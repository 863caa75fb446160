/*
 * Prints the program's name and returns 0, ignoring its arguments.
 */
#include "app/CliMain.h"

#include <cstdio>

namespace larkeen {
int CliMain(int argc, char** argv) {
    std::puts("larkeen-cli");
    return 0;
}
}  // namespace larkeen
