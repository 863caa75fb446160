/*
 * Starts an outside program with fork and execvp, waits for it, and returns its exit code and both
 * outputs, and separately looks a program up in PATH. The child's standard output and error go to
 * files in a TScratchDir owned by the parent. That folder lives until both files are read back, so
 * output of any length is collected without a pipe to drain while the child runs.
 */
#include "support/Process.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestFiles.h"

namespace larkeen::test {

TProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir) {
    TProcessResult result;
    // With no program name, nothing is started and the default result, ExitCode -1, is returned.
    if (argv.empty()) return result;
    TScratchDir scratch;
    std::string outName = scratch.File("stdout"), errName = scratch.File("stderr");
    pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 127 from the child means redirection, chdir or exec failed; the parent sees it
        // as an ordinary exit with code 127.
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // waitpid is repeated until it returns, e.g. after a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    // A child ended by a signal gets -1.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Stdout = ReadWholeFile(outName);
    result.Stderr = ReadWholeFile(errName);
    return result;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    // The loop runs while start <= size so that the entry after the last colon is tried; for
    // "/bin:/usr/bin" (13 characters) it tries /bin, then /usr/bin, and stops when start reaches
    // 14.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace larkeen::test
