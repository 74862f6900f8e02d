/*
 * Checks the parameter list that an ObjectWithParamArray publishes for reading on another thread.
 * In the first test a second thread walks the published list in a loop, bracketing each pass with
 * blockStarted() and blockFinished(), while the test's own thread adds parameters and calls
 * DeferredRelease::collect() on the lists that were replaced. The second test adds parameters in
 * three ways, compares the published list with getParam() index by index, and then empties one
 * array.
 */
#include "base/DeferredRelease.h"
#include "parameters/ObjectWithParamArray.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace object_with_param_array_tests
{
TEST (ObjectWithParamArray, TheAudioThreadWalksWholeListsWhileTheArrayGrowsAndReplacedListsAreFreedBehindIt)
{
    constexpr int count = 300;
    ObjectWithParamArray array;
    AudioBlockCounter blockCounter; // the walking thread's processor
    std::atomic<bool> stop { false };
    // The walking thread only counts what it finds wrong; the count is checked after join(), when
    // nothing can change it any more.
    std::atomic<int> blocks { 0 }, faults { 0 };

    std::thread audio ([&]
                       {
        std::vector<MidiParam*> previous;
        previous.reserve (count);

        while (! stop.load())
        {
            blockCounter.blockStarted();
            // The list is used only up to blockFinished(). What outlives the pass is a copy of the
            // pointer values, which the next pass compares without dereferencing.
            const auto& list = array.getPublishedParams();

            // A list never loses entries and keeps the ones it had, in order; each is a live parameter.
            if (list.size() < (int) previous.size())
                ++faults;

            for (int i = 0; i < list.size(); ++i)
            {
                auto* p = list[i];

                if (p == nullptr || (i < (int) previous.size() && previous[(size_t) i] != p) || ! std::isfinite (p->getValue()))
                    ++faults;
            }

            previous.assign (list.begin(), list.end());
            blockCounter.blockFinished();
            ++blocks;
        } });

    for (int i = 0; i < count; ++i)
    {
        array.getOrCreateParam (i);

        if (i % 25 == 0)
            DeferredRelease::collect();
    }

    // Once a block has started after the last change, every replaced list can go, with the audio thread still running.
    const int seen = blocks.load();
    // A pass already under way when seen was read may have begun before the last change. With seen
    // = 40 that pass brings the count to 41, so only 42 proves that a whole pass began later.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return blocks.load() > seen + 1; }));
    EXPECT_EQ (DeferredRelease::collect(), 0);

    testing_support::runMessageLoopUntil ([&] { return blocks.load() > 10; }); // however slowly a loaded machine runs them
    stop = true;
    audio.join();

    EXPECT_EQ (faults.load(), 0);
    EXPECT_GT (blocks.load(), 10);
    ASSERT_EQ (array.getPublishedParams().size(), count);

    for (int i = 0; i < count; ++i)
        EXPECT_EQ (array.getPublishedParams()[i], array.getParam (i)) << i;

    EXPECT_EQ (array.getPublishedParams()[count], nullptr);
}

TEST (ObjectWithParamArray, EveryWayOfAddingParametersIsPublished)
{
    ObjectWithParamArray source;

    for (auto* name : { "Gain", "Enabled", "Tone" })
        source.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));

    ObjectWithParamArray added, created, mirrored;
    added.addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f)));
    // Asking for index 4 of an empty array creates indexes 0 to 4, hence the 5 expected below.
    created.getOrCreateParam (4);
    mirrored.matchParamCount (&source);

    const struct
    {
        const char* how;
        ObjectWithParamArray& array;
        int expected;
    } cases[] = { { "addParam", added, 1 }, { "getOrCreateParam", created, 5 }, { "matchParamCount", mirrored, 3 } };

    for (const auto& c : cases)
    {
        ASSERT_EQ (c.array.getPublishedParams().size(), c.expected) << c.how;

        for (int i = 0; i < c.expected; ++i)
            EXPECT_EQ (c.array.getPublishedParams()[i], c.array.getParam (i)) << c.how << " " << i;
    }

    // Handing the parameters to another owner takes them off the published list too.
    std::vector<std::unique_ptr<MidiParam>> taken;

    for (int i = 0; i < created.getNumParams(); ++i)
        taken.emplace_back (created.getParam (i));

    created.releaseAllParams();
    EXPECT_EQ (created.getPublishedParams().size(), 0);
    DeferredRelease::collect();
}

} // namespace object_with_param_array_tests
