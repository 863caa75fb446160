/*
 * Finds the executable's folder through /proc/self/exe and the home folder from $HOME or the
 * password database. From those it derives the XDG configuration and cache folders and the plugin
 * and template folders, and builds the named project, batch and settings files inside the
 * configuration folder. Paths are only composed here, never created. Only TemplateFolder checks
 * anything, testing whether the installed folder exists.
 */
#include "platform/AppFolders.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

#include "platform/Files.h"

namespace larkeen {

namespace fs = std::filesystem;

std::string ProgramFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read the working folder stands in, and "./" when even that fails, so
    // the result is never empty.
    if (ec || exe.empty()) {
        fs::path cwd = fs::current_path(ec);
        return ec ? std::string("./") : IncludeTrailingPathDelimiter(cwd.string());
    }
    return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    // getpwuid_r keeps this safe when other threads use the database too.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, so 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string XdgAppFolder(const char* xdgValue, const char* home, const char* fallbackSub) {
    // Relative values are to be ignored, as the XDG rules require.
    std::string base;
    if (xdgValue && xdgValue[0] == '/') {
        base = xdgValue;
    } else if (home && *home) {
        base = std::string(home);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        base += fallbackSub ? fallbackSub : "";
    } else {
        return {};
    }
    return IncludeTrailingPathDelimiter(base) + "larkeen/";
}

std::string ConfigFolder() {
    std::string home = HomeFolder();
    return XdgAppFolder(std::getenv("XDG_CONFIG_HOME"), home.c_str(), "/.config");
}

std::string CacheFolder() {
    std::string home = HomeFolder();
    return XdgAppFolder(std::getenv("XDG_CACHE_HOME"), home.c_str(), "/.cache");
}

std::vector<std::string> PluginFolders() {
    std::string program = ProgramFolder();
    // From "/usr/bin/" this normalises to "/usr/lib/larkeen/plugins".
    std::string installed =
        (fs::path(program) / ".." / "lib" / "larkeen" / "plugins").lexically_normal().string();
    return {program + "plugins/", IncludeTrailingPathDelimiter(installed)};
}

} // namespace larkeen

namespace larkeen {

namespace {

std::string InConfigFolder(const char* name) {
    std::string folder = ConfigFolder();
    // An unknown configuration folder yields an empty name rather than a bare relative one.
    return folder.empty() ? std::string() : folder + name;
}

} // namespace

std::string CurrentProjectFileName() { return InConfigFolder("CurrentCfg.lkj"); }
std::string DefaultProjectFileName() { return InConfigFolder("Default.lkj"); }
std::string CurrentBatchFileName() { return InConfigFolder("CurrentBatch.lkb"); }
std::string BatchResultLogFileName() { return InConfigFolder("ResultLog.txt"); }
std::string SettingsFileName() { return InConfigFolder("larkeen.ini"); }

std::string AnalysisCacheFolder() {
    std::string folder = CacheFolder();
    return folder.empty() ? std::string() : folder + "Cache/";
}

std::string TemplateFolder() {
    namespace fs = std::filesystem;
    std::string installed =
        (fs::path(ProgramFolder()) / ".." / "share" / "larkeen" / "templates").lexically_normal().string();
    if (DirectoryExists(installed)) return IncludeTrailingPathDelimiter(installed);
    // The fallback path comes from the LARKEEN_SOURCE_TEMPLATES macro and is not checked for
    // existence.
    return IncludeTrailingPathDelimiter(LARKEEN_SOURCE_TEMPLATES);
}

} // namespace larkeen
