// Runs external programs (decoders, reference encoders) from tests.
#pragma once

#include <string>
#include <vector>

namespace larkeen::test {

struct TProcessResult {
    int ExitCode = -1;  // -1 when the program could not be started or was killed
    std::string Stdout;
    std::string Stderr;
};

// Runs argv[0] (searched in PATH) with the arguments, standard input from
// /dev/null, and collects both outputs (through temporary files, so large
// outputs are fine).
TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir = "");

// True when the program is found in PATH.
bool HaveProgram(const std::string& name);

}  // namespace larkeen::test
