// The test program of the desktop program: a QApplication on the offscreen
// platform (unless a platform is chosen), the configuration folder in a
// scratch folder of its own, then every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ui/UiTestSupport.h"

namespace {

// Times every event the loop hands out (the outermost dispatch only), so a
// test can see how long the window's own work holds the loop.
class TTimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool result = QApplication::notify(receiver, event);
            --depth_;
            return result;
        }
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        longest_ = std::max(longest_, clock.elapsed());
        if (std::getenv("LARKEEN_TEST_SLOW_EVENTS") && clock.elapsed() > 20)
            std::fprintf(stderr, "slow event %d to %s (%s): %lld ms\n", static_cast<int>(event->type()),
                         receiver->metaObject()->className(), qPrintable(receiver->objectName()),
                         static_cast<long long>(clock.elapsed()));
        return result;
    }
    static inline qint64 longest_ = 0;

private:
    int depth_ = 0;
};

} // namespace

namespace larkeen::test {
void ResetLongestDispatch() {
    TTimedApplication::longest_ = 0;
}
qint64 LongestDispatchMs() {
    return TTimedApplication::longest_;
}
} // namespace larkeen::test

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The windows read and write the settings and automatic projects there.
    char scratch[] = "/tmp/larkeen-ui-test-XXXXXX";
    const char* config = mkdtemp(scratch);
    if (config) setenv("XDG_CONFIG_HOME", config, 1);
    TTimedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (config) {
        std::error_code ignored;
        std::filesystem::remove_all(config, ignored);
    }
    return result;
}
