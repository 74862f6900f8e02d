/*
 * Runs a gain processor and an LFO on a second thread while the test's own thread keeps rendering
 * the two displays that read their queues. The audio thread pushes samples and the displays take
 * them out, so the queues are the path between the two sides. After a short warm-up, each block is
 * measured for allocations, writes and locks, and the totals must be zero. Atomics carry progress
 * both ways, so the audio loop can wait for frames and the display loop knows when to stop.
 */
#include "effects/utility/GainProcessor.h"
#include "modulation/WaveGenMod.h"
#include "modulation/WaveGenerator.h"
#include "support/AllocationCounter.h"
#include "support/TempDataFolder.h"
#include "ui/graphs/Goniometer.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include "../../modulation/ModulatorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace graph_realtime_tests
{
// Audio only pushes into queues; the displays drain them on the message thread.
TEST (GraphRealtime, DisplaysDrainingTheirQueuesCostTheAudioThreadNothing)
{
    testing_support::ScopedTempDataFolder folder;
    modulator_testing::ScopedTransport transport (48000.0);

    GainProcessor gain;
    constexpr int blockSize = 256;
    gain.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    gain.prepareToPlay (48000.0, blockSize);

    juce::ReferenceCountedObjectPtr<WaveGenMod> lfo (new WaveGenMod());
    lfo->ampParam.setUnnormalisedValue (100.0f);
    auto state = modulator_testing::registeredState (*lfo);

    Goniometer scope (gain.getOutputStrip().getLeftQueue(), gain.getOutputStrip().getRightQueue());
    scope.setSize (200, 200);
    WaveGeneratorGraph display (lfo->generator);
    display.setValueQueue (lfo->displayQueue);
    display.setSize (200, 80);

    std::atomic<bool> audioDone { false };
    std::atomic<int> blocksCounted { 0 }, frames { 0 };
    // These plain counters need no atomics: the audio thread alone changes them, and the test
    // reads them only after join().
    std::size_t allocations = 0, writes = 0, locks = 0;

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        float phase = 0.0f;

        for (int b = 0; b < 400; ++b)
        {
            for (int i = 0; i < blockSize; ++i, phase += 0.05f)
            {
                block.setSample (0, i, 0.5f * std::sin (phase));
                block.setSample (1, i, 0.5f * std::cos (phase));
            }

            if (b < 4) // the first blocks take over what prepare made
            {
                gain.processBlock (block, midi);
                lfo->process (state);
                continue;
            }

            // Made after the warm-up branch and read before the sleeps below, so the totals cover
            // the two process calls and not the pacing.
            const testing_support::ScopedAllocationCounter counter;
            gain.processBlock (block, midi);
            state->blockLength = blockSize;
            lfo->process (state);
            allocations += counter.count();
            writes += counter.writes();
            locks += counter.locks();
            ++blocksCounted;

            juce::Thread::sleep (b % 4 == 0 ? 1 : 0);

            // Paced so that the displays drain while blocks run, however slow a frame is on
            // this machine (a sanitizer build draws a frame in tens of milliseconds).
            for (int wait = 0; frames.load() < b / 50 && wait < 5000; ++wait)
                juce::Thread::sleep (1);
        }

        audioDone = true; });

    while (! audioDone)
    {
        scope.renderGraph();
        display.renderGraph();
        ++frames;
        juce::Thread::sleep (2);
    }

    audio.join();
    // Blocks pushed after the loop's last frame may still be queued. One more render per display,
    // with the producer stopped, must leave both queues empty for the getNumReady() checks.
    scope.renderGraph();
    display.renderGraph();

    EXPECT_EQ (blocksCounted.load(), 396);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (writes, 0u);
    EXPECT_EQ (locks, 0u);
    // Block 300 waits until 300 / 50 = 6 frames are drawn, so the count passes 5 unless a wait
    // uses up its 5000 sleeps.
    EXPECT_GT (frames.load(), 5);
    EXPECT_GT (scope.getLevel(), 0.0f) << "the goniometer drained the gain's output";
    EXPECT_EQ (gain.getOutputStrip().getLeftQueue()->getNumReady(), 0);
    EXPECT_EQ (lfo->displayQueue->getNumReady(), 0);

    const auto& trail = display.getTrail();
    EXPECT_GT (*std::max_element (trail.begin(), trail.end()) - *std::min_element (trail.begin(), trail.end()), 0.1f)
        << "the display shows the LFO's values";
}

} // namespace graph_realtime_tests
