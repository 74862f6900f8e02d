#include "CircleScope.h"
#include "ui/foundation/BilinearSampling.h"

#include "effects/spectral/RingModProcessor.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/foundation/FrameBlit.h"

#include <cstdint>

namespace
{
const juce::Colour startColour { 0xff00008b };
constexpr int minWidth = 40, minHeight = 10;
constexpr float flipThreshold = 0.0001f;

float drift (float value, float amount, float lo, float hi) noexcept
{
    return juce::jlimit (lo, hi, value + amount);
}

/** (c * k) >> 8 for the four channels of a premultiplied pixel, k in 0..256. */
inline uint32_t scalePixel (uint32_t p, uint32_t k) noexcept
{
    return ((((p & 0x00ff00ffu) * k) >> 8) & 0x00ff00ffu) | ((((p >> 8) & 0x00ff00ffu) * k) & 0xff00ff00u);
}

/** The pixels x of a row, starting at source position (u, v) and stepping by (du, dv), whose
    samples lie at least 1.5 pixels inside a w x h picture (with a pixel to spare each side
    for the rounding of the steps); empty unless allowed. */
juce::Range<int> interiorSpan (float u, float v, float du, float dv, float w, float h, int width, bool allowed) noexcept
{
    if (! allowed)
        return {};

    constexpr float margin = 1.5f;
    double lo = 0.0, hi = (double) width;

    auto limit = [&] (float start, float step, float size)
    {
        if (std::abs (step) < 1.0e-9f)
        {
            if (start < margin || start > size - margin)
                hi = lo; // the whole row is near an edge

            return;
        }

        const auto a = (margin - start) / (double) step, b = (size - margin - start) / (double) step;
        lo = juce::jmax (lo, juce::jmin (a, b));
        hi = juce::jmin (hi, juce::jmax (a, b));
    };

    limit (u, du, w);
    limit (v, dv, h);

    lo = juce::jlimit (0.0, (double) width, lo);
    hi = juce::jlimit (0.0, (double) width, hi);
    const auto first = (int) std::ceil (lo) + 1, end = (int) std::floor (hi) - 1;
    return first < end ? juce::Range<int> (juce::jlimit (0, width, first), juce::jlimit (0, width, end)) : juce::Range<int>();
}

} // namespace

void CircleScope::feedBack (juce::Image& dest, const juce::Image& base, const juce::AffineTransform& feedback, float fade)
{
    const juce::Image::BitmapData to (dest, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (base, juce::Image::BitmapData::readOnly);

    if (to.pixelStride != 4 || from.pixelStride != 4 || from.width < 1 || from.height < 1)
        return;

    // The bytes of Image::multiplyAllAlphas (fade), applied to the moved picture.
    const auto keep = (uint32_t) (int) (fade * 255.0f) + 1u;
    const auto W = from.width, H = from.height, maxX = W - 1, maxY = H - 1;
    const auto srcW = (float) W, srcH = (float) H;
    const auto inverse = feedback.inverted();
    // Dest pixels per source pixel across each axis, for the smoothed edges.
    const auto scaleX = 1.0f / juce::jmax (1.0e-6f, std::hypot (inverse.mat00, inverse.mat10));
    const auto scaleY = 1.0f / juce::jmax (1.0e-6f, std::hypot (inverse.mat01, inverse.mat11));

    auto pixel = [&from] (int x, int y)
    { return *reinterpret_cast<const uint32_t*> (from.getPixelPointer (x, y)); };
    auto at = [&from] (int x, int y)
    { return reinterpret_cast<const uint32_t*> (from.getPixelPointer (x, y)); };
    juce::HeapBlock<uint32_t> samples ((size_t) to.width);

    // The sample at source position (u, v) with the framework's edge rules, scaled by how much
    // of the pixel the transformed picture covers (0 where it covers none).
    auto sampleAt = [&] (float u, float v) -> uint32_t
    {
        const auto insideU = juce::jmin (u, srcW - u) * scaleX + 0.5f;
        const auto insideV = juce::jmin (v, srcH - v) * scaleY + 0.5f;

        if (insideU <= 0.0f || insideV <= 0.0f)
            return 0;

        const auto hx = (int) (u * 256.0f) - 128, hy = (int) (v * 256.0f) - 128;
        const auto lx = hx >> 8, ly = hy >> 8;
        const auto fx = (uint32_t) (hx & 255), fy = (uint32_t) (hy & 255);
        uint32_t s;

        if (lx >= 0 && lx < maxX)
        {
            if (ly >= 0 && ly < maxY)
                s = bilinear::average4At (at (lx, ly), at (lx, ly + 1), fx, fy);
            else
            {
                const auto edgeY = ly < 0 ? 0 : maxY;
                s = bilinear::average2 (pixel (lx, edgeY), pixel (lx + 1, edgeY), fx);
            }
        }
        else if (ly >= 0 && ly < maxY)
        {
            const auto edgeX = lx < 0 ? 0 : maxX;
            s = bilinear::average2 (pixel (edgeX, ly), pixel (edgeX, ly + 1), fy);
        }
        else
        {
            s = pixel (juce::jlimit (0, maxX, lx), juce::jlimit (0, maxY, ly));
        }

        if (insideU < 1.0f || insideV < 1.0f)
        {
            const auto level = (uint32_t) (juce::jmin (1.0f, insideU) * juce::jmin (1.0f, insideV) * 255.0f + 0.5f);

            if (level < 0xfe)
                s = scalePixel (s, level);
        }

        return s;
    };

    for (int y = 0; y < to.height; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*> (to.getLinePointer (y));
        // Pixel centres, as the framework samples them.
        auto u = inverse.mat00 * 0.5f + inverse.mat01 * ((float) y + 0.5f) + inverse.mat02;
        auto v = inverse.mat10 * 0.5f + inverse.mat11 * ((float) y + 0.5f) + inverse.mat12;

        // Where the samples lie well inside the picture, with all four neighbours and full
        // cover, the checks are left out; the same steps of u and v run throughout.
        const auto span = interiorSpan (u, v, inverse.mat00, inverse.mat10, srcW, srcH, to.width, scaleX >= 0.5f && scaleY >= 0.5f);
        int x = 0;

        for (; x < span.getStart(); ++x, u += inverse.mat00, v += inverse.mat10)
            samples[x] = sampleAt (u, v);

        for (; x < span.getEnd(); ++x, u += inverse.mat00, v += inverse.mat10)
        {
            const auto hx = (int) (u * 256.0f) - 128, hy = (int) (v * 256.0f) - 128;
            const auto* p = at (hx >> 8, hy >> 8);
            samples[x] = bilinear::average4At (p, juce::addBytesToPointer (p, from.lineStride), (uint32_t) (hx & 255), (uint32_t) (hy & 255));
        }

        for (; x < to.width; ++x, u += inverse.mat00, v += inverse.mat10)
            samples[x] = sampleAt (u, v);

        // The frame before the last is not kept under it: the last frame already carries it,
        // and kept it would be counted twice and gain on every frame until it floods the scope.
        for (x = 0; x < to.width; ++x)
            row[x] = scalePixel (samples[x], keep);
    }
}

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

    const juce::Point<float> pivot { H * drifts.centreX, H * drifts.centreY };
    feedback = juce::AffineTransform::rotation (drifts.rotation * juce::MathConstants<float>::pi * 0.5f, pivot.x, pivot.y)
                   .scaled (drifts.zoom + 1.0f, drifts.zoom + 1.0f, pivot.x, pivot.y);

    // The fade and the transformed copy of the last frame in one pass over the pixels.
    feedBack (dest, base, feedback, drifts.fade);

    {
        juce::Graphics d (dest);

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

    // At its own size the frame is laid over as it is, through the vector blend.
    if (dest.getWidth() == getWidth() && dest.getHeight() == getHeight())
        frame_blit::drawAt (g, dest, {});
    else
        g.drawImage (dest, getLocalBounds().toFloat());

    const auto shadow = getPaintColours().shadow;

    if (vignette.getWidth() != getWidth() || vignette.getHeight() != getHeight() || shadow != vignetteColour)
    {
        vignette = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
        vignetteColour = shadow;
        const auto w = (float) getWidth(), h = (float) getHeight();
        juce::Graphics v (vignette);
        v.setGradientFill (juce::ColourGradient (shadow.withAlpha (0.0f), h * 0.5f, h * 0.5f, shadow.withAlpha (0.33f), w, h * 0.5f, true));
        v.fillAll();
    }

    frame_blit::drawAt (g, vignette, {});
}

void CircleScope::resized()
{
    if (getWidth() <= minWidth || getHeight() <= minHeight)
        return;

    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, juce::jmin (getWidth(), maxImageWidth), juce::jmin (getHeight(), maxImageHeight), true);
}
