#include "Goniometer.h"

#include "core/MidiParam.h"
#include "core/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}
} // namespace

Goniometer::Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right)
    : XY_Graph (nullptr, -1, -1),
      leftQueue (std::move (left)),
      rightQueue (std::move (right))
{
    setColourShift (0.5f, 1.4f);
    leftSamples.insertMultiple (0, 0.0f, 200);
    rightSamples.insertMultiple (0, 0.0f, 200);
    setOpaque (true);
}

Goniometer::~Goniometer() = default;

int Goniometer::sampleToPixel (float sample, int size) noexcept
{
    // Far outside full scale the point is off the image anyway; the limit keeps the
    // conversion to int defined.
    const auto s = juce::jlimit (-100.0f, 100.0f, finiteOrZero (sample));
    return (int) (s * (float) size * 0.25f) + (int) ((float) size * 0.5f);
}

float Goniometer::pairLevel (float left, float right) noexcept
{
    const auto a = std::abs (0.5f * finiteOrZero (left)) + std::abs (0.5f * finiteOrZero (right));
    const auto dB = a > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (a)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, (dB + 100.0f) / 100.0f);
}

void Goniometer::renderGraph()
{
    if (leftQueue == nullptr || rightQueue == nullptr || leftQueue->getCapacity() <= 0)
        return;

    const int n = leftQueue->getNumReady();

    if (n < 20)
        return;

    if (leftSamples.size() < n)
        leftSamples.resize (n);

    if (rightSamples.size() < n)
        rightSamples.resize (n);

    leftQueue->readIntoRing (leftSamples.getRawDataPointer(), leftSamples.size(), 0);
    rightQueue->readIntoRing (rightSamples.getRawDataPointer(), rightSamples.size(), 0);

    if (sharedData->playHead.getBeatInBar() == 1)
    {
        auto& random = juce::Random::getSystemRandom();
        rotation = juce::jlimit (-0.05f, 0.05f, rotation + 0.01f - 0.02f * random.nextFloat());
        scale = juce::jlimit (0.95f, 1.5f, scale + 0.01f - 0.02f * random.nextFloat());
        fade = juce::jlimit (0.5f, 0.99f, fade + 0.05f - 0.1f * random.nextFloat());
    }

    auto& target = backImages[currentImage ? 0 : 1];
    const auto& source = backImages[currentImage ? 1 : 0];
    target.multiplyAllAlphas (fade);
    const int w = target.getWidth(), h = target.getHeight();
    const auto traceColour = findColour (StyleSheet::textColourId);

    juce::Path trace;
    trace.preallocateSpace (3 * n + 3);

    for (int i = 0; i < n; ++i)
    {
        const auto L = leftSamples[i];
        const auto R = rightSamples[i];
        const auto x = sampleToPixel (L, w);
        const auto y = sampleToPixel (R, h);

        if (i == 0)
            trace.startNewSubPath ((float) x, (float) y);
        else
            trace.lineTo ((float) x, (float) y);

        const auto d = pairLevel (L, R);
        target.setPixelAt (x, y, traceColour.withRotatedHue (0.5f * d).withSaturation (std::sqrt (d) * 0.6f + 0.4f).withAlpha (1.0f));
        level = 0.996f * level + 0.004f * d;
    }

    const auto c = traceColour.withRotatedHue (0.6f * level + 0.05f).withBrightness (0.75f * level + 0.25f).withSaturation (level);
    juce::ColourGradient gradient (c.withAlpha (0.5f), (float) w * 0.5f, (float) h * 0.5f, c.withRotatedHue (0.1f).withAlpha (0.1f), 0.0f, 0.0f, true);
    gradient.addColour (0.2 * level + 0.4, c.withRotatedHue (0.1f).withAlpha (0.3f));

    juce::Graphics g (target);
    const auto cx = (float) w * 0.5f, cy = (float) h * 0.5f;
    g.setOpacity (0.7f);
    g.drawImageTransformed (source,
                            juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::halfPi, cx, cy)
                                .scaled (scale, scale, cx, cy));
    g.setOpacity (1.0f);
    g.setGradientFill (gradient);
    g.strokePath (trace, juce::PathStrokeType (2.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    currentImage = ! currentImage;
}

void Goniometer::resized()
{
    if (getWidth() >= 100 && getHeight() >= 100)
        XY_Graph::resized();
}

void Goniometer::setFromMouse (const juce::MouseEvent& e)
{
    xParam->setValueInternal (juce::jlimit (0.0f, 1.0f, (float) e.x / (float) getWidth()), true);
    yParam->setValueInternal (juce::jlimit (0.0f, 1.0f, 1.0f - (float) e.y / (float) getHeight()), true);
}

void Goniometer::mouseDown (const juce::MouseEvent& e)
{
    // A graph without size has no position to map.
    if (xParam == nullptr || yParam == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    xParam->beginGesture();
    yParam->beginGesture();
    pressed = true;
    setFromMouse (e);
}

void Goniometer::mouseDrag (const juce::MouseEvent& e)
{
    if (pressed && xParam != nullptr && yParam != nullptr && getWidth() > 0 && getHeight() > 0)
        setFromMouse (e);
}

void Goniometer::mouseUp (const juce::MouseEvent&)
{
    if (! pressed)
        return;

    pressed = false;

    if (xParam != nullptr)
        xParam->endGesture();

    if (yParam != nullptr)
        yParam->endGesture();
}
