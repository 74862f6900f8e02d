/*
 * Drives the shared refresh clock through a real message loop and checks which displays it counts
 * and how often it calls them. A counting display registers through its attachment, sits in a
 * window's panel and reports each frame through an optional callback, which the tests use to
 * delete displays or take readings in the middle of a frame. Expected counts are waited for, as
 * some changes are noticed only at the next frame. The last test swaps in a window peer of its own
 * to count queries. The clock is shared by the whole process, so displays left over from one test
 * would disturb the next.
 */
#include "ui/foundation/RefreshClock.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace refresh_clock_tests
{
namespace
{
/** A display that counts the frames it is given and its paints. */
struct CountingDisplay : public juce::Component
{
    // An interval of 0 asks for every frame.
    explicit CountingDisplay (int intervalMs = 0)
        : refresh (*this, [this] { frame(); }, intervalMs)
    {
        setSize (20, 20);
    }

    void frame()
    {
        ++frames;
        // Only marks the display as dirty; the paint comes later from the message loop, which is
        // why frames and paints are counted apart.
        repaint();

        // Last: it may delete this display.
        if (onFrame)
            onFrame();
    }

    void paint (juce::Graphics&) override { ++paints; }

    int frames = 0, paints = 0;
    std::function<void()> onFrame;
    // Declared last, so it is built after the counters and the function its callback uses, and
    // destroyed before them.
    RefreshAttachment refresh;
};

/** A window on the desktop around a panel. */
struct Window
{
    // Puts the panel in the window but not the window on the desktop: nothing is showing until
    // open() is called.
    Window()
    {
        window.setBounds (40, 40, 200, 100);
        panel.setBounds (0, 0, 200, 100);
        window.addAndMakeVisible (panel);
    }

    // May be called again after the window has been taken off the desktop, as the reopening step
    // does.
    void open()
    {
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    ~Window() { window.removeFromDesktop(); }

    juce::Component window, panel;
};

/** A window taken off the desktop is noticed at the clock's next frame, the rest at once. */
void expectClock (const RefreshClock& clock, int clients)
{
    // The outcome of the wait is not used: if it times out, the check below fails and prints the
    // actual count.
    testing_support::runMessageLoopUntil ([&] { return clock.getNumClients() == clients; });
    EXPECT_EQ (clock.getNumClients(), clients);
    EXPECT_EQ (clock.isRunning(), clients > 0);
}
} // namespace

TEST (RefreshClock, RunsOnlyWhileADisplayIsShowingAndDrivesItsRepaints)
{
    // Holding a pointer keeps one and the same clock alive for the whole test, even after the last
    // display has gone.
    const juce::SharedResourcePointer<RefreshClock> clock;
    ASSERT_EQ (clock->getNumClients(), 0) << "a display of an earlier test is still showing";

    Window w;
    auto display = std::make_unique<CountingDisplay>();
    w.panel.addAndMakeVisible (*display);
    // The display is visible in its parent, but the window is not on the desktop yet, so it does
    // not count as showing.
    expectClock (*clock, 0);

    w.open();
    expectClock (*clock, 1);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return display->frames >= 3 && display->paints >= 3; }))
        << display->frames << " frames, " << display->paints << " paints";

    // The steps run in order, each from the state the one before left. They come in pairs that
    // stop the display and bring it back, so a new step must keep to that pattern. The changes
    // touch the display, its parent and its window in turn.
    const struct
    {
        const char* what;
        std::function<void()> change;
        int clients;
    } steps[] {
        { "display hidden", [&] { display->setVisible (false); }, 0 },
        { "display shown", [&] { display->setVisible (true); }, 1 },
        { "its parent hidden", [&] { w.panel.setVisible (false); }, 0 },
        { "its parent shown", [&] { w.panel.setVisible (true); }, 1 },
        { "window hidden", [&] { w.window.setVisible (false); }, 0 },
        { "window shown", [&] { w.window.setVisible (true); }, 1 },
        { "taken off its parent", [&] { w.panel.removeChildComponent (display.get()); }, 0 },
        { "put back", [&] { w.panel.addAndMakeVisible (*display); }, 1 },
        { "parent moved to another parent", [&] { w.window.removeChildComponent (&w.panel); }, 0 },
        { "parent back", [&] { w.window.addAndMakeVisible (w.panel); }, 1 },
        { "window closed", [&] { w.window.removeFromDesktop(); }, 0 },
        { "window reopened", [&] { w.open(); }, 1 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.change();
        expectClock (*clock, s.clients);
    }

    // After all that coming and going, the display must still be getting frames, not merely be
    // counted.
    const int frames = display->frames;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return display->frames >= frames + 3; }));

    // Deleting the display while it is showing must take it off the clock.
    display.reset();
    expectClock (*clock, 0);
}

TEST (RefreshClock, ADisplayMayGoDuringAFrame)
{
    const struct
    {
        const char* what;
        std::vector<int> removed; // by display 0 on its first frame
        bool holdClock;           // else the last display takes the clock with it
    } cases[] {
        { "another display", { 1 }, true },
        { "itself", { 0 }, true },
        { "every display", { 0, 1, 2 }, true },
        { "every display and the clock", { 0, 1, 2 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Left empty when holdClock is false, so the test itself does not keep the clock alive
        // while the displays are deleted inside its frame.
        std::optional<juce::SharedResourcePointer<RefreshClock>> held;

        if (c.holdClock)
            held.emplace();

        Window w;
        // Declared after the window, so any displays left are destroyed before their parent.
        std::map<int, std::unique_ptr<CountingDisplay>> displays;
        std::vector<int> calls;
        size_t callsAtRemoval = 0;

        for (int id : { 0, 1, 2 })
        {
            auto d = std::make_unique<CountingDisplay>();
            w.panel.addAndMakeVisible (*d);
            d->onFrame = [&calls, &callsAtRemoval, &displays, removed = c.removed, id]
            {
                calls.push_back (id);

                // Only display 0 removes anything, and only once: callsAtRemoval is at least 1
                // from then on, because this call has already been recorded.
                if (id != 0 || callsAtRemoval != 0)
                    return;

                callsAtRemoval = calls.size();

                // Erasing this display deletes this function: nothing of it is used after.
                auto& all = displays;
                const auto gone = removed;

                // The loop uses only locals. When display 0 is among those removed, its erase
                // destroys the captured list and references while other ids may still be waiting.
                for (int r : gone)
                    all.erase (r);
            };
            displays[id] = std::move (d);
        }

        w.open();
        // Six further calls give the two remaining displays about three frames in which a wrong
        // call could show. With no displays left no call can come, so the wait ends at the
        // removal.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return callsAtRemoval > 0 && (displays.empty() || calls.size() >= callsAtRemoval + 6); }))
            << calls.size() << " calls";

        // Calls up to the removal are allowed from any display; from this index on, none may come
        // from a removed one.
        for (size_t i = callsAtRemoval; i < calls.size(); ++i)
            for (int r : c.removed)
                EXPECT_NE (calls[i], r) << "display " << r << " was called after it went";

        // Taken only now, so that in the last case it does not hold the clock during the removal.
        // The expected count is 2 or 0.
        const juce::SharedResourcePointer<RefreshClock> clock;
        expectClock (*clock, (int) displays.size());
    }
}

TEST (RefreshClock, SlowerDisplaysSkipFramesOfTheSameClock)
{
    const struct
    {
        // The first call falls on the first frame. Every second frame means 1, 3 up to 13, which
        // is 7 calls; every third is 1, 4, 7, 10, 13, so 5; every sixth is 1, 7, 13, so 3; every
        // thirtieth is the first alone.
        int intervalMs, framesPerCall, callsInFourteenFrames;
    } cases[] {
        { 0, 1, 14 }, { 16, 1, 14 }, { 33, 2, 7 }, { 50, 3, 5 }, { 100, 6, 3 }, { 500, 30, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.intervalMs);
        EXPECT_EQ (RefreshClock::framesFor (c.intervalMs), c.framesPerCall);

        Window w;
        CountingDisplay everyFrame, slow (c.intervalMs);
        w.panel.addAndMakeVisible (everyFrame);
        w.panel.addAndMakeVisible (slow);
        // Stays at -1 until the fourteenth frame has been seen, which tells "not read yet" from a
        // count of 0.
        int slowCalls = -1;
        everyFrame.onFrame = [&]
        {
            // Equality, not a minimum, takes the reading once, however many frames the loop runs
            // on for.
            if (everyFrame.frames == 14)
                slowCalls = slow.frames;
        };

        // Both begin on the same frame, so the count does not depend on the machine's speed.
        w.open();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return slowCalls >= 0; }));

        // Within one frame the order of the displays is open: one that is called every frame
        // may come after the other in the fourteenth.
        if (c.framesPerCall == 1)
            EXPECT_NEAR (slowCalls, c.callsInFourteenFrames, 1);
        else
            EXPECT_EQ (slowCalls, c.callsInFourteenFrames);
    }
}

namespace
{
/** A window of its own making that counts how often it is asked whether it is minimised: on
    X11 each time is a round trip to the display server. */
class CountingPeer : public juce::ComponentPeer
{
public:
    explicit CountingPeer (juce::Component& c)
        : juce::ComponentPeer (c, 0)
    {
    }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    // Kept because the coordinate conversions and the hit test work from these bounds; no native
    // window stores them.
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool m) override { minimised = m; }
    bool isMinimised() const override
    {
        // Counted here, in a const method, which is why the counter is mutable.
        ++asked;
        return minimised;
    }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

    mutable int asked = 0;
    bool minimised = false;

private:
    juce::Rectangle<int> bounds;
};

struct CountingWindow : public juce::Component
{
    // The framework calls this from addToDesktop and owns the peer it gets. The pointer kept here
    // is only for looking, and must not be used once the window has left the desktop.
    juce::ComponentPeer* createNewPeer (int, void*) override { return peer = new CountingPeer (*this); }

    CountingPeer* peer = nullptr;
};
} // namespace

TEST (RefreshClock, AWindowIsAskedWhetherItIsMinimisedOnceAFrameForAllItsDisplays)
{
    const juce::SharedResourcePointer<RefreshClock> clock;
    ASSERT_EQ (clock->getNumClients(), 0) << "a display of an earlier test is still showing";

    CountingWindow window;
    window.setBounds (0, 0, 200, 100);
    // Declared after the window, so the displays go before their parent does.
    std::vector<std::unique_ptr<CountingDisplay>> displays;

    for (int i = 0; i < 12; ++i)
        window.addAndMakeVisible (*displays.emplace_back (std::make_unique<CountingDisplay>()));

    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_NE (window.peer, nullptr);
    expectClock (*clock, 12);

    // Counted from a frame's start: whole frames between two of the first display's calls.
    int askedBefore = -1, framesBefore = 0;
    // Display 0 starts the count on its third frame. Display 1's counter measures the frames that
    // pass, so both readings are taken at the same moment.
    displays[0]->onFrame = [&]
    {
        if (displays[0]->frames == 3)
        {
            askedBefore = window.peer->asked;
            framesBefore = displays[1]->frames;
        }
    };
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return displays[0]->frames >= 8; }));
    const int frames = displays[1]->frames - framesBefore;
    ASSERT_GE (askedBefore, 0);
    // The extra 1 allows for a frame only partly inside the count. Over five frames the limit is 6
    // queries, where asking once for each of the 12 displays would make about 60.
    EXPECT_LE (window.peer->asked - askedBefore, frames + 1) << "asked " << (window.peer->asked - askedBefore) << " times in " << frames << " frames";

    // Minimised, the window's displays stop at the next frame and the clock with them; shown
    // again, they follow it again.
    window.peer->minimised = true;
    // Setting the field tells nobody; the clock finds out when it next asks the peer.
    expectClock (*clock, 0);
    EXPECT_FALSE (clock->isShowing (*displays[5]));

    window.peer->minimised = false;
    // Hiding and showing display 5 makes its state be looked at again. The other eleven get no
    // such change, so one client is expected, not twelve.
    displays[5]->setVisible (false);
    displays[5]->setVisible (true);
    expectClock (*clock, 1);
    EXPECT_TRUE (clock->isShowing (*displays[5]));
    EXPECT_FALSE (clock->isShowing (juce::Component())) << "a component on no window";

    // Takes the window off the desktop while its displays still exist, and leaves the shared clock
    // without clients for the tests that follow.
    window.removeFromDesktop();
    expectClock (*clock, 0);
}

} // namespace refresh_clock_tests
