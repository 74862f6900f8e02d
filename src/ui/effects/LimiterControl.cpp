/*
 * Connects a limiter's settings to four controls and paints its gain reduction behind the
 * threshold bar. Edits go straight to the limiter through the controls' callbacks, while its
 * change messages lead to updateFromLimiter, which sets the controls without notification so that
 * no edit is sent back. Times pass through the shared sample rate in both directions.
 */
#include "LimiterControl.h"

#include "dsp/SimpleLimiter.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int buttonSize = 20, barTop = 70, barBottomGap = 4, knobSize = 33, knobInset = 37, narrowWidth = 50;
constexpr float reductionRangeDb = 24.0f;
const juce::Colour reductionColour { 0xffffd700 };
} // namespace

LimiterControl::LimiterControl (SimpleLimiter* limiterToEdit)
    : shared (getSharedData())
    , limiter (limiterToEdit)
{
    thresholdSlider.setRange (-12.0, -3.0);
    // The strip paints the reduction itself, beneath this child slider, so the slider's own track
    // is made transparent to let it show.
    thresholdSlider.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
    thresholdSlider.setTitle ("Limiter threshold");

    attackSlider.setRange (0.1, 20.0);
    attackSlider.setTitle ("Limiter attack");
    releaseSlider.setRange (5.0, 2500.0);
    releaseSlider.setTitle ("Limiter release");

    // After the ranges, which would reset the places shown.
    for (auto* knob : { &attackSlider, &releaseSlider })
    {
        knob->setTextValueSuffix ("ms");
        knob->setNumDecimalPlacesToDisplay (0);
        // The look and feel picks its own precision for continuous knobs unless told how.
        knob->textFromValueFunction = [] (double v)
        { return juce::String (juce::roundToInt (v)); };
    }

    // The power icons come from the style sheet, so under another look and feel the button is
    // given no images.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        enableButton.setImages (&sheet->powerIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);

    enableButton.setClickingTogglesState (true);
    enableButton.setTitle ("Limiter on");

    for (juce::Component* c : { (juce::Component*) &thresholdSlider, (juce::Component*) &attackSlider, (juce::Component*) &releaseSlider, (juce::Component*) &enableButton })
        addAndMakeVisible (c);

    thresholdSlider.onValueChange = [this]
    { limiter->setThreshold ((float) thresholdSlider.getValue()); };
    // The knob holds milliseconds and the limiter samples: 10 ms at 48000 Hz becomes 480. The rate
    // is read at each edit, so a changed device rate applies from the next one.
    attackSlider.onValueChange = [this]
    { limiter->setAttack ((float) (attackSlider.getValue() * sampleRate() / 1000.0)); };
    releaseSlider.onValueChange = [this]
    { limiter->setRelease ((float) (releaseSlider.getValue() * sampleRate() / 1000.0)); };
    enableButton.onClick = [this]
    { limiter->enabled.store (enableButton.getToggleState()); };

    updateFromLimiter();
    limiter->addChangeListener (this);
}

LimiterControl::~LimiterControl()
{
    // The limiter outlives the strip, so it must not keep a pointer to a deleted listener.
    limiter->removeChangeListener (this);
}

double LimiterControl::sampleRate() const
{
    // Without a valid device rate 44100 is assumed, which also keeps the division in
    // updateFromLimiter away from zero.
    const double rate = shared->deviceSetup.sampleRate;
    return rate > 0.0 ? rate : 44100.0;
}

void LimiterControl::updateFromLimiter()
{
    const auto msPerSample = 1000.0 / sampleRate();
    enableButton.setToggleState (limiter->enabled.load(), juce::dontSendNotification);
    thresholdSlider.setValue (limiter->threshold.load(), juce::dontSendNotification);
    attackSlider.setValue (limiter->attack.load() * msPerSample, juce::dontSendNotification);
    releaseSlider.setValue (limiter->release.load() * msPerSample, juce::dontSendNotification);
}

void LimiterControl::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateFromLimiter();
}

float LimiterControl::reductionShare (float gain) noexcept
{
    if (std::isnan (gain))
        return 0.0f;

    // The logarithm needs a positive gain, so zero and below count as -100 dB, a full share. The
    // result is the reduction divided by 24: a gain of 0.5 is about -6 dB and gives 0.25, while
    // gains of 1 or more give 0.
    const auto dB = gain > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (gain)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, 1.0f - (dB + reductionRangeDb) / reductionRangeDb);
}

juce::Rectangle<float> LimiterControl::reductionArea (juce::Rectangle<int> bar, float share) noexcept
{
    const auto b = bar.toFloat();
    // Grows downwards from the top, 2 pixels inside the bar. In a bar 100 high a share of 0.25 is
    // 25 pixels tall, and a full share stops at 96 to keep the lower margin.
    return { b.getX() + 2.0f, b.getY() + 2.0f, juce::jmax (0.0f, b.getWidth() - 4.0f), juce::jmax (0.0f, juce::jmin (b.getHeight() - 4.0f, b.getHeight() * share)) };
}

void LimiterControl::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().panel.withAlpha (0.66f));

    if (limiter->enabled.load())
    {
        const auto d = reductionShare (limiter->appliedGain.load());
        g.setColour (reductionColour.withBrightness (0.3f + 0.6f * d).withRotatedHue (0.07f * d));
        g.fillRect (reductionArea (thresholdSlider.getBounds(), d));
    }

    g.setColour (getPaintColours().text.withAlpha (0.66f));
    g.setFont (juce::Font (12.0f));
    const auto a = attackSlider.getBounds(), r = releaseSlider.getBounds();

    // A strip too narrow for its attack and release sliders shows neither them nor their names.
    if (! a.isEmpty())
        g.drawText ("A", a.getX(), a.getY() - 20, a.getWidth(), 17, juce::Justification::centred, true);

    if (! r.isEmpty())
        g.drawText ("R", r.getX(), r.getY() - 20, r.getWidth(), 17, juce::Justification::centred, true);

    // The transform applies to all later drawing, so the title comes last. The quarter turn about
    // (10, 53) puts the text box at x 0 to 20 and y 25 to 63, reading upwards between the button
    // and the bar.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 10.0f, 53.0f));
    g.drawText (juce::String ("Limiter").toUpperCase(), 0, 43, 38, 20, juce::Justification::centredLeft, false);
}

void LimiterControl::resized()
{
    const int w = getWidth(), h = getHeight();
    enableButton.setBounds (0, 0, buttonSize, buttonSize);
    thresholdSlider.setBounds (0, barTop, buttonSize, h - barTop - barBottomGap);

    if (w <= narrowWidth)
        return;

    // Half the knob size is subtracted to centre the attack knob at a third of the height; the
    // release knob sits 10 pixels below two thirds. At height 300 their tops are at 83 and 193.
    attackSlider.setBounds (w - knobInset, (int) ((float) (h / 3) - 16.5f), knobSize, knobSize);
    releaseSlider.setBounds (w - knobInset, (int) ((float) ((2 * h) / 3) - 16.5f + 10.0f), knobSize, knobSize);
}
