/*
 * Renders three effect rows and repeatedly unloads and reloads the first slot on the message
 * thread, while a second thread keeps processing audio through the same chain. Blocks after the
 * warm-up are measured for allocations, locks and writes, and all three totals must end at zero.
 * Beyond the chain, the two threads share atomics: a stop flag, a block count and the totals.
 */
#include "SlotUITestSupport.h"

#include "support/AllocationCounter.h"
#include "support/Snapshots.h"
#include "ui/editor/EffectRowUI.h"
#include "ui/editor/PluginMenu.h"

#include <atomic>
#include <thread>

namespace effect_row_realtime_tests
{
namespace
{
using namespace slot_ui_testing;
using testing_support::runMessageLoopUntil;

class EffectRowRealtimeTest : public SlotUITest
{
};

TEST_F (EffectRowRealtimeTest, AudioBlocksStayFreeOfAllocationsWhileRowsRepaintLoadAndUnload)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;
    loadGain (0);
    adoptCounting (1, 4);
    loadGain (2);
    // Must come before the audio thread starts, because that thread calls processBlock straight
    // away.
    host->prepareToPlay (rate, blockSize);

    juce::Component panel;
    panel.setSize (800, 200);
    juce::OwnedArray<EffectRowUI> rows;

    for (int i = 0; i < 3; ++i)
    {
        auto* row = rows.add (new EffectRowUI (slot (i)));
        row->setBounds (i * 260, 0, 250, 180);
        panel.addAndMakeVisible (row);
    }

    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 }, locks { 0 }, writes { 0 };
    std::atomic<int> blocks { 0 };

    // On a thread of its own, as a host's audio thread; the first blocks warm up.
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // Reserved up front, outside the measured part, so the MIDI buffer has storage before the
        // first block.
        midi.ensureSize (4096);

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < blockSize; ++k)
                    buffer.setSample (c, k, 0.5f * std::sin ((float) (blocks.load() * blockSize + k) * 0.05f));

            midi.clear();
            // Counts from here to the end of the loop body, so filling the buffer above is not
            // measured.
            testing_support::ScopedAllocationCounter counter;
            host->updateParams (midi);
            host->processBlock (buffer, midi);

            // fetch_add returns the count before the increment, so blocks 0 to 3 are left out and
            // block 4 is the first one measured.
            if (blocks.fetch_add (1) >= 4)
            {
                allocations += counter.count();
                locks += counter.locks();
                writes += counter.writes();
            }
        } });

    auto shared = getSharedData();

    for (int round = 0; round < 50; ++round)
    {
        // The row unloads its slot; a menu choice loads the effect again.
        rows[0]->unloadSlot();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! slot (0)->hasPluginLoaded(); })) << round;
        snapshots::render (panel);

        const PluginMenu menu (*shared);

        for (int i = 0; i < menu.getList().size(); ++i)
            if (menu.getList()[i].isDuplicateOf (chain_testing::gainDescription()))
                for (juce::PopupMenu::MenuItemIterator it (menu.getMenu(), true); it.next();)
                    if (juce::KnownPluginList::getIndexChosenByMenu (menu.getList(), it.getItem().itemID) == i)
                        menu.handleResult (it.getItem().itemID, slot (0).get());

        ASSERT_TRUE (runMessageLoopUntil ([&] { return rows[0]->getNativeEditor() != nullptr; })) << round;
        snapshots::render (panel);
        DeferredRelease::collect();
    }

    // Lets several more blocks run after the last reload, so its effects on the audio thread are
    // measured too.
    const int before = blocks.load();
    runMessageLoopUntil ([&] { return blocks.load() > before + 8 && blocks.load() > 50; });
    stop = true;
    audio.join();

    // Guards against zeros that mean nothing: at least 51 blocks ran, of which 47 were measured.
    EXPECT_GT (blocks.load(), 50);
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (locks.load(), 0u);
    EXPECT_EQ (writes.load(), 0u);
    EXPECT_NE (rows[2]->getNativeEditor(), nullptr);
}
} // namespace

} // namespace effect_row_realtime_tests
