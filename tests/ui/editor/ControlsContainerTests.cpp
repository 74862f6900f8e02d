/*
 * Exercises the control panel and its base panel from outside: what they show for a chain of
 * effects, how wide they become, which presses reach the chain and when they ask to be removed. A
 * small test chain supplies three control names but one view, and counts clicks. Keys travel
 * through a real desktop window, because focus decides who receives them, while mouse presses are
 * handed straight to mouseDown. Removal takes two steps: the panel calls its owner, the owner
 * posts a message, and the message loop must run before the panel is gone.
 */
#include "SlotUITestSupport.h"
#include "support/KeyboardFocus.h"

#include "ui/editor/ControlsContainer.h"
#include "ui/editor/DynamicControl.h"

namespace controls_container_tests
{
namespace
{
using namespace slot_ui_testing;

/** A chain that offers named controls; only some of them have a view. */
class ChainWithControls : public EffectsHost
{
public:
    ChainWithControls() : EffectsHost (nullptr) {}

    juce::StringArray getControlNames() override { return { "Cutoff", "Drive", "Tone" }; }

    // Ownership of a new component passes to the caller. Index 1 gets a 200 x 90 view, from which
    // the panel width expected below follows; other indices return null, which the panel has to
    // accept.
    std::unique_ptr<juce::Component> createControlView (int index) override
    {
        if (index != 1)
            return nullptr;

        auto v = std::make_unique<juce::Component> ("Drive View");
        v->setSize (200, 90);
        return v;
    }

    void controlsClicked (const juce::MouseEvent&) override { ++clicks; }

    int clicks = 0;
};

/** A desktop window holding a panel, so that it can take the keyboard focus and
    receive keys through the window as a user's would arrive (pressWithFocusOn). */
struct FocusWindow
{
    // The panel becomes a child without a change of ownership, so the test still has to delete it.
    // The window is shown last, with the panel already inside.
    explicit FocusWindow (juce::Component& panel)
    {
        window.setSize (700, 400);
        window.addAndMakeVisible (panel);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~FocusWindow() { window.removeFromDesktop(); }

    juce::Component window;
};

class ControlsContainerTest : public SlotUITest
{
};

// The load button exists even with no controls to load, so getLoadButton can return a reference;
// its empty bounds are what keep it out of sight.
TEST_F (ControlsContainerTest, ChainWithoutControlsGivesAnEmptyPanelWithAHiddenLoadButton)
{
    ControlsContainer container (host.get());

    EXPECT_EQ (container.getName(), "Control");
    EXPECT_EQ (container.getComponentID(), "Controls");
    EXPECT_EQ (container.getBounds(), juce::Rectangle<int> (0, 0, 120, 150));
    EXPECT_EQ (container.getNumControlButtons(), 0);
    EXPECT_TRUE (container.getLoadButton().getBounds().isEmpty());
    EXPECT_EQ (container.getControlledObject(), host.get());
    EXPECT_EQ (container.getRememberedWidth(), 120);

    // Pressing the only thing there is, the panel, shows nothing.
    container.mouseDown (testing_support::mouseEventOn (container, { 60.0f, 80.0f }, { 60.0f, 80.0f }));
    EXPECT_EQ (container.getView(), nullptr);
}

TEST_F (ControlsContainerTest, ButtonsOpenTheChainsViewsAndDeleteClosesTheViewBeforeAskingTheOwner)
{
    ChainWithControls chain;
    // Held by a raw pointer because the removal callback below deletes it, as a real owner would.
    // A second owner here would delete it twice.
    auto* container = new ControlsContainer (&chain);
    FocusWindow window (*container);

    ASSERT_EQ (container->getNumControlButtons(), 3);
    EXPECT_EQ (container->getControlButton (0)->getButtonText(), "Cutoff");
    // One column of 70 px buttons from x = 20, the panel 20 px wider.
    EXPECT_EQ (container->getControlButton (2)->getX(), 20);
    EXPECT_EQ (container->getWidth(), 110);

    // A control without a view changes nothing.
    container->getControlButton (0)->triggerClick();
    // triggerClick only posts the click, so the queue has to be emptied before the outcome can be
    // checked.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (container->getView(), nullptr);
    EXPECT_EQ (container->getName(), "Control");

    container->getControlButton (1)->triggerClick();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    ASSERT_NE (container->getView(), nullptr);
    EXPECT_EQ (container->getName(), "Drive View");
    // The view starts at x = 20 and is 200 wide, and 5 px follow it: 20 + 200 + 5 = 225. The load
    // button then ends 2 px short of that edge, at 208 + 15 = 223.
    EXPECT_EQ (container->getWidth(), 225);
    EXPECT_EQ (container->getView()->getPosition(), juce::Point<int> (20, 20));
    EXPECT_FALSE (container->getControlButton (1)->isVisible());
    EXPECT_EQ (container->getLoadButton().getBounds(), juce::Rectangle<int> (225 - 17, 2, 15, 15));

    int removeRequests = 0;
    container->onRemoveRequested = [&] (DynamicControl& c)
    {
        ++removeRequests;
        // The panel is still whole while its owner hears of it; the owner deletes it later.
        EXPECT_EQ (&c, container);
        // Deleting the panel here would destroy it inside its own key handler, so the work is
        // posted. Capturing c by reference is sound after the callback returns, since it refers to
        // the panel itself and not to the parameter.
        juce::MessageManager::callAsync ([&window, &c]
                                         {
                                             window.window.removeChildComponent (&c);
                                             delete &c;
                                         });
    };

    // The first key only closes the open view and brings the name back; the owner hears nothing.
    // It takes a second key, with no view left, to ask for removal.
    EXPECT_TRUE (testing_support::pressWithFocusOn (*container, deleteKey()));
    EXPECT_EQ (container->getView(), nullptr);
    EXPECT_EQ (container->getName(), "Control");
    EXPECT_EQ (removeRequests, 0);

    EXPECT_TRUE (testing_support::pressWithFocusOn (*container, backspaceKey()));
    EXPECT_EQ (removeRequests, 1);
    // Detaching and deleting happen in the same message, so once the window has no children the
    // panel has been deleted too.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return window.window.getNumChildComponents() == 0; }));
}

TEST_F (ControlsContainerTest, PressesOnThePanelReachTheChain)
{
    ChainWithControls chain;
    ControlsContainer container (&chain);
    DynamicControl panel ("Panel", &chain);

    // One press on each kind of panel, both built on the same chain, has to give two clicks in
    // total.
    container.mouseDown (testing_support::mouseEventOn (container, { 5.0f, 140.0f }, { 5.0f, 140.0f }));
    panel.mouseDown (testing_support::mouseEventOn (panel, { 5.0f, 50.0f }, { 5.0f, 50.0f }));
    EXPECT_EQ (chain.clicks, 2);

    // A panel whose chain has gone asks nothing of it.
    auto gone = std::make_unique<ChainWithControls>();
    // The panel does not keep its chain alive: once the chain is destroyed, the panel's pointer
    // reads as null and the host name as "none".
    DynamicControl orphan ("Orphan", gone.get());
    gone.reset();
    EXPECT_EQ (orphan.getControlledObject(), nullptr);
    EXPECT_EQ (orphan.getReferencer().getHostName(), "none");
    // The press has nothing to forward to; it passes by returning without touching the destroyed
    // chain.
    orphan.mouseDown (testing_support::mouseEventOn (orphan, { 5.0f, 50.0f }, { 5.0f, 50.0f }));
}

TEST_F (ControlsContainerTest, ResizeCornerHidesBelowFiftyByFiftyAndTheRememberedWidthStays)
{
    DynamicControl panel ("Panel");
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 400, 100));
    EXPECT_EQ (panel.getRememberedWidth(), 400);

    struct Case
    {
        int w, h;
        bool cornerShown;
        int remembered;
    };

    // In this order: each row starts from the panel the previous one left.
    const Case cases[] = { { 300, 120, true, 300 }, { 49, 200, false, 300 }, { 200, 49, false, 300 },
                           { 50, 50, true, 50 },    { 20, 150, false, 50 },  { 260, 60, true, 260 } };

    // Both sides must be at least 50 for the corner to show and the width to be remembered. So 49
    // x 200 and 200 x 49 leave 300 in place, 50 x 50 stores 50, and 20 x 150 keeps that 50. The
    // corner's bounds follow the size even while it is hidden: at 300 x 120 they start at (288,
    // 108).
    for (const auto& c : cases)
    {
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.getResizer().isVisible(), c.cornerShown) << c.w << "x" << c.h;
        EXPECT_EQ (panel.getRememberedWidth(), c.remembered) << c.w << "x" << c.h;
        EXPECT_EQ (panel.getResizer().getBounds(), juce::Rectangle<int> (c.w - 12, c.h - 12, 12, 12));
    }
}

TEST_F (ControlsContainerTest, DeleteOnAFocusedPanelAsksItsOwnerAndAFocusedChildKeepsIt)
{
    auto* panel = new DynamicControl ("Panel");
    panel->setEnableParam (&host->getEnableParam());
    ASSERT_NE (panel->getEnableButton(), nullptr);
    EXPECT_EQ (panel->getEnableButton()->getBounds(), juce::Rectangle<int> (2, 2, 16, 16));
    EXPECT_EQ (panel->getEnableButton()->getName(), "enable");

    FocusWindow window (*panel);
    // Takes ownership once the posted removal runs, so it doubles as the sign that removal
    // happened. Being declared after the window, it deletes the panel before the window goes.
    std::unique_ptr<DynamicControl> removed;
    panel->onRemoveRequested = [&] (DynamicControl& c)
    {
        juce::MessageManager::callAsync ([&window, &removed, &c]
                                         {
                                             window.window.removeChildComponent (&c);
                                             removed.reset (&c);
                                         });
    };

    // A child with the focus: the key is not the panel's.
    juce::TextEditor child;
    child.setBounds (30, 30, 100, 20);
    panel->addAndMakeVisible (child);
    testing_support::pressWithFocusOn (child, deleteKey());
    // Removal would arrive as a posted message, so the loop runs for a while before its absence
    // means anything.
    testing_support::runMessageLoopFor (20);
    EXPECT_EQ (removed, nullptr);
    panel->removeChildComponent (&child);

    // With the focus on the panel itself, a key other than delete or backspace must not ask for
    // removal either.
    testing_support::pressWithFocusOn (*panel, juce::KeyPress ('x'));
    testing_support::runMessageLoopFor (20);
    EXPECT_EQ (removed, nullptr);

    testing_support::pressWithFocusOn (*panel, deleteKey());
    testing_support::runMessageLoopUntil ([&] { return removed != nullptr; });
    EXPECT_EQ (removed.get(), panel);
    EXPECT_EQ (window.window.getNumChildComponents(), 0);
}
} // namespace

} // namespace controls_container_tests
