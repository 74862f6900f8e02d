#include "ui/controls/ControlTestSupport.h"

#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"

#include "ui/windows/DisplayMessage.h"
#include "ui/windows/DisplayWindow.h"

#include <gtest/gtest.h>

namespace
{
using testing_support::runMessageLoopUntil;

juce::Array<DisplayWindow*> toastsOnDesktop()
{
    juce::Array<DisplayWindow*> toasts;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* t = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
            toasts.add (t);

    return toasts;
}

bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }
} // namespace

TEST (DisplayWindow, WidthGrowsWithTheMessageButNeverPastTheDisplay)
{
    struct Case { int characters, displayWidth, width; };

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

    for (const auto& c : { Case { {}, 80 }, Case { "0123456789", 230 }, Case { juce::String::repeatedString ("m", 1000), displayWidth } })
    {
        juce::Component::SafePointer<DisplayWindow> toast (new DisplayWindow (c.text));
        EXPECT_EQ (toast->getWidth(), c.width);
        EXPECT_EQ (toast->getHeight(), 60);
        EXPECT_FALSE (toast->isOnDesktop());
        delete toast.getComponent();
    }
}

TEST (DisplayWindow, ShrinksAroundItsCentreAndDeletesItselfAfterAboutTwoSeconds)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    testing_support::ScopedDefaultStyleSheet styleSheet;
    juce::Component::SafePointer<DisplayWindow> toast (new DisplayWindow ("0123456789"));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return toast != nullptr && toast->isOnDesktop(); }));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (toast->getPosition(), juce::Point<int> (0, 0));

    EXPECT_TRUE (runMessageLoopUntil ([&] { return toast == nullptr || toast->getWidth() < 230; }));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return toast == nullptr; }));
    const auto lived = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_GT (lived, 1800.0);
    EXPECT_LT (lived, 3000.0);
}

TEST (DisplayWindow, IsTheDefaultReceiverOfDisplayMessages)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    testing_support::ScopedDefaultStyleSheet styleSheet;
    const auto before = toastsOnDesktop().size();

    showDisplayMessage ("Mapped Key: A");
    showDisplayMessage ("Preset Saved");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return toastsOnDesktop().size() == before + 2; }));
    for (auto* t : toastsOnDesktop())
        EXPECT_EQ (t->getY(), 0);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return toastsOnDesktop().size() == before; }));
}

TEST (DisplayWindow, WorkerPostsWhileTheMessageThreadWaitsForIt)
{
    testing_support::DisplayMessageRecorder recorder;
    juce::WaitableEvent posted;

    auto worker = std::thread ([&]
                               {
                                   showDisplayWindow ("Preset Saved");
                                   posted.signal();
                               });

    // The message thread blocks on the worker: a worker that waited for the message
    // thread here would never finish.
    EXPECT_TRUE (posted.wait (2000));
    worker.join();

    EXPECT_TRUE (runMessageLoopUntil ([&] { return recorder.messages.size() == 1; }));
    EXPECT_EQ (recorder.messages, juce::StringArray ("Preset Saved"));
}
