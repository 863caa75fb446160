// The process's scheduling priority: every thread's nice value, since on
// Linux a nice value belongs to one thread (new threads inherit it).
#pragma once

#include <string>

namespace larkeen {

// 0 idle (nice 19), 1 normal (nice 0), 2 high (nice -10). Returns false with
// the reason in *error when a thread refused (raising the priority needs the
// right to, and so does lowering the nice value again).
bool SetProcessTaskPriority(int level, std::string* error);

// The nice value a priority level stands for.
int NiceValueForTaskPriority(int level);

} // namespace larkeen
