/*
 * Runs processBlock on a second thread for about a second and a half while the message thread
 * links, retypes, adds and removes modulators through the real row. The audio thread sums the
 * allocations and writes counted around each block, and both totals must end at zero. The two
 * threads share the processor and a few atomics, and the test reads the totals after joining the
 * audio thread.
 */
#include "ModulationUITestSupport.h"

#include "parameters/MySharedData.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "ui/editor/MetaModPanel.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/editor/ModSlider.h"

#include <gtest/gtest.h>

#include <thread>

namespace modulation_ui_realtime_tests
{
namespace
{
using namespace testing_support;

TEST (ModulationUIRealtime, LinkingRetypingAndDepthEditsDuringPlaybackAllocateNothingOnTheAudioThread)
{
    ScopedDefaultStyleSheet sheet;
    auto shared = getSharedData();
    ModUIProcessor processor (20);
    processor.setModulatorType (0, AutoMod::lfoType);
    processor.addModulator (AutoMod::adsrType);

    ModRow row (&processor);
    row.setSize (900, 150);
    row.rebuild();
    ASSERT_EQ (processor.getMetaModulators().size(), 2);

    juce::OwnedArray<QM_Slider> sliders;

    for (int i = 0; i < 20; ++i)
        sliders.add (new QM_Slider (processor.p (i)));

    processor.prepareToPlay (48000.0, 256);
    // One block runs before the thread starts, so work done just on the first block is not
    // counted.
    runBlock (processor);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 }, writes { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            block.clear();
            // Starts after block.clear() to cover the processing alone. The message thread
            // allocates freely meanwhile, so a total of zero relies on counting per thread.
            const ScopedAllocationCounter counter;
            processor.processBlock (block, midi);
            allocations += counter.count();
            writes += counter.writes();
            ++blocks;
        }
    });

    const int kinds[] = { AutoMod::lfoType, AutoMod::adsrType, AutoMod::curveType, AutoMod::stepSequencerType,
                          AutoMod::envelopeFollowerType };
    const auto end = juce::Time::getMillisecondCounter() + 1500;

    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        // The row may be empty between a change and its rebuild, and i % 0 would be undefined.
        if (row.getNumStrips() == 0)
        {
            runMessageLoopFor (2);
            continue;
        }

        auto& strip = *row.getStrip (i % row.getNumStrips());

        if (strip.getModulator()->getTypeCode() == AutoMod::plainType)
            processor.setModulatorType (processor.indexOfModulator (strip.getModulator()), kinds[i % 5]);

        // Link mode from this strip: a few shift-presses toggle links, a plain press ends it.
        auto& link = strip.getButton ("link");
        link.setToggleState (true, juce::dontSendNotification);
        link.onClick();

        // The strides spread the links over the 20 sliders: turn 7 shift-presses 1, 2 and 3, then
        // plainly presses 9.
        for (int k = 0; k < 3; ++k)
            pressOn (strip, *sliders[(i * 3 + k) % 20], juce::ModifierKeys::shiftModifier);

        pressOn (strip, *sliders[(i * 7) % 20]);

        // The meta knobs link too.
        auto& meta = row.getMetaPanel();
        pressOn (meta, *meta.getKnob (i % 2));
        meta.getLinkButton().setToggleState (true, juce::dontSendNotification);
        meta.getLinkButton().onClick();
        pressOn (meta, *sliders[(i * 5) % 20]);

        {
            // The inner scope destroys the viewer before its modulator can be retyped or removed
            // below.
            ModLinkViewer viewer (&processor, strip.getModulator());

            for (int d = 0; d < viewer.getNumDepthSliders(); ++d)
                viewer.getDepthSlider (d)->setValue ((i % 2 == 0 ? 1.0 : -1.0) * 10.0 * d, juce::sendNotificationSync);
        }

        if (i % 5 == 0)
            processor.setModulatorType (processor.indexOfModulator (strip.getModulator()), kinds[(i + 1) % 5]);

        if (i % 7 == 0)
            processor.addModulator (AutoMod::plainType);

        // Removing just above two keeps modulators in the list for the next turns.
        if (i % 11 == 0 && processor.getModulators().size() > 2)
            processor.removeModulator (processor.getModulators().size() - 1);

        // Lets the row rebuild, which is why the strip is looked up afresh each turn.
        runMessageLoopFor (1);
    }

    runMessageLoopUntil ([&] { return blocks.load() > 50; }); // however slowly a loaded machine runs them
    stop = true;
    audio.join();
    shared->linkModeActive = false;
    shared->setLinkSource (nullptr);

    EXPECT_GT (blocks.load(), 50);
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (writes.load(), 0u);
}
} // namespace

} // namespace modulation_ui_realtime_tests
