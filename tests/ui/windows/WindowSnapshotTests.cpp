/*
 * Draws a settings window, a fading toast and four level meters into picture sheets to be judged
 * by eye. The toast is caught at set times while the message loop runs, since it lives and fades
 * by itself. The meters are fed constant blocks through a channel strip first, so each is drawn
 * after its level has been held for a while.
 */
#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/Snapshots.h"

#include "parameters/ChannelStripParams.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/windows/DisplayWindow.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

namespace window_snapshot_tests
{
// Picture sheets to look at: a settings window, a toast as it fades, and level meters.
namespace
{
using snapshots::Swatch;

juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

class KeepFocus
{
public:
    // Keeps the window under test from reacting to the focus of the machine the test runs on; the
    // earlier probe returns at the end of the scope.
    KeepFocus() : previous (SettingsWindow::setFocusProbe ({ [] { return true; }, [] { return true; } })) {}
    ~KeepFocus() { SettingsWindow::setFocusProbe (std::move (previous)); }

private:
    SettingsWindow::FocusProbe previous;
};
} // namespace

TEST (WindowSnapshots, SettingsWindowAndToast)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    KeepFocus focus;
    snapshots::Sheet sheet ("Settings window, toast at 0 / 750 / 1500 ms", 2, 300, 220);

    auto* content = new juce::Label ({}, "content 200 x 100");
    content->setSize (200, 100);
    SettingsWindow window ("Parameter", content, 1.25f);
    sheet.add ("window 200x100 at 1.25", window,
               { Swatch { "background", lafColour (StyleSheet::backgroundColourId) }, Swatch { "control", lafColour (StyleSheet::controlColourId) },
                 Swatch { "text", lafColour (StyleSheet::textColourId) } });

    // The toast is not deleted by the test, so it is watched through a SafePointer and checked
    // before each picture.
    juce::Component::SafePointer<DisplayWindow> toast (new DisplayWindow ("Preset Saved"));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return toast != nullptr && toast->isOnDesktop(); }));
    // Time is counted from when the toast is on the desktop, not from its construction.
    const auto start = juce::Time::getMillisecondCounter();

    for (auto at : { 0u, 750u, 1500u })
    {
        // Waits for at least the given time, so a picture may be slightly late. The unsigned
        // difference stays right if the millisecond counter wraps.
        testing_support::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounter() - start >= at; });
        ASSERT_NE (toast.getComponent(), nullptr);
        sheet.add ("toast at " + juce::String (at) + " ms", snapshots::render (*toast), { Swatch { "control", lafColour (StyleSheet::controlColourId) } },
                   toast->getLocalBounds());
    }

    EXPECT_TRUE (sheet.save ("windows-settings-toast").existsAsFile());
}

TEST (WindowSnapshots, LevelMeters)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Level meters 20x120, fader hidden", 4, 120, 220);

    struct Case { const char* label; float gain; };

    // Gains are 10 to the power of dB / 20: -20 dB is 0.1, -3 dB about 0.7079, +3 dB about 1.4125.
    // Silence has no finite value in dB.
    for (const auto& c : { Case { "-inf dB", 0.0f }, Case { "-20 dB", 0.1f }, Case { "-3 dB", 0.7079f }, Case { "+3 dB", 1.4125f } })
    {
        ChannelStripParams strip ("Out");
        strip.prepare (48000.0, 512);
        juce::AudioBuffer<float> block (2, 512);

        // 200 blocks of 512 samples at 48000 Hz are about 2.1 seconds of steady level.
        for (int i = 0; i < 200; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), c.gain, 512);
            strip.measure (block);
        }

        // Reads from the strip, so it is declared after it and destroyed before it.
        AudioLevelIndicator meter (strip, "Out");
        meter.setSize (20, 120);
        meter.setSliderVisible (false);
        sheet.add (c.label, meter, { Swatch { "red", juce::Colours::red }, Swatch { "yellow", juce::Colours::yellow.withBrightness (0.9f).withSaturation (0.9f) } });
    }

    EXPECT_TRUE (sheet.save ("windows-level-meters").existsAsFile());
}

} // namespace window_snapshot_tests
