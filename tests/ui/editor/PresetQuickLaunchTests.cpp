/*
 * Drives the quick-launch row against an internal plugin, without putting it in a window. The
 * fixture creates the plugin, empties its slots and gives the tests helpers that write a preset
 * file, set the current preset name and press a slot at a chosen x. Names travel both ways: a
 * press on the row changes the plugin at once, while a change made in the plugin reaches an open
 * row only once the message loop has run. Rows are built on the plugin's raw pointer, so the
 * plugin has to outlive them.
 */
#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/SharedConstants.h"
#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "ui/editor/PresetQuickLaunch.h"

#include <gtest/gtest.h>

namespace preset_quick_launch_tests
{
namespace
{
using testing_support::mouseEventOn;

class QuickLaunchTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        plugin = createInternalPlugin (43);
        ASSERT_NE (plugin, nullptr);

        // Empties the slots whatever the plugin came up with, so a name a test finds later was put
        // there by that test.
        for (int i = 0; i < PresetQuickLaunch::numSlots; ++i)
            plugin->setQuickLaunchName (i, {});
    }

    // Runs before the fixture's members are destroyed, so the plugin goes while the style sheet
    // still exists.
    void TearDown() override { plugin.reset(); }

    /** A preset file of the processor, and its name in the list. */
    void makePreset (const juce::String& name)
    {
        auto folder = SharedConstants::userPresetsFolder().getChildFile (plugin->getName());
        folder.createDirectory();
        folder.getChildFile (name + ".fx").replaceWithText ("<Preset/>");
        plugin->getPresetCatalogue().addName (name, true);
    }

    void setCurrentPreset (const juce::String& name) { plugin->getMetaTree().setProperty ("name", name, nullptr); }

    static void press (PresetQuickLaunch::PresetButton& b, float x)
    {
        // Calls the handler directly, so the result can be checked on the next line without
        // running the message loop. Both points are in the button's own coordinates, and only x
        // decides which part is hit.
        b.mouseDown (mouseEventOn (b, { x, 10.0f }, { x, 10.0f }));
    }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    std::unique_ptr<InternalPlugin> plugin;
};
} // namespace

TEST_F (QuickLaunchTest, RowShowsFourToTenSlotsByItsWidth)
{
    PresetQuickLaunch row (plugin.get());

    struct Case
    {
        int width, visible;
    };

    // The outer widths check the limits: 120 still shows 4 slots and 3000 no more than 10.
    for (const auto& c : { Case { 120, 4 }, Case { 350, 4 }, Case { 650, 6 }, Case { 1100, 10 }, Case { 3000, 10 } })
    {
        row.setSize (c.width, 35);
        int visible = 0;

        for (int i = 0; i < PresetQuickLaunch::numSlots; ++i)
            visible += row.getButton (i).isVisible() ? 1 : 0;

        EXPECT_EQ (visible, c.visible) << c.width;

        for (int i = 0; i < c.visible; ++i)
            EXPECT_TRUE (row.getButton (i).isVisible()) << "the first slots show: " << i;

        // Equal cells between 4-pixel margins.
        const float cell = (float) (c.width - 8) / (float) c.visible;
        // For width 650 with 6 slots, a cell is 642 / 6 = 107, so the last one starts at 5 * 107 +
        // 4 = 539. The height is 35 less two margins, 27. For 1100 a cell is 109.2, and the casts
        // cut the last slot to x 986 and width 109.
        EXPECT_EQ (row.getButton (c.visible - 1).getBounds(),
                   juce::Rectangle<int> ((int) ((float) (c.visible - 1) * cell + 4.0f), 4, (int) cell, 27));
    }
}

TEST_F (QuickLaunchTest, PressesStoreClearOrLoadAndEveryChangeReachesTheProcessorAtOnce)
{
    makePreset ("Alpha");
    PresetQuickLaunch row (plugin.get());
    row.setSize (1100, 35);
    auto& slot = row.getButton (0);
    // At this row width a slot is 109 pixels wide, so the clearing press lands at x 99 and the
    // other at 40.
    const float middle = 40.0f, clearEnd = (float) slot.getWidth() - 10.0f;

    // No preset loaded: an empty slot stays empty.
    press (slot, middle);
    EXPECT_TRUE (slot.getPresetName().isEmpty());

    setCurrentPreset ("Alpha");
    press (slot, middle);
    EXPECT_EQ (slot.getPresetName(), "Alpha");
    EXPECT_EQ (plugin->getQuickLaunchName (0), "Alpha") << "at once, so a settings save meanwhile keeps it";

    // The current preset now differs from the slot's, so storing by mistake would show up as
    // "Other" in the slot.
    setCurrentPreset ("Other");
    press (slot, middle);
    EXPECT_EQ (plugin->getRequestedPresetName(), "Alpha") << "pressing a filled slot loads its preset";
    EXPECT_EQ (slot.getPresetName(), "Alpha");

    press (slot, clearEnd);
    EXPECT_TRUE (slot.getPresetName().isEmpty()) << "its right end clears it";
    EXPECT_TRUE (plugin->getQuickLaunchName (0).isEmpty());
}

TEST_F (QuickLaunchTest, OnlyAnExactPresetNameLoads)
{
    makePreset ("Alpha");
    const juce::String tooLong = juce::String::repeatedString ("x", 300);

    // A wildcard, a path out of the folder, a name differing from "Alpha" only in case, and one of
    // 300 characters: none may be taken for the preset that exists.
    for (const auto& name : { juce::String ("*"), juce::String ("../x"), juce::String ("alpha"), tooLong })
    {
        SCOPED_TRACE (name.substring (0, 20));
        // Set before the row is built, because the row takes its names from the plugin when it is
        // constructed.
        plugin->setQuickLaunchName (3, name);
        PresetQuickLaunch row (plugin.get());
        row.setSize (1100, 35);
        auto& slot = row.getButton (3);
        ASSERT_EQ (slot.getPresetName(), name);

        const auto before = plugin->getRequestedPresetName();
        press (slot, 40.0f);
        EXPECT_EQ (plugin->getRequestedPresetName(), before);
        EXPECT_FALSE (plugin->isPresetLoadRequested());

        // However long, the name is drawn shortened within its slot.
        (void) row.createComponentSnapshot (row.getLocalBounds());
    }
}

TEST_F (QuickLaunchTest, NamesSurviveReopeningFollowTheProcessorAndAreNotWrittenBackStale)
{
    setCurrentPreset ("Alpha");

    {
        PresetQuickLaunch row (plugin.get());
        row.setSize (1100, 35);
        press (row.getButton (2), 40.0f);
    }

    {
        PresetQuickLaunch row (plugin.get());
        EXPECT_EQ (row.getButton (2).getPresetName(), "Alpha") << "reopened";

        // A settings load (or any other change the processor announces) shows at once.
        plugin->setQuickLaunchName (5, "Beta");
        plugin->setQuickLaunchName (2, "Gamma");
        // Change messages are delivered asynchronously, so the row is polled while the loop runs.
        // Both names are set before the message goes out, which is why slot 2 can be checked
        // straight after slot 5.
        plugin->sendChangeMessage();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return row.getButton (5).getPresetName() == "Beta"; }));
        EXPECT_EQ (row.getButton (2).getPresetName(), "Gamma");

        // Changed behind the row's back: closing it must not put back what it last showed.
        plugin->setQuickLaunchName (5, "Delta");
    }

    // The row closed while slot 5 had last been seen showing "Beta"; the plugin's newer name has
    // to win.
    EXPECT_EQ (plugin->getQuickLaunchName (5), "Delta");
    EXPECT_EQ (plugin->getQuickLaunchName (2), "Gamma");
}

TEST_F (QuickLaunchTest, ASettingsLoadShowsInTheRowAndASaveWhileItIsOpenKeepsItsNames)
{
    auto& shared = plugin->sharedState();
    const auto name = plugin->getName();
    // Removes the stored name of each slot from the shared settings. It runs before the test and
    // again at its end, so names from elsewhere don't get in and these don't stay behind.
    auto forgetFavourites = [&]
    {
        shared.updateSettingsTree (name, [] (juce::ValueTree& t)
        {
            for (int i = 0; i < PresetQuickLaunch::numSlots; ++i)
                t.removeProperty ("favorite" + juce::String (i), nullptr);
        });
    };

    forgetFavourites();
    // The key is "favorite" followed by the slot's index, so this one fills slot 5.
    shared.updateSettingsTree (name, [] (juce::ValueTree& t) { t.setProperty ("favorite5", "Beta", nullptr); });

    PresetQuickLaunch row (plugin.get());
    row.setSize (1100, 35);
    plugin->startSettingsJob();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return row.getButton (5).getPresetName() == "Beta"; }))
        << "the loaded names show while the row is open";

    setCurrentPreset ("Alpha");
    press (row.getButton (2), 40.0f);
    plugin->saveSettings();
    // A fresh copy of the settings is taken on each poll, as the save may finish after the call
    // returns.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return shared.copySettingsTree (name)["favorite2"].toString() == "Alpha"; }))
        << "a save while the row is open stores the name just set";

    forgetFavourites();
}

} // namespace preset_quick_launch_tests
