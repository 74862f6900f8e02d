/*
 * Checks that audio blocks neither allocate, lock nor write while an editor is painted and used at
 * the same time. The test opens an editor on the message thread, then AudioRun warms the processor
 * up and keeps calling processBlock on its own thread, adding up what each block did in atomic
 * counters. Meanwhile useEditor presses, paints and changes parameters. The audio thread must be
 * joined before the counters are judged and before the editor is closed.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ui/windows/DesktopEventSupport.h"

#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/EffectFactory.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace editor_realtime_tests
{
namespace
{
// One sample rate in Hz and block size in samples; both are applied to the processor before each
// run.
struct Config
{
    double rate;
    int block;
};

/** Blocks run on a thread of their own while the message thread paints and uses the
    editor; only the blocks after the first few (the steady state) are counted. */
struct AudioRun
{
    // The eight warm-up blocks run on the calling thread, so first-use allocations are over before
    // counting starts. The thread is started last, from the body, when the flags and counters
    // declared after it are already initialised.
    AudioRun (juce::AudioProcessor& p, int blockSize) : processor (p), buffer (2, blockSize)
    {
        midi.ensureSize (256);

        for (int i = 0; i < 8; ++i)
            process();

        thread = std::thread ([this]
                              {
                                  while (! stop)
                                  {
                                      {
                                          // The counter's scope surrounds the block alone, so the
                                          // sleep and the block count below stay out of the
                                          // totals.
                                          const testing_support::ScopedAllocationCounter counter;
                                          process();
                                          allocations += counter.count();
                                          locks += counter.locks();
                                          writes += counter.writes();
                                      }

                                      ++blocks;
                                      std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                  }
                              });
    }

    ~AudioRun() { finish(); }

    // May be called twice: the test calls it before reading the totals, and the destructor again
    // on every way out. The joinable check makes the second call harmless.
    void finish()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    // The buffer is processed in place, so the input is written anew each time. The sine peaks at
    // 0.25 and repeats about every 126 samples (2 pi / 0.05), starting from zero in every block.
    void process()
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));

        processor.processBlock (buffer, midi);
    }

    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::thread thread;
    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 }, locks { 0 }, writes { 0 }, blocks { 0 };
};

/** Paints, presses with "Live" on and off, taps the tempo and lets the timers poll. */
void useEditor (AP_Editor& editor, InternalPlugin& processor)
{
    auto& tap = editor.bar.getTempoWidget().getTapButton();
    auto* panel = editor.bar.getPanel();

    // Rounds 0, 2 and 4 run with "Live" on, the others with it off. The snapshot is taken between
    // press and release, so painting also happens while a press is held. At 40 ms of message loop
    // each, the six rounds overlap with many blocks.
    for (int round = 0; round < 6; ++round)
    {
        processor.getLiveParam().setValueInternal (round % 2 == 0 ? 1.0f : 0.0f, true);
        testing_support::mouseThroughPeer (*panel, { 30, 30 }, juce::ModifierKeys::leftButtonModifier);
        (void) editor.createComponentSnapshot (editor.getLocalBounds());
        testing_support::mouseThroughPeer (*panel, { 30, 30 }, {});
        tap.triggerClick();
        editor.repaint();
        testing_support::runMessageLoopFor (40);
    }

    // Leaves the processor enabled and out of "Live", so the next configuration starts from the
    // same state.
    processor.getLiveParam().setValueInternal (0.0f, true);
    processor.getEnabledParam().setValueInternal (1.0f, true);
}
} // namespace

TEST (EditorRealtime, BlocksAllocateNothingWhileTheEditorsRepaintAndAreUsed)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;

    std::unique_ptr<juce::AudioProcessor> top (createPluginFilter());
    auto gain = createInternalPlugin (43);
    ASSERT_NE (dynamic_cast<BrindlexProcessor*> (top.get()), nullptr);
    ASSERT_NE (gain, nullptr);
    gain->setEffectsHostMode (true);

    for (auto* processor : { dynamic_cast<InternalPlugin*> (top.get()), gain.get() })
    {
        // The same two processors are prepared again for each configuration, from a single sample
        // up to 8192 per block, so moving between sizes is covered as well.
        for (const auto& c : { Config { 44100.0, 1 }, Config { 44100.0, 512 }, Config { 96000.0, 8192 }, Config { 96000.0, 512 } })
        {
            SCOPED_TRACE (processor->getName() + " at " + juce::String (c.rate) + " Hz, " + juce::String (c.block) + " samples");
            processor->setPlayConfigDetails (2, 2, c.rate, c.block);
            processor->prepareToPlay (c.rate, c.block);
            processor->waitForLoader (testing_support::patientWaitMs);

            std::unique_ptr<AP_Editor> editor (dynamic_cast<AP_Editor*> (processor->createEditor()));
            ASSERT_NE (editor, nullptr);
            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            editor->bar.getTempoWidget().setVisible (true);

            // Declared after the editor, so that on an early exit the audio thread is joined
            // before the editor is destroyed.
            AudioRun run (*processor, c.block);
            useEditor (*editor, *processor);
            testing_support::runMessageLoopUntil ([&] { return run.blocks.load() > 20u; });
            run.finish();

            // Guards the zeros below: without enough counted blocks they would prove nothing.
            EXPECT_GT (run.blocks.load(), 20u);
            EXPECT_EQ (run.allocations.load(), 0u) << "allocations on the audio thread";
            EXPECT_EQ (run.locks.load(), 0u) << "blocking locks on the audio thread";
            EXPECT_EQ (run.writes.load(), 0u) << "writes on the audio thread";

            processor->editorBeingDeleted (editor.get());
            editor->removeFromDesktop();
            editor.reset();
        }
    }
}

} // namespace editor_realtime_tests
