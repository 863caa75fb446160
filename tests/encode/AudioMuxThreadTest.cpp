// The queue between the video and the thread that encodes the audio and
// multiplexes: order, bounds, failures and ending early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "app/driver/AudioMuxThread.h"

namespace larkeen::test {
namespace {

TEST(AudioMuxThread, RunsTheWorkInOrderOnItsOwnThread) {
    TAudioMuxThread thread;
    std::vector<int> order;
    std::atomic<bool> elsewhere{true};
    const std::thread::id self = std::this_thread::get_id();
    for (int i = 0; i < 500; ++i)
        thread.Post(
            [&, i] {
                order.push_back(i);
                if (std::this_thread::get_id() == self) elsewhere = false;
            },
            1000);
    thread.Finish();
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_TRUE(elsewhere);
}

// The producer waits while the queue is full, and only then.
TEST(AudioMuxThread, ProducerWaitsOnlyForAFullQueue) {
    TAudioMuxThread thread;
    std::promise<void> release, started;
    std::shared_future<void> gate = release.get_future().share();
    thread.Post(
        [gate, &started] {
            started.set_value();
            gate.wait();
        },
        0); // holds the thread, out of the queue
    started.get_future().wait();
    std::atomic<size_t> posted{0};
    std::thread producer([&] {
        for (size_t i = 0; i < TAudioMuxThread::kMaxQueuedWork + 1; ++i) {
            thread.Post([] {}, 0);
            ++posted;
        }
    });
    // The queue takes kMaxQueuedWork pieces; the one after waits.
    while (posted < TAudioMuxThread::kMaxQueuedWork) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(posted.load(), TAudioMuxThread::kMaxQueuedWork);
    release.set_value();
    producer.join();
    EXPECT_EQ(posted.load(), TAudioMuxThread::kMaxQueuedWork + 1);
    thread.Finish();
}

// A failure reaches the driver as it was raised; later work is dropped and a
// waiting producer is let go.
TEST(AudioMuxThread, FailureIsRaisedAsItWasAndLaterWorkDropped) {
    TAudioMuxThread thread;
    std::atomic<int> ran{0};
    thread.Post([] { throw EMPEGAudioEncoderError("broken sound"); }, 0);
    for (size_t i = 0; i < 3 * TAudioMuxThread::kMaxQueuedWork; ++i) thread.Post([&] { ++ran; }, 0);
    try {
        thread.Finish();
        ADD_FAILURE() << "no failure raised";
    } catch (const EMPEGAudioEncoderError& e) {
        EXPECT_STREQ(e.what(), "broken sound");
    }
    EXPECT_THROW(thread.ThrowIfFailed(), EMPEGAudioEncoderError);
    EXPECT_EQ(ran.load(), 0);
}

// Abort lets a producer that waits for room go and ends the thread.
TEST(AudioMuxThread, AbortReleasesAWaitingProducer) {
    auto thread = std::make_unique<TAudioMuxThread>();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    thread->Post([gate] { gate.wait(); }, 0);
    std::thread producer([&] {
        for (size_t i = 0; i < 2 * TAudioMuxThread::kMaxQueuedWork; ++i) thread->Post([] {}, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::thread aborter([&] { thread->Abort(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value(); // the work under way ends; nothing queued runs after it
    aborter.join();
    producer.join();
    thread.reset();
}

// Bytes written into the queued stream reach the target whole and in order,
// the position counts what was written, and after FinishThread writes go
// straight through.
TEST(QueuedWriteStream, PassesTheBytesOnInOrder) {
    TAudioMuxThread thread;
    TLargeMemoryStream target;
    TQueuedWriteStream stream(target, thread);
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string piece(static_cast<size_t>(1 + i % 97), static_cast<char>('a' + i % 26));
        stream.WriteBuffer(piece.data(), static_cast<int32_t>(piece.size()));
        expected += piece;
        if (i % 500 == 0) stream.Flush();
    }
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(expected.size()));
    stream.FinishThread();
    stream.WriteBuffer("tail", 4);
    expected += "tail";
    std::string got(static_cast<size_t>(target.GetSize()), '\0');
    target.SetPosition(0);
    target.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
    EXPECT_TRUE(got == expected);
}

} // namespace
} // namespace larkeen::test
