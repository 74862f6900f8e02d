/*
 * Tests the settings window that wraps a content panel: its scaled size, its closing, its move
 * from an overlay to the desktop, and the closing of windows by the processor that owns them.
 * Closing started by the panel or the close button is finished from the message loop, whereas
 * closing by processor is complete when the call returns, and the tests check each accordingly.
 * The list of desktop windows and the focus probe are shared by the whole process, so tests
 * compare the list with its earlier length and put the probe back when done.
 */
#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/PassThroughProcessor.h"

#include "toplevel/BrindlexProcessor.h"

#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

namespace settings_window_tests
{
namespace
{
using testing_support::mouseEventOn;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** A content panel that counts its deletions and, like the product's panels, closes
    its window by hiding itself and then goes on using its own members. */
class Panel : public juce::Component
{
public:
    // The 200 by 100 size is the base for the window sizes expected below.
    explicit Panel (int& deletionCount) : deletions (deletionCount) { setSize (200, 100); }
    ~Panel() override { ++deletions; }

    void closeAndCount()
    {
        setVisible (false);
        ++closeRequests; // touches the panel after the hide: the window must still be there
    }

    int closeRequests = 0;

private:
    int& deletions;
};

/** Keeps keyboard focus and the foreground as the test wants them, so the timer rule
    does not depend on the virtual display. */
class ScopedFocus
{
public:
    // The flags are captured by value because the probe is called long after the constructor's
    // arguments are gone.
    ScopedFocus (bool hasFocus, bool foreground)
        : previous (SettingsWindow::setFocusProbe ({ [hasFocus] { return hasFocus; }, [foreground] { return foreground; } }))
    {
    }

    ~ScopedFocus() { SettingsWindow::setFocusProbe (std::move (previous)); }

private:
    SettingsWindow::FocusProbe previous;
};

// Matches a direct child by its text or by its component name and returns the first hit, or null
// when there is none. Callers that press the button assert on the result first.
juce::Button* findButton (juce::Component& window, const juce::String& name)
{
    for (auto* child : window.getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && (b->getButtonText() == name || b->getName() == name))
            return b;

    return nullptr;
}

// The overlay is a plain component, and a JUCE parent does not delete its children. Each test
// therefore has to see its windows deleted, by a unique_ptr, by a close or by hand. As the last
// member, the overlay is destroyed before the focus probe is restored.
class SettingsWindowTest : public ::testing::Test
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
    // Both true keeps windows in the overlay unless a test moves them or sets its own probe.
    ScopedFocus focus { true, true };
    juce::Component overlay;

    void SetUp() override { overlay.setSize (800, 600); }

    /** A window in the overlay, owned by the window itself as a detached one would be. */
    SettingsWindow* makeWindow (int& deletions, float scale = 1.25f)
    {
        // The window takes over the panel, so the deletion count rises when the window is
        // destroyed.
        auto* w = new SettingsWindow ("Parameter", new Panel (deletions), scale);
        overlay.addChildComponent (w);
        return w;
    }
};
} // namespace

TEST_F (SettingsWindowTest, SizesItselfToTheScaledContentAndFollowsIt)
{
    int deletions = 0;
    std::unique_ptr<SettingsWindow> window (makeWindow (deletions));
    auto* content = window->getContent();

    // The content is scaled and the frame added: 200 * 1.25 + 8 = 258 wide and 100 * 1.25 + 32 =
    // 157 high. The 8 is 4 on each side; the 32 is 28 above the content and 4 below.
    EXPECT_EQ (window->getWidth(), 258);
    EXPECT_EQ (window->getHeight(), 157);
    // Shown scaled just inside the frame, below the title bar.
    const auto shown = window->getLocalArea (content, content->getLocalBounds().toFloat());
    EXPECT_NEAR (shown.getX(), 4.0f, 1.0f);
    EXPECT_NEAR (shown.getY(), 28.0f, 1.0f);
    EXPECT_FLOAT_EQ (shown.getWidth(), 250.0f);
    EXPECT_FLOAT_EQ (shown.getHeight(), 125.0f);

    struct Case { int w, h, windowW, windowH; };
    // The same sum for each case: 100 by 40 gives 125 + 8 = 133 and 50 + 32 = 82; 300 by 300 gives
    // 375 + 8 = 383 and 375 + 32 = 407. An empty content leaves the bare frame of 8 by 32.
    for (const auto& c : { Case { 100, 40, 133, 82 }, Case { 300, 300, 383, 407 }, Case { 0, 0, 8, 32 } })
    {
        // The window must follow within this call; no loop is run before the checks.
        content->setSize (c.w, c.h);
        EXPECT_EQ (window->getWidth(), c.windowW) << c.w << "x" << c.h;
        EXPECT_EQ (window->getHeight(), c.windowH) << c.w << "x" << c.h;
    }

    auto* close = findButton (*window, "X");
    auto* desktop = findButton (*window, "Desktop");
    ASSERT_NE (close, nullptr);
    ASSERT_NE (desktop, nullptr);
    // The window is still 8 wide from the last case, so the close button sits at x = -14 and the
    // desktop button at -36. Both keep their distance from the right edge even when they no longer
    // fit.
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (window->getWidth() - 22, 2, 20, 20));
    EXPECT_EQ (desktop->getBounds(), juce::Rectangle<int> (window->getWidth() - 44, 2, 20, 20));
    EXPECT_TRUE (desktop->isVisible());
}

TEST_F (SettingsWindowTest, PanelHidingItselfClosesTheWindowOnceTheLoopRuns)
{
    int deletions = 0;
    juce::Component::SafePointer<SettingsWindow> window (makeWindow (deletions));
    auto* panel = dynamic_cast<Panel*> (window->getContent());

    panel->closeAndCount();

    // Still alive while the panel that hid itself is on the stack.
    ASSERT_NE (window.getComponent(), nullptr);
    EXPECT_EQ (panel->closeRequests, 1);
    EXPECT_EQ (deletions, 0);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return window == nullptr; }));
    EXPECT_EQ (deletions, 1);
    // The dying window also removed itself from its parent.
    EXPECT_EQ (overlay.getNumChildComponents(), 0);
}

TEST_F (SettingsWindowTest, CloseButtonDeletesWindowAndContent)
{
    int deletions = 0;
    juce::Component::SafePointer<SettingsWindow> window (makeWindow (deletions));

    auto* close = findButton (*window, "X");
    ASSERT_NE (close, nullptr);
    close->onClick();
    close->onClick(); // a double click closes once

    EXPECT_TRUE (runMessageLoopUntil ([&] { return window == nullptr; }));
    // Keeps the loop going a little after the window is gone, so that a second close left in the
    // queue would show up in the count.
    runMessageLoopFor (50);
    EXPECT_EQ (deletions, 1);
}

TEST_F (SettingsWindowTest, OwnerIsToldOfTheCloseAndDeletesOnce)
{
    int deletions = 0, told = 0;
    std::unique_ptr<SettingsWindow> owned (makeWindow (deletions));
    // With this callback set, deleting is the owner's job and the window must not delete itself
    // too. The reset comes last because it destroys the window the callback was given.
    owned->onCloseRequested = [&] (SettingsWindow& w)
    {
        ++told;
        EXPECT_EQ (&w, owned.get());
        owned.reset();
    };

    dynamic_cast<Panel*> (owned->getContent())->closeAndCount();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return owned == nullptr; }));
    runMessageLoopFor (50);
    EXPECT_EQ (told, 1);
    EXPECT_EQ (deletions, 1);
}

TEST_F (SettingsWindowTest, DetachIsIdempotentAndListsTheWindowOnce)
{
    int deletions = 0;
    std::unique_ptr<SettingsWindow> window (makeWindow (deletions));
    window->setTopLeftPosition (30, 40);
    // Windows from elsewhere may be in the shared list, so only the growth by one is checked.
    const auto listedBefore = detachedWindows().size();

    detachToDesktop (window.get());
    detachToDesktop (window.get());

    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (window->getParentComponent(), nullptr);
    // The overlay is not on the desktop and sits at 0, 0, so the position inside it and on the
    // screen are the same numbers.
    EXPECT_EQ (window->getPosition(), juce::Point<int> (30, 40));
    EXPECT_EQ (detachedWindows().size(), listedBefore + 1);
    EXPECT_EQ (detachedWindows().getLast(), window.get());
    EXPECT_FALSE (findButton (*window, "Desktop")->isVisible());

    // Kept as an address to look up in the list after the window is gone; it is not dereferenced.
    auto* raw = window.get();
    window.reset();
    EXPECT_FALSE (detachedWindows().contains (raw));
}

TEST_F (SettingsWindowTest, TitleBarPressDetachesAndDragMovesTheWindow)
{
    int deletions = 0;
    std::unique_ptr<SettingsWindow> window (makeWindow (deletions));
    window->setTopLeftPosition (100, 100);

    // Below the title bar nothing happens.
    window->mouseDown (mouseEventOn (*window, { 50.0f, 40.0f }, { 50.0f, 40.0f }));
    EXPECT_FALSE (window->isOnDesktop());
    // The press at y = 40 was below the title bar, so the drag that belongs to it must not move
    // the window either.
    window->mouseDrag (mouseEventOn (*window, { 70.0f, 60.0f }, { 50.0f, 40.0f }, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_EQ (window->getPosition(), juce::Point<int> (100, 100));

    // At y = 10 the press is in the title bar, and it detaches by itself, before any drag.
    window->mouseDown (mouseEventOn (*window, { 50.0f, 10.0f }, { 50.0f, 10.0f }));
    EXPECT_TRUE (window->isOnDesktop());

    // On the desktop the point pressed follows the pointer.
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    window->mouseDrag (mouseEventOn (*window, { 70.0f, 35.0f }, { 50.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, true));
    // The window follows the real pointer and not the event's 70, 35: wherever the pointer is on
    // the screen, it must map back to 50, 10, the point first pressed.
    EXPECT_EQ (window->getLocalPoint (nullptr, source.getScreenPosition()).roundToInt(), juce::Point<int> (50, 10));
}

TEST_F (SettingsWindowTest, TimerMovesTheWindowToTheDesktopWithoutFocusOrForeground)
{
    struct Case { bool focus, foreground, detached; };

    // Only focus and foreground together keep the window in the overlay; losing either one is
    // enough to move it.
    for (const auto& c : { Case { true, true, false }, Case { false, true, true }, Case { true, false, true }, Case { false, false, true } })
    {
        // Replaces the fixture's probe for one round. The window is declared after it, so it is
        // destroyed before the old probe returns.
        ScopedFocus probe (c.focus, c.foreground);
        int deletions = 0;
        std::unique_ptr<SettingsWindow> window (makeWindow (deletions));

        // The timer looks every 100 ms: a window that goes is waited for, one that stays
        // is given a few of its turns.
        if (c.detached)
            EXPECT_TRUE (runMessageLoopUntil ([&] { return window->isOnDesktop(); })) << "focus " << c.focus << ", foreground " << c.foreground;
        else
            runMessageLoopFor (250);

        EXPECT_EQ (window->isOnDesktop(), c.detached) << "focus " << c.focus << ", foreground " << c.foreground;
    }
}

TEST_F (SettingsWindowTest, ClosingOneProcessorsWindowsLeavesTheOthers)
{
    // Of each processor one window went to the desktop and one still shows on an overlay.
    PassThroughProcessor first, second;
    // One counter serves all four windows: 2 after the first processor's close, 4 after the
    // second's.
    int deletions = 0;
    juce::Component::SafePointer<SettingsWindow> a (makeWindow (deletions)), b (makeWindow (deletions)), c (makeWindow (deletions)),
        d (makeWindow (deletions));
    a->setOwner (&first);
    b->setOwner (&second);
    c->setOwner (&first);
    d->setOwner (&second);

    detachToDesktop (a);
    detachToDesktop (b);
    // The window moves from the fixture's overlay into a Screen of its own, and ownership goes
    // with the unique_ptr. The SafePointer only watches.
    showInOverlay (std::unique_ptr<SettingsWindow> (c.getComponent()));
    showInOverlay (std::unique_ptr<SettingsWindow> (d.getComponent()));
    juce::Component::SafePointer<juce::Component> overlayOfC (c->getParentComponent()), overlayOfD (d->getParentComponent());
    ASSERT_NE (dynamic_cast<Screen*> (overlayOfC.getComponent()), nullptr);

    // Takes both kinds at once, the desktop window and the one in an overlay, together with that
    // overlay. No loop is run before the checks.
    closeDesktopWindows (&first);

    EXPECT_EQ (a.getComponent(), nullptr);
    EXPECT_EQ (c.getComponent(), nullptr);
    EXPECT_EQ (overlayOfC.getComponent(), nullptr);
    ASSERT_NE (b.getComponent(), nullptr);
    ASSERT_NE (d.getComponent(), nullptr);
    EXPECT_TRUE (b->isOnDesktop());
    EXPECT_TRUE (detachedWindows().contains (b.getComponent()));
    EXPECT_EQ (d->getParentComponent(), overlayOfD.getComponent());
    EXPECT_EQ (deletions, 2);

    closeDesktopWindows (&first); // nothing of the first left: no-op
    EXPECT_NE (b.getComponent(), nullptr);
    EXPECT_NE (d.getComponent(), nullptr);

    closeDesktopWindows (&second);
    EXPECT_EQ (b.getComponent(), nullptr);
    EXPECT_EQ (d.getComponent(), nullptr);
    EXPECT_EQ (overlayOfD.getComponent(), nullptr);
    EXPECT_EQ (deletions, 4);
}

TEST_F (SettingsWindowTest, TopLevelProcessorTakesItsWindowsWithIt)
{
    int deletions = 0;
    juce::Component::SafePointer<SettingsWindow> mine, other;

    {
        // The inner scope ends the processor's life while both windows are still showing. Only the
        // first has it as owner, so the second must survive.
        BrindlexProcessor top;
        mine = makeWindow (deletions);
        other = makeWindow (deletions);
        mine->setOwner (&top);
        showInOverlay (std::unique_ptr<SettingsWindow> (mine.getComponent()));
        showInOverlay (std::unique_ptr<SettingsWindow> (other.getComponent()));
    }

    EXPECT_EQ (mine.getComponent(), nullptr);
    ASSERT_NE (other.getComponent(), nullptr);
    EXPECT_EQ (deletions, 1);
    // No owner will close this one, so the test deletes it while its counter still exists.
    delete other.getComponent();
}

} // namespace settings_window_tests
