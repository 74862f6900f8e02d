#include "base/DeferredRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace deferred_release_tests
{
namespace
{
struct Watched : juce::ReferenceCountedObject
{
    explicit Watched (std::atomic<bool>& flag) : freed (flag) {}
    ~Watched() override { freed = true; }
    std::atomic<bool>& freed;
};

/** Moves an audio thread through numbered steps on request, so a test can act between them. */
struct Stepper
{
    void waitFor (int wanted)
    {
        std::unique_lock<std::mutex> l (lock);
        changed.wait (l, [&] { return step >= wanted; });
    }

    void advanceTo (int next)
    {
        {
            const std::lock_guard<std::mutex> l (lock);
            step = next;
        }
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    int step = 0;
};

TEST (DeferredRelease, AnObjectLetGoDuringANestedBlockLivesUntilTheBlocksAroundItHaveFinished)
{
    // A processor's block (outer) running a module's block (inner) on the same thread.
    AudioBlockCounter outer, inner;
    Stepper audioSide, testSide;

    std::thread audio ([&]
    {
        outer.blockStarted();
        inner.blockStarted();
        audioSide.advanceTo (1); // in both blocks
        testSide.waitFor (1);
        inner.blockFinished();
        audioSide.advanceTo (2); // in the outer block only
        testSide.waitFor (2);
        outer.blockFinished();
        audioSide.advanceTo (3); // in no block
        testSide.waitFor (3);

        // A block of the inner counter alone is a block of its own again.
        inner.blockStarted();
        audioSide.advanceTo (4);
        testSide.waitFor (4);
        inner.blockFinished();
        audioSide.advanceTo (5);
    });

    std::atomic<bool> first { false }, second { false }, third { false };

    audioSide.waitFor (1);
    DeferredRelease::retain (new Watched (first));
    EXPECT_FALSE (first.load()) << "released while both blocks run";
    testSide.advanceTo (1);

    audioSide.waitFor (2);
    DeferredRelease::collect();
    EXPECT_FALSE (first.load()) << "the outer block may still hold it";
    testSide.advanceTo (2);

    audioSide.waitFor (3);
    DeferredRelease::collect();
    EXPECT_TRUE (first.load()) << "both blocks have finished";

    DeferredRelease::retain (new Watched (second));
    EXPECT_TRUE (second.load()) << "no block runs: nothing to wait for";
    testSide.advanceTo (3);

    audioSide.waitFor (4);
    DeferredRelease::retain (new Watched (third));
    DeferredRelease::collect();
    EXPECT_FALSE (third.load()) << "the inner counter's own block holds it";
    testSide.advanceTo (4);

    audioSide.waitFor (5);
    DeferredRelease::collect();
    EXPECT_TRUE (third.load());

    audio.join();
}

TEST (DeferredRelease, NoObjectABlockInFlightReadIsFreedWhileReleasesRaceTheBlocks)
{
    // The audio thread starts block after block, each reading the object published last and
    // checking for a while that it is alive; the other thread keeps publishing a new object
    // and letting the previous one go. A release that misses a block which has already
    // started, but still sees the old object, frees it under that block.
    struct Token : juce::ReferenceCountedObject
    {
        explicit Token (std::atomic<bool>& flag) : alive (flag) {}
        ~Token() override { alive.store (false, std::memory_order_relaxed); }
        std::atomic<bool>& alive;
    };

    constexpr int releases = 100000;
    std::vector<std::atomic<bool>> alive ((size_t) releases + 1);
    alive[0] = true;
    std::atomic<int> published { 0 };
    std::atomic<bool> stop { false }, audioRunning { false };
    std::atomic<int> freedInUse { 0 };
    AudioBlockCounter counter;

    std::thread audio ([&]
    {
        audioRunning = true;

        while (! stop.load (std::memory_order_relaxed))
        {
            counter.blockStarted();
            auto& token = alive[(size_t) published.load (std::memory_order_acquire)];

            for (int i = 0; i < 200; ++i)
                if (! token.load (std::memory_order_relaxed))
                {
                    freedInUse.fetch_add (1, std::memory_order_relaxed);
                    break;
                }

            counter.blockFinished();
        }
    });

    while (! audioRunning.load())
        std::this_thread::yield();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    for (int next = 1; next <= releases && std::chrono::steady_clock::now() < deadline; ++next)
    {
        alive[(size_t) next].store (true, std::memory_order_relaxed);
        published.store (next, std::memory_order_release);
        DeferredRelease::retain (new Token (alive[(size_t) next - 1]));
    }

    stop = true;
    audio.join();
    EXPECT_EQ (freedInUse.load(), 0);
    EXPECT_EQ (DeferredRelease::collect(), 0);
}
} // namespace

} // namespace deferred_release_tests
