/*
 * Keeps the list of media reader plugins, both shared objects loaded with dlopen and classes built
 * into the program, and opens media files through them. Items are loaded lazily and counted by
 * Acquire and Release; whether an item works is probed once and cached, and its info and patterns
 * stay after unloading. OpenMedia shares open files by a path key and tries plugins in sorted
 * order, one priority group at a time. Each TCXFile keeps its plugin acquired, and its deleter
 * closes it under the manager's lock. All item and manager state is guarded by the one lock the
 * manager owns, which the code takes again on the same thread.
 */
#include "source/plugin/CXPluginList.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXReaderBase.h"

namespace larkeen {

namespace fs = std::filesystem;

namespace {

// Message formats; each "%s" receives a file name or an entry point name.
constexpr const char* kErrLoad = "Could not load %s";
constexpr const char* kErrPlugin = "Corvex plugin error (%s)";
constexpr const char* kErrOpen = "Cannot open file %s";
constexpr const char* kErrFileInfo = "Could not acquire file information from plugin";
constexpr const char* kErrStreamInfo = "Could not acquire stream information from plugin";
constexpr const char* kErrUnusable = "This plugin cannot be used";

// Only entries under this section of the list file are read; folder scans pick up files ending in
// kPluginExt.
constexpr const char* kListSection = "CXPlugin";
constexpr const char* kListFileName = "plugins.ini";
constexpr const char* kPluginExt = ".cxp";
// A plugin list is a handful of lines; anything far larger is not one.
constexpr std::streamsize kMaxListFileSize = 1 << 20;

// Plugins are foreign code: whatever they throw counts as a failure.
template <class F>
TCX_Result Guarded(F&& call) noexcept {
    // Any exception, std or not, becomes kCX_E_FAIL, so callers only ever check a result code.
    try {
        return call();
    } catch (...) {
        return kCX_E_FAIL;
    }
}

// Text of a fixed-size field that may lack its terminating zero.
std::string FieldText(const char* field, size_t size) {
    // strnlen stops at size, so a four-byte field holding "abcd" with no zero yields "abcd" and
    // never reads past the field.
    return std::string(field, strnlen(field, size));
}

// Empty parts are kept: "a||b" on '|' gives "a", "", "b"; empty text gives one empty part, and a
// trailing delimiter gives a trailing empty part.
std::vector<std::string> Split(const std::string& text, char delim) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = text.find(delim, start);
        parts.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

// The pattern fields of "description|pattern|description|pattern...".
std::vector<std::string> PatternsOf(const std::string& fileType) {
    // Only odd-indexed fields are patterns: "MPEG|*.mpg;*.mpeg|Any|*" yields "*.mpg;*.mpeg" and
    // "*"; a last description with no pattern adds nothing.
    std::vector<std::string> fields = Split(fileType, '|');
    std::vector<std::string> patterns;
    for (size_t i = 1; i < fields.size(); i += 2) {
        std::string p = Trim(fields[i]);
        if (!p.empty()) patterns.push_back(p);
    }
    return patterns;
}

// Extensions named by one pattern entry ("*.mpg;*.mpeg"), leaving out the
// catch-alls ("*", "*.*").
std::vector<std::string> SpecificExtensions(const std::string& entry) {
    std::vector<std::string> exts;
    for (const std::string& part : Split(entry, ';')) {
        // "*" has no extension and "*.*" gives ".*", so both are dropped; "*.mpg" contributes
        // ".mpg".
        std::string ext = ExtractFileExt(Trim(part));
        if (!ext.empty() && ext != ".*") exts.push_back(ext);
    }
    return exts;
}

// Identity of a file for sharing open files and listing plugins once: the
// absolute path with ".", ".." and symbolic links resolved where they exist.
std::string FileKey(const std::string& name) {
    // If absolute fails the name is used as given; weakly_canonical resolves only the existing
    // part, so files that do not exist yet still get a key, and on its failure the lexically
    // normalised absolute path is used.
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(name), ec);
    if (ec) return name;
    fs::path canon = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal().string() : canon.string();
}

// allFormat with its "%s" taken by text and "%%" as "%"; other "%" stay as they are,
// so a format from elsewhere cannot upset the formatting.
std::string FillFormat(const std::string& format, const std::string& text) {
    // With format "Media (%s)|%s" and text "*.avi;*.mpg", both "%s" become the text; "%d" and a
    // lone trailing "%" are copied unchanged.
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                out += text;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

bool EndsWithText(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace

// ---------------------------------------------------------------------------
// Item

TCXPluginListItem::TCXPluginListItem(TCXPluginList& owner, TCXPluginKind kind) : owner_(owner), kind_(kind) {}

// Closes the module if it is still loaded, whatever loadCount_ says.
TCXPluginListItem::~TCXPluginListItem() {
    if (module_) ::dlclose(module_);
}

// Every accessor takes the owner's lock, since sorting and opening in the manager read these
// fields too.
int32_t TCXPluginListItem::Priority() const {
    std::lock_guard g(owner_.lock_);
    return priority_;
}

void TCXPluginListItem::SetPriority(int32_t priority) {
    std::lock_guard g(owner_.lock_);
    if (priority_ == priority) return;
    priority_ = priority;
    // Priority is a sort key, so a change marks the sorted list stale; SetEnabled does not, as
    // enabled_ is only read when choosing.
    owner_.MarkStale();
}

bool TCXPluginListItem::Enabled() const {
    std::lock_guard g(owner_.lock_);
    return enabled_;
}

void TCXPluginListItem::SetEnabled(bool enabled) {
    std::lock_guard g(owner_.lock_);
    enabled_ = enabled;
}

bool TCXPluginListItem::IsUsable() {
    std::lock_guard g(owner_.lock_);
    return UsableLocked();
}

// Caller holds the lock. The probe loads and unloads once and caches the answer; the reason joins
// the exception text with the loader's detail, e.g. "Could not load /p/x.cxp: " plus the dlerror
// text.
bool TCXPluginListItem::UsableLocked() {
    if (!usabilityKnown_) {
        try {
            Acquire();
            Release();
            usable_ = true;
        } catch (const std::exception& e) {
            usable_ = false;
            unusableReason_ = e.what() + loadDetail_;
        }
        usabilityKnown_ = true;
    }
    return usable_;
}

// Empty while the item is usable or has not been probed yet.
std::string TCXPluginListItem::UnusableReason() const {
    std::lock_guard g(owner_.lock_);
    return usabilityKnown_ && !usable_ ? unusableReason_ : std::string();
}

// Probes first; a plugin that failed to load throws kErrUnusable instead of returning an empty
// record.
TCX_PluginInfo TCXPluginListItem::GetInfo() {
    std::lock_guard g(owner_.lock_);
    if (!UsableLocked()) throw ECXFileError(kErrUnusable);
    return info_;
}

std::string TCXPluginListItem::PluginName() {
    TCX_PluginInfo info = GetInfo();
    return FieldText(info.PluginName, sizeof info.PluginName);
}

std::string TCXPluginListItem::FileTypeText() {
    TCX_PluginInfo info = GetInfo();
    return FieldText(info.FileType, sizeof info.FileType);
}

uint32_t TCXPluginListItem::StreamTypes() {
    return GetInfo().StreamTypes;
}

// Same probe rule as GetInfo; the patterns come from the first successful load.
std::vector<std::string> TCXPluginListItem::GetPatterns() {
    std::lock_guard g(owner_.lock_);
    if (!UsableLocked()) throw ECXFileError(kErrUnusable);
    return patterns_;
}

int32_t TCXPluginListItem::LoadCount() const {
    std::lock_guard g(owner_.lock_);
    return loadCount_;
}

// Load runs before the count rises, so a throwing Load leaves the count at zero and the next
// Acquire tries again.
void TCXPluginListItem::Acquire() {
    std::lock_guard g(owner_.lock_);
    if (loadCount_ == 0) Load();
    ++loadCount_;
}

// Extra releases at zero are ignored; the last one unloads.
void TCXPluginListItem::Release() {
    std::lock_guard g(owner_.lock_);
    if (loadCount_ <= 0) return;
    if (--loadCount_ == 0) Unload();
}

// Function pointers are cleared because they point into the unloaded module; info_ and patterns_
// are kept so sorting and filters still work without loading.
void TCXPluginListItem::Unload() {
    if (module_) ::dlclose(module_); // a failure to unload changes nothing for us
    module_ = nullptr;
    func_ = TCX_PluginFunc{};
    funcEx_ = nullptr;
}

// The unique_ptr closes the module on every throw after dlopen; it is handed to module_ only once
// both entry points have been checked.
void TCXPluginListItem::Load() {
    TCX_GetPluginInfoProc infoProc = nullptr;
    TCX_GetPluginFuncProc funcProc = nullptr;
    TCX_GetPluginFuncExProc funcExProc = nullptr;
    std::unique_ptr<void, int (*)(void*)> module(nullptr, ::dlclose);

    loadDetail_.clear();
    if (kind_ == TCXPluginKind::Library) {
        ::dlerror();
        // RTLD_NOW resolves all symbols now, so missing ones fail here rather than later;
        // RTLD_LOCAL keeps each plugin's exported entry names from clashing with another's.
        module.reset(::dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!module) {
            // The loader's reason (a missing library, a wrong architecture) is
            // what a user needs to mend it; keep it for the settings dialog.
            const char* detail = ::dlerror();
            if (detail) loadDetail_ = Format(": %s", detail);
            throw ECXFileError(Format(kErrLoad, fileName_.c_str()));
        }
        // A missing symbol yields null, which the checks below reject; the extended entry is
        // optional.
        infoProc = reinterpret_cast<TCX_GetPluginInfoProc>(::dlsym(module.get(), kCX_EntryGetPluginInfo));
        funcProc = reinterpret_cast<TCX_GetPluginFuncProc>(::dlsym(module.get(), kCX_EntryGetPluginFunc));
        funcExProc =
            reinterpret_cast<TCX_GetPluginFuncExProc>(::dlsym(module.get(), kCX_EntryGetPluginFuncEx));
    } else {
        infoProc = class_.GetPluginInfo;
        funcProc = class_.GetPluginFunc;
        funcExProc = class_.GetPluginFuncEx;
    }

    // The plugin may rewrite the size field; anything but the size we asked
    // for means it filled a record of another layout, which we cannot trust.
    TCX_PluginInfo info{};
    info.Size = kCX_PluginInfoSize;
    // A null infoProc throws before any call.
    if (!infoProc || Guarded([&] { return infoProc(&info); }) != kCX_S_OK || info.Size != kCX_PluginInfoSize)
        throw ECXFileError(Format(kErrPlugin, kCX_EntryGetPluginInfo));

    TCX_PluginFunc func{};
    func.Size = kCX_PluginFuncSize;
    // All five basic functions are required; the extended ones are looked up per file in
    // TCXFile::Open.
    if (!funcProc || Guarded([&] { return funcProc(&func); }) != kCX_S_OK ||
        func.Size != kCX_PluginFuncSize || !func.OpenFile || !func.CloseFile || !func.GetFileInfo ||
        !func.GetStreamInfo || !func.ReadData)
        throw ECXFileError(Format(kErrPlugin, kCX_EntryGetPluginFunc));

    // State is committed only here, so a failed Load leaves the item as it was.
    module_ = module.release();
    info_ = info;
    func_ = func;
    funcEx_ = funcExProc;
    // Built once; a later load reporting different file types does not change the patterns.
    if (!patternsBuilt_) {
        patterns_ = PatternsOf(FieldText(info_.FileType, sizeof info_.FileType));
        patternsBuilt_ = true;
    }
}

// ext is the form ExtractFileExt returns, e.g. ".mpg"; a name without extension never matches. No
// lock is taken here, so callers hold it.
bool TCXPluginListItem::MatchesExtension(const std::string& ext) const {
    if (ext.empty()) return false;
    for (const std::string& entry : patterns_)
        for (const std::string& e : SpecificExtensions(entry))
            if (SameText(e, ext)) return true;
    return false;
}

// A plugin whose only pattern is "*" returns false and so sorts ahead as a catch-all reader.
bool TCXPluginListItem::HasSpecificExtension() const {
    for (const std::string& entry : patterns_)
        if (!SpecificExtensions(entry).empty()) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Open file

TCXFile::TCXFile(std::string fileName, std::string key, TCXPluginListItemRef item)
    : fileName_(std::move(fileName)), key_(std::move(key)), item_(std::move(item)) {}

// The handle is closed before the release, because the last release unloads the module that holds
// CloseFile.
TCXFile::~TCXFile() {
    // Runs under the manager's lock (see the deleter in TryOpen).
    if (handle_ != 0) Guarded([&] { return func_.CloseFile(handle_); });
    if (acquired_) {
        try {
            item_->Release();
        } catch (...) {
        }
    }
}

// Acquire comes first so the module stays loaded while the handle exists; acquired_ is set at once
// so the destructor balances it even if a later step throws.
void TCXFile::Open() {
    item_->Acquire();
    acquired_ = true;
    func_ = item_->func_;
    if (item_->funcEx_) {
        TCX_GetPluginFuncExProc funcEx = item_->funcEx_;
        TCX_Proc proc = nullptr;
        try {
            // Each optional function is looked up on its own; a throw or null leaves just that
            // feature off.
            proc = funcEx(kCX_FuncEx_ReadDataEx);
        } catch (...) {
            proc = nullptr;
        }
        readDataEx_ = reinterpret_cast<TCX_ReadDataExProc>(proc);
        try {
            proc = funcEx(kCX_FuncEx_GetLoss);
        } catch (...) {
            proc = nullptr;
        }
        getLoss_ = reinterpret_cast<TCX_GetLossProc>(proc);
    }

    TCX_Handle handle = 0;
    // A zero handle is refused even with kCX_S_OK, as zero means "not open" to the destructor and
    // Read.
    if (Guarded([&] { return func_.OpenFile(fileName_.c_str(), &handle); }) != kCX_S_OK || handle == 0)
        throw ECXFileError(Format(kErrOpen, fileName_.c_str()));
    handle_ = handle;

    TCX_FileInfo fileInfo{};
    fileInfo.Size = kCX_FileInfoSize;
    if (Guarded([&] { return func_.GetFileInfo(handle_, &fileInfo); }) != kCX_S_OK ||
        fileInfo.Size != kCX_FileInfoSize)
        throw ECXFileError(kErrFileInfo);
    fileInfo_ = fileInfo;

    // Only streams flagged in StreamFlags are queried, and each must answer; if one fails Open
    // throws and the destructor closes the handle.
    for (int32_t type : {int32_t(kCX_StreamType_Video), int32_t(kCX_StreamType_Audio)}) {
        if (!(fileInfo_.StreamFlags & uint32_t(type))) continue;
        TCX_StreamInfo info{};
        info.Size = kCX_StreamInfoSize;
        if (Guarded([&] { return func_.GetStreamInfo(handle_, type, &info); }) != kCX_S_OK ||
            info.Size != kCX_StreamInfoSize)
            throw ECXFileError(kErrStreamInfo);
        (type == kCX_StreamType_Video ? videoInfo_ : audioInfo_) = info;
    }
}

// ReadDataEx is used only when the plugin has it and options were given; otherwise ReadData runs
// and option is ignored.
TCX_Result TCXFile::Read(int32_t streamType, void* request, const TCX_ReadOption* option) const {
    if (!request || handle_ == 0) return kCX_E_FAIL;
    if (readDataEx_ && option) {
        // The plugin gets its own copy: it may not write into the caller's options.
        TCX_ReadOption copy = *option;
        return Guarded([&] { return readDataEx_(handle_, streamType, request, &copy); });
    }
    return Guarded([&] { return func_.ReadData(handle_, streamType, request); });
}

bool TCXFile::ReadVideoPlanes(int64_t frame, TYUVSourceFrame& out) const {
    // Reset first so every false return leaves an empty frame.
    out = TYUVSourceFrame{};
    // Only the program's own readers hand out their handle objects; a shared
    // object's handle means nothing in this table.
    if (handle_ == 0 || item_->Kind() != TCXPluginKind::BuiltIn || !HasVideo()) return false;
    // Maps the plugin handle to a built-in reader object; an unknown handle gives null.
    TCXReaderHandle* handle = cxreader::FindHandle(handle_);
    if (!handle) return false;
    try {
        return handle->ReadVideoPlanes(frame, out);
    } catch (...) {
        out = TYUVSourceFrame{};
        return false;
    }
}

std::vector<TCXFileLoss> TCXFile::Losses() const {
    std::vector<TCXFileLoss> losses;
    if (!getLoss_ || handle_ == 0) return losses;
    // A plugin that answers every index would never end.
    constexpr uint32_t kMaxLosses = 64;
    // Indexes run from zero until the plugin answers other than kCX_S_OK, stopping after 64
    // entries.
    for (uint32_t i = 0; i < kMaxLosses; ++i) {
        TCX_Loss loss{};
        loss.Size = kCX_LossSize;
        if (Guarded([&] { return getLoss_(handle_, i, &loss); }) != kCX_S_OK) break;
        losses.push_back({loss.StreamType, FieldText(loss.Text, sizeof loss.Text)});
    }
    return losses;
}

// ---------------------------------------------------------------------------
// Plugin list file

std::vector<std::string> ReadPluginListFile(const std::string& listFileName) {
    // A missing or unreadable file gives an empty list; at most 1 << 20 bytes (1 MiB) are read and
    // the rest is ignored, and a leading UTF-8 byte order mark is dropped.
    std::vector<std::string> paths;
    if (listFileName.empty()) return paths;
    std::ifstream in(listFileName, std::ios::binary);
    if (!in) return paths;
    std::string text(static_cast<size_t>(kMaxListFileSize), '\0');
    in.read(text.data(), kMaxListFileSize);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    std::string base = ExtractFilePath(listFileName);
    bool inSection = false;
    // Lines are trimmed; ";" and "#" start comments, "[...]" switches section, and under the
    // plugin section only the value after "=" counts, the key is ignored.
    for (const std::string& raw : Split(text, '\n')) {
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without "]" also ends the section.
            inSection = close != std::string::npos && SameText(Trim(line.substr(1, close - 1)), kListSection);
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = Trim(line.substr(eq + 1));
        // A quoted value such as "  my plugin.cxp " becomes my plugin.cxp, so paths may carry
        // spaces at the ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = Trim(value.substr(1, value.size() - 2));
        // A path with an embedded zero would be cut short by c_str, so it is skipped.
        if (value.empty() || value.find('\0') != std::string::npos) continue;
        // "~/p/a.cxp" becomes that path under the home folder and is skipped when no home is
        // known; other relative values are taken from the list file's folder.
        if (value.compare(0, 2, "~/") == 0) {
            std::string home = HomeFolder();
            if (home.empty()) continue;
            value = IncludeTrailingPathDelimiter(home) + value.substr(2);
        } else if (value[0] != '/') {
            value = base + value;
        }
        paths.push_back(value);
    }
    return paths;
}

TCXPluginListOptions DefaultPluginListOptions() {
    TCXPluginListOptions options;
    options.PluginFolders = PluginFolders();
    std::string config = ConfigFolder();
    // Without a config folder ListFileName stays empty and no list file is read.
    if (!config.empty()) options.ListFileName = config + kListFileName;
    return options;
}

// ---------------------------------------------------------------------------
// Manager

std::shared_ptr<TCXPluginList> TCXPluginList::Create(const TCXPluginListOptions& options) {
    // Held by shared_ptr from the start, because TryOpen calls shared_from_this.
    std::shared_ptr<TCXPluginList> list(new TCXPluginList());
    list->Scan(options);
    return list;
}

TCXPluginList& TCXPluginList::GetPluginList() {
    // Open files hold the manager too, so it outlives the last of them even
    // when they are released during program exit.
    static std::shared_ptr<TCXPluginList> instance = Create(DefaultPluginListOptions());
    return *instance;
}

TCXPluginList::~TCXPluginList() = default;

// List file entries come first, then each folder's plugins by sorted path; AddLibrary skips
// duplicates, so a plugin named in both keeps its first place, which matters as the final sort
// tie-breaker. A folder that cannot be read just ends its own loop.
void TCXPluginList::Scan(const TCXPluginListOptions& options) {
    std::lock_guard g(lock_);
    for (const std::string& path : ReadPluginListFile(options.ListFileName)) AddLibrary(path);
    for (const std::string& folder : options.PluginFolders) {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeEc;
            if (!it->is_regular_file(typeEc) || typeEc) continue;
            std::string path = it->path().string();
            if (EndsWithText(path, kPluginExt)) found.push_back(path);
        }
        std::sort(found.begin(), found.end()); // directory order is arbitrary
        for (const std::string& path : found) AddLibrary(path);
    }
}

TCXPluginListItemRef TCXPluginList::AddLibrary(const std::string& path) {
    std::lock_guard g(lock_);
    // Duplicates are found by FileKey, so two spellings of one file return the existing item.
    std::string key = FileKey(path);
    for (const TCXPluginListItemRef& item : items_)
        if (item->kind_ == TCXPluginKind::Library && FileKey(item->fileName_) == key) return item;
    // Always a path with a folder: a bare name would make the loader search
    // the system's library folders instead.
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    TCXPluginListItemRef item(new TCXPluginListItem(*this, TCXPluginKind::Library));
    item->fileName_ = ec ? path : abs.lexically_normal().string();
    // The key name is the file stem: "/opt/p/mpeg.cxp" gives "mpeg".
    item->keyName_ = fs::path(path).stem().string();
    items_.push_back(item);
    MarkStale();
    return item;
}

// No duplicate check: registering one class twice adds two items. Nothing is loaded until the item
// is probed.
TCXPluginListItemRef TCXPluginList::RegisterClass(const TCX_PluginClass& pluginClass) {
    std::lock_guard g(lock_);
    TCXPluginListItemRef item(new TCXPluginListItem(*this, TCXPluginKind::BuiltIn));
    item->class_ = pluginClass;
    item->keyName_ = pluginClass.KeyName ? pluginClass.KeyName : "";
    item->priority_ = pluginClass.DefaultPriority;
    item->enabled_ = pluginClass.DisabledByDefault == 0;
    items_.push_back(item);
    MarkStale();
    return item;
}

void TCXPluginList::UnregisterClass(const TCX_PluginClass& pluginClass) {
    std::lock_guard g(lock_);
    // A class is identified by its two entry points; it is removed from both lists.
    auto same = [&](const TCXPluginListItemRef& item) {
        return item->kind_ == TCXPluginKind::BuiltIn &&
               item->class_.GetPluginInfo == pluginClass.GetPluginInfo &&
               item->class_.GetPluginFunc == pluginClass.GetPluginFunc;
    };
    std::erase_if(items_, same);
    std::erase_if(sorted_, same);
    MarkStale();
}

int32_t TCXPluginList::Count() {
    std::lock_guard g(lock_);
    return static_cast<int32_t>(items_.size());
}

TCXPluginListItemRef TCXPluginList::Items(int32_t index) {
    std::lock_guard g(lock_);
    // Out-of-range indexes give null; Items follows registration order.
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

TCXPluginListItemRef TCXPluginList::SortedItems(int32_t index) {
    std::lock_guard g(lock_);
    SortIfStale();
    if (index < 0 || static_cast<size_t>(index) >= sorted_.size()) return nullptr;
    return sorted_[static_cast<size_t>(index)];
}

std::vector<TCXPluginListItemRef> TCXPluginList::AllItems() {
    std::lock_guard g(lock_);
    return items_;
}

std::vector<TCXPluginListItemRef> TCXPluginList::AllSortedItems() {
    std::lock_guard g(lock_);
    SortIfStale();
    return sorted_;
}

// First match in registration order.
TCXPluginListItemRef TCXPluginList::FindByKeyName(const std::string& keyName) {
    std::lock_guard g(lock_);
    for (const TCXPluginListItemRef& item : items_)
        if (SameText(item->keyName_, keyName)) return item;
    return nullptr;
}

// Caller holds the lock. Sorting probes every item, which may load and unload each library once.
void TCXPluginList::SortIfStale() {
    if (!stale_ && sorted_.size() == items_.size()) return;
    // Before: higher priority; then no specific extension (a catch-all
    // reader) before specific ones, unreadable plugins last; then built-in
    // before shared objects; then by plugin name, ignoring case. Equal items
    // keep registration order.
    using Key = std::tuple<int64_t, int, int, std::string>;
    std::vector<std::pair<Key, TCXPluginListItemRef>> keyed;
    keyed.reserve(items_.size());
    // Iterates a copy so a change to items_ during probing does not disturb the loop.
    for (const TCXPluginListItemRef& item : std::vector<TCXPluginListItemRef>(items_)) {
        bool usable = item->UsableLocked();
        int extRank = !usable ? 2 : item->HasSpecificExtension() ? 1 : 0;
        std::string name =
            usable ? UpperCase(FieldText(item->info_.PluginName, sizeof item->info_.PluginName)) : "";
        keyed.push_back(
            {Key(-int64_t(item->priority_), extRank, item->kind_ == TCXPluginKind::BuiltIn ? 0 : 1, name),
             item});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    sorted_.clear();
    for (auto& k : keyed) sorted_.push_back(k.second);
    stale_ = false;
}

int32_t TCXPluginList::OpenFileCount() {
    std::lock_guard g(lock_);
    int32_t n = 0;
    for (const OpenFileEntry& e : openFiles_)
        if (!e.file.expired()) ++n;
    return n;
}

// Caller holds the lock. Matches the raw pointer because the weak reference has already expired
// when the deleter runs.
void TCXPluginList::ForgetFile(TCXFile* file) {
    std::erase_if(openFiles_, [&](const OpenFileEntry& e) { return e.raw == file; });
}

// Returns null on any failure; the deleter then closes the handle and releases the item. The file
// is listed as open only on success.
TCXFileRef TCXPluginList::TryOpen(const TCXPluginListItemRef& item, const std::string& name,
                                  const std::string& key, uint32_t streamTypes) {
    // The deleter closes the file under the lock and keeps the manager alive
    // for as long as the file is.
    std::shared_ptr<TCXPluginList> self = shared_from_this();
    TCXFileRef file(new TCXFile(name, key, item), [self](TCXFile* f) {
        std::lock_guard g(self->lock_);
        self->ForgetFile(f);
        delete f;
    });
    try {
        file->Open();
    } catch (...) {
        return nullptr;
    }
    // A plugin may support the requested types while this file has none of them, e.g. an
    // audio-only file asked for video; null lets the next plugin try.
    if (!(file->fileInfo_.StreamFlags & streamTypes)) return nullptr;
    openFiles_.push_back({key, file.get(), file});
    return file;
}

TCXFileRef TCXPluginList::OpenMedia(const std::string& fileName, uint32_t streamTypes) {
    std::lock_guard g(lock_);
    // The name is trimmed before keying, so surrounding spaces do not make a second entry.
    std::string name = Trim(fileName);
    std::string key = FileKey(name);

    for (const OpenFileEntry& e : openFiles_) {
        if (e.key != key) continue;
        TCXFileRef file = e.file.lock();
        if (!file) continue; // closing right now on another thread
        // An open file lacking the requested streams throws rather than trying other plugins.
        if (file->fileInfo_.StreamFlags & streamTypes) return file;
        throw ECXFileError(Format(kErrOpen, name.c_str()));
    }
    // A reader that opens sources of its own (a project) may come back here
    // for the file it is opening; refuse instead of recursing without end.
    if (!opening_.insert(key).second) throw ECXFileError(Format(kErrOpen, name.c_str()));
    struct Done {
        std::set<std::string>& set;
        const std::string& key;
        ~Done() { set.erase(key); }
    } done{opening_, key};

    SortIfStale();
    // A copy: opening may re-enter the manager and re-sort.
    std::vector<TCXPluginListItemRef> order = sorted_;
    std::string ext = ExtractFileExt(name);
    auto candidate = [&](const TCXPluginListItemRef& item) {
        return item->enabled_ && item->UsableLocked() && (item->info_.StreamTypes & streamTypes) != 0;
    };
    // Sorting by priority first makes equal priorities adjacent. In each group, plugins whose
    // patterns name the extension go first, then the rest: for "x.mpg" with a catch-all A and a
    // ".mpg" reader B, B is tried before A, and only then the next group.
    for (size_t first = 0; first < order.size();) {
        size_t last = first;
        while (last < order.size() && order[last]->priority_ == order[first]->priority_) ++last;
        std::vector<bool> tried(last - first, false);
        for (size_t i = first; i < last; ++i) {
            if (!candidate(order[i]) || !order[i]->MatchesExtension(ext)) continue;
            tried[i - first] = true;
            if (TCXFileRef file = TryOpen(order[i], name, key, streamTypes)) return file;
        }
        for (size_t i = first; i < last; ++i) {
            if (tried[i - first] || !candidate(order[i])) continue;
            if (TCXFileRef file = TryOpen(order[i], name, key, streamTypes)) return file;
        }
        first = last;
    }
    // No enabled, usable plugin opened the file.
    throw ECXFileError(Format(kErrOpen, name.c_str()));
}

// Result: the filled allFormat entry, each chosen plugin's FileType text, extraFilter, then the
// all-files entry, joined by "|".
std::string TCXPluginList::BuildFilter(uint32_t streamTypes, const std::string& allFormat,
                                       const std::string& extraFilter) {
    std::lock_guard g(lock_);
    SortIfStale();
    std::vector<TCXPluginListItemRef> chosen;
    for (const TCXPluginListItemRef& item : std::vector<TCXPluginListItemRef>(sorted_))
        if (item->enabled_ && item->UsableLocked() && (item->info_.StreamTypes & streamTypes))
            chosen.push_back(item);

    std::string joined;
    for (const TCXPluginListItemRef& item : chosen)
        for (const std::string& p : item->patterns_) {
            if (!joined.empty()) joined += ';';
            joined += p;
        }

    // With no patterns at all the combined entry is left out.
    std::string result = joined.empty() ? std::string() : FillFormat(allFormat, joined);
    auto append = [&](const std::string& part) {
        if (!result.empty()) result += '|';
        result += part;
    };
    std::vector<std::string> seen;
    for (const TCXPluginListItemRef& item : chosen) {
        std::string text = FieldText(item->info_.FileType, sizeof item->info_.FileType);
        // FileType already holds description and pattern pairs, so it is appended whole; exact
        // duplicates are appended once.
        if (text.empty() || std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
        seen.push_back(text);
        append(text);
    }
    if (!extraFilter.empty()) append(extraFilter);
    append("All files (*.*)|*.*");
    return result;
}

} // namespace larkeen
