/*
 * Tests ModLinkViewer, a small window that shows one depth slider for each link of a parameter or
 * of a modulator and adds or toggles links from a menu. The early tests build it without opening
 * it, then check its layout and call its handlers directly; the later ones check where it opens
 * and what closes it. A closing viewer deletes itself, so where closing is tested it is made with
 * new and watched through a SafePointer. Two of the tests need a display of their own and skip
 * unless an environment variable says they have one.
 */
#include "ModulationUITestSupport.h"

#include "support/MessageLoop.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/editor/ModSlider.h"
#include "ui/windows/DesktopEventSupport.h"

#include <gtest/gtest.h>

namespace mod_link_viewer_tests
{
namespace
{
using namespace testing_support;

class LinkViewerTest : public ::testing::Test
{
protected:
    // addModulator() puts the new one at the end of the main list, so the last entry is the one
    // just made.
    AutoMod::Ptr addKind (int code)
    {
        processor.addModulator (code);
        return processor.getModulators().getLast();
    }

    // Synchronous notification has the link updated before setValue() returns, so tests can read
    // the depth on the next line.
    void drag (juce::Slider& slider, double value) { slider.setValue (value, juce::sendNotificationSync); }

    ScopedDefaultStyleSheet sheet;
    ModUIProcessor processor { 6 };
};

TEST_F (LinkViewerTest, AnUnmodulatedParameterShowsOnlyTheCentredAddButton)
{
    ModLinkViewer viewer (&processor, processor.p (0));
    EXPECT_TRUE (viewer.isParameterCentric());
    EXPECT_EQ (viewer.getBounds(), juce::Rectangle<int> (0, 0, 80, 156));
    EXPECT_EQ (viewer.getLabel().getText(), "MODS");
    // The button is centred in the 80 by 156 window: (80 - 28) / 2 = 26 and (156 - 28) / 2 = 64.
    EXPECT_EQ (viewer.getAddButton().getBounds(), juce::Rectangle<int> (26, 64, 28, 28));
    EXPECT_EQ (viewer.getNumDepthSliders(), 0);
}

TEST_F (LinkViewerTest, ThreeModulatorsOfAParameterGetAColumnEach)
{
    auto lfo = addKind (AutoMod::lfoType), adsr = addKind (AutoMod::adsrType);
    auto meta = processor.addMetaModulator();
    auto unrelated = addKind (AutoMod::curveType);
    lfo->addLink (processor.p (2), 0.5f);
    adsr->addLink (processor.p (2), -0.25f);
    meta->addLink (processor.p (2), 1.0f);
    unrelated->addLink (processor.p (3), 1.0f);

    ModLinkViewer viewer (&processor, processor.p (2));
    ASSERT_EQ (viewer.getNumDepthSliders(), 3);
    EXPECT_EQ (viewer.getWidth(), 142);
    EXPECT_EQ (viewer.getHeight(), 156);

    // Columns stand 28 pixels apart, 25 for the slider and 3 of gap. Values are percentages of the
    // depth: -0.25 reads -25.
    const int xs[] = { 10, 38, 66 };
    const double values[] = { 50.0, -25.0, 100.0 };

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (viewer.getDepthSlider (i)->getBounds(), juce::Rectangle<int> (xs[i], 32, 25, 156 - 66)) << i;
        EXPECT_EQ (viewer.getIconButton (i)->getBounds(), juce::Rectangle<int> (xs[i], 156 - 66 + 34, 25, 20)) << i;
        EXPECT_EQ (viewer.getDepthSlider (i)->getValue(), values[i]) << i;
    }

    EXPECT_EQ (viewer.getDepthSlider (2)->getModulator(), meta.get()) << "the main list first, then the meta knobs";
    EXPECT_EQ (viewer.getAddButton().getX(), 96);
}

TEST_F (LinkViewerTest, DepthSlidersSetTheLinkAndADoubleClickOnlyZeroesIt)
{
    auto lfo = addKind (AutoMod::lfoType);
    lfo->addLink (processor.p (0), 0.5f);
    ModLinkViewer viewer (&processor, processor.p (0));
    auto& slider = *viewer.getDepthSlider (0);

    drag (slider, -100.0);
    EXPECT_EQ (depthTo (*lfo, processor.p (0)), -1.0f);

    // Called directly on the slider. Zeroing keeps the link, with its depth at 0, so the
    // modulator's list and the target's count both stay at 1.
    slider.mouseDoubleClick (mouseEventOn (slider, { 5.0f, 5.0f }, { 5.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier, false, 2));
    EXPECT_EQ (slider.getValue(), 0.0);
    EXPECT_EQ (lfo->getNumLinks(), 1);
    EXPECT_EQ (depthTo (*lfo, processor.p (0)), 0.0f);
    EXPECT_EQ (processor.p (0)->getValueObject()->linkCount, 1);
}

TEST_F (LinkViewerTest, AModulatorsLinksStandInPairsBesideTheirControls)
{
    auto lfo = addKind (AutoMod::lfoType);
    lfo->addLink (processor.p (0), 0.5f);
    lfo->addLink (processor.p (1), 0.75f);

    ModLinkViewer viewer (&processor, lfo);
    EXPECT_FALSE (viewer.isParameterCentric());
    ASSERT_EQ (viewer.getNumDepthSliders(), 2);
    EXPECT_EQ (viewer.getWidth(), 170);
    EXPECT_GE (viewer.getHeight(), 132);

    // Each link takes 42 pixels: the control at 10 and 52, its depth slider 14 further right at 24
    // and 66.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (viewer.getParamSlider (i)->getX(), 10 + 42 * i);
        EXPECT_EQ (viewer.getParamSlider (i)->getParam(), processor.p (i));
        EXPECT_EQ (viewer.getDepthSlider (i)->getX(), 10 + 42 * i + 14);
    }

    EXPECT_EQ (viewer.getAddButton().getX(), 96);
}

TEST_F (LinkViewerTest, ADepthSliderFindsItsLinkAfterOthersWereRemoved)
{
    auto lfo = addKind (AutoMod::lfoType);
    lfo->addLink (processor.p (0), 0.5f);
    lfo->addLink (processor.p (1), 0.5f);
    ModLinkViewer viewer (&processor, lfo);

    // Removing the first link moves the second from index 1 to 0. Slider 1 must look its link up
    // by target; with a remembered index it would miss.
    lfo->removeLink (0); // elsewhere, while the viewer is open
    drag (*viewer.getDepthSlider (1), 25.0);
    EXPECT_EQ (depthTo (*lfo, processor.p (1)), 0.25f);
    EXPECT_EQ (lfo->getNumLinks(), 1);

    // The slider of the removed link makes it again.
    drag (*viewer.getDepthSlider (0), -50.0);
    EXPECT_EQ (depthTo (*lfo, processor.p (0)), -0.5f);
    EXPECT_EQ (depthTo (*lfo, processor.p (1)), 0.25f);
    // One, not two: the removal had taken the count down before the link was made again.
    EXPECT_EQ (processor.p (0)->getValueObject()->linkCount, 1);
}

TEST_F (LinkViewerTest, TheAddModulatorMenuTicksLinkedModulatorsAndToggles)
{
    auto lfo = addKind (AutoMod::lfoType), adsr = addKind (AutoMod::adsrType);
    lfo->addLink (processor.p (0), 0.5f);
    ModLinkViewer viewer (&processor, processor.p (0));

    auto menu = viewer.createAddModMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    juce::StringArray names;
    juce::Array<bool> ticks;

    while (it.next())
    {
        names.add (it.getItem().text);
        ticks.add (it.getItem().isTicked);
    }

    // The typed modulators of the main list (the empty placeholder is not offered).
    EXPECT_EQ (names, juce::StringArray ({ "LFO", "ADSR" }));
    EXPECT_EQ (ticks, juce::Array<bool> ({ true, false }));

    // Results count from 1 in menu order, 1 for the LFO and 2 for the ADSR; 0 means the menu was
    // dismissed.
    viewer.handleAddModResult (1);
    EXPECT_EQ (depthTo (*lfo, processor.p (0)), 1.0f) << "a plain choice re-arms the linked modulator at full depth";

    viewer.handleAddModResult (2);
    EXPECT_EQ (depthTo (*adsr, processor.p (0)), 1.0f);
    EXPECT_EQ (viewer.getNumDepthSliders(), 2) << "the viewer rebuilt";

    {
        // With shift held, choosing a modulator whose link is live removes the link, and its
        // column goes in the same call.
        const ScopedHeldModifiers held (juce::ModifierKeys::shiftModifier);
        viewer.handleAddModResult (2);
    }

    EXPECT_EQ (adsr->getNumLinks(), 0);
    EXPECT_EQ (viewer.getNumDepthSliders(), 1);
    viewer.handleAddModResult (0);
    EXPECT_EQ (viewer.getNumDepthSliders(), 1);
}

TEST_F (LinkViewerTest, TheAddParameterMenuNamesUnnamedParametersByIndex)
{
    processor.addParam (std::make_unique<MidiParam> ("", juce::NormalisableRange<float> (0.0f, 1.0f)));
    const int unnamed = processor.getNumParams() - 1;
    auto lfo = addKind (AutoMod::lfoType);
    lfo->addLink (processor.p (1), 0.5f);
    ModLinkViewer viewer (&processor, lfo);

    const auto menu = viewer.createAddParamMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    // Keyed by item ID, which is the parameter's index plus 1. p(0) is at index 3 here, so p(1)
    // has ID 5 and p(0) has ID 4.
    std::map<int, std::pair<juce::String, bool>> items;

    while (it.next())
        items[it.getItem().itemID] = { it.getItem().text, it.getItem().isTicked };

    EXPECT_EQ (items[unnamed + 1].first, "Param " + juce::String (unnamed));
    EXPECT_EQ (items[4 + 1].first, "P1");
    EXPECT_TRUE (items[4 + 1].second);
    EXPECT_FALSE (items[3 + 1].second);

    viewer.handleAddParamResult (3 + 1);
    EXPECT_EQ (depthTo (*lfo, processor.p (0)), 1.0f);
    EXPECT_EQ (viewer.getNumDepthSliders(), 2);
}

// Ticks with the mouse away are counted and the 32nd in a row closes the viewer. 20 away, one
// inside, then 31 away leaves it open; without the reset it would have closed on the 12th of the
// second run.
TEST_F (LinkViewerTest, ItClosesOnThe32ndTickAwayUnlessTheMouseComesBack)
{
    auto* viewer = new ModLinkViewer (&processor, processor.p (0));
    juce::Component::SafePointer<ModLinkViewer> safe (viewer);
    const auto start = viewer->getBounds();

    for (int i = 0; i < 20; ++i)
        viewer->tick (false);

    viewer->tick (true);

    for (int i = 0; i < 31; ++i)
        viewer->tick (false);

    EXPECT_FALSE (viewer->isClosing()) << "coming back reset the count";
    viewer->tick (false);
    EXPECT_TRUE (viewer->isClosing());
    // Closing animates towards bounds 7 pixels larger on each side; the deletion that follows is
    // awaited through the message loop.
    EXPECT_EQ (juce::Desktop::getInstance().getAnimator().getComponentDestination (viewer), start.expanded (7));

    EXPECT_TRUE (runMessageLoopUntil ([&safe] { return safe == nullptr; }));
}

TEST_F (LinkViewerTest, AfterItsAddMenuEitherAnswerStartsTheWatchOnTheMouseAfresh)
{
    addKind (AutoMod::lfoType);

    for (const int answer : { 0, 1 })
    {
        auto* viewer = new ModLinkViewer (&processor, processor.p (0));
        juce::Component::SafePointer<ModLinkViewer> safe (viewer);
        EXPECT_FALSE (viewer->isAlwaysOnTop()) << "it would stay above other programs' windows";
        // Away from wherever the pointer is (other tests' drags leave it anywhere).
        const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        viewer->setTopLeftPosition (mouse + juce::Point<int> (300, 300));

        // The watch is started by hand so that showAddModMenu() has something to stop.
        viewer->watchMouse();
        viewer->showAddModMenu();
        EXPECT_FALSE (viewer->isWatchingMouse()) << "the menu has the mouse meanwhile";
        juce::PopupMenu::dismissAllActiveMenus();
        // The answer is given straight to the callback, so the test does not depend on when the
        // dismissed menu reports. 0 is a dismissal, 1 the LFO; both must start the watch again.
        viewer->makeAddMenuCallback() (answer);
        EXPECT_TRUE (viewer->isWatchingMouse()) << "answer " << answer;

        // And the mouse staying away closes it.
        EXPECT_TRUE (runMessageLoopUntil ([&safe] { return safe == nullptr; }, 10000)) << "answer " << answer;
    }
}

TEST_F (LinkViewerTest, AMenuAnsweredAfterTheViewerOrProcessorWentDoesNothing)
{
    auto lfo = addKind (AutoMod::lfoType);
    auto* viewer = new ModLinkViewer (&processor, processor.p (0));
    // The callback outlives the viewer, as it does when a menu is answered late, so it must notice
    // by itself that the viewer has gone.
    auto answer = viewer->makeAddMenuCallback();
    delete viewer;
    answer (1);
    EXPECT_EQ (lfo->getNumLinks(), 0);

    auto other = std::make_unique<ModUIProcessor> (2, "Leaving");
    other->addModulator (AutoMod::lfoType);
    juce::Component::SafePointer<ModLinkViewer> left (new ModLinkViewer (other.get(), other->p (0)));
    auto late = left->makeAddMenuCallback();
    // The viewer goes during the processor's destruction, with no message loop run in between; the
    // late answer must then touch neither.
    other.reset();
    EXPECT_EQ (left, nullptr) << "a processor's viewers close with it";
    late (1);
}

TEST_F (LinkViewerTest, FocusLossClosesTheViewer)
{
    juce::Component::SafePointer<ModLinkViewer> viewer (new ModLinkViewer (&processor, processor.p (0)));
    viewer->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_TRUE (runMessageLoopUntil ([&viewer] { return viewer == nullptr; }));
}

// Under the opener comes first, then over it, then beside it. For the opener at y 930 with height
// 17, under would end at 947 + 2 + 156 = 1105, past 1000, so the viewer goes over and ends at 928.
// An opener as tall as the screen leaves only its sides.
TEST (LinkViewerPlacement, ItGoesBesideWhatOpenedItNeverOverItAndStaysOnTheScreen)
{
    const juce::Rectangle<int> screen (0, 0, 1600, 1000);
    const juce::Point<int> size (120, 156);

    struct Case
    {
        const char* where;
        juce::Rectangle<int> opener;
        const char* side;
    };

    for (const auto& c : { Case { "in the middle", { 700, 400, 40, 40 }, "under" },
                           Case { "near the bottom (the modulation row)", { 700, 930, 34, 17 }, "over" },
                           Case { "in a corner at the bottom left", { 0, 980, 30, 20 }, "over" },
                           Case { "a tall opener by the right edge", { 1560, 0, 40, 1000 }, "left" },
                           Case { "a tall opener by the left edge", { 0, 0, 40, 1000 }, "right" } })
    {
        SCOPED_TRACE (c.where);
        const auto placed = ModLinkViewer::placeBeside (c.opener, size, screen);
        EXPECT_EQ (placed.getWidth(), size.x);
        EXPECT_EQ (placed.getHeight(), size.y);
        // Alignment along the opener's edge is left open: in the corner case any x that keeps the
        // viewer on the screen will do.
        EXPECT_TRUE (screen.contains (placed)) << placed.toString();
        EXPECT_FALSE (placed.intersects (c.opener)) << placed.toString() << " covers " << c.opener.toString();

        const juce::String side (c.side);
        if (side == "under")
            EXPECT_EQ (placed.getY(), c.opener.getBottom() + 2);
        else if (side == "over")
            EXPECT_EQ (placed.getBottom(), c.opener.getY() - 2);
        else if (side == "left")
            EXPECT_EQ (placed.getRight(), c.opener.getX() - 2);
        else
            EXPECT_EQ (placed.getX(), c.opener.getRight() + 2);
    }
}

TEST_F (LinkViewerTest, EscapeAndAPressElsewhereCloseItAPressInsideDoesNot)
{
    if (juce::SystemStats::getEnvironmentVariable ("BRINDLEX_OWN_DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "reads the real pointer: runs with BRINDLEX_OWN_DISPLAY=1 on a display no other test uses";

    juce::Component elsewhere;
    elsewhere.setSize (200, 100);
    elsewhere.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    elsewhere.setVisible (true);

    auto* viewer = new ModLinkViewer (&processor, processor.p (0));
    juce::Component::SafePointer<ModLinkViewer> open (viewer);
    viewer->openBeside ({ 300, 300, 40, 40 });
    ASSERT_TRUE (deliverPostedMessages());

    // A press on it (its label) leaves it open.
    ASSERT_TRUE (clickThroughPeer (viewer->getLabel()));
    // Time for a wrongly started closing to finish, so that the next check would see it.
    runMessageLoopFor (handOffWaitMs);
    ASSERT_NE (open, nullptr) << "a press inside closed it";

    ASSERT_TRUE (clickThroughPeer (elsewhere));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; })) << "a press elsewhere left it open";

    viewer = new ModLinkViewer (&processor, processor.p (0));
    open = viewer;
    viewer->openBeside ({ 300, 300, 40, 40 });
    EXPECT_TRUE (viewer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; })) << "Escape left it open";
}

TEST_F (LinkViewerTest, OpenedItWatchesTheMouseAtOnceNotOnlyOnceTheMouseCameIn)
{
    auto* viewer = new ModLinkViewer (&processor, processor.p (0));
    juce::Component::SafePointer<ModLinkViewer> open (viewer);
    viewer->openBeside ({ 300, 300, 40, 40 });
    EXPECT_TRUE (viewer->isWatchingMouse()) << "only a mouse that came in would ever close it";
    delete viewer;
}

TEST_F (LinkViewerTest, ACtrlClickViewerOpensBesideItsKnobAndGoesWhenThePointerLeavesOnAPressElsewhereOrOnEscape)
{
    if (juce::SystemStats::getEnvironmentVariable ("BRINDLEX_OWN_DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "reads the real pointer: runs with BRINDLEX_OWN_DISPLAY=1 on a display no other test uses";

    // An editor on the desktop with a knob, and another window of the program elsewhere.
    auto editor = std::make_unique<AP_Editor> (processor.createUI(), &processor);
    auto knob = std::make_unique<QM_Slider> (processor.p (0));
    editor->bar.getPanel()->addAndMakeVisible (*knob);
    knob->setBounds (10, 10, 40, 40);
    editor->setTopLeftPosition (100, 100);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    juce::Component elsewhere;
    // Far from the editor, so the pointer can jump there without crossing the viewer and a press
    // on it lands outside.
    elsewhere.setBounds (1100, 100, 200, 100);
    elsewhere.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    elsewhere.setVisible (true);

    // The slider does not hand its viewer over here, so it is looked for among the desktop's
    // windows; null means none is open.
    const auto findViewer = []
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* v = dynamic_cast<ModLinkViewer*> (juce::Desktop::getInstance().getComponent (i)))
                return v;

        return static_cast<ModLinkViewer*> (nullptr);
    };

    enum class Closer { pointerLeaves, pressElsewhere, escape };

    for (const auto closer : { Closer::pointerLeaves, Closer::pressElsewhere, Closer::escape })
    {
        SCOPED_TRACE (closer == Closer::pointerLeaves ? "the pointer leaves" : closer == Closer::pressElsewhere ? "a press elsewhere" : "Escape");

        // The real pointer on the knob, ctrl held, pressed and let go.
        const auto centre = knob->getLocalBounds().getCentre();
        // The viewer watches where the real pointer is, while the button events are sent through
        // the window's peer; both are set to the knob.
        juce::Desktop::setMousePosition (knob->getScreenBounds().getCentre());
        {
            const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
            // Ctrl is given both as held state and in the events, and is let go at the end of the
            // scope, before the viewer is closed.
            const ScopedHeldModifiers held (ctrl);
            mouseThroughPeer (*knob, centre, ctrl.withFlags (juce::ModifierKeys::leftButtonModifier));
            mouseThroughPeer (*knob, centre, ctrl);
        }

        juce::Component::SafePointer<ModLinkViewer> open (findViewer());
        ASSERT_NE (open, nullptr) << "ctrl-click opened no viewer";
        EXPECT_FALSE (open->getScreenBounds().intersects (knob->getScreenBounds())) << "it covers the knob";

        // It stays while the pointer rests on the knob.
        runMessageLoopFor (300);
        ASSERT_NE (open, nullptr) << "it went by itself";

        // Each way of closing is tried on its own freshly opened viewer. The Escape key goes in
        // through the window's peer rather than to keyPressed(), so its path to the viewer is
        // covered as well.
        if (closer == Closer::pointerLeaves)
            juce::Desktop::setMousePosition (elsewhere.getScreenBounds().getCentre()); // never into the viewer
        else if (closer == Closer::pressElsewhere)
            ASSERT_TRUE (clickThroughPeer (elsewhere));
        else
            open->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));

        EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; })) << "the viewer stays";
        // Null when the viewer closed, and deleting null does nothing. After a failure this keeps
        // the old viewer from being found in the next pass.
        delete open.getComponent();
        juce::Desktop::setMousePosition (knob->getScreenBounds().getCentre());
    }

    // The knob belongs to this test, not to the panel, so it is taken out before both are
    // destroyed.
    editor->bar.getPanel()->removeChildComponent (knob.get());
}

TEST_F (LinkViewerTest, CtrlClickOpensTheViewerOnlyInsideAnEditor)
{
    // With no editor around it, the slider has nowhere to open a viewer and returns false.
    QM_Slider loose (processor.p (0));
    EXPECT_FALSE (loose.openLinkViewer());

    auto editor = std::make_unique<AP_Editor> (processor.createUI(), &processor);
    auto* layout = &editor->bar;
    auto* slider = new QM_Slider (processor.p (0));
    layout->getPanel()->addAndMakeVisible (slider);
    slider->setBounds (10, 10, 40, 40);

    const auto before = juce::Desktop::getInstance().getNumComponents();
    // mouseDown() opens the viewer before it returns, so the desktop can be searched at once, and
    // exactly one more window is expected there.
    slider->mouseDown (mouseEventOn (*slider, { 5.0f, 5.0f }, { 5.0f, 5.0f },
                                     juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier)));

    ModLinkViewer* opened = nullptr;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* v = dynamic_cast<ModLinkViewer*> (juce::Desktop::getInstance().getComponent (i)))
            opened = v;

    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), before + 1);
    EXPECT_TRUE (opened->isParameterCentric());
    EXPECT_EQ (opened->getProcessor(), &processor);
    // The viewer, opened for this slider, goes first; then the slider leaves the panel before it
    // is deleted by the test that made it.
    delete opened;
    layout->getPanel()->removeChildComponent (slider);
    delete slider;
}
} // namespace

} // namespace mod_link_viewer_tests
