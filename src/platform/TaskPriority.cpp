/*
 * Sets every thread's nice value by listing the thread ids under /proc/self/task, falling back to
 * one setpriority call on the caller when that directory cannot be opened.
 */
#include "platform/TaskPriority.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace larkeen {

namespace {

constexpr int kIdleNice = 19;
constexpr int kHighNice = -10;

} // namespace

int NiceValueForTaskPriority(int level) {
    // Levels at or below 0 map to 19, level 1 to 0, and any level of 2 or more to -10.
    return level <= 0 ? kIdleNice : level == 1 ? 0 : kHighNice;
}

bool SetProcessTaskPriority(int level, std::string* error) {
    const int nice = NiceValueForTaskPriority(level);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        if (setpriority(PRIO_PROCESS, 0, nice) == 0) return true;
        if (error) *error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const auto tid = static_cast<id_t>(std::strtoul(entry->d_name, nullptr, 10));
        // ESRCH means the thread ended after it was listed and is not an error; only the first
        // failure's text is kept.
        if (setpriority(PRIO_PROCESS, tid, nice) != 0 && errno != ESRCH) {
            if (ok && error) *error = std::strerror(errno);
            ok = false;
        }
    }
    closedir(tasks);
    return ok;
}

} // namespace larkeen
