/*
 * Declares the program's entry point, which returns the exit code.
 */
#pragma once
namespace larkeen {
int CliMain(int argc, char** argv);
}
