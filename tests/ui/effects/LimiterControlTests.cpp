/*
 * Checks a limiter's control strip against a live SimpleLimiter, in both directions. Values go
 * from the limiter to the sliders when a strip opens or a state is loaded, and from a slider back
 * to the limiter when a change is notified. The limiter keeps attack and release in samples while
 * the knobs show milliseconds, so tests that check times first install a shared transport with a
 * known rate. Later tests look at the reduction display and the layout through painted pixels and
 * exact bounds.
 */
#include "PanelTestSupport.h"

#include "dsp/SimpleLimiter.h"
#include "support/MessageLoop.h"
#include "ui/effects/LimiterControl.h"

#include <gtest/gtest.h>

namespace limiter_control_tests
{
namespace
{
using namespace panel_testing;

// Strips are locals of the test bodies, so they are destroyed before the limiter they point to and
// before the style sheet.
struct LimiterFixture : public ::testing::Test
{
    ScopedDefaultStyleSheet sheet;
    SimpleLimiter limiter;
};

/** Whether any pixel of the area is mostly gold (red and green well above blue). */
bool hasGold (const juce::Image& image, juce::Rectangle<int> area)
{
    // Red must beat blue by more than 40 and green must beat it by more than 20: (200, 170, 60)
    // counts, an even grey does not. An empty area gives false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto p = image.getPixelAt (x, y); p.getRed() > p.getBlue() + 40 && p.getGreen() > p.getBlue() + 20)
                return true;

    return false;
}
} // namespace

TEST_F (LimiterFixture, TimesShowInMillisecondsAndUserEditsWriteSamplesAtTheSharedRate)
{
    struct Case
    {
        double rate;
        float attackSamples, releaseSamples;
        double attackMs, releaseMs;
    };

    // Both rows describe the same times: 441 / 44100 and 960 / 96000 are each 10 ms. A strip that
    // converted with a fixed rate would fail one of them.
    for (const auto& c : { Case { 44100.0, 441.0f, 44100.0f, 10.0, 1000.0 }, Case { 96000.0, 960.0f, 96000.0f, 10.0, 1000.0 } })
    {
        // The rate has to be in place before the strip is built, because the knobs are read right
        // after construction.
        const ScopedSharedTransport transport (c.rate, 120.0, 4);
        limiter.attack = c.attackSamples;
        limiter.release = c.releaseSamples;
        LimiterControl strip (&limiter);

        EXPECT_NEAR (strip.getAttackSlider().getValue(), c.attackMs, 1.0e-3) << c.rate;
        EXPECT_NEAR (strip.getReleaseSlider().getValue(), c.releaseMs, 1.0e-3) << c.rate;
        // 10.3 must read "10ms", so the text is cut to whole milliseconds while the slider keeps
        // its fraction.
        EXPECT_EQ (strip.getAttackSlider().getTextFromValue (strip.getAttackSlider().getValue() + 0.3), "10ms") << "whole milliseconds";

        // A user's turn of the knobs (a notifying change) writes samples back.
        strip.getAttackSlider().setValue (5.0, juce::sendNotificationSync);
        strip.getReleaseSlider().setValue (250.0, juce::sendNotificationSync);
        // 5 ms is 220.5 samples at 44100 Hz and 480 at 96000 Hz.
        EXPECT_NEAR (limiter.attack.load(), 5.0 * c.rate / 1000.0, 1.0e-2) << c.rate;
        EXPECT_NEAR (limiter.release.load(), 250.0 * c.rate / 1000.0, 1.0e-2) << c.rate;
        // The hold length follows the attack: half of 220.5 is 110.25, which the cast cuts to 110.
        EXPECT_EQ (limiter.getHoldLength(), (int) (limiter.attack.load() / 2)) << "through the attack setter";
    }
}

TEST_F (LimiterFixture, OpeningTheStripWritesNothingBackAndALoadedStateMovesEveryControl)
{
    const ScopedSharedTransport transport (48000.0, 120.0, 4);
    // A slider holds only values inside its range, so a strip that wrote its display back would
    // replace these numbers with the nearest limit and be noticed.
    limiter.threshold = -1.0f; // outside the bar's range
    limiter.attack = 4800.0f; // 100 ms, outside the knob's range
    limiter.release = 48.0f; // 1 ms, outside the knob's range
    limiter.enabled = false;

    {
        LimiterControl strip (&limiter);
        strip.setSize (60, 300);
        // Messages are delivered before and after painting, so a change notified late would have
        // reached the limiter before the values are compared.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        paintOf (strip);
        ASSERT_TRUE (testing_support::deliverPostedMessages());

        EXPECT_EQ (limiter.threshold.load(), -1.0f);
        EXPECT_EQ (limiter.attack.load(), 4800.0f);
        EXPECT_EQ (limiter.release.load(), 48.0f);
        EXPECT_FALSE (limiter.enabled.load());
        EXPECT_FALSE (strip.getEnableButton().getToggleState());

        juce::ValueTree state ("limiter");
        // The state comes from a second limiter, so the new values reach the first one only
        // through loadState. At 48000 Hz, 480 samples are 10 ms and 9600 are 200 ms.
        SimpleLimiter stored;
        stored.enabled = true;
        stored.setThreshold (-9.0f);
        stored.setAttack (480.0f);
        stored.setRelease (9600.0f);
        stored.saveState (state);
        limiter.loadState (state);

        // Only the button is waited for; the sliders are read straight afterwards, so they must
        // have moved by the time it does.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                           { return strip.getEnableButton().getToggleState(); }));
        EXPECT_DOUBLE_EQ (strip.getThresholdSlider().getValue(), -9.0);
        EXPECT_NEAR (strip.getAttackSlider().getValue(), 10.0, 1.0e-3);
        EXPECT_NEAR (strip.getReleaseSlider().getValue(), 200.0, 1.0e-3);
    }

    // The strip is gone by now, so this also shows that closing it leaves the loaded threshold
    // alone.
    EXPECT_EQ (limiter.threshold.load(), -9.0f);
}

TEST_F (LimiterFixture, DraggingTheBarToTheBottomLimitsAFullScaleSineAtMinus12Db)
{
    const ScopedSharedTransport transport (48000.0, 120.0, 4);
    limiter.threshold = -3.0f;
    limiter.setAttack (48.0f);
    limiter.setRelease (4800.0f);
    LimiterControl strip (&limiter);
    strip.setSize (60, 300);

    auto& bar = strip.getThresholdSlider();
    const juce::Point<float> top (10.0f, 2.0f);
    // The last point lies 200 pixels below the bar, so the value must stop at the bottom of the
    // range, -12, however tall the bar is.
    drag (bar, top, { { 10.0f, 100.0f }, { 10.0f, (float) bar.getHeight() + 200.0f } });
    ASSERT_DOUBLE_EQ (bar.getValue(), -12.0);
    ASSERT_EQ (limiter.threshold.load(), -12.0f);

    juce::AudioBuffer<float> buffer (2, 48000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) i / 48000.0f));

    for (int start = 0; start < buffer.getNumSamples(); start += 512)
    {
        // The block refers to the buffer's own memory, so the limiter works in place. 48000
        // samples make 93 blocks of 512 and a last one of 384, which jmin provides for.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (512, buffer.getNumSamples() - start));
        limiter.process (block);
    }

    // Only the second half second is measured, long after the 48-sample attack has settled.
    const auto settledPeak = juce::Decibels::gainToDecibels (buffer.getMagnitude (0, 24000, 24000));
    EXPECT_NEAR (settledPeak, -12.0f, 1.0f);
}

TEST_F (LimiterFixture, TheReductionFillsTheBarFromNoneAt0DbToFullAtMinus24)
{
    struct Case
    {
        float gain;
        float share;
    };

    // The share is the reduction in decibels over 24, held between 0 and 1, so -12 dB gives 0.5.
    // Gains above 1 give none, zero and negative gains give a full bar, and a NaN gives none.
    for (const auto& c : { Case { 1.0f, 0.0f }, Case { 2.0f, 0.0f }, Case { juce::Decibels::decibelsToGain (-12.0f), 0.5f }, Case { juce::Decibels::decibelsToGain (-24.0f), 1.0f }, Case { 0.0f, 1.0f }, Case { -1.0f, 1.0f }, Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
        EXPECT_NEAR (LimiterControl::reductionShare (c.gain), c.share, 1.0e-4f) << c.gain;

    const juce::Rectangle<int> bar (0, 70, 20, 226);
    EXPECT_EQ (LimiterControl::reductionArea (bar, 0.0f).getHeight(), 0.0f);
    // The fill sits 2 pixels inside the bar, so 20 x 226 leaves 16 x 222. A 3 x 3 bar has no room
    // for that margin and must give width 0, not a negative one.
    EXPECT_EQ (LimiterControl::reductionArea (bar, 1.0f), juce::Rectangle<float> (2.0f, 72.0f, 16.0f, 222.0f));
    EXPECT_EQ (LimiterControl::reductionArea ({ 0, 0, 3, 3 }, 1.0f).getWidth(), 0.0f);

    // Painted: gold in the bar only while the limiter is on and reducing.
    struct PaintCase
    {
        bool enabled;
        float gainDb;
        bool gold;
    };

    LimiterControl strip (&limiter);
    strip.setSize (60, 300);
    // The probe is the top 20 rows inside a 3-pixel margin. A reduction of 24 dB fills the whole
    // bar, so gold must reach them.
    const auto inside = strip.getThresholdSlider().getBounds().reduced (3).withHeight (20);

    for (const auto& c : { PaintCase { true, 0.0f, false }, PaintCase { false, -24.0f, false }, PaintCase { true, -24.0f, true } })
    {
        // The fields are set by hand and no audio runs, so each painting must read them afresh.
        limiter.enabled = c.enabled;
        limiter.appliedGain = juce::Decibels::decibelsToGain (c.gainDb);
        EXPECT_EQ (hasGold (paintOf (strip), inside), c.gold) << c.enabled << " " << c.gainDb;
    }
}

TEST_F (LimiterFixture, ANarrowStripKeepsTheKnobsWhereTheyWere)
{
    LimiterControl strip (&limiter);
    strip.setSize (100, 300);
    const auto attack = strip.getAttackSlider().getBounds(), release = strip.getReleaseSlider().getBounds();
    EXPECT_EQ (attack, juce::Rectangle<int> (63, 83, 33, 33));
    EXPECT_EQ (release, juce::Rectangle<int> (63, 193, 33, 33));

    // The knobs keep the bounds they had at width 100 even though the height changes too. The bar
    // still follows the height: from y 70, 126 pixels end 4 above the bottom of 200.
    for (const int w : { 50, 20, 0 })
    {
        strip.setSize (w, 200);
        EXPECT_EQ (strip.getAttackSlider().getBounds(), attack) << w;
        EXPECT_EQ (strip.getReleaseSlider().getBounds(), release) << w;
        EXPECT_EQ (strip.getThresholdSlider().getBounds(), juce::Rectangle<int> (0, 70, 20, 126)) << w;
    }
}

} // namespace limiter_control_tests
