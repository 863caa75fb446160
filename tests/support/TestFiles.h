// Scratch folders for tests: each test gets its own, removed afterwards.
#pragma once

#include <string>

namespace larkeen::test {

class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::string& Path() const { return path_; }  // ends with "/"
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Whole file contents, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::string& name);
void WriteWholeFile(const std::string& name, const std::string& bytes);

}  // namespace larkeen::test
