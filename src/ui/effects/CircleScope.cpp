#include "CircleScope.h"

#include "effects/spectral/RingModProcessor.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
const juce::Colour startColour { 0xff00008b };
constexpr int minWidth = 40, minHeight = 10;
constexpr float flipThreshold = 0.0001f;

float drift (float value, float amount, float lo, float hi) noexcept
{
    return juce::jlimit (lo, hi, value + amount);
}
} // namespace

float CircleScope::nextAngleStep (float step, float r) noexcept
{
    step = juce::jlimit (-0.05f, 0.05f, step + 0.005f - r * 0.001f);

    // A step at rest would stop the spiral turning: it turns back, ten times faster.
    if (std::abs (step) <= flipThreshold)
        step *= -10.0f;

    return step;
}

void CircleScope::Drifts::advance (juce::Random& r, bool slow)
{
    centreX = drift (centreX, (r.nextFloat() - 0.5f) * 0.02f, 0.45f, 0.55f);
    centreY = drift (centreY, (r.nextFloat() - 0.5f) * 0.02f, 0.45f, 0.55f);

    if (slow)
    {
        fade = drift (fade, (0.5f - r.nextFloat()) * 0.01f, 0.6f, 0.9f);
        hueDrift = drift (hueDrift, (0.5f - r.nextFloat()) * 0.015f, -0.025f, 0.025f);
        saturation = drift (saturation, (0.625f - r.nextFloat()) * 0.1f, 0.0f, 1.0f);
        zoom = drift (zoom, 0.005f - r.nextFloat() * 0.01f, -0.02f, 0.1f);
        rotation = drift (rotation, 0.005f - r.nextFloat() * 0.01f, -0.04f, 0.04f);
    }

    angleStep = nextAngleStep (angleStep, r.nextFloat());
}

juce::Path CircleScope::spiral (const float* values, int n, float height, float& angle, float angleStep,
                                juce::Point<float>& lastPoint, const juce::AffineTransform& feedback)
{
    juce::Path path;

    if (values == nullptr || n < minSpiralSamples)
        return path;

    path.preallocateSpace (3 * (n + 1));
    const auto centre = height * 0.5f;

    for (int i = 0; i < n; ++i)
    {
        angle += angleStep;
        const auto radius = values[i] * height / 5.0f;
        const juce::Point<float> p { centre + radius * std::cos (angle), centre + radius * std::sin (angle) };
        const auto blended = p + (p.transformedBy (feedback) - p) * (1.0f - (float) i / (float) n);

        if (i == 0)
            path.startNewSubPath (lastPoint.transformedBy (feedback));

        path.lineTo (blended);
        lastPoint = blended;
    }

    return path;
}

CircleScope::CircleScope (RingModProcessor* processorToShow)
    : processor (processorToShow), sharedData (getSharedData()), colour (startColour)
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    if (processor != nullptr)
        queue = processor->displayQueue;

    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, 100, 100, true);
}

CircleScope::~CircleScope() = default;

bool CircleScope::slowDriftsMoveNow() const
{
    const auto position = sharedData->playHead.getPosition();

    if (! position.hasValue() || ! position->getIsPlaying())
        return true;

    return sharedData->playHead.getBeatInBar() == 1;
}

void CircleScope::paint (juce::Graphics& g)
{
    updateShiftedColours();
    auto& base = images[flip ? 1 : 0];
    auto& dest = images[flip ? 0 : 1];
    const auto W = (float) base.getWidth(), H = (float) base.getHeight();

    drifts.advance (random, slowDriftsMoveNow());
    colour = colour.withRotatedHue (drifts.hueDrift * 0.5f).withSaturation (drifts.saturation).withAlpha (1.0f);

    int n = 0;

    if (queue != nullptr)
    {
        n = juce::jmin (queue->getNumReady(), maxSamples);
        queue->read (samples.data(), n);

        // A value that is not a number would make the whole spiral vanish.
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (samples[(size_t) i]))
                samples[(size_t) i] = 0.0f;
    }

    const auto previousPoint = lastPoint;
    const auto path = spiral (samples.data(), n, H, angle, drifts.angleStep, lastPoint, feedback);
    lastSpiralLength = path.isEmpty() ? 0 : n;

    const auto fadedColour = colour.withMultipliedAlpha (drifts.fade);
    dest.multiplyAllAlphas (drifts.fade);

    const juce::Point<float> pivot { H * drifts.centreX, H * drifts.centreY };
    feedback = juce::AffineTransform::rotation (drifts.rotation * juce::MathConstants<float>::pi * 0.5f, pivot.x, pivot.y)
                   .scaled (drifts.zoom + 1.0f, drifts.zoom + 1.0f, pivot.x, pivot.y);

    {
        juce::Graphics d (dest);
        d.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        d.drawImageTransformed (base, feedback);

        const auto bounds = path.getBounds();

        if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
        {
            // A gradient needs two distinct points; a spiral that ends where it began takes the new colour.
            if (previousPoint.getDistanceFrom (lastPoint) > 0.5f)
                d.setGradientFill (juce::ColourGradient (fadedColour, previousPoint, colour, lastPoint, true));
            else
                d.setColour (colour);

            d.strokePath (path, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            d.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, W * 0.5f, H * 0.5f,
                                                     colour.withRotatedHue (0.2f), W * 0.25f, H * 0.25f, true));
            d.strokePath (path, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    }

    flip = ! flip;
    g.drawImage (dest, getLocalBounds().toFloat());

    const auto shadow = findColour (StyleSheet::shadowColourId);

    if (vignette.getWidth() != getWidth() || vignette.getHeight() != getHeight() || shadow != vignetteColour)
    {
        vignette = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
        vignetteColour = shadow;
        const auto w = (float) getWidth(), h = (float) getHeight();
        juce::Graphics v (vignette);
        v.setGradientFill (juce::ColourGradient (shadow.withAlpha (0.0f), h * 0.5f, h * 0.5f, shadow.withAlpha (0.33f), w, h * 0.5f, true));
        v.fillAll();
    }

    g.drawImageAt (vignette, 0, 0);
}

void CircleScope::resized()
{
    if (getWidth() <= minWidth || getHeight() <= minHeight)
        return;

    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, juce::jmin (getWidth(), maxImageWidth), juce::jmin (getHeight(), maxImageHeight), true);
}
