/*
 * Draws two level bars with slowly falling peak markers and lays a fader over them. Each paint
 * fetches the strip's levels, maps them to 0..1 with levelToRatio and moves the held peaks one
 * step, so the markers fall faster the more often the meter repaints. Changing the strip replaces
 * the fader, the dB span and the level reader together, and a reader is held only while the meter
 * is showing.
 */
#include "AudioLevelIndicator.h"

#include "parameters/ChannelStripParams.h"
#include "parameters/MySharedData.h"

#include <cmath>

float AudioLevelIndicator::levelToRatio (float level, float bottomDb, float topDb) noexcept
{
    // A level of 0.5 is about -6 dB, which on a span of -80 to 0 gives 74 / 80, or about 0.92.
    // Silence at -100 dB falls below that span and is clamped to 0.
    const auto db = (std::isfinite (level) && level > 0.0f) ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
    const auto range = topDb - bottomDb;

    // The negated test also catches a NaN range, which would pass a plain "range <= 0" check and
    // spoil the division below.
    if (! (range > 0.0f))
        return db >= topDb ? 1.0f : 0.0f;

    return juce::jlimit (0.0f, 1.0f, (db - bottomDb) / range);
}

float AudioLevelIndicator::nextHeldPeak (float held, float peakRatio) noexcept
{
    // A NaN or infinite held value would feed itself through the formula below and never decay, so
    // it restarts from 0.
    if (! std::isfinite (held))
        held = 0.0f;

    return peakRatio > held ? peakRatio : held * 0.95f + peakRatio * 0.05f;
}

AudioLevelIndicator::AudioLevelIndicator (ChannelStripParams& strip, const juce::String& name)
    : channelStrip (&strip), sharedData (getSharedData())
{
    // The name is set before setParam, which falls back on the parameter's name when it finds this
    // one empty.
    setName (name);
    setParam (&strip.getVolume(), true);
    setWantsKeyboardFocus (false);
}

AudioLevelIndicator::~AudioLevelIndicator()
{
    slider.reset();
    sharedData.reset();
}

void AudioLevelIndicator::setParam (MidiParam* p, bool takeRange)
{
    if (slider != nullptr)
        removeChildComponent (slider.get());

    // The new fader is built before the assignment deletes the old one, so both exist for a
    // moment.
    slider = std::make_unique<QM_Slider> (p);
    addAndMakeVisible (*slider);

    if (p != nullptr)
    {
        if (getName().isEmpty())
            setName (p->getName (10));

        if (slider->getName() != getName())
        {
            slider->setName (getName());
            slider->updateNameLabel();
        }

        slider->style = 1;

        const auto& range = p->getFullRange();
        // A range of -80 to 20 makes the default 80 / 100 = 0.8; a range of -80 to -10 does not
        // reach 0 dB, and the result is clamped to 1.
        const auto s = range.start, e = range.end;

        // The fader's default is 0 dB, where the range holds it; an empty range has none.
        if (e > s)
            p->setDefaultValue (juce::jlimit (0.0f, 1.0f, (0.0f - s) / (e - s)), true);

        if (takeRange)
        {
            // The limits end up in order whatever the range: a reversed one of 10 to -10 leaves
            // both at -10, which levelToRatio handles as an empty span.
            minDb = s;
            if (minDb > maxDb)
                maxDb = minDb;

            maxDb = e;
            if (maxDb < minDb)
                minDb = maxDb;
        }
    }

    sliderWanted = true;
    resized();
}

void AudioLevelIndicator::setChannelStrip (ChannelStripParams* strip)
{
    // A null strip is ignored and the meter stays on the one it has.
    if (strip == nullptr)
        return;

    channelStrip = strip;
    // A hidden meter gets an empty reader here; showingChanged makes the real one when it appears.
    levelReader = isShowing() ? strip->makeLevelReader() : LevelMetering::StripReader {};

    setParam (&strip->getVolume(), true);
}

void AudioLevelIndicator::setSliderVisible (bool shouldBeVisible)
{
    sliderWanted = shouldBeVisible;
    resized();
}

void AudioLevelIndicator::resized()
{
    if (slider != nullptr)
    {
        slider->setBounds (getLocalBounds());
        // Below 11 by 31 pixels the fader stays hidden even when it is wanted, leaving just the
        // meter.
        slider->setVisible (sliderWanted && getWidth() >= 11 && getHeight() >= 31);
    }

    // The gradient runs from the bottom edge to the top in pixels, so it must be rebuilt for each
    // new height. Its positions match the 0..1 ratios, which lets paint look up a marker's colour
    // by ratio.
    const auto h = (float) getHeight();
    gradient = juce::ColourGradient (juce::Colours::darkgreen.withAlpha (0.0f).withSaturation (0.9f), 0.0f, h,
                                     juce::Colours::red, 0.0f, 0.0f, false);
    gradient.addColour (0.45, juce::Colours::green.withBrightness (0.9f).withSaturation (0.9f));
    gradient.addColour (0.6, juce::Colours::yellow.withBrightness (0.9f).withSaturation (0.9f));
    gradient.addColour (0.8, juce::Colours::orange.withBrightness (0.9f).withSaturation (0.9f));
}

void AudioLevelIndicator::paint (juce::Graphics& g)
{
    if (channelStrip == nullptr)
        return;

    updateShiftedColours();

    const auto w = (float) getWidth(), h = (float) getHeight();

    // The bars are centred at a quarter and three quarters of the width: at 20 pixels wide they
    // sit at 5 and 15, each 9 thick.
    for (int c = 0; c < 2; ++c)
    {
        const auto x = c == 0 ? 0.25f * w : 0.75f * w;
        // One pass over the window gives both: each pass reads what the audio thread writes.
        const auto levels = channelStrip->getLevels (c);
        const auto r = levelToRatio (levels.rms, minDb, maxDb);
        const auto p = levelToRatio (levels.peak, minDb, maxDb);
        const juce::Line<float> bar (x, h, x, (1.0f - r) * h);

        g.setGradientFill (gradient);
        g.drawLine (bar, 0.5f * w - 1.0f);

        auto& held = heldPeak[(size_t) c];
        held = nextHeldPeak (held, p);
        const auto markerY = (1.0f - held) * h;
        g.setColour (gradient.getColourAtPosition (p).withMultipliedBrightness (1.25f));
        g.drawLine (x, markerY, x, markerY + 2.0f, 0.5f * w);

        // Red fades in over the bar near the top: its alpha is 0 at a peak ratio of 0.85, 0.165 at
        // 0.925 and 0.33 at 1.
        if (p > 0.85f)
        {
            g.setColour (juce::Colours::red.withAlpha (juce::jlimit (0.0f, 1.0f, (p - 0.85f) * 0.33f / 0.15f)));
            g.drawLine (bar, 0.5f * w - 1.0f);
        }
    }
}

void AudioLevelIndicator::showingChanged (bool showing)
{
    // Opened again, the strip's windows rise from silence rather than from what they held.
    if (showing && channelStrip != nullptr)
        levelReader = channelStrip->makeLevelReader();
    else
        levelReader.reset();
}
