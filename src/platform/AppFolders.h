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
