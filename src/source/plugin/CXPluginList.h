// The reader-plugin manager: finds the reader plugins (built-in classes and
// "*.cxp" shared objects), orders them by priority, opens a source file with
// the first plugin that accepts it, shares open files between their users and
// builds the source file-dialog filters.
//
// Built-in readers register once at start-up:
//     TCXPluginList::GetPluginList().RegisterClass(kMyReaderClass);
// where kMyReaderClass is a static TCX_PluginClass (see CXPlugin.h).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Sync.h"
#include "source/YUVSourceFrame.h"
#include "source/plugin/CXPlugin.h"

namespace larkeen {

class ECXFileError : public Exception {
public:
    using Exception::Exception;
};

enum class TCXPluginKind {
    BuiltIn, // a TCX_PluginClass compiled into the program
    Library  // a "*.cxp" shared object
};

class TCXPluginList;

// One reader plugin. Items belong to their manager; every member takes the
// manager's lock.
class TCXPluginListItem {
public:
    ~TCXPluginListItem();
    TCXPluginListItem(const TCXPluginListItem&) = delete;
    TCXPluginListItem& operator=(const TCXPluginListItem&) = delete;

    TCXPluginKind Kind() const { return kind_; }
    // The shared object's path; empty for a built-in class.
    const std::string& FileName() const { return fileName_; }
    // Settings key: the class's key name, or the file name without folder and extension.
    const std::string& KeyName() const { return keyName_; }
    const TCX_PluginClass& PluginClass() const { return class_; }

    int32_t Priority() const;
    void SetPriority(int32_t priority); // makes the manager re-sort
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Loads the plugin once to see whether it works; later calls return the
    // remembered answer.
    bool IsUsable();
    // Why IsUsable is false (the error of the probe), for the settings dialog.
    std::string UnusableReason() const;

    // These raise "This plugin cannot be used" for an unusable plugin.
    TCX_PluginInfo GetInfo();
    std::string PluginName();   // from the info record, never beyond its field
    std::string FileTypeText(); // likewise
    uint32_t StreamTypes();
    // The pattern fields of the file-type text ("*.bmp", "*.ppm" for
    // "Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm").
    std::vector<std::string> GetPatterns();

    // Load count; the first acquisition loads the plugin and reads its info
    // and function table, the last release unloads a shared object.
    void Acquire();
    void Release();
    int32_t LoadCount() const;

private:
    friend class TCXPluginList;
    friend class TCXFile;

    TCXPluginListItem(TCXPluginList& owner, TCXPluginKind kind);
    void Load();
    void Unload();
    bool UsableLocked();
    bool MatchesExtension(const std::string& ext) const; // after a successful probe
    bool HasSpecificExtension() const;

    TCXPluginList& owner_;
    TCXPluginKind kind_;
    std::string fileName_;
    std::string keyName_;
    TCX_PluginClass class_{};
    int32_t priority_ = 0;
    bool enabled_ = true;
    bool usabilityKnown_ = false;
    bool usable_ = false;
    std::string unusableReason_;
    std::string loadDetail_; // the loader's own words when a shared object fails to load
    void* module_ = nullptr;
    int32_t loadCount_ = 0;
    TCX_PluginInfo info_{};
    TCX_PluginFunc func_{};
    TCX_GetPluginFuncExProc funcEx_ = nullptr;
    bool patternsBuilt_ = false;
    std::vector<std::string> patterns_;
};

using TCXPluginListItemRef = std::shared_ptr<TCXPluginListItem>;

// What an open file promises but cannot deliver (see TCX_Loss).
struct TCXFileLoss {
    int32_t StreamType = 0; // kCX_StreamType_Video or kCX_StreamType_Audio
    std::string Text;       // without the file name
};

// One open source file, shared by everyone who opened it: OpenMedia hands out
// references, the file closes when the last one goes.
class TCXFile {
public:
    ~TCXFile();
    TCXFile(const TCXFile&) = delete;
    TCXFile& operator=(const TCXFile&) = delete;

    const std::string& FileName() const { return fileName_; }
    const TCX_FileInfo& FileInfo() const { return fileInfo_; }
    const TCX_StreamInfo& VideoInfo() const { return videoInfo_; }
    const TCX_StreamInfo& AudioInfo() const { return audioInfo_; }
    bool HasVideo() const { return (fileInfo_.StreamFlags & kCX_StreamType_Video) != 0; }
    bool HasAudio() const { return (fileInfo_.StreamFlags & kCX_StreamType_Audio) != 0; }
    bool HasReadDataEx() const { return readDataEx_ != nullptr; }
    TCXPluginListItem& Item() const { return *item_; }

    // Reads through the plugin without the manager's lock: the extended read
    // when the plugin has one and option is given, else the plain read.
    // request is a TCX_ReadVideo or TCX_ReadAudio by stream type. Returns the
    // plugin's result (kCX_S_OK on success).
    TCX_Result Read(int32_t streamType, void* request, const TCX_ReadOption* option = nullptr) const;
    // Frame `frame` as YUV planes when the file was opened by a built-in
    // reader that decodes to YUV; false otherwise (plugins from shared
    // objects only deliver RGB).
    bool ReadVideoPlanes(int64_t frame, TYUVSourceFrame& out) const;

    // The losses the plugin has found so far; none from plugins that do not tell.
    std::vector<TCXFileLoss> Losses() const;

private:
    friend class TCXPluginList;
    TCXFile(std::string fileName, std::string key, TCXPluginListItemRef item);
    void Open();

    std::string fileName_;
    std::string key_;
    TCXPluginListItemRef item_;
    bool acquired_ = false;
    TCX_PluginFunc func_{};
    TCX_ReadDataExProc readDataEx_ = nullptr;
    TCX_GetLossProc getLoss_ = nullptr;
    TCX_Handle handle_ = 0;
    TCX_FileInfo fileInfo_{};
    TCX_StreamInfo videoInfo_{};
    TCX_StreamInfo audioInfo_{};
};

using TCXFileRef = std::shared_ptr<TCXFile>;

struct TCXPluginListOptions {
    // Folders searched for "*.cxp" files (not recursively), in order.
    std::vector<std::string> PluginFolders;
    // The user's plugin list: "name = path" lines in a "[CXPlugin]" section;
    // relative paths are taken from the list file's folder. Empty: none.
    std::string ListFileName;
};

// The program's folders: PluginFolders() and ConfigFolder() + "plugins.ini".
TCXPluginListOptions DefaultPluginListOptions();

// The plugin paths listed in the "[CXPlugin]" section of a list file, in file
// order; a missing or unreadable file gives none. Blank lines, comments (";"
// or "#" first), lines without "=" and empty values are skipped; a value in
// double quotes loses them; "~/" stands for the home folder.
std::vector<std::string> ReadPluginListFile(const std::string& listFileName);

class TCXPluginList : public std::enable_shared_from_this<TCXPluginList> {
public:
    // A manager that scans the given places (nothing is loaded yet).
    static std::shared_ptr<TCXPluginList> Create(const TCXPluginListOptions& options);
    // The process-wide manager, created with DefaultPluginListOptions() on first use.
    static TCXPluginList& GetPluginList();

    ~TCXPluginList();
    TCXPluginList(const TCXPluginList&) = delete;
    TCXPluginList& operator=(const TCXPluginList&) = delete;

    // Registration order; null out of range.
    int32_t Count();
    TCXPluginListItemRef Items(int32_t index);
    // Priority order, re-sorted first when needed; null out of range.
    TCXPluginListItemRef SortedItems(int32_t index);
    std::vector<TCXPluginListItemRef> AllItems();
    std::vector<TCXPluginListItemRef> AllSortedItems();
    TCXPluginListItemRef FindByKeyName(const std::string& keyName);

    // A built-in item with the class's default priority and key name, enabled
    // unless the class says otherwise.
    TCXPluginListItemRef RegisterClass(const TCX_PluginClass& pluginClass);
    // Removes every item with the class's info and table functions; files
    // still open with one keep it until they close.
    void UnregisterClass(const TCX_PluginClass& pluginClass);
    // A shared-object item for path (priority 0, enabled), or the existing one
    // for the same file.
    TCXPluginListItemRef AddLibrary(const std::string& path);

    // A file that provides at least one of streamTypes (kCX_StreamType_* bits).
    // Raises ECXFileError "Cannot open file %s".
    TCXFileRef OpenMedia(const std::string& fileName, uint32_t streamTypes);
    void ReleaseMedia(TCXFileRef& file) { file.reset(); }
    int32_t OpenFileCount();

    // File-dialog filter in "description|patterns|..." form. allFormat names
    // the all-files-of-this-kind entry, its two "%s" receiving the joined
    // patterns (e.g. "All video files (%s)|%s"); extraFilter is appended
    // before "All files (*.*)|*.*" when not empty.
    std::string BuildFilter(uint32_t streamTypes, const std::string& allFormat,
                            const std::string& extraFilter);

private:
    friend class TCXPluginListItem;
    friend class TCXFile;
    struct OpenFileEntry {
        std::string key;
        TCXFile* raw;
        std::weak_ptr<TCXFile> file;
    };

    TCXPluginList() = default;
    void Scan(const TCXPluginListOptions& options);
    void MarkStale() { stale_ = true; }
    void SortIfStale();
    TCXFileRef TryOpen(const TCXPluginListItemRef& item, const std::string& name, const std::string& key,
                       uint32_t streamTypes);
    void ForgetFile(TCXFile* file);

    TCriticalSection lock_;
    std::vector<TCXPluginListItemRef> items_;
    std::vector<TCXPluginListItemRef> sorted_;
    std::vector<OpenFileEntry> openFiles_;
    std::set<std::string> opening_; // names being opened, against a file that opens itself
    bool stale_ = true;
};

} // namespace larkeen
