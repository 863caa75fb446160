// The test program of the desktop program: a QApplication on the offscreen
// platform (unless a platform is chosen), the configuration folder in a
// scratch folder of its own, then every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The windows read and write the settings and automatic projects there.
    char scratch[] = "/tmp/larkeen-ui-test-XXXXXX";
    const char* config = mkdtemp(scratch);
    if (config) setenv("XDG_CONFIG_HOME", config, 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (config) {
        std::error_code ignored;
        std::filesystem::remove_all(config, ignored);
    }
    return result;
}
