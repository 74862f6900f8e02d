#include "base/DeferredRelease.h"
#include "dsp/RmsWindow.h"

#include "support/LevelHistory.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>

namespace rms_window_following_tests
{
namespace
{
struct BruteForce
{
    std::vector<float> history;

    void add (const std::vector<float>& block) { history.insert (history.end(), block.begin(), block.end()); }

    RmsWindow::Levels levels (int length) const
    {
        double sum = 0.0;
        float peak = 0.0f;

        for (size_t i = history.size() > (size_t) length ? history.size() - (size_t) length : 0; i < history.size(); ++i)
        {
            sum += (double) history[i] * history[i];
            peak = std::max (peak, std::abs (history[i]));
        }

        return { (float) std::sqrt (sum / length), peak };
    }
};

void expectLevels (const RmsWindow& w, const BruteForce& expected, int length, const std::string& where)
{
    const auto want = expected.levels (length);
    const auto got = w.getLevels();
    EXPECT_NEAR (got.rms, want.rms, 1.0e-6 * want.rms + 1.0e-12) << where;
    EXPECT_EQ (got.peak, want.peak) << where;
}

std::vector<float> noise (juce::Random& random, int n, float level)
{
    std::vector<float> block ((size_t) n);

    for (auto& x : block)
        x = (random.nextFloat() * 2.0f - 1.0f) * level;

    return block;
}

/** A step drawn from a table of weights: the first whose bound lies above a draw of 0-99,
    the last step past them all. */
template <typename Step>
Step drawStep (juce::Random& random, std::initializer_list<std::pair<int, Step>> upTo, Step last)
{
    const int pick = random.nextInt (100);

    for (auto [bound, step] : upTo)
        if (pick < bound)
            return step;

    return last;
}

/** Where a random block went wrong, for the failure messages. */
template <typename Step>
std::string blockWhere (int block, Step step, int n)
{
    return "block " + std::to_string (block) + " step " + std::to_string ((int) step) + " n " + std::to_string (n);
}

TEST (RmsWindowFollowing, FollowerMatchesABruteForceWindowInBothModesAndAcrossSwitches)
{
    // What the followed window takes in a block, against what the follower is given.
    enum class Step
    {
        alike,          // the same samples into both
        parted,         // different samples (the slot's strip changed them)
        plainPush,      // different samples, taken by a plain push (the strip's own path)
        followedIdle,   // the followed window took nothing (its processor did not run)
        followedTwice,  // the followed window took more than the block
        switchWindow,   // another window becomes the followed one (a new module)
        noWindow,       // nothing to follow (the slot was emptied)
    };

    constexpr int length = 480;
    juce::Random random (11);
    std::array<RmsWindow, 2> modules;
    std::array<BruteForce, 2> moduleHistory;
    RmsWindow follower;
    BruteForce followerHistory;

    for (auto& m : modules)
        m.setWindowLength (length);

    follower.setWindowLength (length);
    int live = 0;
    follower.setFollowedRing (modules[0].getRing());
    int followingBlocks = 0, modeChanges = 0;
    bool wasFollowing = false;

    for (int block = 0; block < 1500; ++block)
    {
        // Mostly alike, in runs long enough to start following, broken now and then.
        const auto step = drawStep<Step> (random, { { 80, Step::alike }, { 85, Step::parted },
                                                    { 88, Step::plainPush }, { 91, Step::followedIdle },
                                                    { 94, Step::followedTwice }, { 98, Step::switchWindow } },
                                          Step::noWindow);
        // Longer than the ring's slack now and then.
        const int n = 1 + random.nextInt (random.nextInt (10) == 0 ? 900 : 300);
        const auto where = blockWhere (block, step, n);

        if (step == Step::switchWindow)
        {
            live = 1 - live;
            follower.setFollowedRing (modules[(size_t) live].getRing());
        }
        else if (step == Step::noWindow)
        {
            follower.setFollowedRing (nullptr);
        }

        follower.beginFollowedBlock (n);
        const auto data = noise (random, n, random.nextInt (5) == 0 ? 1.0e-4f : 1.0f);
        auto& module = modules[(size_t) live];
        auto& history = moduleHistory[(size_t) live];

        switch (step)
        {
            case Step::parted:
            case Step::plainPush:
            {
                const auto other = noise (random, n, 0.5f);
                module.pushSamples (other.data(), n);
                history.add (other);

                if (step == Step::plainPush)
                    follower.pushSamples (data.data(), n);
                else
                    follower.pushOrFollow (data.data(), n, false);

                break;
            }
            case Step::followedIdle:
                follower.pushOrFollow (data.data(), n, true);
                break;
            case Step::followedTwice:
                module.pushSamples (data.data(), n);
                module.pushSamples (data.data(), n);
                history.add (data);
                history.add (data);
                follower.pushOrFollow (data.data(), n, true);
                break;
            case Step::alike:
            case Step::switchWindow:
            case Step::noWindow:
                module.pushSamples (data.data(), n);
                history.add (data);
                follower.pushOrFollow (data.data(), n, true);
                break;
        }

        followerHistory.add (data);
        expectLevels (follower, followerHistory, length, where);
        expectLevels (module, history, length, where + " (followed)");

        followingBlocks += follower.isFollowing() ? 1 : 0;
        modeChanges += follower.isFollowing() != wasFollowing ? 1 : 0;
        wasFollowing = follower.isFollowing();

        if (block % 7 == 0)
            follower.releaseUnfollowedRings();

        if (testing::Test::HasFailure())
            return;
    }

    EXPECT_GT (followingBlocks, 300) << "the follower must read the followed ring for long stretches";
    EXPECT_GT (modeChanges, 40) << "and leave and take it up again many times";
}

TEST (RmsWindowFollowing, ComparingABlockGivesItsPeakWhereverTheLoudestSampleLies)
{
    // The comparison with the followed ring reads the whole block, so it hands back the
    // block's largest magnitude: wherever the loudest sample is (first, last, past the
    // ring's end), whether or not the samples turn out alike. Without a comparison (the
    // followed window took nothing) or with a NaN in the block there is none.
    enum class Step { alike, parted, followedIdle, withNaN };
    constexpr int length = 100;
    juce::Random random (17);
    RmsWindow module, follower;
    module.setWindowLength (length);
    follower.setWindowLength (length);
    follower.setFollowedRing (module.getRing());

    for (int block = 0; block < 3000; ++block)
    {
        const int pick = random.nextInt (20);
        const auto step = pick < 12 ? Step::alike : pick < 17 ? Step::parted : pick < 19 ? Step::followedIdle : Step::withNaN;
        // Mostly shorter than the ring (600 samples), so that blocks cross its end at every offset.
        const int n = 1 + random.nextInt (random.nextInt (8) == 0 ? 1500 : 250);
        auto data = noise (random, n, 0.5f);
        const int loudest = block % 3 == 0 ? 0 : block % 3 == 1 ? n - 1 : random.nextInt (n);
        data[(size_t) loudest] = (random.nextBool() ? -1.0f : 1.0f) * (0.6f + random.nextFloat());

        if (step == Step::withNaN)
            data[(size_t) random.nextInt (n)] = std::numeric_limits<float>::quiet_NaN();

        float expected = 0.0f;

        for (auto x : data)
            expected = std::max (expected, std::abs (x));

        follower.beginFollowedBlock (n);

        if (step == Step::parted)
        {
            const auto other = noise (random, n, 0.5f);
            module.pushSamples (other.data(), n);
        }
        else if (step != Step::followedIdle)
        {
            module.pushSamples (data.data(), n);
        }

        const auto peak = follower.pushOrFollowIfEqual (data.data(), n);
        const auto where = "block " + std::to_string (block) + " step " + std::to_string ((int) step) + " n " + std::to_string (n)
                           + " loudest at " + std::to_string (loudest);

        if (step == Step::alike || step == Step::parted)
            ASSERT_EQ (peak, expected) << where;
        else
            ASSERT_EQ (peak, -1.0f) << where;
    }
}

TEST (RmsWindowFollowing, ComparingFindsEachBlockInTheFollowedRingWhereverItStarts)
{
    // Blocks compared against the followed ring start wherever that ring stands: straight
    // after the last block, past samples it took alone, across its end, or in another
    // ring. Alike blocks must be found alike (the follower takes up the ring once a
    // window's worth ran alike) and parted ones parted (the levels stay the follower's own).
    enum class Step { alike, skipThenAlike, parted, followedIdle, switchWindow };
    constexpr int length = 100; // rings of 612 samples
    juce::Random random (23);
    std::array<RmsWindow, 2> modules;
    std::array<int64_t, 2> moduleTaken {};
    RmsWindow follower;
    BruteForce followerHistory;
    int64_t followerTaken = 0;

    for (auto& m : modules)
        m.setWindowLength (length);

    follower.setWindowLength (length);
    size_t live = 0;
    follower.setFollowedRing (modules[live].getRing());

    // The run of alike samples the follower should count, in which ring and at which offset.
    int64_t run = 0, runOffset = 0;
    size_t runRing = 0;
    int followingBlocks = 0;

    auto push = [&] (size_t m, const std::vector<float>& block)
    {
        modules[m].pushSamples (block.data(), (int) block.size());
        moduleTaken[m] += (int64_t) block.size();
    };

    for (int block = 0; block < 4000; ++block)
    {
        const auto step = drawStep<Step> (random, { { 70, Step::alike }, { 82, Step::skipThenAlike },
                                                    { 90, Step::parted }, { 95, Step::followedIdle } },
                                          Step::switchWindow);
        // Up to the ring's length; now and then past its slack, which stops following first.
        // Samples the followed ring takes alone stay, with the block, within the slack: a
        // follower copying its window back needs them unwritten.
        const int n = 1 + random.nextInt (step != Step::skipThenAlike && random.nextInt (10) == 0 ? 600 : 200);
        const auto where = blockWhere (block, step, n);

        if (step == Step::switchWindow)
        {
            live = 1 - live;
            follower.setFollowedRing (modules[live].getRing());
        }

        if (step == Step::skipThenAlike)
            push (live, noise (random, 1 + random.nextInt (300), 0.5f));

        follower.beginFollowedBlock (n);
        const auto data = noise (random, n, 0.5f);
        const auto offset = moduleTaken[live] - followerTaken;
        const bool alike = step != Step::parted && step != Step::followedIdle;

        if (step == Step::parted)
            push (live, noise (random, n, 0.5f));
        else if (alike)
            push (live, data);

        follower.pushOrFollowIfEqual (data.data(), n);
        followerHistory.add (data);
        followerTaken += n;

        if (! alike || run == 0 || runRing != live || runOffset != offset)
            run = 0;

        if (alike)
        {
            run += n;
            runRing = live;
            runOffset = offset;
        }

        ASSERT_EQ (follower.isFollowing(), run >= length) << where;
        expectLevels (follower, followerHistory, length, where);
        followingBlocks += follower.isFollowing() ? 1 : 0;

        if (testing::Test::HasFailure())
            return;
    }

    EXPECT_GT (followingBlocks, 1000);
}

TEST (RmsWindowFollowing, BlocksAreFoundAlikeHoweverFarTheFollowedRingRanAheadAlone)
{
    // The compared block's place in the followed ring is carried on from block to block;
    // between two blocks the followed window may take samples alone, up to many times its
    // ring's length (612 here), and each alike block must still be found where it went.
    constexpr int length = 100, block = 64;
    const int aheads[] = { 0, 1, 547, 548, 611, 612, 613, 1223, 1224, 5000 };

    for (const int ahead : aheads)
    {
        juce::Random random (ahead);
        RmsWindow module, follower;
        module.setWindowLength (length);
        follower.setWindowLength (length);
        follower.setFollowedRing (module.getRing());
        BruteForce history;
        const auto where = "ahead " + std::to_string (ahead);

        // Parted blocks, so that the follower keeps its own samples and knows where the ring stood.
        for (int i = 0; i < 5; ++i)
        {
            follower.beginFollowedBlock (block);
            const auto own = noise (random, block, 0.5f), other = noise (random, block, 0.5f);
            module.pushSamples (other.data(), block);
            follower.pushOrFollowIfEqual (own.data(), block);
            history.add (own);
        }

        for (int left = ahead; left > 0; left -= 100)
        {
            const auto alone = noise (random, std::min (left, 100), 0.5f);
            module.pushSamples (alone.data(), (int) alone.size());
        }

        for (int i = 0; i < 3; ++i)
        {
            follower.beginFollowedBlock (block);
            const auto data = noise (random, block, 0.5f);
            module.pushSamples (data.data(), block);
            EXPECT_GE (follower.pushOrFollowIfEqual (data.data(), block), 0.0f) << where;
            history.add (data);
        }

        EXPECT_TRUE (follower.isFollowing()) << where << ": 192 alike samples in a row";
        expectLevels (follower, history, length, where);
    }
}

TEST (RmsWindowFollowing, SamplesTheFollowedWindowTookBetweenBlocksAreNotTakenForTheNextBlock)
{
    // A following window reads the followed ring's position only after the followed
    // window's push. Samples that window took alone between two blocks (exactly a block,
    // a ring's length of 612, or more), followed by a block in which it takes nothing,
    // must not pass for that block's samples, however the counts line up; else the next
    // alike block would complete a run and the window would read the wrong samples.
    // While following, the followed window may run ahead alone only within the slack.
    constexpr int length = 100, block = 64, ringLength = 612;
    const struct { int ahead, pushes; bool following; } table[] = {
        { block, 1, false }, { block, 1, true }, { 3 * block, 3, true }, { 3 * block, 3, false },
        { ringLength, 1, false }, { ringLength, 6, false }, { ringLength + block, 1, false }, { 2 * ringLength, 2, false },
    };

    for (const auto& row : table)
    {
        juce::Random random (row.ahead * 10 + row.pushes);
        RmsWindow module, follower;
        module.setWindowLength (length);
        follower.setWindowLength (length);
        follower.setFollowedRing (module.getRing());
        BruteForce history;
        const auto where = "ahead " + std::to_string (row.ahead) + " in " + std::to_string (row.pushes)
                           + (row.following ? ", following" : "");

        auto runBlock = [&] (bool alike)
        {
            follower.beginFollowedBlock (block);
            const auto data = noise (random, block, 0.5f), other = noise (random, block, 0.5f);
            module.pushSamples ((alike ? data : other).data(), block);
            follower.pushOrFollow (data.data(), block, alike);
            history.add (data);
        };

        for (int i = 0; i < 3; ++i)
            runBlock (row.following);

        ASSERT_EQ (follower.isFollowing(), row.following) << where;

        for (int i = 0; i < row.pushes; ++i)
        {
            const auto alone = noise (random, row.ahead / row.pushes, 1.0f);
            module.pushSamples (alone.data(), (int) alone.size());
        }

        // The module did not run in this block: the caller's claim holds for no samples.
        follower.beginFollowedBlock (block);
        const auto own = noise (random, block, 0.25f);
        follower.pushOrFollow (own.data(), block, true);
        history.add (own);
        expectLevels (follower, history, length, where);

        runBlock (true);
        EXPECT_FALSE (follower.isFollowing()) << where << ": 64 alike samples are less than a window";
        expectLevels (follower, history, length, where + ", one alike block");

        runBlock (true);
        EXPECT_TRUE (follower.isFollowing()) << where << ": alike for a whole window";
        expectLevels (follower, history, length, where + ", following again");
    }
}

TEST (RmsWindowFollowing, AGivenUpRingOutlivesItsWindowUntilTheAudioThreadHasLeftIt)
{
    constexpr int length = 100, block = 50;
    juce::Random random (3);
    auto module = std::make_unique<RmsWindow>();
    module->setWindowLength (length);
    RmsWindow follower;
    follower.setWindowLength (length);
    BruteForce history;

    const auto ring = module->getRing();
    follower.setFollowedRing (ring);

    for (int i = 0; i < 4; ++i)
    {
        follower.beginFollowedBlock (block);
        const auto data = noise (random, block, 1.0f);
        module->pushSamples (data.data(), block);
        follower.pushOrFollow (data.data(), block, true);
        history.add (data);
    }

    ASSERT_TRUE (follower.isFollowing());

    // The slot is emptied and its module deleted: the follower still reads the ring.
    follower.setFollowedRing (nullptr);
    module.reset();
    follower.releaseUnfollowedRings();
    DeferredRelease::collect();
    EXPECT_EQ (ring->getReferenceCount(), 2) << "let go before the audio thread stopped reading it";
    expectLevels (follower, history, length, "still following the deleted module's ring");

    // The next block stops following (copying the window back from that ring) and says so.
    follower.beginFollowedBlock (block);
    EXPECT_FALSE (follower.isFollowing());
    const auto data = noise (random, block, 0.3f);
    follower.pushOrFollow (data.data(), block, true);
    history.add (data);
    expectLevels (follower, history, length, "own ring after the copy back");

    follower.releaseUnfollowedRings();
    DeferredRelease::collect();
    EXPECT_EQ (ring->getReferenceCount(), 1) << "kept after the audio thread left it";
}

TEST (RmsWindowFollowing, ReadersOnOtherThreadsSeeWholeWindowsWhileTheFollowedRingChanges)
{
    // The follower is always given one period of 60 samples after another, so every
    // consistent read gives the same levels; what the followed windows take is the
    // period where it is alike and silence where not. The audio thread runs the live
    // module as a slot does; this thread swaps modules and lets given-up rings go
    // while two other threads read.
    constexpr int length = 60;
    const testing_support::RampPeriod ramp (length);
    const auto& period = ramp.samples;
    const auto rms = ramp.rms;
    std::array<RmsWindow, 3> modules;

    for (auto& m : modules)
        m.setWindowLength (length);

    RmsWindow follower;
    follower.setWindowLength (length);
    follower.pushSamples (period.data(), length);
    follower.setFollowedRing (modules[0].getRing());
    std::atomic<int> live { 0 };
    std::atomic<bool> done { false };
    std::atomic<int> followedBlocks { 0 };

    std::thread audio ([&]
    {
        std::vector<float> block (1000), silence (1000, 0.0f);

        for (int64_t pos = length, k = 0; k < 40000; ++k)
        {
            const int n = 1 + (int) (k * 37 % (k % 50 == 0 ? 997 : 200));

            for (int i = 0; i < n; ++i, ++pos)
                block[(size_t) i] = period[(size_t) (pos % length)];

            auto& module = modules[(size_t) live.load()];
            follower.beginFollowedBlock (n);
            const bool alike = k % 3 != 0;
            module.pushSamples (alike ? block.data() : silence.data(), n);
            follower.pushOrFollow (block.data(), n, alike);
            followedBlocks += follower.isFollowing() ? 1 : 0;
        }

        done = true;
    });

    std::atomic<int> badReads { 0 };
    auto readUntilDone = [&]
    {
        while (! done.load())
        {
            const auto levels = follower.getLevels();

            if (std::abs (levels.rms - rms) > 1.0e-6f * rms || levels.peak != 1.0f)
                ++badReads;
        }
    };

    std::thread reader (readUntilDone);

    for (int swaps = 0; ! done.load(); ++swaps)
    {
        // As a slot swaps modules: the new ring is followed before the module runs.
        const int next = (live.load() + 1) % (int) modules.size();
        follower.setFollowedRing (modules[(size_t) next].getRing());
        live = next;

        for (int i = 0; i < 20 && ! done.load(); ++i)
        {
            const auto levels = follower.getLevels();

            if (std::abs (levels.rms - rms) > 1.0e-6f * rms || levels.peak != 1.0f)
                ++badReads;

            follower.releaseUnfollowedRings();
            DeferredRelease::collect();
        }

        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    audio.join();
    reader.join();
    EXPECT_EQ (badReads.load(), 0);
    EXPECT_GT (followedBlocks.load(), 1000) << "the follower must have read the followed rings";
    EXPECT_NEAR (follower.getRms(), rms, 1.0e-6f * rms);
}
} // namespace

TEST (RmsWindowFollowing, TakingAFollowedBlockAloneMovesOnOnlyWhereTakingItWholeWouldHaveFollowed)
{
    // Two pairs of windows get the same blocks; one follower is always given the block,
    // the other first only asked to move on with the followed ring. Both must agree after
    // every block, with each other and with a brute-force window, however the followed
    // window's pushes fall against the blocks.
    enum class Step { alike, followedIdle, followedTwice, aheadBetweenBlocks, parted, longBlock, newRing };
    constexpr int length = 300;
    juce::Random random (29);
    std::array<RmsWindow, 2> modules;
    RmsWindow given, moved;
    BruteForce history;

    for (auto* w : { &modules[0], &modules[1], &given, &moved })
        w->setWindowLength (length);

    int live = 0, takenAlone = 0;
    given.setFollowedRing (modules[0].getRing());
    moved.setFollowedRing (modules[0].getRing());
    std::array<int, 7> stepsWhileFollowing {};

    for (int block = 0; block < 1200; ++block)
    {
        const auto step = drawStep<Step> (random, { { 75, Step::alike }, { 79, Step::followedIdle },
                                                    { 83, Step::followedTwice }, { 88, Step::aheadBetweenBlocks },
                                                    { 92, Step::parted }, { 96, Step::longBlock } },
                                          Step::newRing);
        const int n = step == Step::longBlock ? 200 + random.nextInt (700) : 1 + random.nextInt (120);
        const auto where = blockWhere (block, step, n);
        stepsWhileFollowing[(size_t) step] += moved.isFollowing() ? 1 : 0;

        if (step == Step::newRing)
        {
            live = 1 - live;
            given.setFollowedRing (modules[(size_t) live].getRing());
            moved.setFollowedRing (modules[(size_t) live].getRing());
        }

        auto& module = modules[(size_t) live];
        const auto data = noise (random, n, 1.0f);

        // The followed window took a block alone before this one began.
        if (step == Step::aheadBetweenBlocks)
            module.pushSamples (data.data(), n);

        given.beginFollowedBlock (n);
        moved.beginFollowedBlock (n);

        if (step == Step::parted)
        {
            const auto other = noise (random, n, 0.5f);
            module.pushSamples (other.data(), n);
        }
        else if (step != Step::followedIdle && step != Step::aheadBetweenBlocks)
        {
            module.pushSamples (data.data(), n);

            if (step == Step::followedTwice)
                module.pushSamples (data.data(), n);
        }

        const bool same = step != Step::parted;
        given.pushOrFollow (data.data(), n, same);

        if (same && moved.takeFollowedBlock (n))
            ++takenAlone;
        else
            moved.pushOrFollow (data.data(), n, same);

        history.add (data);
        ASSERT_EQ (moved.isFollowing(), given.isFollowing()) << where;
        const auto a = given.getLevels(), b = moved.getLevels();
        ASSERT_EQ (b.rms, a.rms) << where;
        ASSERT_EQ (b.peak, a.peak) << where;
        expectLevels (moved, history, length, where);

        if (testing::Test::HasFailure())
            return;
    }

    EXPECT_GT (takenAlone, 300) << "most alike blocks move on with the followed ring alone";

    for (size_t s = 1; s < stepsWhileFollowing.size(); ++s)
        EXPECT_GT (stepsWhileFollowing[s], 3) << "step " << s << " must come while following";
}

TEST (RmsWindowFollowing, BlocksGivenAsTheSourcesLastAreReadThereAndMeasuredAsAPlainPushWould)
{
    // A window given each block as the last one its source took (the strip of a chain's
    // next module) reads it in the source's ring once a window's worth went in so. Whatever
    // the source does between (takes other samples, takes nothing, takes more than the
    // ring's slack with the window told first, or is swapped for another ring), the levels
    // must stay those of a brute-force window of what the window was given.
    enum class Step { last, parted, sourceIdle, longParted, longLast, newRing };
    constexpr int length = 300;
    juce::Random random (31);
    std::array<RmsWindow, 2> sources;
    RmsWindow window;
    BruteForce history;

    for (auto* w : { &sources[0], &sources[1], &window })
        w->setWindowLength (length);

    int live = 0;
    window.setFollowedRing (sources[0].getRing());
    std::array<int, 6> stepsWhileFollowing {};

    for (int block = 0; block < 1500; ++block)
    {
        const auto step = drawStep<Step> (random, { { 76, Step::last }, { 81, Step::parted },
                                                    { 86, Step::sourceIdle }, { 91, Step::longParted },
                                                    { 96, Step::longLast } },
                                          Step::newRing);
        // Past the ring's slack: the source's block alone, or the block both take.
        const int sourceSamples = 513 + random.nextInt (600);
        const int n = step == Step::longLast ? sourceSamples : 1 + random.nextInt (150);
        const auto where = blockWhere (block, step, n);
        stepsWhileFollowing[(size_t) step] += window.isFollowing() ? 1 : 0;

        if (step == Step::newRing)
        {
            live = 1 - live;
            window.setFollowedRing (sources[(size_t) live].getRing());
        }

        auto& source = sources[(size_t) live];
        const auto data = noise (random, n, 1.0f);

        // In a chain's order: told of a long block, the source's push, then the window's block
        // (a shorter one when the source took other samples: the first piece of a long block).
        if (step == Step::longParted || step == Step::longLast)
            window.beforeFollowedTakes (sourceSamples);

        if (step == Step::parted)
            source.pushSamples (noise (random, n, 0.5f).data(), n);
        else if (step == Step::longParted)
            source.pushSamples (noise (random, sourceSamples, 0.5f).data(), sourceSamples);
        else if (step != Step::sourceIdle)
            source.pushSamples (data.data(), n);

        window.takeUpFollowedRing();

        if (step == Step::last || step == Step::longLast || step == Step::newRing)
            window.pushLastOf (source, data.data(), n);
        else
            window.pushSamples (data.data(), n);

        history.add (data);
        expectLevels (window, history, length, where);

        if (testing::Test::HasFailure())
            return;
    }

    EXPECT_GT (stepsWhileFollowing[(size_t) Step::last], 300) << "most blocks must be read in the source's ring";

    for (size_t s = 1; s < stepsWhileFollowing.size(); ++s)
        EXPECT_GT (stepsWhileFollowing[s], 3) << "step " << s << " must come while following";
}

TEST (RmsWindowFollowing, StereoPairsMoveOnTogetherOnlyWhereEachWindowAloneWouldHaveFollowed)
{
    // Four pairs of windows follow the same pair of modules and get the same stereo blocks.
    // Two compare them with what the modules took: one channel by channel, one offering the
    // pair first. Two are told which channels the modules took alike: one channel by channel,
    // one offering the pair first. After every block each pair offered first must agree with
    // its channel-by-channel twin (and the compared pair's peak with the channels' peaks), and
    // all with brute-force windows, however the modules' pushes fall against the blocks.
    enum class Step { alike, leftParted, rightParted, leftIdle, followedTwice, aheadBetweenBlocks, longBlock, withNaN, oneSampleParted, newRings };
    constexpr int length = 300;
    juce::Random random (37);

    struct Pair
    {
        RmsWindow left, right;
        RmsWindow& operator[] (int ch) { return ch == 0 ? left : right; }
    };

    std::array<Pair, 2> modules;
    Pair single, compared, given, moved;
    std::array<BruteForce, 2> history;
    int live = 0, comparedTaken = 0, movedTaken = 0;
    std::array<int, 10> stepsWhileFollowing {};

    for (auto* pair : { &modules[0], &modules[1], &single, &compared, &given, &moved })
        for (int ch = 0; ch < 2; ++ch)
            (*pair)[ch].setWindowLength (length);

    auto followModules = [&]
    {
        for (auto* pair : { &single, &compared, &given, &moved })
            for (int ch = 0; ch < 2; ++ch)
                (*pair)[ch].setFollowedRing (modules[(size_t) live][ch].getRing());
    };

    followModules();

    for (int block = 0; block < 1500; ++block)
    {
        const auto step = drawStep<Step> (random, { { 70, Step::alike }, { 74, Step::leftParted },
                                                    { 78, Step::rightParted }, { 81, Step::leftIdle },
                                                    { 84, Step::followedTwice }, { 88, Step::aheadBetweenBlocks },
                                                    { 92, Step::longBlock }, { 95, Step::withNaN },
                                                    { 98, Step::oneSampleParted } },
                                          Step::newRings);
        const int n = step == Step::longBlock ? 200 + random.nextInt (700) : 1 + random.nextInt (120);
        const auto where = blockWhere (block, step, n);
        stepsWhileFollowing[(size_t) step] += compared.left.isFollowing() && compared.right.isFollowing() ? 1 : 0;

        if (step == Step::newRings)
        {
            live = 1 - live;
            followModules();
        }

        std::array<std::vector<float>, 2> data { noise (random, n, 1.0f), noise (random, n, 0.7f) };

        if (step == Step::withNaN)
            data[(size_t) random.nextInt (2)][(size_t) random.nextInt (n)] = std::numeric_limits<float>::quiet_NaN();

        // One sample of one channel one bit apart from what the module takes, anywhere in the block:
        // the comparison must look at every sample of both channels.
        const int partedChannel = random.nextInt (2), partedAt = random.nextInt (n);
        auto& module = modules[(size_t) live];
        const bool oneParted = step == Step::oneSampleParted;
        const bool alike[] { step != Step::leftParted && step != Step::leftIdle && ! (oneParted && partedChannel == 0),
                             step != Step::rightParted && ! (oneParted && partedChannel == 1) };

        for (int ch = 0; ch < 2; ++ch)
        {
            if (step == Step::aheadBetweenBlocks)
                module[ch].pushSamples (data[(size_t) ch].data(), n);

            for (auto* pair : { &single, &compared, &given, &moved })
                (*pair)[ch].beginFollowedBlock (n);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            if (oneParted && ch == partedChannel)
            {
                auto taken = data[(size_t) ch];
                auto& x = taken[(size_t) partedAt];
                x = std::nextafter (x, 2.0f);
                module[ch].pushSamples (taken.data(), n);
            }
            else if (! alike[ch] && step != Step::leftIdle)
                module[ch].pushSamples (noise (random, n, 0.5f).data(), n);
            else if (step != Step::aheadBetweenBlocks && ! (ch == 0 && step == Step::leftIdle))
                module[ch].pushSamples (data[(size_t) ch].data(), n);

            if (step == Step::followedTwice)
                module[ch].pushSamples (data[(size_t) ch].data(), n);
        }

        // As a strip combines its channels' peaks.
        auto combined = [] (float a, float b) { return a < 0.0f || b < 0.0f ? -1.0f : std::max (a, b); };
        const auto singlePeak = combined (single.left.pushOrFollowIfEqual (data[0].data(), n),
                                          single.right.pushOrFollowIfEqual (data[1].data(), n));

        auto comparedPeak = -1.0f;

        if (const auto pair = RmsWindow::followPairIfEqual (compared.left, compared.right, data[0].data(), data[1].data(), n); pair.taken)
        {
            ++comparedTaken;
            comparedPeak = pair.peak;
        }
        else
        {
            comparedPeak = combined (compared.left.pushOrFollowIfEqual (data[0].data(), n),
                                     compared.right.pushOrFollowIfEqual (data[1].data(), n));
        }

        for (int ch = 0; ch < 2; ++ch)
            given[ch].pushOrFollow (data[(size_t) ch].data(), n, alike[ch]);

        if (alike[0] && alike[1] && RmsWindow::takeFollowedPair (moved.left, moved.right, n))
            ++movedTaken;
        else
            for (int ch = 0; ch < 2; ++ch)
                if (! (alike[ch] && moved[ch].takeFollowedBlock (n)))
                    moved[ch].pushOrFollow (data[(size_t) ch].data(), n, alike[ch]);

        ASSERT_EQ (comparedPeak, singlePeak) << where;

        for (int ch = 0; ch < 2; ++ch)
        {
            history[(size_t) ch].add (data[(size_t) ch]);
            // Each pair offered first against its channel-by-channel twin, NaN for NaN.
            for (auto [pair, twin] : { std::pair { &compared, &single }, std::pair { &moved, &given } })
            {
                const auto got = (*pair)[ch].getLevels(), want = (*twin)[ch].getLevels();
                ASSERT_EQ ((*pair)[ch].isFollowing(), (*twin)[ch].isFollowing()) << where << " channel " << ch;
                ASSERT_TRUE (got.rms == want.rms || (std::isnan (got.rms) && std::isnan (want.rms))) << where << " channel " << ch;
                ASSERT_TRUE (got.peak == want.peak || (std::isnan (got.peak) && std::isnan (want.peak))) << where << " channel " << ch;
            }

            // Against brute force while no NaN lies in the window.
            if (const auto& h = history[(size_t) ch].history;
                std::none_of (h.end() - std::min<ptrdiff_t> ((ptrdiff_t) h.size(), length), h.end(), [] (float x) { return std::isnan (x); }))
                for (auto* pair : { &single, &given })
                    expectLevels ((*pair)[ch], history[(size_t) ch], length, where + " channel " + std::to_string (ch));
        }

        if (testing::Test::HasFailure())
            return;
    }

    EXPECT_GT (comparedTaken, 300) << "most alike blocks are compared and taken as a pair";
    EXPECT_GT (movedTaken, 300) << "most alike blocks move on as a pair";

    for (size_t s = 1; s < stepsWhileFollowing.size(); ++s)
        EXPECT_GT (stepsWhileFollowing[s], 3) << "step " << s << " must come while following";
}

} // namespace rms_window_following_tests
