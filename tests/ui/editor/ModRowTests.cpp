/*
 * Drives a ModRow against a ModUIProcessor and checks what the user would see: strips, editors,
 * link mode, the type chooser and the drawing of their buttons. The fixture builds processor and
 * row once per test. Most row tests then change the processor or run a button's handler, call
 * settle() so the row catches up through the message loop, and look up strips by index. Link mode
 * lives in the shared data, so TearDown clears it. The last tests need no row and work on icons,
 * layout arithmetic and painted pixels.
 */
#include "ModulationUITestSupport.h"
#include "ui/windows/DesktopEventSupport.h"

#include "parameters/MySharedData.h"
#include "support/ImageBytes.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "ui/editor/BlankModUI.h"
#include "ui/editor/MetaModPanel.h"
#include "ui/editor/SidePanelButtons.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace mod_row_tests
{
namespace
{
using namespace testing_support;

// The derived fixtures for link mode and the type chooser build on this one, so whatever SetUp
// leaves behind is their starting point too: a row with one strip, pinned open or not as the row
// itself decides.
class ModRowTest : public ::testing::Test
{
protected:
    // Calls rebuild() directly, so a test can use strip (0) at once without running the message
    // loop first.
    void SetUp() override
    {
        row = std::make_unique<ModRow> (&processor);
        row->setSize (900, 150);
        row->rebuild();
    }

    // The link source is cleared through its setter while the row still exists, then the row goes,
    // and only then is the field itself written. The shared data is held by shared_ptr and can
    // live longer than the fixture, so link state left in it could leak into another test.
    void TearDown() override
    {
        shared->linkModeActive = false;
        shared->setLinkSource (nullptr);
        row.reset();
        shared->linkSource = nullptr;
    }

    /** Waits for the row to follow the processor's change message. */
    void settle()
    {
        // Both conditions are needed: a row can have the right number of strips and still be out
        // of date after a modulator only changed its type.
        runMessageLoopUntil ([this] { return ! row->isOutOfDate() && row->getNumStrips() == (int) processor.getModulators().size(); });
        // A little more time on the loop lets messages posted by the rebuild itself be handled
        // before the test looks.
        runMessageLoopFor (20);
    }

    // Dereferences unchecked, so i has to be below getNumStrips(). Tests that add or remove slots
    // assert the count first.
    ModRow::ModContainer& strip (int i) { return *row->getStrip (i); }

    // Members are destroyed in reverse order: the row goes before the processor it points to, and
    // the style sheet outlasts them both.
    ScopedDefaultStyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
    ModUIProcessor processor;
    std::unique_ptr<ModRow> row;
};

TEST_F (ModRowTest, FirstRebuildGivesTwoMetaKnobsAndOneStripPerModulator)
{
    EXPECT_EQ (processor.getMetaModulators().size(), 2);
    EXPECT_EQ (row->getMetaPanel().getNumKnobs(), 2);
    EXPECT_TRUE (row->getMetaPanel().isVisible());
    EXPECT_EQ (row->getMetaPanel().getWidth(), MetaModPanel::expandedWidth);
    ASSERT_EQ (row->getNumStrips(), 1);

    // Rebuilding again adds nothing more.
    row->rebuild();
    // SetUp has already rebuilt once, so a rebuild that added its meta knobs unconditionally would
    // give 4 here.
    EXPECT_EQ (processor.getMetaModulators().size(), 2);
}

TEST_F (ModRowTest, StripsOfOneColourShareTheirPaletteWhichOutlivesAnyOneOfThem)
{
    auto modulator = processor.getModulators()[0];
    ASSERT_NE (modulator, nullptr);
    // Half a turn of the hue gives a colour that differs from the first and so needs a palette of
    // its own.
    const auto first = modulator->colour, second = first.withRotatedHue (0.5f);

    auto look = [] (juce::Component& c) { return dynamic_cast<StyleSheet*> (&c.getLookAndFeel()); };
    auto expectPaletteOf = [&] (juce::Component& c, juce::Colour colour, const char* what)
    {
        auto* own = look (c);
        // An ASSERT inside a lambda leaves the lambda, not the test. It guards the two lines below
        // against a null cast when the component's look and feel is no StyleSheet.
        ASSERT_NE (own, nullptr) << what;
        EXPECT_EQ (own->findColour (StyleSheet::seedColourId), colour.withAlpha (1.0f)) << what;
        EXPECT_EQ (own->findColour (StyleSheet::shadowColourId), StyleSheet::buildPalette (colour).shadow.withAlpha (0.33f)) << what;
    };

    auto a = std::make_unique<ModRow::ModContainer> (modulator);
    auto b = std::make_unique<ModRow::ModContainer> (modulator);
    // The colour changes between two constructions on the same modulator. The strips a and b keep
    // the palette they were made with, while c picks up the new one.
    modulator->colour = second;
    auto c = std::make_unique<ModRow::ModContainer> (modulator);

    // Compares addresses, not colours: strips of one colour must hold the very same StyleSheet
    // object.
    EXPECT_EQ (look (*a), look (*b));
    EXPECT_NE (look (*a), look (*c));
    expectPaletteOf (*a, first, "first colour");
    expectPaletteOf (*c, second, "second colour");

    a.reset();
    expectPaletteOf (*b, first, "the other strip of its colour gone");

    // With b gone no strip holds the first colour's palette. Making d then shows that asking for
    // the colour again yields a working palette, not a leftover pointer to the old one.
    b.reset();
    modulator->colour = first;
    auto d = std::make_unique<ModRow::ModContainer> (modulator);
    expectPaletteOf (*d, first, "made again once no strip held it");
    expectPaletteOf (*c, second, "another colour untouched");
}

TEST_F (ModRowTest, PlusAddsAPinnedStripShowingTheTypeChooser)
{
    // Runs the handler directly, so no mouse event or window is needed. The row follows later,
    // which is why settle() comes before the count.
    row->getAddButton().onClick();
    settle();

    ASSERT_EQ (row->getNumStrips(), 2);
    auto& s = strip (1);
    EXPECT_TRUE (s.isPinned());
    EXPECT_EQ (s.getWidth(), ModRow::ModContainer::expandedWidth) << "a new strip takes its place at once";
    EXPECT_NE (dynamic_cast<BlankModUI*> (s.getEditor()), nullptr);
    EXPECT_TRUE (s.getEditor()->isVisible());
}

TEST_F (ModRowTest, UnpinningCollapsesTheStripToItsGraphAndLeavesNothingSelected)
{
    // The strip needs a real kind first, as a plain one shows the type chooser.
    processor.setModulatorType (0, AutoMod::lfoType);
    settle();
    auto& s = strip (0);
    ASSERT_TRUE (s.isActive());

    // The press on the pin selects the strip first, as the row hears every press.
    row->mouseDown (mouseEventOn (s.getButton ("pin"), {}, {}));
    EXPECT_EQ (shared->getLinkSource(), s.getModulator());
    // The state is set without a notification and the handler then called by hand, so it runs
    // exactly once and sees the new state. The other toggle buttons in these tests are worked the
    // same way.
    s.getButton ("pin").setToggleState (false, juce::dontSendNotification);
    s.getButton ("pin").onClick();

    EXPECT_EQ (shared->getLinkSource(), nullptr);
    EXPECT_FALSE (s.isExpanded());
    // Asks for the width the strip is heading for, since its present bounds may still be on their
    // way there.
    EXPECT_EQ (row->getStripTarget (0).getWidth(), ModRow::ModContainer::collapsedWidth);

    // The collapsed strip draws its output; the graph always spans -1..1.
    for (int i = 0; i < 4; ++i)
        s.getModulator()->displayQueue->pushSingle (0.5f);

    s.setSize (ModRow::ModContainer::collapsedWidth, 120);
    const auto graph = s.getGraphPath();
    ASSERT_FALSE (graph.isEmpty());
    // At a height of 120 the graph's top is 60 - 6 = 54 and its bottom 54 + 60 - 8 = 106. The path
    // covers that whole range although the values pushed are all 0.5, so its bounds do not depend
    // on the signal.
    EXPECT_NEAR (graph.getBounds().getY(), 120 / 2 - 6, 0.01);
    EXPECT_NEAR (graph.getBounds().getBottom(), 120 / 2 - 6 + 120 / 2 - 8, 0.01);
}

TEST_F (ModRowTest, ClearEmptiesADisabledModulatorThenRemovesTheSlot)
{
    // Slot 0 stays untouched throughout, so the final count of 1 shows that just the cleared slot
    // went.
    processor.addModulator (AutoMod::plainType);
    processor.setModulatorType (1, AutoMod::lfoType);
    settle();
    ASSERT_EQ (row->getNumStrips(), 2);
    auto& s = strip (1);

    // An enabled kind shows no clear button; disabled, it does.
    s.updateButtons (true);
    EXPECT_FALSE (s.getButton ("clearButton").isVisible());
    s.getButton ("IO").setToggleState (false, juce::dontSendNotification);
    s.getButton ("IO").onClick();
    EXPECT_FALSE (s.getModulator()->enabled.load());
    s.updateButtons (true);
    EXPECT_TRUE (s.getButton ("clearButton").isVisible());

    // The first clear turns the LFO into a plain modulator in the same slot. The checks come
    // before any settle(), so both processor and strip must have changed within the click.
    s.getButton ("clearButton").onClick();
    EXPECT_EQ (processor.getModulators()[1]->getTypeCode(), AutoMod::plainType);
    EXPECT_EQ (s.getModulator(), processor.getModulators()[1].get()) << "the strip follows at once";

    // Clearing a slot that is already plain removes it. The strip s refers to goes with it, so
    // from here on the test reads only the processor and the row.
    s.getButton ("clearButton").onClick();
    settle();
    EXPECT_EQ (processor.getModulators().size(), 1);
    EXPECT_EQ (row->getNumStrips(), 1);
}

TEST_F (ModRowTest, ALockedModulatorIsNeitherClearedNorRemoved)
{
    processor.setModulatorType (0, AutoMod::adsrType);
    settle();
    auto m = processor.getModulators()[0];
    // Disabled alone would show the clear button, as the test above demonstrates, so here the lock
    // is what has to hide it.
    m->locked = true;
    m->enabled = false;
    auto& s = strip (0);

    s.updateButtons (true);
    EXPECT_FALSE (s.getButton ("clearButton").isVisible());
    // Calling the handler skips the hidden button's visibility, so the handler has to refuse a
    // locked modulator by itself.
    s.getButton ("clearButton").onClick();
    settle();
    // Compares the pointer, so replacing the modulator with a fresh one of the same type would
    // fail too.
    EXPECT_EQ (processor.getModulators()[0], m);
    EXPECT_EQ (m->getTypeCode(), AutoMod::adsrType);
}

TEST_F (ModRowTest, AMidiModulatorGetsNoStripAndTheRowStaysUpToDate)
{
    processor.addModulator (AutoMod::lfoType);
    processor.addModulator (AutoMod::plainType);
    // A session's MIDI modulator: the main list keeps it last.
    processor.getModulators().getLast()->setTypeCode (AutoMod::midiType);
    settle();

    const auto mods = processor.getModulators();
    ASSERT_EQ (mods.getLast()->getTypeCode(), AutoMod::midiType);
    // Three modulators are listed, the initial one and the two added here, and the last is MIDI,
    // which leaves 2 strips.
    EXPECT_EQ (row->getNumStrips(), mods.size() - 1);
    // The check must not find a row it just built out of date, or it rebuilds ten times a second.
    EXPECT_FALSE (row->isOutOfDate());
}

TEST_F (ModRowTest, EditorsLookTheSameWhetherMadeBeforeOrDuringTheRowsFirstPaint)
{
    processor.setModulatorType (0, AutoMod::lfoType);

    // The follower's history moves on with every frame, so it is left out.
    for (auto kind : { AutoMod::adsrType, AutoMod::stepSequencerType, AutoMod::curveType, AutoMod::plainType })
        processor.addModulator (kind);

    settle();
    // A link source would select one strip and could make the rows differ for a reason that has
    // nothing to do with when their editors were made.
    shared->setLinkSource (nullptr);

    // Two rows on the same modulators: one is asked for its editors before it is painted, the
    // other makes them as it paints its strips open.
    auto makeRow = [this]
    {
        auto r = std::make_unique<ModRow> (&processor);
        // The width comes to 120 + 1260 + 36 = 1416, room for the meta panel and five open strips
        // side by side.
        r->setSize (120 + 5 * 252 + 20 + 16, 150);
        r->rebuild();
        // Passing true puts moving components at their final positions, so both rows are compared
        // at rest.
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
        return r;
    };

    auto early = makeRow(), late = makeRow();
    ASSERT_EQ (late->getNumStrips(), 5);

    for (int i = 0; i < early->getNumStrips(); ++i)
    {
        // getEditor() makes the editor when there is none, which is what prepares the early row.
        // The late row must not be asked this way before it is painted.
        ASSERT_NE (early->getStrip (i)->getEditor(), nullptr) << i;
        EXPECT_TRUE (early->getStrip (i)->getEditor()->isVisible()) << i;
    }

    const auto before = snapshots::render (*early);
    // This paint is what makes the late row's editors, so it has to come before the loop that
    // looks for them.
    const auto during = snapshots::render (*late);

    for (int i = 0; i < late->getNumStrips(); ++i)
    {
        // getEditorIfMade() only looks. getEditor() would create the missing editor here and hide
        // a paint that failed to.
        auto* made = late->getStrip (i)->getEditorIfMade();
        ASSERT_NE (made, nullptr) << "painted open, strip " << i << " shows its editor";
        EXPECT_EQ (made->getBounds(), early->getStrip (i)->getEditor()->getBounds()) << i;
        // Comparing strip by strip before the whole row lets a failure name the kind of modulator
        // that differs.
        EXPECT_EQ (largestByteDifference (snapshots::render (*made), snapshots::render (*early->getStrip (i)->getEditor())), 0)
            << late->getStrip (i)->getModulator()->getDisplayName();
    }

    EXPECT_EQ (largestByteDifference (before, during), 0);
}

TEST_F (ModRowTest, AStripMakesNoEditorWhileCollapsedAndMakesItWhenPaintedOpen)
{
    processor.setModulatorType (0, AutoMod::lfoType);
    settle();
    auto& s = strip (0);
    // Unpinned and not the link source, the strip has nothing to hold it open. The handler is not
    // called, so resized() is needed to lay the row out from the new pin state.
    s.getButton ("pin").setToggleState (false, juce::dontSendNotification);
    row->resized();
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
    ASSERT_FALSE (s.isExpanded());

    (void) snapshots::render (*row);
    EXPECT_EQ (s.getEditorIfMade(), nullptr) << "a collapsed strip shows its graph, not its editor";
    EXPECT_FALSE (row->isOutOfDate());

    // Becoming the link source opens the strip even though its pin is still off.
    shared->setLinkSource (s.getModulator());
    row->resized();
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
    (void) snapshots::render (*row);
    ASSERT_NE (s.getEditorIfMade(), nullptr);
    EXPECT_TRUE (s.getEditorIfMade()->isVisible());
    // The editor sits 4 px in from either side, 22 px from the top and 2 px from the bottom, so a
    // strip 150 high would give it a height of 126.
    EXPECT_EQ (s.getEditorIfMade()->getBounds(), juce::Rectangle<int> (4, 22, s.getWidth() - 8, s.getHeight() - 24));

    // Another kind replaces the editor with one made the same way.
    processor.setModulatorType (0, AutoMod::adsrType);
    settle();
    // The old editor is dropped at once but the new one waits for a paint or a call to
    // getEditor(). Nothing paints during settle() since the row is in no window.
    EXPECT_EQ (s.getEditorIfMade(), nullptr);
    EXPECT_NE (s.getEditor(), nullptr);
    EXPECT_EQ (s.getEditorIfMade(), s.getEditor());
}

TEST_F (ModRowTest, APressInAnotherWindowReachesTheLinkSourcesStripThroughTheDesktop)
{
    processor.setModulatorType (0, AutoMod::lfoType);
    processor.addModulator (AutoMod::adsrType);
    settle();

    auto& link = strip (1).getButton ("link");
    link.setToggleState (true, juce::dontSendNotification);
    link.onClick();
    ASSERT_TRUE (shared->linkModeActive);

    // The row and a knob of the processor in windows of their own: only the desktop tells the strip.
    juce::Component rowWindow, knobWindow;
    rowWindow.setBounds (40, 40, row->getWidth(), row->getHeight());
    rowWindow.addAndMakeVisible (*row);
    rowWindow.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    rowWindow.setVisible (true);
    QM_Slider knob (processor.p (2));
    knob.setBounds (0, 0, 60, 60);
    // The row's window ends at y = 40 + 150 = 190, so a knob window starting at 260 cannot overlap
    // it and take or lose the click.
    knobWindow.setBounds (40, 260, 60, 60);
    knobWindow.addAndMakeVisible (knob);
    knobWindow.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    knobWindow.setVisible (true);

    // The click goes in through the window's peer, unlike pressOn, which hands the press to a
    // strip directly. Strip 1 shares no parent with the knob and can learn of it only from the
    // desktop.
    ASSERT_TRUE (testing_support::clickThroughPeer (knob));
    EXPECT_EQ (depthTo (*strip (1).getModulator(), processor.p (2)), 1.0f);
    EXPECT_EQ (strip (0).getModulator()->getNumLinks(), 0);
    EXPECT_FALSE (shared->linkModeActive) << "a plain press ends link mode";

    // The fixture owns the row, so it is taken out of this local window before the window is
    // destroyed.
    rowWindow.removeChildComponent (row.get());
}

TEST_F (ModRowTest, StripsScrollFromZeroWhenTheyOverflowAndAreCentredWhenTheyFit)
{
    struct Case
    {
        int strips, firstX, total;
        bool scrolls;
    };

    // Collapsed strips sit 102 px apart with 20 px over: 10 strips need 10 * 102 + 20 = 1040, more
    // than the 600 visible, so they start at 0 and scroll. 3 strips need 326, so they start at 300
    // - 163 = 137 and the content stays 600 wide.
    for (const auto c : { Case { 10, 0, 1040, true }, Case { 3, 300 - 326 / 2, 326, false } })
    {
        // The second case shrinks the list from 10 to 3 on the same row, so removal is covered as
        // well.
        processor.setNumModulators (c.strips);

        for (int i = 0; i < c.strips; ++i)
            processor.setModulatorType (i, AutoMod::lfoType);

        settle();

        for (int i = 0; i < row->getNumStrips(); ++i)
            strip (i).getButton ("pin").setToggleState (false, juce::dontSendNotification);

        // The viewport is 600 wide beside the 120 px meta panel.
        row->setSize (600 + MetaModPanel::expandedWidth + 8, 150);
        // On the second pass setSize() gets the size the row already has and JUCE then skips
        // resized(), so the unpinned strips would not be laid out without this call.
        row->resized();
        auto& view = row->getViewport();
        ASSERT_EQ (view.getWidth(), 600);

        EXPECT_EQ (row->getContent().getWidth(), std::max (600, c.total)) << c.strips;
        EXPECT_EQ (row->getStripTarget (0).getX(), c.firstX) << c.strips;
        EXPECT_EQ (row->getStripTarget (1).getX(), c.firstX + 102) << c.strips;
        // The horizontal scroll bar takes its thickness off the strips' height, but just in the
        // case that scrolls.
        const int height = c.scrolls ? 150 - view.getScrollBarThickness() : 150;
        EXPECT_EQ (row->getStripTarget (0).getHeight(), height) << c.strips;
        EXPECT_EQ (view.getHorizontalScrollBar().isVisible(), c.scrolls) << c.strips;
    }
}

//==============================================================================
class LinkModeTest : public ModRowTest
{
protected:
    void SetUp() override
    {
        // The base SetUp makes the row that everything below relies on. settle() then has to run
        // before link mode starts, so that it starts from the LFO's strip.
        ModRowTest::SetUp();
        processor.setModulatorType (0, AutoMod::lfoType);
        settle();

        for (int i = 0; i < 4; ++i)
            sliders.add (new QM_Slider (processor.p (i)));

        startLinkMode();
    }

    // Sets the toggle on instead of flipping it, so a test may call this again after the row has
    // changed.
    void startLinkMode()
    {
        auto& link = strip (0).getButton ("link");
        link.setToggleState (true, juce::dontSendNotification);
        link.onClick();
    }

    // Looks the modulator up through the strip on each call, so it still answers after link mode
    // has ended and the shared link source is null.
    AutoMod& source() { return *strip (0).getModulator(); }

    juce::OwnedArray<QM_Slider> sliders;
};

TEST_F (LinkModeTest, ShiftClicksKeepLinkModeAndAPlainClickEndsIt)
{
    ASSERT_TRUE (shared->linkModeActive);
    ASSERT_EQ (shared->getLinkSource(), &source());

    for (int i = 0; i < 3; ++i)
        pressOn (strip (0), *sliders[i], juce::ModifierKeys::shiftModifier);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (depthTo (source(), processor.p (i)), 1.0f) << i;

    EXPECT_TRUE (shared->linkModeActive);

    // The one press without shift still makes its link, the fourth, before it ends the mode.
    pressOn (strip (0), *sliders[3]);
    EXPECT_EQ (depthTo (source(), processor.p (3)), 1.0f);
    EXPECT_FALSE (shared->linkModeActive);
    EXPECT_EQ (shared->getLinkSource(), nullptr);
    EXPECT_FALSE (strip (0).getButton ("link").getToggleState());
    EXPECT_EQ (source().getNumLinks(), 4);
}

TEST_F (LinkModeTest, PressesOnOtherComponentsOrAnotherInstancesSlidersLinkNothing)
{
    juce::Label notASlider;
    pressOn (strip (0), notASlider);

    // Two plug-in instances can live in one process and share the link state, so a strip must
    // check that a slider belongs to its own processor before linking.
    ModUIProcessor other (2, "OtherInstance");
    QM_Slider foreign (other.p (0));
    pressOn (strip (0), foreign);

    EXPECT_EQ (source().getNumLinks(), 0);
    EXPECT_EQ (other.p (0)->getValueObject()->linkCount, 0);
    EXPECT_TRUE (shared->linkModeActive) << "link mode waits for a slider it may link";

    // A press on the slider's caption links the slider's parameter.
    pressOn (strip (0), sliders[1]->getLabel());
    EXPECT_EQ (depthTo (source(), processor.p (1)), 1.0f);
}

TEST_F (LinkModeTest, OnlyTheStripOfTheLinkSourceLinks)
{
    processor.addModulator (AutoMod::adsrType);
    settle();
    ASSERT_EQ (row->getNumStrips(), 2);
    startLinkMode();

    // The press is handed to strip 1 while strip 0 is the link source. Strip 1 has to ignore it
    // and leave the mode running for the strip that owns it.
    pressOn (strip (1), *sliders[0]);
    EXPECT_EQ (strip (1).getModulator()->getNumLinks(), 0);
    EXPECT_TRUE (shared->linkModeActive);
}

//==============================================================================
class TypeChooserTest : public ModRowTest
{
protected:
    // Valid only while modulator 0 is plain and the row has settled, as other kinds have another
    // editor. Fetch it anew after a type change, since the editor is replaced.
    BlankModUI& chooser()
    {
        auto* blank = dynamic_cast<BlankModUI*> (strip (0).getEditor());
        EXPECT_NE (blank, nullptr);
        return *blank;
    }
};

TEST_F (TypeChooserTest, EachButtonGivesTheStripItsKind)
{
    // Button 0 is the meta button, tested separately, so button i stands for codes[i - 1]: button
    // 2 gives codes[1], the LFO.
    const int codes[] = { AutoMod::adsrType, AutoMod::lfoType, AutoMod::envelopeFollowerType, AutoMod::stepSequencerType,
                          AutoMod::curveType };

    for (int i = 1; i < BlankModUI::numTypes; ++i)
    {
        // Going back to plain on each turn brings the chooser back, which the previous click
        // replaced with an editor.
        processor.setModulatorType (0, AutoMod::plainType);
        settle();
        chooser().getTypeButton (i)->onClick();
        EXPECT_EQ (processor.getModulators()[0]->getTypeCode(), codes[i - 1]) << chooser().getTypeButton (i)->getButtonText();
        settle();
        EXPECT_EQ (strip (0).getModulator(), processor.getModulators()[0].get());
    }
}

TEST_F (TypeChooserTest, MetaAddsAKnobInPlaceOfTheEmptySlot)
{
    processor.addModulator (AutoMod::plainType);
    settle();
    ASSERT_EQ (row->getNumStrips(), 2);
    // Kept to ask the processor about it later: an index of -1 means the slot is no longer listed.
    auto* empty = strip (1).getModulator();
    auto* blank = dynamic_cast<BlankModUI*> (strip (1).getEditor());
    ASSERT_NE (blank, nullptr);
    EXPECT_EQ (blank->getTypeButton (0)->getButtonText(), "meta");

    blank->getTypeButton (0)->onClick();
    settle();

    EXPECT_EQ (processor.getMetaModulators().size(), 3);
    EXPECT_EQ (row->getMetaPanel().getNumKnobs(), 3);
    EXPECT_EQ (processor.indexOfModulator (empty), -1);
    EXPECT_EQ (row->getNumStrips(), 1);
}

TEST_F (TypeChooserTest, NothingChangesOutsideARowOrForAModulatorNoLongerListed)
{
    AutoMod::Ptr listed = processor.getModulators()[0];
    BlankModUI loose (listed);
    // The modulator is listed but the chooser has no row above it, so the click finds nothing to
    // act through.
    loose.getTypeButton (2)->onClick();
    EXPECT_EQ (processor.getModulators()[0], listed);

    // The opposite case: the chooser sits inside the row, but its modulator was never in the
    // processor's list. Both a kind button and the meta button must then do nothing.
    AutoMod::Ptr stale (new AutoMod());
    auto* blank = new BlankModUI (stale);
    row->getContent().addAndMakeVisible (blank);
    blank->getTypeButton (2)->onClick();
    blank->getTypeButton (0)->onClick();
    // The chooser was made with new and is deleted by hand. Its destructor takes it out of the
    // row's content.
    delete blank;
    EXPECT_EQ (processor.getModulators()[0], listed);
    EXPECT_EQ (processor.getMetaModulators().size(), 2);
}

TEST (StrokedIcons, AnIconStrokedOnceDrawsAsTheStrokedDrawableDoesAtEverySize)
{
    ScopedDefaultStyleSheet sheet;
    auto& s = sheet.get();
    const auto colour = juce::Colours::steelblue.withAlpha (0.9f);

    struct Case
    {
        const char* name;
        const juce::DrawablePath& icon;
        float thickness;
    };

    for (const auto& c : { Case { "power", s.powerIcon, 1.2f }, Case { "link", s.linkIcon, 2.5f }, Case { "pin", s.pinIcon, 1.5f },
                           Case { "faders", s.fadersIcon, 1.7f }, Case { "remove", s.removeIcon, 3.0f } })
    {
        juce::DrawablePath stroked;
        stroked.setPath (c.icon.getPath());
        stroked.setStrokeFill (colour);
        stroked.setStrokeThickness (c.thickness);
        // With a transparent fill only the stroke shows, which is what the single filled outline
        // has to reproduce.
        stroked.setFill (juce::Colours::transparentBlack);
        const auto filled = SidePanelButtons::strokedIcon (c.icon.getPath(), colour, c.thickness);

        // Drawn as a button draws its images: a copy, fitted to its bounds.
        const auto before = stroked.createCopy(), after = filled->createCopy();
        // drawWithin() scales a drawable by its bounds, so bounds that differed would shift or
        // resize the icon at every size below.
        EXPECT_EQ (after->getDrawableBounds(), before->getDrawableBounds()) << c.name;

        for (const int size : { 11, 17, 34 })
        {
            auto render = [size] (const juce::Drawable& d)
            {
                juce::Image image (juce::Image::ARGB, size, size, true);
                juce::Graphics g (image);
                d.drawWithin (g, { 0.0f, 0.0f, (float) size, (float) size }, juce::RectanglePlacement::centred, 1.0f);
                return image;
            };

            EXPECT_EQ (largestByteDifference (render (*after), render (*before)), 0) << c.name << " at " << size;
        }
    }
}

TEST (BlankModUILayout, ButtonsFillACentredThreeByTwoGridAndVanishWhenTiny)
{
    struct Case
    {
        int w, h, index;
        juce::Rectangle<int> expected;
    };

    // Buttons are square with 4 px gaps, numbered row by row. For 242 x 126 the height decides:
    // (126 - 4) / 2 = 61, three columns take 191 and the left margin is 51 / 2 = 25. Index 5 is
    // the third column of the second row. For 300 x 100 the side is 48 and the margin (300 - 152)
    // / 2 = 74. A width of 7 cannot hold the two gaps, nor a height of 3 the single one, so those
    // give empty bounds.
    const Case cases[] = {
        { 242, 126, 0, { 25, 0, 61, 61 } },
        { 242, 126, 5, { 25 + 2 * 65, 65, 61, 61 } },
        { 300, 100, 4, { 74 + 52, 52, 48, 48 } },
        { 7, 100, 0, {} },
        { 100, 3, 3, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (BlankModUI::typeButtonBounds (c.index, c.w, c.h), c.expected) << c.w << " x " << c.h << " #" << c.index;
}

TEST (BlankModUILayout, ATypeButtonUnderTwentyPixelsDrawsNothingButStillClicks)
{
    ScopedDefaultStyleSheet sheet;
    BlankModUI::ModTypeSelector button ("lfo", sheet.get().sineIcon);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };

    // One side is under twenty in each size, first the width and then the height, so either alone
    // must be enough to suppress drawing.
    for (const auto size : { juce::Point<int> (19, 40), juce::Point<int> (40, 19) })
    {
        button.setSize (size.x, size.y);
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        juce::Graphics g (image);
        button.paint (g);

        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << size.x << " x " << size.y;
    }

    button.setSize (40, 40);
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    juce::Graphics g (image);
    button.paint (g);
    EXPECT_GT (image.getPixelAt (20, 30).getAlpha(), 0) << "a full-size button draws its icon area";

    // triggerClick() posts the click as a message, so the count changes only once the loop has
    // run.
    button.triggerClick();
    runMessageLoopUntil ([&clicks] { return clicks > 0; });
    EXPECT_EQ (clicks, 1);
}

TEST (ModTypeChooser, AButtonPaintsItsPanelsColourChangedAfterItWasShown)
{
    // The type buttons keep the colours they take from the panels above them.
    StyleSheet sheet;
    ColorShiftingComponent window, panel;
    BlankModUI::ModTypeSelector button ("lfo", juce::DrawablePath {});
    window.setLookAndFeel (&sheet);
    window.setBounds (0, 0, 60, 60);
    panel.setBounds (0, 0, 60, 60);
    button.setBounds (0, 0, 60, 60);
    window.addAndMakeVisible (panel);
    panel.addAndMakeVisible (button);

    // Beside the icon, below the caption: the button's face.
    const auto face = [&] { return button.createComponentSnapshot (button.getLocalBounds()).getPixelAt (3, 40); };
    EXPECT_EQ (face(), sheet.findColour (StyleSheet::panelColourId));

    // The button is told nothing here: a colour set on the panel above it has to show in its next
    // snapshot.
    panel.setColour (StyleSheet::panelColourId, juce::Colours::red);
    EXPECT_EQ (face(), juce::Colours::red);

    sheet.setSeedColour (juce::Colour (0xff20a040));
    panel.removeColour (StyleSheet::panelColourId);
    // The window was never put on the desktop, so it is passed in explicitly. The panel's own red
    // is removed first, or it would still hide the sheet's new colour.
    tellOpenWindowsOfNewColours (sheet, &window);
    EXPECT_EQ (face(), sheet.findColour (StyleSheet::panelColourId));

    panel.removeChildComponent (&button);
    window.removeChildComponent (&panel);
    window.setLookAndFeel (nullptr);
}
} // namespace

} // namespace mod_row_tests
