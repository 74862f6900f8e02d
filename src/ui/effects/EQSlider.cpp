/*
 * Draws one equaliser band as a column that rises from the bottom edge with the parameter's value.
 */
#include "EQSlider.h"

EQSlider::EQSlider (MidiParam* p)
    : QM_Slider (p)
{
    hideNameLabel();
}

float EQSlider::columnTop (float normalisedValue, int h) noexcept
{
    const auto v = juce::jlimit (0.0f, 1.0f, std::isfinite (normalisedValue) ? normalisedValue : 0.0f);
    // The limit of h - 2 keeps a zero band visible: at h = 100 its top is 98, and paint() draws it
    // one pixel high. A value of 0.25 gives a top of 75.
    return juce::jlimit (0.0f, juce::jmax (0.0f, (float) h - 2.0f), (1.0f - v) * (float) h);
}

void EQSlider::paint (juce::Graphics& g)
{
    hideNameLabel();
    const int w = getWidth(), h = getHeight();

    if (w < minimumSize || h < minimumSize)
        return;

    auto* p = getParam();
    const auto v = juce::jlimit (0.0f, 1.0f, p != nullptr ? p->getValue() : 0.0f);
    const auto top = columnTop (v, h);
    // At least 1, as the hue shift below divides by it.
    const auto parentWidth = getParentComponent() != nullptr ? juce::jmax (1, getParentWidth()) : juce::jmax (1, w);

    // Louder bands are brighter; the hue drifts a little from the low to the high bands.
    const auto colour = getPaintColours().deep
                            .withBrightness (0.5f + 0.5f * v)
                            .withRotatedHue (0.1f * v + 0.15f * (float) getX() / (float) parentWidth);
    const float opacity = isEnabled() ? 1.0f : 0.5f;

    const juce::Rectangle<float> column (1.0f, top, (float) w - 2.0f, (float) h - top - 1.0f);
    // The fill scales the palette colour's own alpha, while the outline replaces it; a disabled
    // band halves both.
    g.setColour (colour.withMultipliedAlpha (0.15f * opacity));
    g.fillRect (column);
    g.setColour (colour.withSaturation (0.5f).withAlpha (0.7f * opacity));
    g.drawRect (column, 1.0f);
}
