/*
 * Tests the plugin manager TCXPluginList: registration of built-in classes and scanned
 * shared-object plugins, sorting by priority and name, usability probing, how OpenMedia chooses a
 * reader, sharing and closing of open files, extended reads, dialog filter text and the plugin
 * list file. Built-in classes are faked by Fake<N>, whose static functions read their behaviour
 * from slot gReaders[N], so a test can change a reader's conduct before or after registering it.
 * ClassOf resets a slot each time it is registered, so tests see fresh settings only in the slots
 * they register. Library tests use the shared objects in kPluginDir and check with dlopen whether
 * one is loaded.
 */
#include "source/plugin/CXPluginList.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "platform/AppFolders.h"
#include "support/TestFiles.h"

using namespace larkeen;
using larkeen::test::TScratchDir;
using larkeen::test::WriteWholeFile;

namespace {

// Set by the build; file names are appended directly, so it ends with a separator.
const std::string kPluginDir = LARKEEN_TEST_PLUGIN_DIR;

// In-test readers registered as built-in classes. Each slot has its own
// functions (a class is a set of plain function pointers) and its own script.
struct FakeReader {
    std::string name = "Fake reader";
    std::string fileType = "Fake file (*.fak)|*.fak";
    // Stream types the class reports in its plugin info.
    uint32_t streams = 3;
    // Stream flags reported for each file it opens; may differ from `streams` to model a file
    // lacking a stream the reader supports.
    uint32_t fileFlags = 3;
    // How Open behaves; ZeroHandle reports success with handle 0 and Throw throws out of the
    // callback.
    enum OpenMode { Accept, Refuse, ZeroHandle, Throw } open = Accept;
    // Fills the name and file type to their full size with no terminator.
    bool unterminatedName = false;
    uint32_t infoSizeReply = 0;     // non-zero: written into the info record's size
    bool nullTableEntry = false;    // leaves GetStreamInfo out of the table
    uint32_t fileInfoSizeReply = 0; // non-zero: written into the file info's size
    // When set, FuncEx hands out ReadEx for kCX_FuncEx_ReadDataEx.
    bool readEx = false;
    // Called with the file name before the open mode is applied, so it runs even for refused
    // opens.
    std::function<void(const char*)> onOpen;
    // Counts successful opens and closes of this slot's handle; tests compare them to check that
    // nothing is left open.
    int opens = 0;
    int closes = 0;
};

// Tests use slots 0 to 6.
constexpr int kSlots = 8;
std::array<FakeReader, kSlots> gReaders;

// Each N instantiates its own set of static functions, which is what lets several fake classes be
// registered side by side.
template <int N>
struct Fake {
    static FakeReader& S() { return gReaders[N]; }
    static TCX_Result Info(TCX_PluginInfo* info) {
        // Only the exact record size is accepted, the same rule the manager is tested against.
        if (!info || info->Size != kCX_PluginInfoSize) return kCX_E_FAIL;
        info->InterfaceVersion = 2;
        info->PluginVersion = 1;
        info->StreamTypes = S().streams;
        if (S().unterminatedName) {
            std::memset(info->PluginName, 'N', sizeof info->PluginName);
            std::memset(info->FileType, 'T', sizeof info->FileType);
        } else {
            std::snprintf(info->PluginName, sizeof info->PluginName, "%s", S().name.c_str());
            std::snprintf(info->FileType, sizeof info->FileType, "%s", S().fileType.c_str());
        }
        // Overwrites the size after a successful fill, modelling a reader that claims a record of
        // another size.
        if (S().infoSizeReply) info->Size = S().infoSizeReply;
        return kCX_S_OK;
    }
    static TCX_Result Func(TCX_PluginFunc* func) {
        if (!func || func->Size != kCX_PluginFuncSize) return kCX_E_FAIL;
        func->OpenFile = Open;
        func->CloseFile = Close;
        func->GetFileInfo = FileInfo;
        // A null GetStreamInfo leaves a hole in the table, which the manager reports as an
        // unusable plugin.
        func->GetStreamInfo = S().nullTableEntry ? nullptr : StreamInfo;
        func->ReadData = Read;
        return kCX_S_OK;
    }
    static TCX_Proc FuncEx(uint32_t index) {
        return index == kCX_FuncEx_ReadDataEx && S().readEx ? reinterpret_cast<TCX_Proc>(ReadEx) : nullptr;
    }
    static TCX_Result Open(const char* name, TCX_Handle* handle) {
        if (S().onOpen) S().onOpen(name);
        switch (S().open) {
        case FakeReader::Refuse:
            return kCX_E_FAIL;
        case FakeReader::ZeroHandle:
            *handle = 0;
            return kCX_S_OK;
        case FakeReader::Throw:
            // Thrown through the plugin entry point; MisbehavingReadersAreRefused expects the
            // manager to move on to the next reader.
            throw std::runtime_error("reader failure");
        default:
            ++S().opens;
            *handle = 0x100 + N;
            return kCX_S_OK;
        }
    }
    static TCX_Result Close(TCX_Handle handle) {
        if (handle != TCX_Handle(0x100 + N)) return kCX_E_FAIL;
        ++S().closes;
        return kCX_S_OK;
    }
    static TCX_Result FileInfo(TCX_Handle, TCX_FileInfo* info) {
        if (info->Size != kCX_FileInfoSize) return kCX_E_FAIL;
        info->StreamFlags = S().fileFlags;
        if (S().fileInfoSizeReply) info->Size = S().fileInfoSizeReply;
        return kCX_S_OK;
    }
    // Length 100 + N tags which slot answered; Width is 320 for video and 2 for any other type.
    static TCX_Result StreamInfo(TCX_Handle, int32_t type, TCX_StreamInfo* info) {
        if (info->Size != kCX_StreamInfoSize) return kCX_E_FAIL;
        info->Length = 100 + N;
        info->Rate = 25;
        info->Scale = 1;
        info->Width = type == kCX_StreamType_Video ? 320 : 2;
        return kCX_S_OK;
    }
    // Plain reads always return 1, while ReadEx returns 2 + Option2 (Option2 = 5 gives 7), so
    // tests can tell which path the manager took.
    static TCX_Result Read(TCX_Handle, int32_t, void*) { return 1; }
    static TCX_Result ReadEx(TCX_Handle, int32_t, void*, TCX_ReadOption* o) {
        return 2 + int32_t(o->Option2);
    }
    static TCX_PluginClass Class(const char* key, int32_t priority, bool disabled = false) {
        // Fields in order: info, function table, extended lookup, disabled flag, priority, key
        // name.
        return TCX_PluginClass{Info, Func, FuncEx, uint8_t(disabled ? 1 : 0), priority, key};
    }
};

// Overwrites the slot with `reader` before building the class, discarding anything an earlier test
// set there.
template <int N>
TCX_PluginClass ClassOf(const char* key, int32_t priority, FakeReader reader, bool disabled = false) {
    gReaders[N] = std::move(reader);
    return Fake<N>::Class(key, priority, disabled);
}

// Sets the file flags equal to the stream types, so opened files report every stream the class
// claims.
FakeReader Reader(std::string name, std::string fileType, uint32_t streams = 3) {
    FakeReader s;
    s.name = std::move(name);
    s.fileType = std::move(fileType);
    s.streams = streams;
    s.fileFlags = streams;
    return s;
}

// Built with default options; the tests expect it to start with no items.
std::shared_ptr<TCXPluginList> EmptyList() {
    return TCXPluginList::Create(TCXPluginListOptions{});
}

std::vector<std::string> Keys(const std::vector<TCXPluginListItemRef>& items) {
    std::vector<std::string> keys;
    for (const auto& item : items) keys.push_back(item->KeyName());
    return keys;
}

// Returns the exception text, or "(opened)" if OpenMedia succeeded; the returned file reference is
// dropped at once.
std::string OpenError(TCXPluginList& list, const std::string& name, uint32_t types) {
    try {
        list.OpenMedia(name, types);
    } catch (const ECXFileError& e) {
        return e.what();
    }
    return "(opened)";
}

// Whether the shared object is loaded in this process now.
bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only when the object is already loaded, without loading it; the
    // dlclose drops the reference this call added.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    ::dlclose(h);
    return true;
}

// The program's own readers, as far as the manager can tell them apart.
void RegisterBuiltInLookalikes(TCXPluginList& list) {
    list.RegisterClass(ClassOf<0>("AVI", 0, Reader("AVI2 (OpenDML) file reader", "AVI file (*.avi)|*.avi")));
    list.RegisterClass(
        ClassOf<1>("VFWAVI", -1, Reader("AVI VFW compatibility reader", "AVI file (*.avi)|*.avi")));
    list.RegisterClass(ClassOf<2>(
        "GRAPHIC", 0, Reader("BMP/PPM File Reader", "Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm", 1)));
    list.RegisterClass(ClassOf<3>("WAVE", 0, Reader("Wave file reader", "Wave file (*.wav)|*.wav", 2)));
    list.RegisterClass(
        ClassOf<4>("DSHOW", -2,
                   Reader("DirectShow multimedia file reader",
                          "Video file (*.avi;*.mpg;*.mpeg;*.qt;*.mov;*.asf)|*.avi;*.mpg;*.mpeg;*.qt;"
                          "*.mov;*.asf")));
    // The literal is split after the escape because \x would otherwise swallow the hex digits 1, 2
    // and a that follow.
    list.RegisterClass(ClassOf<5>("Lark", 0,
                                  Reader("Larkeen Project File Reader \xC3\x9F"
                                         "12a",
                                         "Larkeen project (*.lkj)|*.lkj")));
}

} // namespace

// Registration order is kept for AllItems and Items, independent of priority or enabled state.
TEST(CXPluginList, BuiltInClassesKeepRegistrationOrderAndDefaults) {
    auto list = EmptyList();
    RegisterBuiltInLookalikes(*list);
    auto off = list->RegisterClass(ClassOf<6>("OFF", 5, Reader("Off reader", "Off (*.off)|*.off"), true));

    EXPECT_EQ(Keys(list->AllItems()),
              (std::vector<std::string>{"AVI", "VFWAVI", "GRAPHIC", "WAVE", "DSHOW", "Lark", "OFF"}));
    std::vector<int32_t> priorities;
    for (const auto& item : list->AllItems()) priorities.push_back(item->Priority());
    EXPECT_EQ(priorities, (std::vector<int32_t>{0, -1, 0, 0, -2, 0, 5}));
    EXPECT_TRUE(list->Items(0)->Enabled());
    EXPECT_FALSE(off->Enabled());
    EXPECT_EQ(list->Items(0)->Kind(), TCXPluginKind::BuiltIn);
    EXPECT_EQ(list->Items(0)->FileName(), "");
    // Seven items occupy indices 0 to 6, so index 7 gives null.
    EXPECT_EQ(list->Items(7), nullptr);
    // Key names are looked up without regard to case.
    EXPECT_EQ(list->FindByKeyName("graphic"), list->Items(2));

    // Equal priority: by plugin name; nothing was loaded by registering.
    EXPECT_EQ(list->Items(0)->LoadCount(), 0);
    // OFF's priority 5 puts it first although it is disabled; the priority 0 group follows by name
    // ("AVI2..." < "BMP/PPM..." < "Larkeen..." < "Wave..."), then VFWAVI at -1 and DSHOW at -2.
    EXPECT_EQ(Keys(list->AllSortedItems()),
              (std::vector<std::string>{"OFF", "AVI", "GRAPHIC", "Lark", "WAVE", "VFWAVI", "DSHOW"}));
    // Patterns are taken from the pattern parts of the file type text, one per alternative.
    EXPECT_EQ(list->Items(2)->GetPatterns(), (std::vector<std::string>{"*.bmp", "*.ppm"}));

    list->UnregisterClass(off->PluginClass());
    EXPECT_EQ(list->Count(), 6);
    EXPECT_EQ(list->SortedItems(0)->KeyName(), "AVI");
}

TEST(CXPluginList, PriorityOrderRules) {
    auto list = EmptyList();
    auto specific = list->RegisterClass(ClassOf<0>("NARROW", 0, Reader("A specific", "X (*.x)|*.x")));
    auto any = list->RegisterClass(ClassOf<1>("ANY", 0, Reader("Z any", "All (*.*)|*.*")));
    auto broken = list->RegisterClass(ClassOf<2>("BROKEN", 0, Reader("0 broken", "X (*.x)|*.x")));
    // Changed after registering, and the order below still puts BROKEN last in its group, so the
    // info is read after registration.
    gReaders[2].infoSizeReply = 1;
    auto twin1 = list->RegisterClass(ClassOf<3>("TWIN1", -1, Reader("Twin", "X (*.x)|*.x")));
    // "Twin" and "twin" differ only in case and keep registration order, so names are compared
    // without regard to case.
    auto twin2 = list->RegisterClass(ClassOf<4>("TWIN2", -1, Reader("twin", "X (*.x)|*.x")));
    // At priority -1 the library ties with the twins but sorts after them as a library.
    auto library = list->AddLibrary(kPluginDir + "testreader_a.cxp"); // "Test reader", *.tst
    library->SetPriority(-1);

    // Catch-all before specific, unreadable last; built-in before library
    // before name; equal ones in registration order.
    EXPECT_EQ(Keys(list->AllSortedItems()),
              (std::vector<std::string>{"ANY", "NARROW", "BROKEN", "TWIN1", "TWIN2", "testreader_a"}));

    // Raising TWIN2 to 7 and dropping ANY to -5 moves each to its own end of the order.
    twin2->SetPriority(7);
    any->SetPriority(-5);
    EXPECT_EQ(Keys(list->AllSortedItems()),
              (std::vector<std::string>{"TWIN2", "NARROW", "BROKEN", "TWIN1", "testreader_a", "ANY"}));
    EXPECT_EQ(list->SortedItems(0), twin2);
    (void)specific;
    (void)broken;
    (void)twin1;
}

TEST(CXPluginList, OpenMediaTriesExtensionsThenAnyReaderGroupByGroup) {
    TScratchDir dir;
    auto list = EmptyList();
    list->RegisterClass(ClassOf<0>("ANY", 0, Reader("Any reader", "All files (*.*)|*.*")));
    list->RegisterClass(ClassOf<1>("AVI", 0, Reader("Avi reader", "AVI (*.avi)|*.avi;*.divx")));
    list->RegisterClass(ClassOf<2>("LOW", -1, Reader("Low reader", "Low (*.low)|*.low")));

    // The catch-all sorts first, yet the extension pass asks the AVI reader first.
    auto file = list->OpenMedia(dir.File("clip.AVI"), kCX_StreamType_Video);
    EXPECT_EQ(file->Item().KeyName(), "AVI");
    // The second pattern of a reader's list matches too.
    EXPECT_EQ(list->OpenMedia(dir.File("b.divx"), 1)->Item().KeyName(), "AVI");
    // No reader names the extension: the first of the top group that accepts.
    EXPECT_EQ(list->OpenMedia(dir.File("clip.xyz"), 1)->Item().KeyName(), "ANY");
    // The top group's catch-all wins even over a lower group's matching extension...
    EXPECT_EQ(list->OpenMedia(dir.File("a.low"), 1)->Item().KeyName(), "ANY");
    // ...until the whole top group fails.
    gReaders[0].open = FakeReader::Refuse;
    gReaders[1].open = FakeReader::Refuse;
    EXPECT_EQ(list->OpenMedia(dir.File("b.low"), 1)->Item().KeyName(), "LOW");
    EXPECT_EQ(list->OpenMedia(dir.File("c.xyz"), 1)->Item().KeyName(), "LOW");
}

TEST(CXPluginList, OpenMediaSkipsReadersThatCannotServe) {
    TScratchDir dir;
    auto list = EmptyList();
    list->RegisterClass(ClassOf<0>("VIDEO", 0, Reader("Video reader", "All files (*.*)|*.*", 1)));
    auto avi = list->RegisterClass(ClassOf<1>("AVI", 0, Reader("Avi reader", "AVI (*.avi)|*.avi")));
    // The class claims audio, but the files it opens report video only.
    gReaders[1].fileFlags = kCX_StreamType_Video;
    list->RegisterClass(ClassOf<2>("OFF", 5, Reader("Off reader", "All files (*.*)|*.*"), true));
    list->RegisterClass(ClassOf<3>("BROKEN", 5, Reader("Broken reader", "All files (*.*)|*.*")));
    gReaders[3].nullTableEntry = true;

    // Not asked: a reader without audio, a disabled and an unusable one. Asked
    // and closed again: one whose file turns out to have no audio.
    EXPECT_EQ(OpenError(*list, "  " + dir.File("d.avi") + " ", kCX_StreamType_Audio),
              "Cannot open file " + dir.File("d.avi"));
    // VIDEO has no audio, OFF is disabled and BROKEN is unusable, so none of them was even asked.
    EXPECT_EQ(gReaders[0].opens + gReaders[2].opens + gReaders[3].opens, 0);
    EXPECT_EQ(gReaders[1].opens, 1);
    EXPECT_EQ(gReaders[1].closes, 1);
    // The AVI library count returns to 0 after the failed try.
    EXPECT_EQ(avi->LoadCount(), 0);

    // Once AVI is disabled, VIDEO's catch-all pattern takes the file.
    avi->SetEnabled(false);
    EXPECT_EQ(list->OpenMedia(dir.File("e.avi"), kCX_StreamType_Video)->Item().KeyName(), "VIDEO");
}

TEST(CXPluginList, OpenFilesAreSharedAndClosedByTheLastRelease) {
    TScratchDir dir;
    auto list = EmptyList();
    // Priority 1 puts the video-only reader ahead of AV for every *.avi file.
    auto videoOnly = list->RegisterClass(ClassOf<0>("V", 1, Reader("Video reader", "V (*.avi)|*.avi", 1)));
    list->RegisterClass(ClassOf<1>("AV", 0, Reader("AV reader", "AV (*.avi)|*.avi", 3)));

    TCXFileRef first = list->OpenMedia(dir.File("clip.avi"), kCX_StreamType_Video);
    // A leading space and a "./" segment still name the same file, so the open file is shared
    // instead of opened twice.
    TCXFileRef second = list->OpenMedia(" " + dir.Path() + "./clip.avi", kCX_StreamType_Video);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_EQ(gReaders[0].opens, 1);
    EXPECT_EQ(list->OpenFileCount(), 1);
    EXPECT_EQ(videoOnly->LoadCount(), 1);
    EXPECT_TRUE(first->HasVideo());
    EXPECT_FALSE(first->HasAudio());
    // 100 is slot 0's tag, confirming V opened the file.
    EXPECT_EQ(first->VideoInfo().Length, 100u);
    EXPECT_EQ(first->VideoInfo().Width, 320u);
    // A size of 0 shows no audio info record was filled.
    EXPECT_EQ(first->AudioInfo().Size, 0u);

    // Already open without audio: refused, though the other reader has audio.
    EXPECT_EQ(OpenError(*list, dir.File("clip.avi"), kCX_StreamType_Audio),
              "Cannot open file " + dir.File("clip.avi"));

    list->ReleaseMedia(first);
    // The first release leaves the file open as the second reference still holds it.
    EXPECT_EQ(gReaders[0].closes, 0);
    list->ReleaseMedia(second);
    EXPECT_EQ(gReaders[0].closes, 1);
    EXPECT_EQ(list->OpenFileCount(), 0);
    EXPECT_EQ(videoOnly->LoadCount(), 0);
    // Once the file is closed, an audio request skips the video-only V and reaches AV.
    EXPECT_EQ(list->OpenMedia(dir.File("clip.avi"), kCX_StreamType_Audio)->Item().KeyName(), "AV");

    // A file keeps its reader even when the class goes away meanwhile.
    TCXFileRef held = list->OpenMedia(dir.File("other.avi"), 1);
    // Unregistering removes the class from the list but the held file keeps its item.
    list->UnregisterClass(videoOnly->PluginClass());
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(held->Item().KeyName(), "V");
    // Dropping the last reference without ReleaseMedia also closes the file, bringing closes to 2.
    held.reset();
    EXPECT_EQ(gReaders[0].closes, 2);
}

// Four threads open, read and drop the same file 200 times each, through the scanned testreader_a
// library.
TEST(CXPluginList, OpenAndReleaseFromSeveralThreads) {
    TScratchDir dir;
    auto list = TCXPluginList::Create(TCXPluginListOptions{{kPluginDir}, ""});
    WriteWholeFile(dir.File("shared.tst"), "x");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                TCXFileRef file = list->OpenMedia(dir.File("shared.tst"), kCX_StreamType_Video);
                std::vector<uint8_t> pixels(16);
                // Frame i % 10 into a 16-byte buffer with an 8-byte pitch.
                TCX_ReadVideo request{kCX_ReadVideoSize, i % 10, pixels.data(), 8};
                EXPECT_EQ(file->Read(kCX_StreamType_Video, &request), kCX_S_OK);
            }
        });
    for (std::thread& t : threads) t.join();
    // Afterwards no file is open and the library is no longer counted as loaded.
    EXPECT_EQ(list->OpenFileCount(), 0);
    EXPECT_EQ(list->FindByKeyName("testreader_a")->LoadCount(), 0);
}

TEST(CXPluginList, ReadUsesTheExtendedReadOnlyWithOptions) {
    TScratchDir dir;
    auto list = EmptyList();
    list->RegisterClass(ClassOf<0>("EX", 0, Reader("Ex reader", "E (*.e)|*.e")));
    gReaders[0].readEx = true;
    list->RegisterClass(ClassOf<1>("PLAIN", -1, Reader("Plain reader", "P (*.p)|*.p")));
    TCX_ReadVideo request{};
    request.Size = kCX_ReadVideoSize;
    TCX_ReadOption option{kCX_ReadOptionSize, 0xFFFFFFFFu, 5, 0};

    TCXFileRef ex = list->OpenMedia(dir.File("a.e"), 1);
    ASSERT_TRUE(ex->HasReadDataEx());
    // With an option ReadEx is used: 2 + 5 = 7; without one the plain read returns 1.
    EXPECT_EQ(ex->Read(1, &request, &option), 7);
    EXPECT_EQ(ex->Read(1, &request), 1);
    // A null request fails before reaching the reader, even with an option.
    EXPECT_EQ(ex->Read(1, nullptr, &option), kCX_E_FAIL);
    // Otherwise EX, alone in the top group, would take a.p as the first reader of that group to
    // accept.
    gReaders[0].open = FakeReader::Refuse;
    TCXFileRef plain = list->OpenMedia(dir.File("a.p"), 1);
    EXPECT_FALSE(plain->HasReadDataEx());
    // A reader without ReadDataEx gets the plain read, and the option is ignored.
    EXPECT_EQ(plain->Read(1, &request, &option), 1);
}

TEST(CXPluginList, MisbehavingReadersAreRefused) {
    struct Case {
        const char* what;
        std::function<void(FakeReader&)> setup;
        bool usable;
        const char* reason;
    };
    // Broken records make the class unusable with a reason naming the call; failures at open time
    // leave the class usable.
    const Case cases[] = {
        {"info record claims another size", [](FakeReader& s) { s.infoSizeReply = 100000; }, false,
         "Corvex plugin error (cxGetPluginInfo)"},
        {"function table with a hole", [](FakeReader& s) { s.nullTableEntry = true; }, false,
         "Corvex plugin error (cxGetPluginFunc)"},
        {"success with handle 0", [](FakeReader& s) { s.open = FakeReader::ZeroHandle; }, true, ""},
        {"exception from OpenFile", [](FakeReader& s) { s.open = FakeReader::Throw; }, true, ""},
        {"file info claims another size", [](FakeReader& s) { s.fileInfoSizeReply = 4096; }, true, ""},
    };
    TScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = EmptyList();
        // Priority 1 puts BAD ahead of GOOD, so BAD is always tried first.
        auto bad = list->RegisterClass(ClassOf<0>("BAD", 1, Reader("Bad reader", "B (*.b)|*.b")));
        c.setup(gReaders[0]);
        list->RegisterClass(ClassOf<1>("GOOD", 0, Reader("Good reader", "B (*.b)|*.b")));
        EXPECT_EQ(bad->IsUsable(), c.usable);
        EXPECT_EQ(bad->UnusableReason(), c.reason);
        // Whatever went wrong, the next reader gets the file and nothing is left open.
        EXPECT_EQ(list->OpenMedia(dir.File("x.b"), 1)->Item().KeyName(), "GOOD");
        EXPECT_EQ(bad->LoadCount(), 0);
        // Every successful open by BAD is closed again, e.g. when the file info reports another
        // size.
        EXPECT_EQ(gReaders[0].opens, gReaders[0].closes);
        if (!c.usable) {
            EXPECT_THROW(bad->GetInfo(), ECXFileError);
            // Only GOOD's *.b appears, both in the joined "All" line and as its own entry.
            EXPECT_EQ(list->BuildFilter(1, "All (%s)|%s", ""),
                      "All (*.b)|*.b|B (*.b)|*.b|All files (*.*)|*.*");
        }
    }
}

TEST(CXPluginList, TextFieldsWithoutTerminatorStopAtTheirSize) {
    auto list = EmptyList();
    auto item = list->RegisterClass(ClassOf<0>("RAW", 0, Reader("", "")));
    gReaders[0].unterminatedName = true;
    EXPECT_EQ(item->PluginName(), std::string(kCX_PluginNameLength, 'N'));
    EXPECT_EQ(item->FileTypeText(), std::string(kCX_FileTypeLength, 'T'));
    // The file type text holds no '|', so no patterns come out of it.
    EXPECT_TRUE(item->GetPatterns().empty());
}

// The reader's open callback opens the same file again from inside OpenMedia; the nested call must
// fail instead of recursing.
TEST(CXPluginList, AFileThatOpensItselfFailsInsteadOfRecursing) {
    TScratchDir dir;
    auto list = EmptyList();
    list->RegisterClass(ClassOf<0>("SELF", 0, Reader("Project reader", "P (*.lkj)|*.lkj")));
    std::string inner;
    gReaders[0].onOpen = [&](const char* name) {
        inner = OpenError(*list, name, 1);
        if (inner != "(opened)") throw ECXFileError(inner);
    };
    // The callback throws the nested error, so the outer open fails too with the same message.
    EXPECT_EQ(OpenError(*list, dir.File("loop.lkj"), 1), "Cannot open file " + dir.File("loop.lkj"));
    EXPECT_EQ(inner, "Cannot open file " + dir.File("loop.lkj"));
}

TEST(CXPluginList, BuildsDialogFilters) {
    auto list = EmptyList();
    // With no patterns the "All video files" line is left out and only the catch-all remains.
    EXPECT_EQ(list->BuildFilter(1, "All video files (%s)|%s", ""), "All files (*.*)|*.*");
    EXPECT_EQ(list->BuildFilter(1, "All video files (%s)|%s", "MPEG (*.m1v)|*.m1v"),
              "MPEG (*.m1v)|*.m1v|All files (*.*)|*.*");

    RegisterBuiltInLookalikes(*list);
    // Patterns of every video-capable reader, in sorted order with duplicates kept: AVI, GRAPHIC,
    // Lark, then VFWAVI at -1 and DSHOW at -2; WAVE has no video.
    const std::string joined = "*.avi;*.bmp;*.ppm;*.lkj;*.avi;*.avi;*.mpg;*.mpeg;*.qt;*.mov;*.asf";
    // VFWAVI's entry is identical to AVI's and shows only once, while its *.avi still appears in
    // the joined line; the extra filter goes just before the catch-all.
    EXPECT_EQ(
        list->BuildFilter(kCX_StreamType_Video, "All video files (%s)|%s", "MPEG video stream (*.m1v)|*.m1v"),
        "All video files (" + joined + ")|" + joined +
            "|AVI file (*.avi)|*.avi|Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm"
            "|Larkeen project (*.lkj)|*.lkj"
            "|Video file (*.avi;*.mpg;*.mpeg;*.qt;*.mov;*.asf)|*.avi;*.mpg;*.mpeg;*.qt;*.mov;*.asf"
            "|MPEG video stream (*.m1v)|*.m1v|All files (*.*)|*.*");

    list->FindByKeyName("DSHOW")->SetEnabled(false);
    list->FindByKeyName("AVI")->SetPriority(-3);
    // Stray conversions in the format are left alone.
    EXPECT_EQ(list->BuildFilter(kCX_StreamType_Audio, "%d%% audio (%s)|%s", ""),
              "%d% audio (*.lkj;*.wav;*.avi;*.avi)|*.lkj;*.wav;*.avi;*.avi|Larkeen project (*.lkj)|*.lkj"
              "|Wave file (*.wav)|*.wav|AVI file (*.avi)|*.avi|All files (*.*)|*.*");
}

// Shared-object plugins built beside the tests (tests/plugins/test_plugin.c).

TEST(CXPluginLibraries, ScanningProbesAndReasons) {
    auto list = TCXPluginList::Create(TCXPluginListOptions{{kPluginDir}, ""});
    // Each shared object in the plugin folder gets the file name without extension as its key.
    EXPECT_EQ(Keys(list->AllItems()),
              (std::vector<std::string>{"testreader_a", "testreader_b", "testreader_badsize",
                                        "testreader_failinfo", "testreader_nofunc"}));
    auto a = list->Items(0);
    EXPECT_EQ(a->Kind(), TCXPluginKind::Library);
    EXPECT_EQ(a->FileName(), kPluginDir + "testreader_a.cxp");
    EXPECT_FALSE(IsLoaded(a->FileName())); // nothing loads before it is needed

    struct Expect {
        const char* key;
        bool usable;
        const char* reason;
    };
    for (const Expect& e : {Expect{"testreader_a", true, ""}, Expect{"testreader_b", true, ""},
                            Expect{"testreader_badsize", false, "Corvex plugin error (cxGetPluginInfo)"},
                            Expect{"testreader_failinfo", false, "Corvex plugin error (cxGetPluginInfo)"},
                            Expect{"testreader_nofunc", false, "Corvex plugin error (cxGetPluginFunc)"}}) {
        SCOPED_TRACE(e.key);
        auto item = list->FindByKeyName(e.key);
        EXPECT_EQ(item->IsUsable(), e.usable);
        EXPECT_EQ(item->UnusableReason(), e.reason);
        EXPECT_FALSE(IsLoaded(item->FileName())); // the probe unloads again
    }
    // The name is read from the library's info record.
    EXPECT_EQ(a->PluginName(), "Test reader");
    EXPECT_EQ(a->StreamTypes(), 3u);
    // Unusable plugins stay out of the filters, without an error.
    EXPECT_EQ(list->BuildFilter(1, "All (%s)|%s", ""),
              "All (*.tst;*.tst)|*.tst;*.tst|Test file (*.tst)|*.tst|All files (*.*)|*.*");
}

// Each case sets priorities and the enabled flag; Width tags which library opened the file, 1 for
// testreader_a and 2 for testreader_b.
TEST(CXPluginLibraries, PriorityAndEnabledFlagChooseTheReader) {
    TScratchDir dir;
    WriteWholeFile(dir.File("clip.tst"), "x");
    auto list = TCXPluginList::Create(TCXPluginListOptions{{kPluginDir}, ""});
    auto a = list->FindByKeyName("testreader_a");
    auto b = list->FindByKeyName("testreader_b");

    struct Case {
        int32_t priorityA, priorityB;
        bool enabledA;
        uint32_t width; // the tag of the reader that opened the file
    };
    for (const Case& c :
         {Case{0, 0, true, 1}, Case{0, 1, true, 2}, Case{3, 1, true, 1}, Case{3, 1, false, 2}}) {
        a->SetPriority(c.priorityA);
        b->SetPriority(c.priorityB);
        a->SetEnabled(c.enabledA);
        TCXFileRef file = list->OpenMedia(dir.File("clip.tst"), kCX_StreamType_Video);
        EXPECT_EQ(file->VideoInfo().Width, c.width);
        // The chosen library is loaded exactly once while its file is open.
        EXPECT_TRUE(IsLoaded(file->Item().FileName()));
        EXPECT_EQ(file->Item().LoadCount(), 1);

        std::vector<uint8_t> pixels(2 * 8, 0xEE);
        // Frame 3 into two 8-byte rows prefilled with 0xEE; the first byte is expected to hold the
        // frame number.
        TCX_ReadVideo request{kCX_ReadVideoSize, 3, pixels.data(), 8};
        ASSERT_EQ(file->Read(kCX_StreamType_Video, &request), kCX_S_OK);
        EXPECT_EQ(pixels[0], 3);
        TCX_ReadOption option{kCX_ReadOptionSize, 0xFFFFFFFFu, 9, 0};
        ASSERT_EQ(file->Read(kCX_StreamType_Video, &request, &option), kCX_S_OK);
        // With width 1 the row payload spans bytes 8 to 10, so byte 10 must be 9 and byte 11 still
        // 0xEE.
        EXPECT_EQ(pixels[8 + c.width * 3 - 1], 9);
        EXPECT_EQ(pixels[8 + c.width * 3], 0xEE); // nothing beyond the row

        std::string path = file->Item().FileName();
        file.reset();
        // Dropping the only file reference unloads the library again.
        EXPECT_FALSE(IsLoaded(path));
    }
    EXPECT_EQ(OpenError(*list, dir.File("missing.tst"), 1), "Cannot open file " + dir.File("missing.tst"));
}

TEST(CXPluginLibraries, ListFileAddsPluginsOnce) {
    TScratchDir dir;
    // Covers a byte order mark, a section other than [cxplugin], CRLF endings, a line without '=',
    // an empty value, a '#' comment, a quoted relative path and the same plugin under another
    // spelling.
    WriteWholeFile(dir.File("plugins.ini"), "\xEF\xBB\xBF; readers\r\n"
                                            "[Other]\nignored = /nowhere/other.cxp\n"
                                            "[cxplugin]\r\n"
                                            "first = " +
                                                kPluginDir +
                                                "testreader_b.cxp\r\n"
                                                "no equals sign here\n"
                                                "  empty =   \n"
                                                "# comment = /nowhere/c.cxp\n"
                                                "missing = \"gone.cxp\"\n"
                                                "again=" +
                                                kPluginDir + "../plugins/testreader_b.cxp\n");
    // The quoted relative name is resolved against the list file's folder, and the second spelling
    // is kept as written.
    EXPECT_EQ(ReadPluginListFile(dir.File("plugins.ini")),
              (std::vector<std::string>{kPluginDir + "testreader_b.cxp", dir.File("gone.cxp"),
                                        kPluginDir + "../plugins/testreader_b.cxp"}));
    EXPECT_TRUE(ReadPluginListFile(dir.File("absent.ini")).empty());

    auto list = TCXPluginList::Create(TCXPluginListOptions{{kPluginDir}, dir.File("plugins.ini")});
    // List file entries come first, then scanned plugins; the second spelling of testreader_b adds
    // no item, and scanning does not repeat it.
    EXPECT_EQ(Keys(list->AllItems()),
              (std::vector<std::string>{"testreader_b", "gone", "testreader_a", "testreader_badsize",
                                        "testreader_failinfo", "testreader_nofunc"}));
    auto gone = list->FindByKeyName("gone");
    EXPECT_FALSE(gone->IsUsable());
    // rfind from position 0 checks that the reason starts with the expected text; the loader's own
    // message follows.
    EXPECT_EQ(gone->UnusableReason().rfind("Could not load " + dir.File("gone.cxp") + ": ", 0), 0u)
        << gone->UnusableReason();
}

TEST(CXPluginLibraries, ProcessWideListFindsThePluginsBesideTheProgram) {
    // The process-wide list scans the plugins folder beside the program first.
    EXPECT_EQ(PluginFolders().front(), ProgramFolder() + "plugins/");
    TCXPluginList& list = TCXPluginList::GetPluginList();
    // Every call returns the same list.
    EXPECT_EQ(&list, &TCXPluginList::GetPluginList());
    auto a = list.FindByKeyName("testreader_a");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsUsable());
}
