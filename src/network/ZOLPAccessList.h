// Who may log in to the encode server: a list of entries
// "SIGN,USER,PASSWORD,ADDRESS" ("+" allows, anything else denies; a missing or
// "*" user or password matches any; the address is four dot-separated parts,
// each a number or "*", missing meaning "*.*.*.*"). The last matching entry
// decides; no match denies; an entry that cannot be read is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/NWLib.h"

namespace larkeen {

// The list a server starts with: anyone as "anonymous", any password, from
// anywhere.
inline const char* const kZOLPDefaultAccessEntry = "+,anonymous,*,*";

struct TZOLPAccessEntry {
    bool Allow = false;
    std::optional<std::string> User;     // empty: any
    std::optional<std::string> Password; // empty: any
    TNWAddress Address = 0;              // given parts, 0 for "*"
    TNWAddress Mask = 0;                 // 255 for given parts, 0 for "*"
};

// Nothing when the entry cannot be read.
std::optional<TZOLPAccessEntry> ParseZOLPAccessEntry(const std::string& text);

bool ZOLPAccessAllowed(const std::vector<std::string>& list, const std::string& user,
                       const std::string& password, TNWAddress peer);

// True when the list lets anyone in from anywhere without a password (the
// default list, for instance): worth a warning on a network.
bool ZOLPAccessIsOpen(const std::vector<std::string>& list);

// An access-list file: one entry a line; blank lines and lines starting with
// "#" are skipped. Raises EFOpenError when the file cannot be read.
std::vector<std::string> LoadZOLPAccessFile(const std::string& fileName);

} // namespace larkeen
