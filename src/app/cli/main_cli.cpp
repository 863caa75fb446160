/*
 * Process entry point; the work and the exit code come from CliMain.
 */
#include "app/cli/CliMain.h"

int main(int argc, char** argv) {
    return larkeen::CliMain(argc, argv);
}
