#pragma once

// What the effect panels' tests share: effects processing on an audio thread while
// a panel paints, queue feeding, the shared transport, mouse and key gestures on
// a component, snapshots and a window to show a panel in.
#include "effects/EffectTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/Snapshots.h"
#include "ui/controls/ControlTestSupport.h"
#include "ui/graphs/GraphTestSupport.h"

#include "base/LockFreeQueue.h"
#include "effects/EffectFactory.h"

#include <atomic>
#include <thread>

namespace panel_testing
{
using effect_testing::AudioThreadReport;
using effect_testing::ScopedSharedTransport;
using effect_testing::Signal;
using testing_support::ScopedDefaultStyleSheet;

/** Calls fn on c and on every component below it, depth first. */
template <typename Fn>
void forEachDescendant (juce::Component& c, Fn&& fn)
{
    fn (c);

    for (auto* child : c.getChildren())
        forEachDescendant (*child, fn);
}

/** The first component of type Panel at or below root, or nullptr. */
template <typename Panel>
Panel* findDescendant (juce::Component& root)
{
    Panel* found = nullptr;
    forEachDescendant (root, [&] (juce::Component& c)
                       {
        if (found == nullptr)
            found = dynamic_cast<Panel*> (&c); });
    return found;
}

/** Prepares an effect on the calling thread, as a host does before its audio
    callbacks start, then runs its blocks on an audio thread of its own (through
    processOnAudioThread, which counts allocations, locks and writes of every block
    but the first) while the calling thread, as the message thread, does its panel
    work. The audio thread pauses a little between blocks, outside the count, so that
    many blocks meet the panel work. */
class AudioWhilePainting
{
public:
    AudioWhilePainting (juce::AudioProcessor& effect, double rate, int blockSize, Signal signal, int numBlocks = 24)
    {
        effect.setPlayConfigDetails (2, 2, rate, blockSize);
        effect.prepareToPlay (rate, blockSize);

        driver = std::thread ([this, &effect, rate, blockSize, signal, numBlocks]
                              {
            report = effect_testing::processOnAudioThread (effect, rate, blockSize, signal, numBlocks,
                                                           [] (int) { std::this_thread::sleep_for (std::chrono::microseconds (700)); },
                                                           &stopRequested);
            done.store (true); });
    }

    ~AudioWhilePainting() { finish(); }

    bool isRunning() const noexcept { return ! done.load(); }

    /** Ends the run after the block in progress, before numBlocks when that is a bound. */
    void stop() noexcept { stopRequested.store (true); }

    /** Waits for the last block and returns what the audio thread did. */
    const AudioThreadReport& finish()
    {
        if (driver.joinable())
            driver.join();

        return report;
    }

private:
    std::thread driver;
    std::atomic<bool> done { false }, stopRequested { false };
    AudioThreadReport report;
};

/** An effect made by the factory, as the chain makes it. */
inline std::unique_ptr<InternalPlugin> makeEffect (int effectTypeId)
{
    auto effect = createInternalPlugin (effectTypeId);
    EXPECT_NE (effect, nullptr) << effectTypeId;
    return effect;
}

/** Writes values into a queue as the audio thread would (in pieces the queue takes). */
inline void feedQueue (LockFreeQueue& queue, const std::vector<float>& values)
{
    queue.write (values.data(), (int) values.size());
}

/** n samples of a sine of amplitude and period (in samples), starting at phase 0. */
inline std::vector<float> sine (int n, float amplitude, float period)
{
    std::vector<float> v ((size_t) n);

    for (int i = 0; i < n; ++i)
        v[(size_t) i] = amplitude * std::sin (juce::MathConstants<float>::twoPi * (float) i / period);

    return v;
}

//==============================================================================
// Gestures at points of a component, delivered as the framework would.
inline juce::MouseEvent at (juce::Component& c, juce::Point<float> p, juce::Point<float> down, bool dragged = false, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    return testing_support::mouseEventOn (c, p, down, mods, dragged, clicks);
}

inline void press (juce::Component& c, juce::Point<float> p) { c.mouseDown (at (c, p, p)); }
inline void dragTo (juce::Component& c, juce::Point<float> from, juce::Point<float> to) { c.mouseDrag (at (c, to, from, true)); }
inline void release (juce::Component& c, juce::Point<float> from, juce::Point<float> to) { c.mouseUp (at (c, to, from, to != from)); }

/** A press, a drag through each point and a release at the last. */
inline void drag (juce::Component& c, juce::Point<float> from, std::initializer_list<juce::Point<float>> through)
{
    press (c, from);
    auto last = from;

    for (const auto& p : through)
        dragTo (c, from, last = p);

    release (c, from, last);
}

inline void click (juce::Component& c, juce::Point<float> p)
{
    press (c, p);
    release (c, p, p);
}

inline void doubleClick (juce::Component& c, juce::Point<float> p)
{
    c.mouseDown (at (c, p, p, false, juce::ModifierKeys::leftButtonModifier, 2));
    c.mouseUp (at (c, p, p, false, juce::ModifierKeys::leftButtonModifier, 2));
    c.mouseDoubleClick (at (c, p, p, false, juce::ModifierKeys::leftButtonModifier, 2));
}

inline void rightClick (juce::Component& c, juce::Point<float> p)
{
    const auto mods = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::popupMenuClickModifier);
    c.mouseDown (at (c, p, p, false, mods));
    c.mouseUp (at (c, p, p, false, mods));
}

inline bool key (juce::Component& c, const juce::KeyPress& k) { return c.keyPressed (k); }

/** A button clicked as a user would (through its listeners and onClick). */
inline void clickButton (juce::Button& b)
{
    b.triggerClick();
    testing_support::deliverPostedMessages();
}

//==============================================================================
/** A component painted into an image of its size, as the screen would show it. */
inline juce::Image paintOf (juce::Component& c) { return snapshots::render (c); }

/** Shows a component in a desktop window while it lives (under xvfb-run in CI). */
class ScopedWindow
{
public:
    explicit ScopedWindow (juce::Component& content)
    {
        window.setContentNonOwned (&content, true);
        window.setVisible (true);
    }

    ~ScopedWindow() { window.clearContentComponent(); }

    juce::DocumentWindow& get() noexcept { return window; }

private:
    juce::DocumentWindow window { "panel", juce::Colours::black, 0, true };
};
} // namespace panel_testing
