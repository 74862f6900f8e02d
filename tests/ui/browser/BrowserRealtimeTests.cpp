/*
 * Checks that audio blocks running in the background neither allocate nor take a lock while the
 * message thread is busy with a preset browser. One test searches a large preset list, the other
 * switches packs and saves a preset. Both prepare a processor, start the blocks, work the browser
 * in an inner scope so that it is also destroyed while blocks still run, and only then stop the
 * blocks and read their counters.
 */
#include "BrowserTestSupport.h"

#include "support/BackgroundBlocks.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/PresetSavePanel.h"
#include "support/MessageLoop.h"

namespace browser_realtime_tests
{
namespace
{
using namespace browser_testing;

using BrowserAndAudio = BrowserTest;

TEST_F (BrowserAndAudio, BlocksNeitherAllocateNorWaitWhileABrowserSearches)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);

    {
        // The list is filled under the tree lock and before the blocks start, so neither this lock
        // nor these allocations can count against the audio. The 3000 presets spread over 40
        // packs, 75 in each: number 43 goes to "Pack 3".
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

    testing_support::BackgroundBlocks audio (p, blockSize);

    {
        PresetBrowserLayout browser (&p);
        auto& layout = browser.getSearchLayout();

        // Each text is sent with a notification, as a search needs one to start, and the next
        // follows after 50 ms whether or not the search has ended.
        for (const auto* text : { "Preset 1", "Pack 3", "search" })
        {
            layout.getSearchBox().setText (text, juce::sendNotification);
            runMessageLoopFor (50);
        }

        deliver ("presets/get_presets/", { { "product_name", p.getName() }, { "page", "1" }, { "search", {} } },
                 "{\"presets\":[{\"name\":\"Web\",\"id\":9000,\"pack\":\"Pack 1\"}],\"pagination\":{\"page\":1,\"pages\":2}}");
        runMessageLoopUntil ([&] { return ! layout.isSearchingLocally(); });
        runMessageLoopFor (200);
    }

    runMessageLoopUntil ([&] { return audio.blocks.load() > 50; }); // however slowly a loaded machine runs them
    // The blocks end before the counters are read: blocks is loaded atomically while they run, but
    // allocations and locks are read only afterwards. Zeros would prove little if hardly a block
    // had run, hence the check on more than 50.
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 50);
    EXPECT_EQ (audio.allocations, 0u);
    EXPECT_EQ (audio.locks, 0u);
    runMessageLoopFor (testing_support::handOffWaitMs);
}
TEST_F (BrowserAndAudio, BlocksNeitherAllocateNorWaitWhileTilesAnimateAndAPresetIsSaved)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);
    // Set before the browser is made, so that it opens with both searches off and shows the packs
    // built by hand below.
    setSharedQuery (false, false);

    testing_support::BackgroundBlocks audio (p, blockSize);

    {
        PresetBrowserLayout browser (&p);
        auto& layout = browser.getSearchLayout();

        {
            auto packs = layout.getResultsTree().getOrCreateChildWithName ("packs", nullptr);

            for (int i = 0; i < 30; ++i)
            {
                juce::ValueTree pack ("pack");
                pack.setProperty ("name", "Pack " + juce::String (i), nullptr);
                pack.setProperty ("id", i + 1, nullptr);
                auto presets = pack.getOrCreateChildWithName ("presets", nullptr);

                for (int k = 0; k < 20; ++k)
                {
                    juce::ValueTree entry ("preset");
                    entry.setProperty ("name", "Preset " + juce::String (i * 20 + k), nullptr);
                    presets.appendChild (entry, nullptr);
                }

                packs.appendChild (pack, nullptr);
            }
        }

        runMessageLoopFor (100);
        auto& column = layout.getResultsArea().getPackColumn();

        for (int i = 0; i < 6; ++i)
        {
            // The remainder wraps round when the column has fewer than six items; it needs at
            // least one.
            column.setSelectedPack (column.getItem (i % column.getNumItems())->getPack());
            runMessageLoopFor (60);
        }

        PresetSavePanel panel (&p);
        panel.getTitleEditor().setText ("Saved While Playing", true);
        // triggerClick() only posts the click, so the save happens in the message loop; the panel
        // hiding itself is the sign that it is done.
        panel.getSaveButton().triggerClick();
        runMessageLoopUntil ([&] { return ! panel.isVisible(); });
        EXPECT_FALSE (panel.isVisible());
        runMessageLoopFor (200);
    }

    runMessageLoopUntil ([&] { return audio.blocks.load() > 50; }); // however slowly a loaded machine runs them
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 50);
    EXPECT_EQ (audio.allocations, 0u);
    EXPECT_EQ (audio.locks, 0u);
    runMessageLoopFor (testing_support::handOffWaitMs);
}
} // namespace

} // namespace browser_realtime_tests
