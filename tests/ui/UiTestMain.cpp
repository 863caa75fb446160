// The test program of the desktop program: a QApplication on the offscreen
// platform (unless a platform is chosen), the configuration folder in a
// scratch folder of its own, then every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ui/UiTestSupport.h"

namespace {

// Nanoseconds this thread has so far spent ready to run but waiting for a
// processor (0 where the kernel does not say).
qint64 RunQueueWaitNs() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    if (!(in >> running >> waiting)) return 0;
    return waiting;
}

// Times every event the loop hands out (the outermost dispatch only), so a
// test can see how long the window's own work holds the loop. The time the
// thread only waited for a processor (a busy shared machine) is left out;
// time spent blocked, on a lock or asleep, counts.
class TTimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        // Events sent inside worker threads are not the window's loop.
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        if (depth_++ > 0) {
            const bool result = QApplication::notify(receiver, event);
            --depth_;
            return result;
        }
        QElapsedTimer clock;
        clock.start();
        const qint64 waitedBefore = RunQueueWaitNs();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const qint64 busy =
            std::max<qint64>(0, clock.nsecsElapsed() - (RunQueueWaitNs() - waitedBefore)) / 1000000;
        longest_ = std::max(longest_, busy);
        if (std::getenv("LARKEEN_TEST_SLOW_EVENTS") && busy > 20)
            std::fprintf(stderr, "slow event %d to %s (%s): %lld ms busy, %lld ms wall\n",
                         static_cast<int>(event->type()), receiver->metaObject()->className(),
                         qPrintable(receiver->objectName()), static_cast<long long>(busy),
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
