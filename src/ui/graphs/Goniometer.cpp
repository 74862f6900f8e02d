#include "Goniometer.h"
#include "ui/foundation/PixelRows.h"

#include "parameters/MidiParam.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
float finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? v : 0.0f;
}

int64_t floorDiv (int64_t a, int64_t b) noexcept
{
    const auto q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/** Narrows [first, last) to the steps k for which q + k * step lies in [0, limit). */
void keepInside (int64_t q, int64_t step, int64_t limit, int64_t& first, int64_t& last) noexcept
{
    if (step == 0)
    {
        if (q < 0 || q >= limit)
            last = first;

        return;
    }

    // k from the smallest with q + k * step >= 0 (or < limit) to past the largest.
    if (step > 0)
    {
        first = std::max (first, -floorDiv (q, step));
        last = std::min (last, floorDiv (limit - 1 - q, step) + 1);
    }
    else
    {
        first = std::max (first, -floorDiv (limit - 1 - q, -step));
        last = std::min (last, floorDiv (q, -step) + 1);
    }
}
} // namespace

Goniometer::Goniometer (LockFreeQueue::Ptr left, LockFreeQueue::Ptr right)
    : XY_Graph (nullptr, -1, -1)
    , leftQueue (std::move (left))
    , rightQueue (std::move (right))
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

void Goniometer::drawFeedback (juce::Image& target, const juce::Image& source, float radians, float factor, float opacity, float fadeTarget)
{
    // One pass: the target's alphas multiplied by fadeTarget, then the previous frame, rotated
    // by radians and scaled by factor about the centre, drawn over it at opacity (nearest
    // source pixel; the trail fades anyway, and bilinear would cost most of the frame).
    if (source.getFormat() != juce::Image::ARGB || target.getFormat() != juce::Image::ARGB)
    {
        target.multiplyAllAlphas (fadeTarget);
        juce::Graphics g (target);
        const auto cx = (float) target.getWidth() * 0.5f, cy = (float) target.getHeight() * 0.5f;
        g.setOpacity (opacity);
        g.drawImageTransformed (source, juce::AffineTransform::rotation (radians, cx, cy).scaled (factor, factor, cx, cy));
        return;
    }

    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const auto cx = (float) to.width * 0.5f, cy = (float) to.height * 0.5f;
    const auto sourceScale = (float) from.width / (float) juce::jmax (1, to.width);
    const auto inverse = sourceScale / factor;
    const auto c = std::cos (radians) * inverse, s = std::sin (radians) * inverse;
    const auto alpha = (uint32_t) juce::jlimit (0, 256, juce::roundToInt (opacity * 256.0f));
    const auto fade = (uint32_t) juce::jlimit (0, 256, juce::roundToInt (fadeTarget * 256.0f));

    // Source positions in 16.16 fixed point, stepped along each row.
    constexpr float one = 65536.0f;
    const auto stepX = (int64_t) (c * one), stepY = (int64_t) (-s * one);
    const auto limitX = (int64_t) from.width << 16, limitY = (int64_t) from.height << 16;
    const auto* sourceData = from.getLinePointer (0);
    const auto sourceStride = (int64_t) from.lineStride;

    // Rows are worked in runs: gather the source pixels, then blend the run in vector lanes.
    constexpr int run = 64;
    uint32_t gathered[run];

    for (int y = 0; y < to.height; ++y)
    {
        const auto dy = (float) y + 0.5f - cy;
        const auto dx = 0.5f - cx;
        auto qx = (int64_t) ((cx * sourceScale + c * dx + s * dy) * one);
        auto qy = (int64_t) ((cy * sourceScale - s * dx + c * dy) * one);
        auto* out = reinterpret_cast<uint32_t*> (to.getLinePointer (y));

        // The row's pixels whose source lies inside the source picture, found once per row.
        int64_t first = 0, last = to.width;
        keepInside (qx, stepX, limitX, first, last);
        keepInside (qy, stepY, limitY, first, last);

        for (int x0 = 0; x0 < to.width; x0 += run)
        {
            const auto count = juce::jmin (run, to.width - x0);
            const auto lo = (int) juce::jlimit<int64_t> (0, count, first - x0);
            const auto hi = (int) juce::jlimit<int64_t> (lo, count, last - x0);
            std::fill (gathered, gathered + lo, 0u);

            for (int k = lo; k < hi; ++k)
            {
                const auto at = x0 + k;
                const auto px = qx + at * stepX, py = qy + at * stepY;
                gathered[k] = reinterpret_cast<const uint32_t*> (sourceData + (py >> 16) * sourceStride)[px >> 16];
            }

            std::fill (gathered + hi, gathered + count, 0u);
            pixel_rows::blendScaledOver (out + x0, gathered, count, alpha, fade);
        }
    }
}

void Goniometer::renderGraph()
{
    if (leftQueue == nullptr || rightQueue == nullptr || leftQueue->getStorage() == nullptr)
        return;

    // The audio thread writes left, then right: a frame can fall between the two
    // writes. Taking the same count from both keeps the pairs together; the rest
    // of the longer queue waits for the next frame.
    const int n = juce::jmin (leftQueue->getNumReady(), rightQueue->getNumReady());

    if (n < 20)
        return;

    if (leftSamples.size() < n)
        leftSamples.resize (n);

    if (rightSamples.size() < n)
        rightSamples.resize (n);

    leftQueue->read (leftSamples.getRawDataPointer(), n);
    rightQueue->read (rightSamples.getRawDataPointer(), n);

    if (sharedData->playHead.getBeatInBar() == 1)
    {
        auto& random = juce::Random::getSystemRandom();
        rotation = juce::jlimit (-0.05f, 0.05f, rotation + 0.01f - 0.02f * random.nextFloat());
        scale = juce::jlimit (0.95f, 1.5f, scale + 0.01f - 0.02f * random.nextFloat());
        fade = juce::jlimit (0.5f, 0.99f, fade + 0.05f - 0.1f * random.nextFloat());
    }

    auto& target = backImages[currentImage ? 0 : 1];
    const auto& source = backImages[currentImage ? 1 : 0];
    const int w = target.getWidth(), h = target.getHeight();

    // The target still holds the frame before the previous one, which the previous frame already
    // carries: kept, even faded, it would be counted twice, and the trail would gain on every frame
    // until it floods the scope. So the target starts empty and takes the previous frame back
    // transformed and faded; the new points go on top.
    drawFeedback (target, source, rotation * juce::MathConstants<float>::halfPi, scale, 0.7f * fade, 0.0f);

    const auto traceColour = findColour (StyleSheet::textColourId);

    // The point colours by level, in steps finer than a colour channel resolves.
    if (traceColour != pointColourBase)
    {
        pointColourBase = traceColour;

        for (size_t k = 0; k < pointColours.size(); ++k)
        {
            const auto d = (float) k / (float) (pointColours.size() - 1);
            pointColours[k] = traceColour.withRotatedHue (0.5f * d).withSaturation (std::sqrt (d) * 0.6f + 0.4f).withAlpha (1.0f);
        }
    }

    juce::Path trace;
    trace.preallocateSpace (3 * n + 3);

    {
        const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);
        int lastX = 0, lastY = 0;

        for (int i = 0; i < n; ++i)
        {
            const auto L = leftSamples[i];
            const auto R = rightSamples[i];
            const auto x = sampleToPixel (L, w);
            const auto y = sampleToPixel (R, h);

            if (i == 0)
                trace.startNewSubPath ((float) x, (float) y);
            else if (x != lastX || y != lastY) // a repeated point adds nothing to the line
                trace.lineTo ((float) x, (float) y);

            lastX = x;
            lastY = y;
            const auto d = pairLevel (L, R);

            if (juce::isPositiveAndBelow (x, w) && juce::isPositiveAndBelow (y, h))
                pixels.setPixelColour (x, y, pointColours[(size_t) juce::roundToInt (d * (float) (pointColours.size() - 1))]);

            level = 0.996f * level + 0.004f * d;
        }
    }

    const auto c = traceColour.withRotatedHue (0.6f * level + 0.05f).withBrightness (0.75f * level + 0.25f).withSaturation (level);
    juce::ColourGradient gradient (c.withAlpha (0.5f), (float) w * 0.5f, (float) h * 0.5f, c.withRotatedHue (0.1f).withAlpha (0.1f), 0.0f, 0.0f, true);
    gradient.addColour (0.2 * level + 0.4, c.withRotatedHue (0.1f).withAlpha (0.3f));

    juce::Graphics g (target);
    g.setGradientFill (gradient);
    g.strokePath (trace, juce::PathStrokeType (2.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    currentImage = ! currentImage;
}

void Goniometer::paint (juce::Graphics& g)
{
    // Opaque: the scope's black lies under the canvas.
    g.fillAll (juce::Colours::black);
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
