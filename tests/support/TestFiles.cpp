/*
 * Gives each TScratchDir a fresh folder from mkdtemp under the system temporary directory and
 * deletes the folder with its contents on destruction, and reads or writes whole files in binary
 * mode.
 */
#include "support/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace larkeen::test {

TScratchDir::TScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "larkeen-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which works because std::string::data() is
    // writable.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a scratch folder");
    // The trailing slash lets File(name) be plain concatenation.
    path_ = tmpl + "/";
}

TScratchDir::~TScratchDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::string ReadWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWholeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace larkeen::test
