/*
 * Tests the overlay that shows one component over the main display: where it puts it, how it dims
 * the rest, the ways it closes and who deletes the content. A closing overlay hides at once but
 * deletes itself later from the message loop, so the tests hold it by SafePointer, check the state
 * right after the closing act, then run the loop until the pointer is null. Panel counts its
 * deletions and CloseLog counts the callbacks, which together show that each close happened once
 * and whether the content was handed back or had already left.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ui/windows/DesktopEventSupport.h"

#include "support/MessageLoop.h"
#include "support/Snapshots.h"

#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

namespace screen_tests
{
namespace
{
using testing_support::clickThroughPeer;
using testing_support::runMessageLoopUntil;

/** A panel that counts its deletions and closes by hiding itself, from a click or a
    call, then goes on using its own members as the product's panels do. */
class Panel : public juce::Component
{
public:
    // The counter is held by reference and written in the destructor, so it must outlive the
    // panel. A size of 0 by 0 gives the overlay a content without a size of its own.
    Panel (int& deletionCount, int w, int h) : deletions (deletionCount) { setSize (w, h); }
    ~Panel() override { ++deletions; }

    // With hideOnClick set, the hide happens inside the panel's own mouse handler. An overlay that
    // freed its content right then would destroy the object whose method is still running.
    void mouseUp (const juce::MouseEvent&) override
    {
        ++clicks;

        if (hideOnClick)
            closeAndCount();
    }

    // Hiding makes the overlay start closing before setVisible returns. The increment after it
    // writes to a member, so a closeRequests of 1 on a living panel shows that deletion was put
    // off.
    void closeAndCount()
    {
        setVisible (false);
        ++closeRequests; // the panel must still be there after it hid itself
    }

    bool hideOnClick = false;
    int clicks = 0, closeRequests = 0;

private:
    int& deletions;
};

struct CloseLog
{
    int calls = 0;
    // Address 1 is a marker that is compared and never dereferenced. It lets a test tell a
    // callback that passed null from one that never came.
    juce::Component* lastContent = reinterpret_cast<juce::Component*> (1);

    // The lambda holds a pointer to this log, so the log must stay in place for as long as the
    // overlay may call it.
    std::function<void (juce::Component*)> callback()
    {
        return [this] (juce::Component* c)
        {
            ++calls;
            lastContent = c;
        };
    }
};

/** Keeps a settings window from leaving the overlay by the focus rule. */
class ScopedFocus
{
public:
    // Setting a probe hands back the one before it, which the destructor restores. Objects of this
    // class therefore have to be nested, last made and first destroyed.
    ScopedFocus() : previous (SettingsWindow::setFocusProbe ({ [] { return true; }, [] { return true; } })) {}
    ~ScopedFocus() { SettingsWindow::setFocusProbe (std::move (previous)); }

private:
    SettingsWindow::FocusProbe previous;
};

juce::Rectangle<int> mainUserArea()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Without a display the area is empty; the test that uses it asserts against that before
    // comparing bounds.
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}
} // namespace

TEST (Screen, ContentWithoutSizeIsShownAt300x450InTheMiddleOfTheMainDisplay)
{
    int deletions = 0;
    CloseLog log;
    auto* panel = new Panel (deletions, 0, 0);
    juce::Component::SafePointer<Screen> screen (new Screen (panel, log.callback()));

    EXPECT_EQ (screen->getName(), "Screen");
    EXPECT_TRUE (screen->isOnDesktop());
    EXPECT_TRUE (screen->isVisible());
    EXPECT_TRUE (screen->isAlwaysOnTop());
    EXPECT_FALSE (screen->isOpaque());
    ASSERT_FALSE (mainUserArea().isEmpty());
    EXPECT_EQ (screen->getScreenBounds(), mainUserArea());

    EXPECT_EQ (panel->getParentComponent(), screen.getComponent());
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getWidth(), 300);
    EXPECT_EQ (panel->getHeight(), 450);
    // One pixel of play covers the integer halving when the leftover width or height is odd.
    EXPECT_LE (std::abs (panel->getBounds().getCentreX() - screen->getWidth() / 2), 1);
    EXPECT_LE (std::abs (panel->getBounds().getCentreY() - screen->getHeight() / 2), 1);

    // The dimmed area is black at 0.7.
    const auto image = snapshots::render (*screen);
    const auto dim = image.getPixelAt (2, 2);
    EXPECT_EQ (dim.getRed(), 0);
    // 0.7 of 255 is 178.5, so 178 to 180 are accepted. The pixel at 2, 2 lies in the corner, away
    // from the centred content.
    EXPECT_NEAR (dim.getAlpha(), 179, 1);

    // A content that had a size keeps it.
    int otherDeletions = 0;
    auto* sized = new Panel (otherDeletions, 120, 80);
    // The empty callback also covers an overlay that has nobody to tell when it is deleted.
    juce::Component::SafePointer<Screen> second (new Screen (sized, {}));
    EXPECT_EQ (sized->getBounds().getWidth(), 120);
    EXPECT_EQ (sized->getBounds().getHeight(), 80);

    delete second.getComponent();
    EXPECT_EQ (otherDeletions, 1);
    // Deleting the overlay directly, with no close before it, still frees the content and reports
    // once. The reported pointer is compared by address only, since the panel is gone by then.
    delete screen.getComponent();
    EXPECT_EQ (deletions, 1);
    EXPECT_EQ (log.calls, 1);
    EXPECT_EQ (log.lastContent, panel);
}

TEST (Screen, ClickOnTheDimmedAreaClosesAndDeletesTheContentAClickInsideDoesNot)
{
    int deletions = 0;
    CloseLog log;
    auto* panel = new Panel (deletions, 200, 100);
    juce::Component::SafePointer<Screen> screen (new Screen (panel, log.callback()));

    ASSERT_TRUE (clickThroughPeer (*panel));
    EXPECT_EQ (panel->clicks, 1);
    // The panel took the click itself, so the overlay under it stays open.
    EXPECT_FALSE (screen->isClosing());
    EXPECT_TRUE (screen->isVisible());

    ASSERT_TRUE (clickThroughPeer (*screen, { 3, 3 }));
    EXPECT_TRUE (screen->isClosing());
    EXPECT_FALSE (screen->isVisible());
    // Closing has hidden the overlay, but its content stays alive until the loop runs.
    EXPECT_EQ (deletions, 0);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return screen == nullptr; }));
    EXPECT_EQ (deletions, 1);
    EXPECT_EQ (log.calls, 1);
    EXPECT_EQ (log.lastContent, panel);
}

TEST (Screen, ContentHidingItselfClosesTheOverlayWithoutBeingFreedUnderItsOwnHandler)
{
    // Once from a call, once from the content's own mouse handler (a real click).
    for (const bool byClick : { false, true })
    {
        SCOPED_TRACE (byClick ? "click" : "call");
        int deletions = 0;
        CloseLog log;
        auto* panel = new Panel (deletions, 200, 100);
        panel->hideOnClick = byClick;
        juce::Component::SafePointer<Screen> screen (new Screen (panel, log.callback()));

        if (byClick)
            ASSERT_TRUE (clickThroughPeer (*panel));
        else
            panel->closeAndCount();

        // Hidden now, still alive with its content while the handler runs on.
        ASSERT_NE (screen.getComponent(), nullptr);
        EXPECT_FALSE (screen->isVisible());
        EXPECT_EQ (deletions, 0);
        EXPECT_EQ (panel->closeRequests, 1);
        // The callback waits for the loop as well; it does not come from inside the hide.
        EXPECT_EQ (log.calls, 0);

        EXPECT_TRUE (runMessageLoopUntil ([&] { return screen == nullptr; }));
        EXPECT_EQ (deletions, 1);
        EXPECT_EQ (log.calls, 1);
        EXPECT_EQ (log.lastContent, panel);
    }
}

TEST (Screen, WindowLeavingForTheDesktopSurvivesTheOverlay)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    // Focus and foreground both read as true, so the button is what sends the window to the
    // desktop here, not the focus rule.
    ScopedFocus focus;
    int deletions = 0;
    CloseLog log;
    juce::Component::SafePointer<SettingsWindow> window (new SettingsWindow ("Parameter", new Panel (deletions, 200, 100), 1.25f));
    juce::Component::SafePointer<Screen> screen (new Screen (window, log.callback()));

    juce::Button* desktop = nullptr;

    for (auto* child : window->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == "Desktop")
            desktop = b;

    ASSERT_NE (desktop, nullptr);
    ASSERT_TRUE (clickThroughPeer (*desktop));

    EXPECT_TRUE (runMessageLoopUntil ([&] { return screen == nullptr; }));
    ASSERT_NE (window.getComponent(), nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (deletions, 0);
    EXPECT_EQ (log.calls, 1);
    // The window left before the overlay ended, so there was no content to report and none to
    // delete.
    EXPECT_EQ (log.lastContent, nullptr);

    // No owner was set on this window, and passing null closes it. It is gone when the call
    // returns, without running the loop.
    closeDesktopWindows (nullptr);
    EXPECT_EQ (window.getComponent(), nullptr);
    EXPECT_EQ (deletions, 1);
}

TEST (Screen, ContentDeletedElsewhereClosesTheOverlayOnce)
{
    int deletions = 0;
    CloseLog log;
    auto* panel = new Panel (deletions, 200, 100);
    juce::Component::SafePointer<Screen> screen (new Screen (panel, log.callback()));

    delete panel;
    EXPECT_EQ (deletions, 1);
    // The overlay notices the deletion during the delete itself and drops its content pointer, so
    // it cannot free the panel a second time when the loop later removes it.
    EXPECT_TRUE (screen->isClosing());
    EXPECT_EQ (screen->getContent(), nullptr);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return screen == nullptr; }));
    EXPECT_EQ (deletions, 1);
    EXPECT_EQ (log.calls, 1);
    EXPECT_EQ (log.lastContent, nullptr);
}

TEST (Screen, WithoutContentOnlyNamesItself)
{
    CloseLog log;
    // This overlay never reaches the desktop and nothing closes it, so the test deletes it by
    // hand. The callback still comes once, with null.
    auto* screen = new Screen (nullptr, log.callback());
    EXPECT_EQ (screen->getName(), "Screen");
    EXPECT_FALSE (screen->isOnDesktop());

    delete screen;
    EXPECT_EQ (log.calls, 1);
    EXPECT_EQ (log.lastContent, nullptr);
}

TEST (ScreenSnapshots, SettingsWindowOnTheDimmedDisplay)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ScopedFocus focus;
    int deletions = 0;
    auto* panel = new Panel (deletions, 240, 160);
    // Ownership runs from overlay to window to panel, so deleting the overlay at the end must
    // bring the panel's count to 1.
    juce::Component::SafePointer<Screen> screen (new Screen (new SettingsWindow ("Parameter", panel, 1.25f), {}));

    // Something behind the overlay, so the dimming shows.
    juce::Image backdrop (juce::Image::ARGB, screen->getWidth(), screen->getHeight(), true);
    {
        // The inner block ends the drawing before the image goes to the sheet. The checkerboard
        // comes first because the half-transparent overlay is blended over it.
        juce::Graphics g (backdrop);
        g.fillCheckerBoard (backdrop.getBounds().toFloat(), 40.0f, 40.0f, juce::Colour (0xffd0d0d0), juce::Colour (0xff4080c0));
        g.drawImageAt (snapshots::render (*screen), 0, 0);
    }

    // The cell is 20 wider and 60 taller than the overlay picture.
    snapshots::Sheet sheet ("Overlay over the main display: black 0.7, window centred", 1, screen->getWidth() + 20,
                            screen->getHeight() + 60);
    sheet.add ("Screen " + juce::String (screen->getWidth()) + "x" + juce::String (screen->getHeight()), backdrop,
               { { "dim", juce::Colours::black.withAlpha (0.7f) } }, screen->getLocalBounds());
    EXPECT_TRUE (sheet.save ("editor-screen").existsAsFile());

    delete screen.getComponent();
    EXPECT_EQ (deletions, 1);
}

} // namespace screen_tests
