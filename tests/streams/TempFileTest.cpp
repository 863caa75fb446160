/*
 * Tests the temp-file name generator and the self-deleting scratch stream. Names take the form
 * <dir><prefix>_<n>.<ext>, and one counter is shared by every prefix. Names already taken by a
 * file or folder are skipped, and a bad folder falls back to the system temp directory. Threads
 * never receive the same name. Other tests in the process advance the counter, so Counter pulls n
 * out of a name and most checks work relative to it; only the death test, run in a fresh process,
 * can check the first value.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "MPEGEncoder/stream/TempFile.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "support/TestFiles.h"

using namespace larkeen;
using larkeen::test::TScratchDir;

namespace {

// The counter in a name "<dir><prefix>_<n>.<ext>", or -1 when it does not match.
int Counter(const std::string& name, const std::string& dir, const std::string& prefix,
            const std::string& ext) {
    std::smatch m;
    // Regex metacharacters in dir + prefix are escaped so paths match literally: dir "/s/a.b/"
    // with prefix "vbr" and ext "tmp" gives the pattern "/s/a\.b/vbr_([0-9]+)\.tmp".
    std::regex re(std::regex_replace(dir + prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                  "_([0-9]+)\\." + ext);
    // regex_match needs the whole name to match, so a name in another folder or with extra text
    // yields -1 rather than a partial counter.
    return std::regex_match(name, m, re) ? std::stoi(m[1]) : -1;
}

} // namespace

// A fresh process is needed to see the counter at its start.
TEST(TempFileNameDeathTest, FirstNameOfARunEndsInOne) {
    // The threadsafe style re-runs the test binary for this test alone, so the child's counter has
    // not been advanced by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner scope destroys the scratch dir before exit, since std::exit skips automatic
    // destructors. The child prints the name without its folder in brackets, and the regex checks
    // that on stderr.
    EXPECT_EXIT(
        {
            {
                TScratchDir dir;
                std::string name = MakeTempFileName(dir.Path(), "vbr", "tmp");
                std::fprintf(stderr, "[%s]\n", name.substr(dir.Path().size()).c_str());
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "\\[vbr_1\\.tmp\\]");
}

TEST(TempFileName, CounterIsSharedAndSkipsExistingNames) {
    TScratchDir dir;
    std::string first = MakeTempFileName(dir.Path(), "vbr", "tmp");
    // Later expectations are offsets from n, whatever value the counter has reached.
    int n = Counter(first, dir.Path(), "vbr", "tmp");
    ASSERT_GT(n, 0) << first;
    EXPECT_TRUE(FileExists(first)); // the name is claimed on disk

    // Another prefix takes the next number: one counter for every kind of file.
    EXPECT_EQ(MakeTempFileName(dir.Path(), "mplx", "dat"), dir.File(Format("mplx_%d.dat", n + 1)));

    // n+2 is taken by a file and n+3 by a folder, so the next name must skip both and land on n+4.
    larkeen::test::WriteWholeFile(dir.File(Format("vbr_%d.tmp", n + 2)), "taken");
    ::mkdir(dir.File(Format("vbr_%d.tmp", n + 3)).c_str(), 0700);
    EXPECT_EQ(MakeTempFileName(dir.Path(), "vbr", "tmp"), dir.File(Format("vbr_%d.tmp", n + 4)));
    // Skipping a taken name must leave that file's contents untouched.
    EXPECT_EQ(larkeen::test::ReadWholeFile(dir.File(Format("vbr_%d.tmp", n + 2))), "taken");
}

TEST(TempFileName, FolderWithoutTrailingDelimiterOrMissing) {
    TScratchDir dir;
    // Path() ends in a delimiter; dropping it checks that the generator adds one, and the name
    // must still match under dir.Path().
    std::string bare = dir.Path().substr(0, dir.Path().size() - 1);
    std::string name = MakeTempFileName(bare, "cutstrm", "dat");
    EXPECT_GT(Counter(name, dir.Path(), "cutstrm", "dat"), 0) << name;

    std::string plainFile = dir.File("not-a-folder");
    larkeen::test::WriteWholeFile(plainFile, "x");
    // An empty folder, a missing one and a plain file each fall back to the system temp directory.
    for (const std::string& bad : {std::string(), dir.File("missing"), plainFile}) {
        std::string fallback = MakeTempFileName(bad, "larkeentest", "tmp");
        EXPECT_GT(Counter(fallback, GetSystemTempDirectory(), "larkeentest", "tmp"), 0)
            << bad << " -> " << fallback;
        // The fallback name is claimed on disk outside the scratch dir, so it is removed here.
        DeleteFile(fallback);
    }
}

TEST(TempFileName, ThreadsNeverShareAName) {
    TScratchDir dir;
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) names[t].push_back(MakeTempFileName(dir.Path(), "mt", "tmp"));
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (auto& v : names) all.insert(v.begin(), v.end());
    // 4 × 100 = 400 names; a set of that size means no two calls returned the same name.
    EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

TEST(TTempFileStream, ScratchFileIsDeletedOnDestruction) {
    std::string name;
    {
        TTempFileStream f;
        name = f.FileName();
        // The default stream names its file with prefix "tmp" and extension "tmp" in the system
        // temp directory.
        EXPECT_GT(Counter(name, GetSystemTempDirectory(), "tmp", "tmp"), 0) << name;
        f << "scratch data";
        // Rewinding is needed to read back what was just written; >> stops at the space, giving
        // "scratch".
        f.seekg(0);
        std::string word;
        f >> word;
        EXPECT_EQ(word, "scratch");
        EXPECT_TRUE(FileExists(name));
    }
    EXPECT_FALSE(FileExists(name));
}
