#include "ControlTestSupport.h"

#include "parameters/ChannelStripParams.h"
#include "ui/controls/AudioLevelIndicator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace level_meter_tests
{
namespace
{
/** Fills a strip's level windows with a constant level per channel. */
void feed (ChannelStripParams& strip, float left, float right)
{
    strip.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);

    for (int i = 0; i < 200; ++i)
    {
        block.clear();
        juce::FloatVectorOperations::fill (block.getWritePointer (0), left, 512);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), right, 512);
        strip.measure (block);
    }
}

void paintOnce (AudioLevelIndicator& meter)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, meter.getWidth()), juce::jmax (1, meter.getHeight()), true);
    juce::Graphics g (image);
    meter.paint (g);
}

float db (float decibels) { return juce::Decibels::decibelsToGain (decibels, -1000.0f); }

class LevelMeterTest : public ::testing::Test
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ChannelStripParams strip { "Out" };
    // The meters here are painted off the screen: the strip is read as a shown meter reads it.
    const LevelMetering::StripReader reading { strip.makeLevelReader() };
};
} // namespace

TEST (AudioLevelIndicatorMaths, MapsLevelsIntoTheDecibelRange)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case { float level, minDb, maxDb, ratio; };

    for (const auto& c : { Case { db (0.0f), -80.0f, 6.0f, 80.0f / 86.0f }, Case { db (-20.0f), -80.0f, 6.0f, 60.0f / 86.0f },
                           Case { db (-3.0f), -80.0f, 6.0f, 77.0f / 86.0f }, Case { db (3.0f), -80.0f, 6.0f, 83.0f / 86.0f },
                           Case { db (12.0f), -80.0f, 6.0f, 1.0f }, Case { db (-90.0f), -80.0f, 6.0f, 0.0f },
                           Case { 0.0f, -80.0f, 6.0f, 0.0f }, Case { -0.5f, -80.0f, 6.0f, 0.0f },
                           Case { nan, -80.0f, 6.0f, 0.0f }, Case { inf, -80.0f, 6.0f, 0.0f }, Case { -inf, -80.0f, 6.0f, 0.0f },
                           // an empty range is full at or above its one value, else empty
                           Case { db (0.0f), -10.0f, -10.0f, 1.0f }, Case { db (-40.0f), -10.0f, -10.0f, 0.0f } })
    {
        const auto ratio = AudioLevelIndicator::levelToRatio (c.level, c.minDb, c.maxDb);
        EXPECT_TRUE (std::isfinite (ratio)) << c.level;
        EXPECT_NEAR (ratio, c.ratio, 1.0e-4f) << c.level << " in " << c.minDb << ".." << c.maxDb;
    }
}

TEST (AudioLevelIndicatorMaths, HeldPeakRisesAtOnceAndFallsByFivePercentPerRepaint)
{
    EXPECT_FLOAT_EQ (AudioLevelIndicator::nextHeldPeak (0.2f, 0.9f), 0.9f);
    EXPECT_FLOAT_EQ (AudioLevelIndicator::nextHeldPeak (0.9f, 0.0f), 0.855f);

    auto held = 1.0f;
    for (int i = 0; i < 20; ++i)
        held = AudioLevelIndicator::nextHeldPeak (held, 0.0f);
    EXPECT_NEAR (held, std::pow (0.95f, 20.0f), 1.0e-5f); // most of the way down in about half a second

    // A non-finite held value does not stick.
    EXPECT_FLOAT_EQ (AudioLevelIndicator::nextHeldPeak (std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.5f);
}

TEST_F (LevelMeterTest, TakesTheVolumeRangeAndPutsTheFaderDefaultAtZeroDecibels)
{
    AudioLevelIndicator meter (strip, "Out");

    EXPECT_FLOAT_EQ (meter.getMinDb(), -80.0f);
    EXPECT_FLOAT_EQ (meter.getMaxDb(), 6.0f);
    ASSERT_NE (meter.getSlider(), nullptr);
    EXPECT_EQ (meter.getSlider()->style, 1);
    EXPECT_EQ (meter.getSlider()->getName(), "Out");
    auto& volume = strip.getVolume();
    EXPECT_NEAR (volume.getFullRange().convertFrom0to1 (volume.getDefaultValue()), 0.0f, 1.0e-3f);
}

TEST_F (LevelMeterTest, FaderDefaultStaysInsideTheParameterRange)
{
    AudioLevelIndicator meter (strip, "M");

    // The default is 0 dB where the range holds it, else the nearer end.
    struct Case { float start, end, defaultValue; };

    for (const auto& c : { Case { 20.0f, 20000.0f, 20.0f }, Case { -60.0f, -6.0f, -6.0f }, Case { -12.0f, 12.0f, 0.0f } })
    {
        MidiParam p ("Freq", juce::NormalisableRange<float> (c.start, c.end));
        meter.setParam (&p, true);
        EXPECT_NEAR (p.getFullRange().convertFrom0to1 (p.getDefaultValue()), c.defaultValue, 1.0e-3f) << c.start << ".." << c.end;
        EXPECT_FLOAT_EQ (meter.getMinDb(), c.start);
        EXPECT_FLOAT_EQ (meter.getMaxDb(), c.end);
        meter.setParam (&strip.getVolume(), true); // the slider lets go of p before p goes
    }

    // Takes nothing from a range it is not asked to take.
    MidiParam narrow ("Trim", juce::NormalisableRange<float> (-6.0f, 6.0f));
    meter.setParam (&narrow, false);
    EXPECT_FLOAT_EQ (meter.getMinDb(), -80.0f);
    EXPECT_FLOAT_EQ (meter.getMaxDb(), 6.0f);
    meter.setParam (&strip.getVolume(), true);
}

TEST_F (LevelMeterTest, FaderShowsOnlyWhenWantedAndLargeEnough)
{
    AudioLevelIndicator meter (strip, "Out");

    struct Case { int w, h; bool visible; };

    for (const auto& c : { Case { 7, 20, false }, Case { 10, 40, false }, Case { 11, 30, false }, Case { 11, 31, true }, Case { 20, 120, true } })
    {
        meter.setSize (c.w, c.h);
        EXPECT_EQ (meter.getSlider()->isVisible(), c.visible) << c.w << "x" << c.h;
    }

    meter.setSliderVisible (false);
    EXPECT_FALSE (meter.getSlider()->isVisible());

    // Binding another strip takes its range and shows the fader again.
    ChannelStripParams other ("In");
    meter.setChannelStrip (&other);
    EXPECT_TRUE (meter.getSlider()->isVisible());
    EXPECT_EQ (meter.getSlider()->getParam(), &other.getVolume());
    EXPECT_FLOAT_EQ (meter.getMinDb(), -80.0f);
    EXPECT_FLOAT_EQ (meter.getMaxDb(), 6.0f);
}

TEST_F (LevelMeterTest, MarkerFollowsThePeakAndSinksInSilence)
{
    AudioLevelIndicator meter (strip, "Out");
    meter.setSize (20, 120);

    feed (strip, db (-3.0f), db (-20.0f));
    paintOnce (meter);
    EXPECT_NEAR (meter.getHeldPeak (0), 77.0f / 86.0f, 1.0e-3f);
    EXPECT_NEAR (meter.getHeldPeak (1), 60.0f / 86.0f, 1.0e-3f);

    feed (strip, 0.0f, 0.0f);
    auto previous = meter.getHeldPeak (0);
    for (int i = 0; i < 20; ++i)
    {
        paintOnce (meter);
        EXPECT_LT (meter.getHeldPeak (0), previous);
        previous = meter.getHeldPeak (0);
    }
    EXPECT_LT (meter.getHeldPeak (0), 0.4f * 77.0f / 86.0f);
}

TEST_F (LevelMeterTest, NonFiniteLevelsReadAsSilenceAndDoNotStick)
{
    AudioLevelIndicator meter (strip, "Out");
    meter.setSize (20, 120);

    feed (strip, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    paintOnce (meter);
    EXPECT_TRUE (std::isfinite (meter.getHeldPeak (0)));
    EXPECT_TRUE (std::isfinite (meter.getHeldPeak (1)));

    feed (strip, db (-20.0f), db (-20.0f));
    paintOnce (meter);
    EXPECT_NEAR (meter.getHeldPeak (0), 60.0f / 86.0f, 1.0e-3f);
    EXPECT_NEAR (meter.getHeldPeak (1), 60.0f / 86.0f, 1.0e-3f);
}

TEST_F (LevelMeterTest, MakesTheStripItShowsMeasureWhileItIsOnTheScreenAndNoOther)
{
    // A strip measures only while a meter on the screen shows it: a meter not yet shown or on
    // a hidden page leaves it unmeasured (and so its slot idle), a meter moved to another
    // strip takes its metering along, and a meter closed lets go of it.
    ChannelStripParams first ("First"), other ("Other");
    juce::Component page;
    page.setSize (40, 200);
    auto meter = std::make_unique<AudioLevelIndicator> (first, "Out");
    meter->setBounds (0, 0, 20, 200);

    feed (first, 0.5f, 0.5f);
    EXPECT_FALSE (first.measuresLevels()) << "not on the screen yet";
    EXPECT_FALSE (meter->readsLevels());

    page.addAndMakeVisible (*meter);
    page.addToDesktop (0);
    page.setVisible (true);
    ASSERT_TRUE (meter->isShowing());
    feed (first, 0.5f, 0.5f);
    feed (other, 0.5f, 0.5f);
    EXPECT_TRUE (first.measuresLevels());
    EXPECT_FALSE (other.measuresLevels());

    meter->setChannelStrip (&other);
    feed (first, 0.5f, 0.5f);
    feed (other, 0.25f, 0.25f);
    EXPECT_FALSE (first.measuresLevels());
    EXPECT_TRUE (other.measuresLevels());
    EXPECT_EQ (other.getPeakLevel (0), 0.25f);

    page.setVisible (false);
    feed (other, 0.25f, 0.25f);
    EXPECT_FALSE (other.measuresLevels()) << "its page is hidden";

    page.setVisible (true);
    feed (other, 0.25f, 0.25f);
    EXPECT_TRUE (other.measuresLevels()) << "shown again";

    meter.reset();
    feed (other, 0.25f, 0.25f);
    EXPECT_FALSE (other.measuresLevels());
}

} // namespace level_meter_tests
