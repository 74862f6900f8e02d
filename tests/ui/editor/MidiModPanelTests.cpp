/*
 * Tests the panel that shows one MIDI modulator at a time: source buttons, curve, collapsing,
 * linking, and its place at the right end of the modulator row. MidiModProcessor fills the
 * modulator list by way of a session tree, and the panel catches up when rebuild() is called.
 * Selecting and linking also go through the shared data's link mode and link source, which the
 * panel has in common with the strips, so the tests check both sides.
 */
#include "ModulationUITestSupport.h"

#include "base/Ids.h"
#include "parameters/MySharedData.h"
#include "support/MessageLoop.h"
#include "ui/editor/MidiModPanel.h"
#include "ui/graphs/CurveEditor.h"

#include <gtest/gtest.h>

namespace testing_support
{
/** The modulation fixture with a way to fill its MIDI list, as a stored session would. */
class MidiModProcessor : public ModUIProcessor
{
public:
    /** Replaces the MIDI list by new MIDI modulators following the given sources. */
    void setMidiModulators (std::vector<int> sources)
    {
        // Emptied first, so that the second restore begins with no MIDI modulators rather than
        // with the old ones.
        restoreMidi ({});
        restoreMidi (sources);
    }

private:
    void restoreMidi (const std::vector<int>& sources)
    {
        juce::ValueTree session ("session");
        // Saving the current lists first keeps the other modulators in the session that is
        // restored below. The callbacks name no parameter or target.
        modulatorLists.save (session, [] (const ParameterValueObject*, juce::ValueTree&) { return false; }, [] (const juce::ValueTree&) { return ModulatorLists::FoundTarget(); });
        // Written after the save to replace its count. Sources { 3, 1 } give a count of 2,
        // midiMod0 with source 3 and midiMod1 with source 1.
        session.setProperty ("numOfMidiMods", (int) sources.size(), nullptr);

        for (size_t i = 0; i < sources.size(); ++i)
        {
            // Takes over a child the save may have written under this name, so there are not two
            // with the same one.
            auto child = session.getOrCreateChildWithName ("midiMod" + juce::String ((int) i), nullptr);
            child.setProperty (Ids::modType, AutoMod::midiType, nullptr);
            child.setProperty ("midiSource", sources[i], nullptr);
        }

        modulatorLists.restore (session, [] (const juce::ValueTree&) { return ModulatorLists::FoundTarget(); }, [] { return false; });
    }
};
} // namespace testing_support

namespace midi_mod_panel_tests
{

namespace
{
using namespace testing_support;

class MidiModPanelTest : public ::testing::Test
{
protected:
    // List position and source number differ here: modulator 0 follows source 3 and modulator 1
    // follows source 1. The list is filled before rebuild(), which reads it.
    MidiModPanelTest()
    {
        processor.setMidiModulators ({ 3, 1 });
        panel.setSize (180, 240);
        panel.rebuild();
    }

    // The link source is a raw pointer to a modulator in shared data. It is cleared here, while
    // the fixture's processor still exists, so no later test finds link mode on or a dangling
    // source.
    void TearDown() override
    {
        shared->linkModeActive = false;
        shared->setLinkSource (nullptr);
    }

    // Null when the entry is not a MidiMod; the index must lie within the list.
    MidiMod* midiMod (int index) { return dynamic_cast<MidiMod*> (processor.getMidiModulators()[index].get()); }

    // Returns all lit buttons in rising order, so comparing with a single index also proves that
    // no other one is lit.
    juce::Array<int> toggledButtons()
    {
        juce::Array<int> on;

        for (int i = 0; i < panel.getNumSourceButtons(); ++i)
            if (panel.getSourceButton (i)->getToggleState())
                on.add (i);

        return on;
    }

    // The order of these members matters: the panel is built last and destroyed first, while the
    // processor it points to and the style sheet are still there.
    ScopedDefaultStyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
    MidiModProcessor processor;
    MidiModPanel panel { &processor };
};

TEST_F (MidiModPanelTest, SixSourceButtonsStandInAColumnBesideTheFirstModulatorsCurve)
{
    ASSERT_NE (midiMod (0), nullptr);
    ASSERT_EQ (panel.getSelected(), midiMod (0));
    ASSERT_EQ (panel.getNumSourceButtons(), 6);

    const char* const names[] = { "Velocity", "Aftertouch", "MPE X", "MPE Y", "Note", "Release" };

    for (int i = 0; i < 6; ++i)
    {
        auto* b = panel.getSourceButton (i);
        EXPECT_EQ (b->getName(), names[i]);
        EXPECT_EQ (b->getTooltip(), juce::String (names[i]) + " Modulation Source");
        // Buttons of 30 px, one every 34: the first starts at y = 32 and the sixth at 202, ending
        // at 232.
        EXPECT_EQ (b->getBounds(), juce::Rectangle<int> (6, 32 + 34 * i, 30, 30)) << i;
    }

    ASSERT_NE (panel.getCurveEditor(), nullptr);
    EXPECT_EQ (panel.getCurveEditor()->getCurve(), &midiMod (0)->curve);
    // Its bottom, 34 + 198 = 232, is level with that of the last button, and its right edge, 172,
    // leaves 8 px of the panel's 180.
    EXPECT_EQ (panel.getCurveEditor()->getBounds(), juce::Rectangle<int> (42, 34, 130, 198));
    EXPECT_EQ (toggledButtons(), juce::Array<int> ({ 3 })); // the first modulator follows MPE Y

    // Collapsed, only the strip and its button remain; a press anywhere else opens it again.
    panel.getCollapseButton().setToggleState (true, juce::dontSendNotification);
    // The toggle was set without notification, so the handler is called by hand.
    panel.getCollapseButton().onClick();
    EXPECT_TRUE (panel.isCollapsed());
    EXPECT_FALSE (panel.getCurveEditor()->isVisible());
    // A press on the collapse button itself must not reopen the panel, or it would work against
    // the button's own action.
    pressOn (panel, panel.getCollapseButton());
    EXPECT_TRUE (panel.isCollapsed());
    pressOn (panel, *panel.getSourceButton (0));
    EXPECT_FALSE (panel.isCollapsed());
    EXPECT_TRUE (panel.getCurveEditor()->isVisible());
}

TEST_F (MidiModPanelTest, ARebuildKeepsThePickedModulatorUntilTheListsFirstEntryChanges)
{
    // Kept to show further down that rebuilding reuses the same curve editor instead of making a
    // new one.
    auto* editor = panel.getCurveEditor();
    // Buttons go by source, not by list position; source 1 happens to belong to modulator 1, while
    // modulator 0 sits behind button 3.
    panel.getSourceButton (1)->onClick();
    ASSERT_EQ (panel.getSelected(), midiMod (1));
    EXPECT_EQ (editor->getCurve(), &midiMod (1)->curve);
    EXPECT_EQ (shared->getLinkSource(), midiMod (1));
    EXPECT_EQ (toggledButtons(), juce::Array<int> ({ 1 }));

    // The row rebuilds on every change of the processor's lists.
    for (int i = 0; i < 3; ++i)
        panel.rebuild();

    EXPECT_EQ (panel.getSelected(), midiMod (1));
    EXPECT_EQ (panel.getCurveEditor(), editor);
    EXPECT_EQ (editor->getCurve(), &midiMod (1)->curve);
    EXPECT_FALSE (panel.isOutOfDate());

    // A button with no modulator behind it changes nothing.
    panel.getSourceButton (5)->onClick();
    // Neither modulator follows source 5, so the earlier choice stands.
    EXPECT_EQ (panel.getSelected(), midiMod (1));

    // A new list: the panel starts again at its first modulator.
    processor.setMidiModulators ({ 4 });
    EXPECT_TRUE (panel.isOutOfDate());
    panel.rebuild();
    EXPECT_EQ (panel.getSelected(), midiMod (0));
    // Asks the panel for its curve editor again instead of using the pointer taken before the list
    // was replaced.
    EXPECT_EQ (panel.getCurveEditor()->getCurve(), &midiMod (0)->curve);
    EXPECT_EQ (toggledButtons(), juce::Array<int> ({ 4 }));

    processor.setMidiModulators ({});
    panel.rebuild();
    // An empty list leaves the panel with no selection, no curve editor and no buttons, so callers
    // have to expect null here.
    EXPECT_EQ (panel.getSelected(), nullptr);
    EXPECT_EQ (panel.getCurveEditor(), nullptr);
    EXPECT_EQ (panel.getNumSourceButtons(), 0);
}

TEST_F (MidiModPanelTest, LinkModeLinksOnlyForItsOwnModulatorAndNeverToItsOwnControls)
{
    // A control outside the panel; pressOn hands the panel a press that landed on it.
    QM_Slider outside (processor.p (2));
    auto strip = processor.addModulator (AutoMod::lfoType);

    // Link mode started from a strip: the press is the strip's business.
    shared->linkModeActive = true;
    shared->setLinkSource (strip.get());
    pressOn (panel, outside);
    // The link source is another modulator, so the panel must neither link nor end link mode.
    EXPECT_EQ (midiMod (0)->getNumLinks(), 0);
    EXPECT_EQ (strip->getNumLinks(), 0);
    EXPECT_TRUE (shared->linkModeActive);
    EXPECT_EQ (shared->getLinkSource(), strip.get());

    // From the panel's link button: the next press links and ends link mode.
    panel.getLinkButton().setToggleState (true, juce::dontSendNotification);
    panel.getLinkButton().onClick();
    // The panel's link button takes the source over from the strip, although link mode was already
    // on.
    ASSERT_EQ (shared->getLinkSource(), midiMod (0));
    EXPECT_TRUE (panel.getLinkButton().getToggleState());

    pressOn (panel, *panel.getSourceButton (2)); // not a parameter control
    EXPECT_TRUE (shared->linkModeActive);

    pressOn (panel, outside, juce::ModifierKeys::shiftModifier);
    // This press makes the link.
    EXPECT_EQ (linksTo (*midiMod (0), processor.p (2)), 1);
    EXPECT_TRUE (shared->linkModeActive); // shift keeps it on

    pressOn (panel, outside);
    // Pressing the same control again must not add a second link: the count stays at 1, and
    // without shift link mode ends and the source is cleared.
    EXPECT_EQ (linksTo (*midiMod (0), processor.p (2)), 1);
    EXPECT_FALSE (shared->linkModeActive);
    EXPECT_EQ (shared->getLinkSource(), nullptr);
    EXPECT_FALSE (panel.getLinkButton().getToggleState());
}

TEST_F (MidiModPanelTest, TheRowGivesThePanelItsRightEndOnlyWhileTheProcessorHasMidiModulators)
{
    ModRow row (&processor);
    row.setSize (900, 150);
    row.rebuild();

    auto& midiPanel = row.getMidiPanel();
    EXPECT_TRUE (midiPanel.isVisible());
    EXPECT_EQ (midiPanel.getBounds(), juce::Rectangle<int> (900 - MidiModPanel::expandedWidth, 0, MidiModPanel::expandedWidth, 150));
    EXPECT_EQ (midiPanel.getSelected(), midiMod (0));
    // The strips' viewport has to end where the panel begins, so the two do not overlap.
    EXPECT_LE (row.getViewport().getRight(), midiPanel.getX());

    // MIDI modulators never get a strip of their own.
    for (int i = 0; i < row.getNumStrips(); ++i)
        EXPECT_NE (row.getStrip (i)->getModulator()->getTypeCode(), AutoMod::midiType);

    midiPanel.setCollapsed (true);
    EXPECT_EQ (midiPanel.getWidth(), MidiModPanel::collapsedWidth);

    processor.setMidiModulators ({});
    // No rebuild() is called this time: the row has to notice the emptied list by itself, which
    // takes a run of the message loop.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! midiPanel.isVisible(); }));
    // The viewport takes the freed space back, up to 8 px from the row's right edge, so at least
    // to 892.
    EXPECT_GE (row.getViewport().getRight(), 900 - 8);
}
} // namespace

} // namespace midi_mod_panel_tests
