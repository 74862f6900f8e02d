#include "BrowserTestSupport.h"

#include "support/AllocationCounter.h"
#include "toplevel/BrindlexProcessor.h"

#include <thread>

namespace
{
using namespace browser_testing;

using BrowserAndAudio = BrowserTest;

TEST_F (BrowserAndAudio, BlocksNeitherAllocateNorWaitWhileABrowserSearches)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (5000));
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);

    {
        const juce::ScopedLock sl (p.getPresetCatalogue().getTreeLock());

        for (int i = 0; i < 3000; ++i)
        {
            juce::ValueTree preset ("Preset");
            preset.setProperty ("name", "Preset " + juce::String (i), nullptr);
            preset.setProperty ("pack", "Pack " + juce::String (i % 40), nullptr);
            preset.setProperty ("id", i, nullptr);
            p.getPresetCatalogue().getPresetsTree().appendChild (preset, nullptr);
        }
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto runBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            midi.clear();
            p.processBlock (buffer, midi);
        }
    };

    runBlocks (20); // the first blocks' set-up

    std::atomic<bool> stop { false };
    std::size_t allocations = 99, locks = 99;
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;

        while (! stop)
        {
            runBlocks (1);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        allocations = counter.count();
        locks = counter.locks();
    });

    {
        PresetBrowserLayout browser (&p);
        auto& layout = browser.getSearchLayout();

        for (const auto* text : { "Preset 1", "Pack 3", "search" })
        {
            layout.getSearchBox().setText (text, juce::sendNotification);
            runMessageLoopFor (50);
        }

        deliver ("presets/get_presets/", { { "product_name", p.getName() }, { "page", "1" }, { "search", {} } },
                 "{\"presets\":[{\"name\":\"Web\",\"id\":9000,\"pack\":\"Pack 1\"}],\"pagination\":{\"page\":1,\"pages\":2}}");
        runMessageLoopUntil ([&] { return ! layout.isSearchingLocally(); }, 5000);
        runMessageLoopFor (200);
    }

    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 50);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    runMessageLoopFor (testing_support::handOffWaitMs);
}
} // namespace
