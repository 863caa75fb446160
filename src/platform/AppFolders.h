// Where the program finds its own files and keeps the user's: the program
// folder (beside the executable), the configuration and cache folders of the
// XDG base-directory rules. Every folder is returned with a trailing "/";
// none is created here.
#pragma once

#include <string>
#include <vector>

namespace larkeen {

// Folder of the running executable (from /proc/self/exe); the current folder
// when that cannot be read.
std::string ProgramFolder();

// $XDG_CONFIG_HOME/larkeen/, else ~/.config/larkeen/. Empty when neither the
// variable (absolute) nor a home folder is known.
std::string ConfigFolder();

// $XDG_CACHE_HOME/larkeen/, else ~/.cache/larkeen/; empty as above.
std::string CacheFolder();

// Folders searched for reader plugins ("*.cxp"), in this order:
// <program folder>/plugins/ (a build tree or an unpacked archive) and
// <program folder>/../lib/larkeen/plugins/ (an installed program).
std::vector<std::string> PluginFolders();

// The XDG rule itself: xdgValue when it is an absolute path, else
// home + fallbackSub ("/.config"); then "larkeen/". Empty when neither is
// usable. Either input may be null.
std::string XdgAppFolder(const char* xdgValue, const char* home, const char* fallbackSub);

// $HOME, else the password database's home folder; empty when unknown.
std::string HomeFolder();

} // namespace larkeen

namespace larkeen {

// The program's own files. On Windows they sat in the program's folder; here
// the user's documents go to the configuration folder, scratch analyses to
// the cache folder, and the shipped templates are found beside the program.

// "CurrentCfg.lkj": the project of the last session.
std::string CurrentProjectFileName();
// "Default.lkj": the template of "New project".
std::string DefaultProjectFileName();
// "CurrentBatch.lkb": the batch window's list.
std::string CurrentBatchFileName();
// "ResultLog.txt": left by a batch run for the next start.
std::string BatchResultLogFileName();
// "larkeen.ini": the settings file.
std::string SettingsFileName();
// The "Cache" folder of the inverse-telecine analyses.
std::string AnalysisCacheFolder();
// The folder of the shipped configuration templates (*.mcf):
// <program folder>/../share/larkeen/templates/ when installed, else the
// templates/ folder of the source tree the program was built from.
std::string TemplateFolder();

} // namespace larkeen
