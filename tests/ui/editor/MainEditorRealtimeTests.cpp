/*
 * Works the main panel or the slot chain from the test thread while AudioThread calls processBlock
 * in a loop on a thread of its own. That thread adds up allocations, locks and writes in atomics;
 * the tests pace themselves against it with waitForBlocks and read the results after stop().
 * Before the thread starts, each test prepares the processor, loads four gains, delivers the
 * posted messages and rebinds the controls. At the end each runs the message loop and then
 * DeferredRelease::collect().
 */
#include "MainEditorTestSupport.h"

#include "support/AllocationCounter.h"
#include "ui/editor/BrindlexUI.h"

#include <thread>

namespace main_editor_realtime_tests
{
using namespace main_editor_testing;

namespace
{
void click (juce::Button& b)
{
    // juce::Button keeps its mouse handlers protected; through a Component reference they are
    // public.
    juce::Component& c = b;
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    c.mouseDown (press (b, centre));
    c.mouseUp (press (b, centre));
}

/** Blocks of a sine on a thread of their own, as a host's audio thread runs them, counting
    what that thread must not do in every block after the first few. */
class AudioThread
{
public:
    AudioThread (juce::AudioProcessor& p, int blockSize) : processor (p), block (2, blockSize)
    {
        // Room reserved up front, so that events a processor adds within it need no allocation on
        // the audio thread.
        midi.ensureSize (256);
        // Started in the constructor body, when the buffer and the flags that run() uses already
        // exist.
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    // May be called twice: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing more.
    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    // Call it before stop(), since afterwards the count no longer moves and the loop would not
    // end. A block already under way counts: with 7 done and n = 1 it returns as soon as the
    // eighth finishes.
    void waitForBlocks (int n) const
    {
        const auto target = blocks.load() + n;

        while (blocks.load() < target)
            std::this_thread::yield();
    }

    std::atomic<std::size_t> allocations { 0 }, locks { 0 }, writes { 0 };
    std::atomic<int> blocks { 0 };
    // A plain bool, written by the audio thread; the tests read it after stop(), whose join makes
    // the last write visible.
    bool finite = true;

private:
    void run()
    {
        double phase = 0.0;

        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (c, i, 0.5f * (float) std::sin (phase + 0.01 * i));

            // Carries the sine on from block to block: 64 samples advance the phase by 0.64, just
            // where the next sample would have been.
            phase += 0.01 * block.getNumSamples();

            if (blocks.load() < 3) // the first blocks may take over what prepare made
            {
                processor.processBlock (block, midi);
            }
            else
            {
                // The counter's scope holds processBlock and the reading of its totals, so filling
                // the buffer with the sine is left out.
                const testing_support::ScopedAllocationCounter counter;
                processor.processBlock (block, midi);
                allocations += counter.count();
                locks += counter.locks();
                writes += counter.writes();
            }

            // Otherwise events the processor left in the buffer would come back as input to the
            // next block.
            midi.clear();
            // Samples the first value of the left channel and the last of the right; once false,
            // it stays false.
            finite = finite && std::isfinite (block.getSample (0, 0)) && std::isfinite (block.getSample (1, block.getNumSamples() - 1));
            // Counted last, so a waiter that sees the new number knows the block's tallies are in
            // as well.
            ++blocks;
        }
    }

    juce::AudioProcessor& processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

TEST_F (MainEditorTest, ThePanelInUseNeverMakesTheAudioThreadAllocateOrPost)
{
    auto& shared = processor->sharedState();
    // The loop below overwrites the rate in the shared state, so the old one is kept to be put
    // back at the end.
    const double oldRate = shared.deviceSetup.sampleRate;

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        for (const int blockSize : { 1, 64, 512, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (blockSize) + " samples");
            shared.deviceSetup.sampleRate = rate;
            processor->setPlayConfigDetails (2, 2, rate, blockSize);
            processor->prepareToPlay (rate, blockSize);

            for (int i = 0; i < 4; ++i)
                loadGain (i);

            ASSERT_TRUE (testing_support::deliverPostedMessages());
            processor->rebindControls();

            BrindlexUI ui (processor.get());
            auto& pad = ui.getPad();
            // Declared after the panel, so it is destroyed first: the thread is joined before the
            // panel goes.
            AudioThread audio (*processor, blockSize);
            audio.waitForBlocks (4);

            // Play mode: a drag across the pad.
            pad.mouseDown (press (pad, { 50.0f, 50.0f }));

            // Eleven steps, x from 60 to 460 with y falling from 490 to 90, and a block finished
            // between one step and the next.
            for (float x = 60.0f; x < 500.0f; x += 40.0f)
            {
                pad.mouseDrag (dragTo (pad, { 50.0f, 50.0f }, { x, 550.0f - x }));
                audio.waitForBlocks (1);
            }

            pad.mouseUp (dragTo (pad, { 50.0f, 50.0f }, { 500.0f, 50.0f }));

            // Edit mode: a point dragged about.
            MainPanelState::setPointEditMode (true);
            // The point's position is a fraction of the pad; scaling both coordinates by the width
            // takes the pad as square.
            const auto start = juce::Point<float> (processor->getControlPoint (0).start_x, processor->getControlPoint (0).start_y) * (float) pad.getWidth();
            pad.mouseDown (press (pad, start));

            for (float d = 0.0f; d < 200.0f; d += 25.0f)
            {
                pad.mouseDrag (dragTo (pad, start, start + juce::Point<float> (d, -d)));
                audio.waitForBlocks (1);
            }

            pad.mouseUp (press (pad, start));
            // The mode is static state that outlives this panel; left on, the next round's first
            // drag would not be in play mode.
            MainPanelState::setPointEditMode (false);

            // The point editors: another slot and parameter, a switched mode, a range.
            click (ui.getPointsTab());
            auto& editor = ui.getPointEditor (1);
            // Synchronous notification runs the combo's handlers inside this call, while blocks
            // are being processed.
            editor.getPlugCombo().setSelectedItemIndex (2, juce::sendNotificationSync);
            editor.getParamCombo().setSelectedItemIndex (0, juce::sendNotificationSync);
            click (editor.getModeButton());
            auto& range = editor.getRangeSlider();
            // The press must land on the upper thumb, so its x is worked out from the slider's
            // current maximum.
            const juce::Point<float> thumb ((float) range.getPositionOfValue (range.getMaxValue()), 7.0f);
            range.mouseDown (press (range, thumb));
            range.mouseDrag (dragTo (range, thumb, thumb - juce::Point<float> (40.0f, 0.0f)));
            range.mouseUp (dragTo (range, thumb, thumb - juce::Point<float> (40.0f, 0.0f)));
            audio.waitForBlocks (2);

            audio.waitForBlocks (3);
            audio.stop();

            EXPECT_EQ (audio.allocations.load(), 0u) << "allocations on the audio thread";
            EXPECT_EQ (audio.writes.load(), 0u) << "posts from the audio thread";
            EXPECT_TRUE (audio.finite);
            // The waits above add up to 28 blocks at least: 4 at the start, 11 and 8 in the drags,
            // then 2 and 3.
            EXPECT_GT (audio.blocks.load(), 20);

            testing_support::runMessageLoopFor (20);
            DeferredRelease::collect();
        }
    }

    shared.deviceSetup.sampleRate = oldRate;
}

// "-" to none and "+" to twelve while blocks run, the message loop delivering each removed
// slot's pending change messages: a removed slot must outlive its own callbacks.
TEST_F (MainEditorTest, SlotsRemovedAndAddedWhileBlocksRunLeaveTheHeapIntact)
{
    processor->setPlayConfigDetails (2, 2, 48000.0, 64);
    processor->prepareToPlay (48000.0, 64);

    for (int i = 0; i < 4; ++i)
        loadGain (i);

    ASSERT_TRUE (testing_support::deliverPostedMessages());
    processor->rebindControls();
    AudioThread audio (*processor, 64);
    audio.waitForBlocks (4);
    auto* c = processor->getEffectsHost();

    for (int round = 0; round < 5; ++round)
    {
        // Runs until no slot is left: four removals in the first round, twelve in later ones,
        // after the loop below has filled the chain.
        while (c->removeLastSlot())
        {
            testing_support::runMessageLoopFor (2);
            // Lets at least one block finish with the new number of slots before the next change.
            audio.waitForBlocks (1);
        }

        while (c->addSlot())
        {
            testing_support::runMessageLoopFor (2);
            audio.waitForBlocks (1);
        }
    }

    audio.stop();
    EXPECT_TRUE (audio.finite);
    EXPECT_EQ (c->getNumSlots(), EffectsHost::maxSlots);
    testing_support::runMessageLoopFor (20);
    DeferredRelease::collect();
}

} // namespace main_editor_realtime_tests
