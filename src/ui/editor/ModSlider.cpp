/*
 * Draws a modulator's output as two vertical bars, one at each side edge, that start at the
 * slider's middle and end where barEnd() puts the clamped output, with the standard slider painted
 * over them.
 */
#include "ui/editor/ModSlider.h"

ModSlider::ModSlider (AutoMod::Ptr modulatorToShow) : modulator (std::move (modulatorToShow))
{
    setRange (-100.0, 100.0, 0.0);
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 100, 20);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix (" %");
    setSliderSnapsToMousePosition (true);
    setDoubleClickReturnValue (true, 0.0);
}

void ModSlider::paint (juce::Graphics& g)
{
    const float output = modulator != nullptr ? juce::jlimit (-1.0f, 1.0f, modulator->getCurrentValue()) : 0.0f;
    const float middle = (float) getHeight() * 0.5f;
    // y grows downwards: at height 200 an output of 0.5 ends at y 50, above the middle at 100, and
    // -1 ends at 200.
    const float end = barEnd (output, getHeight());
    const auto colour = modulator != nullptr ? modulator->colour : juce::Colours::grey;

    g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.66f), 0.0f, middle, colour.withAlpha (0.1f), 0.0f, end, false));
    g.drawLine (3.0f, middle, 3.0f, end, 4.0f);
    g.drawLine ((float) getWidth() - 3.0f, middle, (float) getWidth() - 3.0f, end, 4.0f);

    juce::Slider::paint (g);
}
