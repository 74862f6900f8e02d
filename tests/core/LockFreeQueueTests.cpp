/*
 * Checks a queue of floats that drops values instead of blocking when the writer gets ahead of the
 * reader. Most tests write consecutive numbers, so each value tells its place in the writing order
 * and a loss or swap shows in what is read back. The tests cover plain reads, reads into a ring
 * that may wrap, resizing, and finally one writer and one reader running at once.
 */
#include "base/LockFreeQueue.h"

#include <gtest/gtest.h>
#include <numeric>
#include <thread>

namespace lock_free_queue_tests
{
namespace
{
// Gives start, start + 1 and so on. A count of zero gives an empty vector, which the unfilled rows
// of WriteRules rely on.
std::vector<float> ramp (int n, float start = 0.0f)
{
    std::vector<float> v ((size_t) n);
    std::iota (v.begin(), v.end(), start);
    return v;
}

TEST (LockFreeQueue, AFullBlockKeepsTheNewestCapacityMinusTwo)
{
    LockFreeQueue q;
    const auto values = ramp (1000);
    q.write (values.data(), 1000);
    // Of 0 to 999 the first two are dropped, so reading starts at 2.
    ASSERT_EQ (q.getNumReady(), 998);

    std::vector<float> out (998);
    q.read (out.data(), 998);
    EXPECT_EQ (out.front(), 2.0f);
    EXPECT_EQ (out.back(), 999.0f);
}

TEST (LockFreeQueue, WriteRules)
{
    struct Case { int capacity; int prefill; int count; int expectedReady; float expectedFirstNew; };

    // Room for new values is capacity - 2 - prefill, and a block that is too long loses its own
    // oldest values, not the queued ones. With 7 queued, 8 - 7 leaves one place, so of 0 to 4 only
    // 4 goes in. A first value of -1 means there is none to check.
    const Case table[] = {
        { 10, 0, 5, 5, 0.0f },   // fits
        { 10, 0, 8, 8, 0.0f },   // exactly capacity - 2
        { 10, 0, 9, 8, 1.0f },   // one too many: the oldest is dropped
        { 10, 7, 5, 8, 4.0f },   // one place left for writing: only the newest value
        { 10, 8, 3, 8, -1.0f },  // one free place: nothing written
    };

    for (const auto& c : table)
    {
        LockFreeQueue q;
        q.setSize (c.capacity);
        // Starts at 100 so that earlier values cannot be mistaken for new ones.
        const auto pre = ramp (c.prefill, 100.0f);
        q.write (pre.data(), c.prefill);
        const auto values = ramp (c.count);
        q.write (values.data(), c.count);
        EXPECT_EQ (q.getNumReady(), c.expectedReady) << c.prefill << "+" << c.count;

        std::vector<float> out ((size_t) q.getNumReady());
        q.read (out.data(), (int) out.size());

        if (c.expectedFirstNew >= 0.0f)
        {
            ASSERT_GT ((int) out.size(), c.prefill);
            EXPECT_EQ (out[(size_t) c.prefill], c.expectedFirstNew) << c.prefill << "+" << c.count;
        }
    }
}

TEST (LockFreeQueue, ReadCopiesOnlyWhatIsReady)
{
    LockFreeQueue q;
    const auto values = ramp (20, 1.0f);
    q.write (values.data(), 20);

    std::vector<float> out (50, -7.0f);
    q.read (out.data(), 50);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[19], 20.0f);
    EXPECT_EQ (out[20], -7.0f);
    EXPECT_EQ (out[49], -7.0f);
    EXPECT_EQ (q.getNumReady(), 0);

    q.read (out.data(), 0);
    q.read (out.data(), -3);
}

TEST (LockFreeQueue, ReadIntoRingKeepsTheNewestRingFull)
{
    LockFreeQueue q;
    const auto values = ramp (300);
    q.write (values.data(), 300);

    std::vector<float> ring (256, -1.0f);
    // All 300 are taken but the ring holds 256, so the oldest 44 are skipped and the queue ends up
    // empty.
    EXPECT_EQ (q.readIntoRing (ring, 0), 256);
    EXPECT_EQ (ring[0], 44.0f);
    EXPECT_EQ (ring[255], 299.0f);
    EXPECT_EQ (q.getNumReady(), 0);
}

TEST (LockFreeQueue, ReadIntoRingWrapsAroundTheEnd)
{
    LockFreeQueue q;
    const auto values = ramp (10, 1.0f);
    q.write (values.data(), 10);

    std::vector<float> ring (256, 0.0f);
    // Six values fill 250 to 255 and the other four go to 0 to 3, leaving index 4 untouched.
    EXPECT_EQ (q.readIntoRing (ring, 250), 10);
    EXPECT_EQ (ring[250], 1.0f);
    EXPECT_EQ (ring[255], 6.0f);
    EXPECT_EQ (ring[0], 7.0f);
    EXPECT_EQ (ring[3], 10.0f);
    EXPECT_EQ (ring[4], 0.0f);

    EXPECT_EQ (q.readIntoRing (ring, -1), 0);
    EXPECT_EQ (q.readIntoRing (ring, 0), 0) << "nothing ready";
    std::vector<float> empty;
    EXPECT_EQ (q.readIntoRing (empty, 0), 0);
}

TEST (LockFreeQueue, ReadIntoRingWithACountLeavesTheRestQueued)
{
    struct Case
    {
        int queued, maxCount, ringLength, writeIndex;
        // What leaves the queue can exceed what is moved. With 300 queued, a limit of 280 and a
        // ring of 256, 280 are taken, the oldest 24 of them dropped, 256 stored and 20 left.
        int moved, firstValue, left;
    };

    // firstValue: the value now at writeIndex (values are 0, 1, 2, ... in order of writing).
    for (const auto& c : { Case { 100, 30, 256, 0, 30, 0, 70 }, Case { 100, 0, 256, 0, 0, -1, 100 },
                           Case { 100, 500, 256, 10, 100, 0, 0 }, Case { 300, 280, 256, 0, 256, 24, 20 },
                           Case { 50, 20, 16, 15, 16, 4, 30 }, Case { 50, -5, 16, 0, 0, -1, 50 } })
    {
        LockFreeQueue q;
        const auto values = ramp (c.queued);
        q.write (values.data(), c.queued);
        std::vector<float> ring ((size_t) c.ringLength, -1.0f);

        EXPECT_EQ (q.readIntoRing (ring.data(), c.ringLength, c.writeIndex, c.maxCount), c.moved) << c.queued << "/" << c.maxCount;
        EXPECT_EQ (ring[(size_t) c.writeIndex], (float) c.firstValue) << c.queued << "/" << c.maxCount;
        EXPECT_EQ (q.getNumReady(), c.left) << c.queued << "/" << c.maxCount;

        // What stays queued is what comes next, in order.
        if (c.left > 0)
        {
            float next = -1.0f;
            q.read (&next, 1);
            EXPECT_EQ (next, (float) (c.queued - c.left)) << c.queued << "/" << c.maxCount;
        }
    }
}

TEST (LockFreeQueue, SetSizeEmptiesAndZeroes)
{
    LockFreeQueue q;
    // Starts at 1 so that any old value left in storage is non-zero.
    const auto values = ramp (500, 1.0f);
    q.write (values.data(), 500);
    q.setSize (2000);
    EXPECT_EQ (q.getNumReady(), 0);
    EXPECT_EQ (q.getCapacity(), 2000);

    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (q.getStorage()[i], 0.0f) << i;
}

// Values the reader was too slow for are dropped; what arrives is in order and real.
TEST (LockFreeQueue, TwoThreadsDeliverValuesInOrderAndInventNone)
{
    LockFreeQueue::Ptr q (new LockFreeQueue());
    q->setSize (256);
    // Floats hold whole numbers exactly up to 2^24, so each value here stays distinct.
    constexpr int total = 200000;
    std::atomic<bool> done { false };

    std::thread producer ([&]
    {
        float block[17];
        int next = 0;

        while (next < total)
        {
            const int n = std::min (17, total - next);

            for (int i = 0; i < n; ++i)
                block[i] = (float) (next + i);

            q->write (block, n);
            next += n;
        }

        done = true;
    });

    std::vector<float> received;
    received.reserve (total);
    float buffer[64];

    // done is read first: once it is true all writes are finished, so an empty queue really is the
    // end. In the other order, a last block could arrive between the two reads and be missed.
    while (! done.load() || q->getNumReady() > 0)
    {
        const int n = std::min (64, q->getNumReady());
        q->read (buffer, n);
        received.insert (received.end(), buffer, buffer + n);
    }

    producer.join();

    ASSERT_FALSE (received.empty());

    // Strictly rising allows gaps from dropped values but rejects repeats and swaps.
    for (size_t i = 1; i < received.size(); ++i)
        ASSERT_LT (received[i - 1], received[i]) << "at " << i;

    for (auto v : received)
        ASSERT_TRUE (v >= 0.0f && v < (float) total && v == std::floor (v));

}
} // namespace

} // namespace lock_free_queue_tests
