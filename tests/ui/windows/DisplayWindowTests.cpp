/*
 * Checks the short messages that pop up as toasts: first the pure arithmetic of their width,
 * opacity and place, then live toasts on the desktop. A live toast is raised by a call or a click,
 * turns up once the message loop runs, and deletes itself when its time is over. The desktop is
 * shared state, so the live tests compare the number of toasts with the number before they began,
 * and wait on the loop for it to change. Tests that need a real display skip themselves without
 * one. The last test posts from a worker thread and reads the message from a recorder.
 */
#include "ui/controls/ControlTestSupport.h"

#include "DesktopEventSupport.h"
#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"

#include "ui/windows/DisplayMessage.h"
#include "ui/windows/DisplayWindow.h"

#include <gtest/gtest.h>

namespace display_window_tests
{
namespace
{
using testing_support::runMessageLoopUntil;

// The desktop holds windows of all kinds, so the cast picks out the toasts. The pointers are good
// only until the message loop runs again, because a toast deletes itself; keep one longer only in
// a SafePointer.
juce::Array<DisplayWindow*> toastsOnDesktop()
{
    juce::Array<DisplayWindow*> toasts;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* t = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
            toasts.add (t);

    return toasts;
}

// The tests that use the primary display dereference it without a further check, so they must ask
// this first.
bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }
} // namespace

TEST (DisplayWindow, WidthGrowsWithTheMessageButNeverPastTheDisplay)
{
    struct Case { int characters, displayWidth, width; };

    // A toast is 80 wide plus 15 for each character: 10 characters give 230, and 200 give 3080,
    // which a display of 1920 cuts to 1920. A display width of 0 means that no limit applies. With
    // 30 characters the sum is 530, just past the 500 allowed.
    for (const auto& c : { Case { 0, 1920, 80 }, Case { 10, 1920, 230 }, Case { 10, 0, 230 }, Case { 200, 1920, 1920 },
                           Case { 200, 0, 3080 }, Case { 30, 500, 500 } })
        EXPECT_EQ (DisplayWindow::widthFor (c.characters, c.displayWidth), c.width) << c.characters << " on " << c.displayWidth;
}

TEST (DisplayWindow, ToastsAreSixtyHighAndCappedAtTheDisplay)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    testing_support::ScopedDefaultStyleSheet styleSheet;
    const auto displayWidth = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getWidth();

    struct Case { juce::String text; int width; };

    // A thousand characters would ask for 15080 pixels, so the display's own width is expected.
    for (const auto& c : { Case { {}, 80 }, Case { "0123456789", 230 }, Case { juce::String::repeatedString ("m", 1000), displayWidth } })
    {
        juce::Component::SafePointer<DisplayWindow> toast (new DisplayWindow (c.text));
        EXPECT_EQ (toast->getWidth(), c.width);
        EXPECT_EQ (toast->getHeight(), 60);
        EXPECT_FALSE (toast->isOnDesktop());
        // Building a toast does not show it, and one never shown is deleted here by hand.
        delete toast.getComponent();
    }
}

TEST (DisplayWindow, StaysWhollyLegibleForMoreThanTwoSecondsThenFadesOut)
{
    struct Case { double elapsedMs; float opacity; };

    // The fade is linear: half of fadeMs after legibleMs leaves 0.5. Long after the end, as at
    // 60000 ms, the opacity stays at 0 and does not go negative.
    for (const auto& c : { Case { 0.0, 1.0f }, Case { 750.0, 1.0f }, Case { 2000.0, 1.0f }, Case { DisplayWindow::legibleMs, 1.0f },
                           Case { DisplayWindow::legibleMs + DisplayWindow::fadeMs / 2.0, 0.5f },
                           Case { DisplayWindow::legibleMs + DisplayWindow::fadeMs, 0.0f }, Case { 60000.0, 0.0f } })
        EXPECT_FLOAT_EQ (DisplayWindow::opacityAt (c.elapsedMs), c.opacity) << c.elapsedMs << " ms";

    // The table is written in terms of legibleMs and would still pass if that were cut a little,
    // so the lower limit is held here on its own.
    EXPECT_GE (DisplayWindow::legibleMs, 2000);
}

TEST (DisplayWindow, AToastGoesOverTheWindowAndStaysInsideTheDisplay)
{
    const juce::Rectangle<int> display (0, 0, 1600, 1000);

    struct Case
    {
        const char* what;
        juce::Rectangle<int> window;
        int width;
        juce::Rectangle<int> toast;
    };

    // The toast's centre goes to the middle of the window across and a third of its height down,
    // and the result is then pushed inside the display. First case: x is 600 + 200 - 100 = 700, y
    // is 300 + 100 - 30 = 370. Last case: x 1500 and y 1020 would leave the display, so they
    // become 1600 - 300 = 1300 and 1000 - 60 = 940.
    const Case cases[] = {
        { "centred across, a third down", { 600, 300, 400, 300 }, 200, { 700, 370, 200, 60 } },
        { "no window: the display", {}, 200, { 700, 303, 200, 60 } },
        { "wider than its window", { 100, 100, 100, 90 }, 400, { 0, 100, 400, 60 } },
        { "a window at the display's edge", { 1500, 950, 300, 300 }, 300, { 1300, 940, 300, 60 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DisplayWindow::placeOver (c.window, display, c.width, 60), c.toast) << c.what;
}

TEST (DisplayWindow, ANoticeFromAWindowShowsOverThatWindowAndDeletesItselfLater)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    testing_support::ScopedDefaultStyleSheet styleSheet;
    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    // A window away from the display's top-left corner, with a button that fails when clicked.
    juce::Component window;
    juce::TextButton button ("save");
    window.addAndMakeVisible (button);
    button.setBounds (10, 10, 80, 24);
    window.setBounds (userArea.getX() + userArea.getWidth() / 2, userArea.getY() + userArea.getHeight() / 3, 420, 300);
    // Being on the desktop gives the window its peer, without which clickThroughPeer returns false
    // and clicks nothing.
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    button.onClick = [&button] { showNoticeOver (button, "You must name the preset"); };

    struct Via { const char* what; std::function<void()> raise; };
    // The first way names the button as the source. The second names no component, so the window
    // can only be found through the keyboard focus, which is why the button grabs it first.
    const Via vias[] = {
        { "the button's own notice", [&] { testing_support::clickThroughPeer (button, { 20, 12 }); } },
        { "a plain notice while the window has the focus", [&]
          {
              button.setWantsKeyboardFocus (true);
              button.grabKeyboardFocus();
              showDisplayMessage ("Login Failed");
          } },
    };

    for (const auto& via : vias)
    {
        const auto before = toastsOnDesktop().size();
        via.raise();
        // The count is tested first, so getLast is only asked when there is a toast. This must be
        // an ASSERT because the lines below dereference that toast.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return toastsOnDesktop().size() == before + 1 && toastsOnDesktop().getLast()->isOnDesktop(); }))
            << via.what;

        // The SafePointer turns null when the toast deletes itself, which is what the wait at the
        // end of the pass looks for.
        juce::Component::SafePointer<DisplayWindow> toast (toastsOnDesktop().getLast());
        EXPECT_TRUE (window.getScreenBounds().contains (toast->getScreenBounds().getCentre())) << via.what << ": " << toast->getScreenBounds().toString()
                                                                                             << " over " << window.getScreenBounds().toString();
        EXPECT_FLOAT_EQ (toast->getAlpha(), 1.0f) << via.what;

        // It goes by itself, after its time.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return toast == nullptr; })) << via.what;
    }

    window.removeFromDesktop();
}

TEST (DisplayWindow, IsTheDefaultReceiverOfDisplayMessages)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    testing_support::ScopedDefaultStyleSheet styleSheet;
    const auto before = toastsOnDesktop().size();

    // Two messages in a row must give two toasts: the second neither replaces the first nor is
    // dropped.
    showDisplayMessage ("Mapped Key: A");
    showDisplayMessage ("Preset Saved");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return toastsOnDesktop().size() == before + 2; }));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return toastsOnDesktop().size() == before; }));
}

TEST (DisplayWindow, WorkerPostsWhileTheMessageThreadWaitsForIt)
{
    testing_support::DisplayMessageRecorder recorder;
    // A signal given before the wait begins is kept, so it does not matter which thread gets there
    // first.
    juce::WaitableEvent posted;

    auto worker = std::thread ([&]
                               {
                                   showDisplayWindow ("Preset Saved");
                                   posted.signal();
                               });

    // The message thread blocks on the worker: a worker that waited for the message
    // thread here would never finish.
    EXPECT_TRUE (posted.wait (2000));
    // The worker uses locals of this test by reference and must end before they do; destroying a
    // thread not yet joined would also end the program.
    worker.join();

    // The message thread was blocked until now, so the loop has to run for the post to be
    // delivered.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return recorder.messages.size() == 1; }));
    EXPECT_EQ (recorder.messages, juce::StringArray ("Preset Saved"));
}

} // namespace display_window_tests
