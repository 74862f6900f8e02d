/*
 * Steps a WaveformComboBox by hand and counts what it does: item rebuilds, table requests and
 * changes to the generator. Its icons depend on the generator's shaping and on the shared
 * wavetables, so a change in either has to lead to a rebuild. The timer notices shaping changes, a
 * worker thread computes the icons, and the message thread installs them, so tests have to run the
 * message loop to see a result. The last test follows the selected waveform in both directions
 * between a WaveGeneratorGraph's selector and its generator.
 */
#include "modulation/WaveGenerator.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "dsp/WavetableManager.h"
#include "ui/graphs/WaveGeneratorGraph.h"
#include "ui/graphs/WaveformComboBox.h"

#include <gtest/gtest.h>

#include <vector>

namespace waveform_combo_box_tests
{
namespace
{
// Gives each test a chooser that is already laid out, with its tables rendered and its timer
// stopped, so that rebuild counts change only through what the test does.
class WaveChooser : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        // Every stored table rebuilds the icons: let the six be rendered first.
        auto manager = WavetableManager::getInstance();

        for (int a = 0; a <= 5; ++a)
            manager->requestTable (a);

        // A fatal failure here makes gtest skip the test body, so no test runs against
        // half-rendered tables.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           {
            for (int a = 0; a <= 5; ++a)
                if (! manager->hasTable (a))
                    return false;

            return true; },
                                                           60000));
        // Lets change messages from the finished tables run out before the chooser exists; one
        // arriving later would add a rebuild to the counts.
        testing_support::runMessageLoopFor (20);

        generator->setFrequency (0.01f);
        chooser = std::make_unique<WaveformComboBox> ("wave");
        chooser->setWaveGenerator (generator);
        chooser->stopTimer(); // the tests step the timer themselves
        // Sized after the generator is set, because the items are built at the first layout that
        // has both.
        chooser->setSize (60, 30);
    }

    void TearDown() override { chooser.reset(); }

    std::shared_ptr<WaveGenerator> generator = std::make_shared<WaveGenerator>();
    std::unique_ptr<WaveformComboBox> chooser;
};
} // namespace

// Item IDs are the waveform index plus one, because a JUCE combo box reserves ID 0 for no
// selection.
TEST_F (WaveChooser, SixItemsInWaveformOrderWithoutNames)
{
    ASSERT_EQ (chooser->getNumItems(), 6);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (chooser->getItemId (i), i + 1);
        EXPECT_TRUE (chooser->getItemName (i).isEmpty());
    }

    EXPECT_EQ (chooser->createPopupMenu().getNumItems(), 6);
    EXPECT_EQ (chooser->getName(), "wave");
}

// The height is limited to half the width: 200 x 150 becomes 200 x 100, and 30 x 17 becomes 30 x
// 15.
TEST_F (WaveChooser, ALayoutTallerThanHalfTheWidthBecomesHalfAsTall)
{
    chooser->setSize (200, 150);
    EXPECT_EQ (chooser->getBounds().getWidth(), 200);
    EXPECT_EQ (chooser->getHeight(), 100);

    chooser->setSize (30, 17);
    EXPECT_EQ (chooser->getHeight(), 15);
}

TEST_F (WaveChooser, ItsFirstLayoutAsksForTheTablesOfAllSixWaveformsOnce)
{
    auto manager = WavetableManager::getInstance();

    // The manager is shared and has already counted the requests of SetUp, so only differences
    // from an earlier reading mean anything.
    auto requestsSince = [&] (const std::vector<uint32_t>& before)
    {
        std::vector<uint32_t> made;

        for (int a = 0; a < WavetableManager::maxAlgorithms; ++a)
            made.push_back (manager->getNumRequests (a) - before[(size_t) a]);

        return made;
    };

    // Against a baseline of zeros the difference is the absolute count.
    auto countsNow = [&] { return requestsSince (std::vector<uint32_t> ((size_t) WavetableManager::maxAlgorithms, 0u)); };

    // none copies sixOnce while it is still all zeros; the loop below changes sixOnce alone.
    std::vector<uint32_t> sixOnce ((size_t) WavetableManager::maxAlgorithms, 0u), none = sixOnce;

    for (int a = 0; a <= 5; ++a)
        sixOnce[(size_t) a] = 1;

    // The second layout is also the one a chooser taller than half its width makes of itself.
    for (auto firstSize : { juce::Point<int> (60, 30), juce::Point<int> (200, 150) })
    {
        SCOPED_TRACE (firstSize.toString().toStdString());
        WaveformComboBox fresh ("wave");
        fresh.stopTimer();
        auto before = countsNow();
        fresh.setWaveGenerator (generator); // no size yet: no items, no layout
        EXPECT_EQ (requestsSince (before), none);

        // At 200 x 150 the chooser resizes itself during this call, which causes a nested layout.
        // The requests must still be made once, not once per layout.
        fresh.setSize (firstSize.x, firstSize.y);
        ASSERT_EQ (fresh.getNumItems(), 6);
        EXPECT_EQ (requestsSince (before), sixOnce);

        before = countsNow();
        // Already half as tall as wide (100 x 50, then 240 x 120), so this is one plain further
        // layout, which must not ask again.
        fresh.setSize (firstSize.x + 40, (firstSize.x + 40) / 2);
        EXPECT_EQ (requestsSince (before), none);
    }
}

// Ticks with unchanged shaping must cost nothing. A change leads to exactly one rebuild, through
// the worker for a sounding oscillator and directly for a silent one.
TEST_F (WaveChooser, OnlyAChangedShapingRebuildsTheIcons)
{
    const auto before = chooser->getNumItemRebuilds();

    for (int i = 0; i < 5; ++i)
        chooser->timerCallback();

    testing_support::runMessageLoopFor (50);
    EXPECT_EQ (chooser->getNumItemRebuilds(), before);

    // A sounding oscillator: the worker computes, the message thread takes the result.
    generator->skew = 0.6f;
    chooser->timerCallback();
    EXPECT_TRUE (chooser->isComputing());
    chooser->timerCallback(); // the same change again starts nothing more
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return chooser->getNumItemRebuilds() == before + 1; }));
    EXPECT_FALSE (chooser->isComputing());
    // Keeps the loop running a little longer, so that a second, unwanted rebuild would show up in
    // the count.
    testing_support::runMessageLoopFor (50);
    EXPECT_EQ (chooser->getNumItemRebuilds(), before + 1);

    // A silent one rebuilds at once.
    generator->volume = 0.0f;
    // The shaping has to change as well. The count is checked without running the message loop,
    // which proves that this rebuild happened inside the tick.
    generator->blepOvertoneDepth = 20.0f;
    chooser->timerCallback();
    EXPECT_EQ (chooser->getNumItemRebuilds(), before + 2);
}

// Twelve semitones are one octave: 2^(12/12) = 2.
TEST_F (WaveChooser, AChangedToneOffsetSetsTheToneRatio)
{
    generator->toneOffset = 12.0f;
    chooser->timerCallback();
    EXPECT_FLOAT_EQ (generator->toneRatio.load(), 2.0f);
}

// Large icons keep the worker busy while its chooser is destroyed. A worker left running would
// still hold the generator and raise the use count at the end.
TEST_F (WaveChooser, DestroyedWhileItsWorkerComputesLeavesNothingBehind)
{
    for (int round = 0; round < 10; ++round)
    {
        auto shortLived = std::make_unique<WaveformComboBox> ("wave");
        shortLived->setWaveGenerator (generator);
        shortLived->stopTimer();
        shortLived->setSize (2000, 1000);
        // Runs through -0.2, -0.1, 0, 0.1 and 0.2, so the shaping differs from the round before
        // and the tick has new icons to compute.
        generator->skew = 0.1f * (float) (round % 5) - 0.2f;
        shortLived->timerCallback();
        juce::Thread::sleep (round % 2);
        shortLived.reset();
        testing_support::runMessageLoopFor (5);
    }

    testing_support::runMessageLoopFor (50);
    EXPECT_EQ (generator.use_count(), 2); // this fixture and its chooser only
}

TEST_F (WaveChooser, IconsAreRebuiltWhenATableArrives)
{
    const auto before = chooser->getNumItemRebuilds();
    // Stands in for a finished table. JUCE delivers change messages asynchronously, so the rebuild
    // waits for the message loop.
    WavetableManager::getInstance()->sendChangeMessage();
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return chooser->getNumItemRebuilds() == before + 1; }));
}

TEST_F (WaveChooser, TheDisplaysSelectorAndItsGeneratorFollowEachOther)
{
    generator->waveType = 2;
    WaveGeneratorGraph display (generator);
    display.setSize (200, 80);
    auto& selector = display.getWaveSelector();

    EXPECT_EQ (selector.getName(), "wave");
    EXPECT_FALSE (selector.isVisible());
    // The selector sits 2 pixels from the top and right edges of the 200-wide display: 168 + 30 =
    // 198.
    EXPECT_EQ (selector.getBounds(), juce::Rectangle<int> (168, 2, 30, 15)); // the chooser keeps itself half as tall
    EXPECT_EQ (selector.getSelectedItemIndex(), 2);

    // Chosen in the selector: reaches the generator.
    selector.handlePopupResult (4); // fourth row: triangle
    // The popup result is an item ID, so 4 means index 3. The selection reaches the generator
    // through the message loop, hence the wait.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return generator->waveType.load() == 3; }));

    // Set on the generator by code: shows after updateWaveSelector ...
    generator->waveType = 4;
    display.updateWaveSelector();
    EXPECT_EQ (selector.getSelectedItemIndex(), 4);
    // Delivers whatever the update may have posted, to show that the selector does not write an
    // older choice back over the new one.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (generator->waveType.load(), 4);

    // ... or after the generator's change message.
    generator->waveType = 1;
    // Changes the value first and then announces it, because the selector reads the generator when
    // the message arrives.
    generator->sendChangeMessage();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return selector.getSelectedItemIndex() == 1; }));
    EXPECT_EQ (generator->waveType.load(), 1);
}

} // namespace waveform_combo_box_tests
