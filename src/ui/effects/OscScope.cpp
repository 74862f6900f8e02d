/*
 * Turns the samples waiting in a queue into a fading trace. Each paint moves new samples into a
 * ring, has traceFor build a path from the oldest value on, fades the previous picture and draws
 * it with the new path into the other of two images. The flip flag then swaps their roles, so the
 * picture just shown is the base of the next paint.
 */
#include "OscScope.h"
#include "ui/graphs/PanelPainting.h"

#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
// A fade of 0.9 per paint leaves a trace about 35 % of its alpha after ten paints.
constexpr float minExtent = 1.4f, fade = 0.9f, traceThickness = 1.1f;
constexpr int minSize = 50;
} // namespace

OscScope::OscScope (InternalPlugin* effectToShow)
    : processor (effectToShow)
{
    if (processor != nullptr)
        queue = processor->getOutputStrip().getLeftQueue();

    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, 500, 100, true);
}

OscScope::~OscScope() = default;

juce::Path OscScope::traceFor (const float* values, int length, int start, juce::Rectangle<float> area)
{
    juce::Path p;

    if (values == nullptr || length <= 0 || area.isEmpty())
        return p;

    for (int i = 0; i < length; ++i)
        if (! std::isfinite (values[i]))
            return p;

    p.preallocateSpace (3 * (length + 3));
    // These two lone points draw nothing but stretch the bounds to +-1.4, so the fit below does
    // not blow a quiet signal up to full height.
    p.startNewSubPath (0.0f, minExtent);
    p.startNewSubPath (0.0f, -minExtent);
    p.startNewSubPath (0.0f, values[start % length]);

    for (int i = 1; i < length; ++i)
        p.lineTo ((float) i, values[(start + i) % length]);

    const auto bounds = p.getBounds();

    if (bounds.getWidth() < 0.01f || ! std::isfinite (bounds.getWidth()) || ! std::isfinite (bounds.getHeight()))
        return {};

    p.applyTransform (p.getTransformToScaleToFit (area, false));
    return p;
}

void OscScope::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().shadow);

    if (processor == nullptr || queue == nullptr)
        return;

    // After the step writeIndex is the next slot to overwrite, which holds the oldest sample;
    // traceFor relies on that.
    if (const int taken = queue->readIntoRing (ring.data(), ringLength, writeIndex); taken > 0)
        writeIndex = (writeIndex + taken) % ringLength;

    auto& base = images[flip ? 1 : 0];
    auto& dest = images[flip ? 0 : 1];
    const auto W = (float) base.getWidth(), H = (float) base.getHeight();
    const auto trace = traceFor (ring.data(), ringLength, writeIndex, { 0.0f, 0.05f * H, W, 0.9f * H });

    // Returning before the fade and the flip keeps the last picture intact for the next drawable
    // ring.
    if (trace.isEmpty())
        return;

    auto largest = 0.0f;

    for (const auto v : ring)
        largest = juce::jmax (largest, v);

    const auto level = juce::jlimit (0.0f, 1.0f, largest);

    base.multiplyAllAlphas (fade);
    dest.clear (dest.getBounds());

    const auto c1 = getPaintColours().text
                        .withRotatedHue (0.2f * level)
                        .withBrightness (0.5f * level + 0.5f)
                        .withSaturation (0.9f * level + 0.1f);
    const auto c2 = getPaintColours().background
                        .withMultipliedBrightness (0.5f * level + 0.5f)
                        .withSaturation (0.9f * level + 0.1f);

    {
        juce::Graphics d (dest);
        d.drawImageAt (base, 0, 0);
        d.setGradientFill (juce::ColourGradient (c1, W * 0.5f, H * 0.5f, c2, 0.0f, H * 0.5f, true));
        d.strokePath (trace, juce::PathStrokeType (traceThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    g.drawImageAt (dest, 0, 0);
    flip = ! flip;
    drawGlowBackground (g, *this);
}

void OscScope::resized()
{
    // Small or empty layouts keep the former images, so they are not rescaled to nothing.
    if (getWidth() < minSize || getHeight() < minSize)
        return;

    for (auto& image : images)
        image = image.rescaled (getWidth(), getHeight(), juce::Graphics::mediumResamplingQuality);
}
