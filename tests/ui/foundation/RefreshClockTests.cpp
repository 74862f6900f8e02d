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
    explicit CountingDisplay (int intervalMs = 0)
        : refresh (*this, [this] { frame(); }, intervalMs)
    {
        setSize (20, 20);
    }

    void frame()
    {
        ++frames;
        repaint();

        // Last: it may delete this display.
        if (onFrame)
            onFrame();
    }

    void paint (juce::Graphics&) override { ++paints; }

    int frames = 0, paints = 0;
    std::function<void()> onFrame;
    RefreshAttachment refresh;
};

/** A window on the desktop around a panel. */
struct Window
{
    Window()
    {
        window.setBounds (40, 40, 200, 100);
        panel.setBounds (0, 0, 200, 100);
        window.addAndMakeVisible (panel);
    }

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
    testing_support::runMessageLoopUntil ([&] { return clock.getNumClients() == clients; });
    EXPECT_EQ (clock.getNumClients(), clients);
    EXPECT_EQ (clock.isRunning(), clients > 0);
}
} // namespace

TEST (RefreshClock, RunsOnlyWhileADisplayIsShowingAndDrivesItsRepaints)
{
    const juce::SharedResourcePointer<RefreshClock> clock;
    ASSERT_EQ (clock->getNumClients(), 0) << "a display of an earlier test is still showing";

    Window w;
    auto display = std::make_unique<CountingDisplay>();
    w.panel.addAndMakeVisible (*display);
    expectClock (*clock, 0);

    w.open();
    expectClock (*clock, 1);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return display->frames >= 3 && display->paints >= 3; }))
        << display->frames << " frames, " << display->paints << " paints";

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

    const int frames = display->frames;
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return display->frames >= frames + 3; }));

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
        std::optional<juce::SharedResourcePointer<RefreshClock>> held;

        if (c.holdClock)
            held.emplace();

        Window w;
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

                if (id != 0 || callsAtRemoval != 0)
                    return;

                callsAtRemoval = calls.size();

                // Erasing this display deletes this function: nothing of it is used after.
                auto& all = displays;
                const auto gone = removed;

                for (int r : gone)
                    all.erase (r);
            };
            displays[id] = std::move (d);
        }

        w.open();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return callsAtRemoval > 0 && (displays.empty() || calls.size() >= callsAtRemoval + 6); }))
            << calls.size() << " calls";

        for (size_t i = callsAtRemoval; i < calls.size(); ++i)
            for (int r : c.removed)
                EXPECT_NE (calls[i], r) << "display " << r << " was called after it went";

        const juce::SharedResourcePointer<RefreshClock> clock;
        expectClock (*clock, (int) displays.size());
    }
}

TEST (RefreshClock, SlowerDisplaysSkipFramesOfTheSameClock)
{
    const struct
    {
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
        int slowCalls = -1;
        everyFrame.onFrame = [&]
        {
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

} // namespace refresh_clock_tests
