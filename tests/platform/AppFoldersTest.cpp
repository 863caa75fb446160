/*
 * Checks how the per-user and program folders are built: the XDG rule on given values, the shape
 * of the program and plugin folders, and that the config files and templates are found where
 * expected.
 */
#include "platform/AppFolders.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

using namespace larkeen;

// An absolute XDG value wins and gets "larkeen/" added with a single slash between them. A
// relative, empty or null value falls back to the home folder plus "/.config", and a trailing
// slash on home is not doubled. With no usable home the result is empty.
TEST(AppFolders, XdgRule) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/xdg/conf", "/home/u", "/xdg/conf/larkeen/"},
        {"/xdg/conf/", "/home/u", "/xdg/conf/larkeen/"},
        {"relative/conf", "/home/u", "/home/u/.config/larkeen/"}, // relative values do not count
        {"", "/home/u/", "/home/u/.config/larkeen/"},
        {nullptr, "/home/u", "/home/u/.config/larkeen/"},
        {nullptr, "", ""},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(null)");
        EXPECT_EQ(XdgAppFolder(c.xdg, c.home, "/.config"), c.expected);
    }
}

TEST(AppFolders, ProgramAndPluginFolders) {
    std::string program = ProgramFolder();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_EQ(program.back(), '/');
    std::vector<std::string> plugins = PluginFolders();
    // There are exactly two plugin folders. The second must end in "/lib/larkeen/plugins/", which
    // is 21 characters long, and must contain no "..", so the path is already resolved.
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins[0], program + "plugins/");
    EXPECT_EQ(plugins[1].substr(plugins[1].size() - 21), "/lib/larkeen/plugins/");
    EXPECT_EQ(plugins[1].find(".."), std::string::npos);
}

TEST(AppFolders, ProgramFilesLiveInTheUsersFoldersAndTemplatesAreFound) {
    std::string config = larkeen::ConfigFolder();
    // ConfigFolder is empty when there is no home folder, and every name compared below is built
    // on it.
    if (config.empty()) GTEST_SKIP() << "no home folder";
    EXPECT_EQ(larkeen::CurrentProjectFileName(), config + "CurrentCfg.lkj");
    EXPECT_EQ(larkeen::DefaultProjectFileName(), config + "Default.lkj");
    EXPECT_EQ(larkeen::CurrentBatchFileName(), config + "CurrentBatch.lkb");
    EXPECT_EQ(larkeen::AnalysisCacheFolder(), larkeen::CacheFolder() + "Cache/");
    std::string templates = larkeen::TemplateFolder();
    EXPECT_TRUE(larkeen::FileExists(templates + "VideoCD_NTSC.mcf")) << templates;
}
