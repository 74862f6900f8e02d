/*
 * Turns detector level pairs into a picture by passing it back and forth between two images.
 * update() fades the image last composed, draws it slightly shrunk into the other one and adds the
 * new pairs as dots and histogram hits. drawTrail() then shows the faded source and flips the flag
 * that makes the fresh image the next source. Each update() therefore needs one drawTrail() after
 * it: a second update() without the flip would clear the dots just drawn. CurveScale supplies the
 * level mapping for dots and bins alike.
 */
#include "DetectorDotTrail.h"

namespace
{
constexpr int minTrailSize = 30;
constexpr float shrink = 0.995f, hitDecay = 0.97f, dotDiameter = 4.0f, stripWidth = 4.0f;
} // namespace

float CurveScale::proportion (float dB) noexcept
{
    // jlimit lets a not-a-number value through, and binOf would then convert it to an int, which
    // is undefined.
    if (std::isnan (dB))
        return 1.0f;

    return juce::jlimit (floorDb, 0.0f, dB) / floorDb;
}

float CurveScale::inputToX (float dB, float width) noexcept
{
    // At -15 dB the proportion is 0.25 and its 1/1.5 power about 0.397, so a width of 400 gives x
    // = 241. The same level as an output on a height of 400 gives y = 159.
    return width * (1.0f - std::pow (proportion (dB), 1.0f / power));
}

float CurveScale::outputToY (float dB, float height) noexcept
{
    return height * std::pow (proportion (dB), 1.0f / power);
}

float CurveScale::levelOf (float amplitude) noexcept
{
    if (! std::isfinite (amplitude) || amplitude <= 0.0f)
        return -100.0f;

    return juce::jmax (-100.0f, 20.0f * std::log10 (amplitude));
}

float CurveScale::thresholdForY (float y, float height) noexcept
{
    const auto share = height > 0.0f && std::isfinite (y) ? juce::jlimit (0.0f, 1.0f, y / height) : 0.0f;
    // The inverse of outputToY: y = 100 of 400 gives 0.25^1.5 = 0.125, hence -7.5 dB.
    return floorDb * std::pow (share, power);
}

//==============================================================================
DetectorDotTrail::DetectorDotTrail()
{
    for (auto& image : images)
        image = juce::Image (juce::Image::ARGB, 400, 400, true);
}

int DetectorDotTrail::binOf (float dB) noexcept
{
    // Bin 0 is the floor and bin 59 is 0 dB; -15 dB falls into bin 35.
    return juce::jlimit (0, numBins - 1, (int) (59.0f * (1.0f - std::pow (CurveScale::proportion (dB), 1.0f / CurveScale::power))));
}

void DetectorDotTrail::resize (int width, int height)
{
    if (width < minTrailSize || height < minTrailSize)
        return;

    for (auto& image : images)
        image = image.rescaled (width, height);

    // The gradient runs from the bottom edge up, so stop 0 is the floor. Its two end colours and
    // the 59 added below make numBins + 1 stops, the count drawStrips checks for.
    inputStrip = juce::ColourGradient (juce::Colours::grey, 0.0f, (float) height, juce::Colours::grey, 0.0f, 0.0f, false);

    for (int i = 1; i < numBins; ++i)
        inputStrip.addColour ((double) i / numBins, juce::Colours::green);

    outputStrip = inputStrip;
}

int DetectorDotTrail::update (LockFreeQueue* inputs, LockFreeQueue* outputs, float thresholdY)
{
    auto& source = images[newest ? 1 : 0];
    auto& target = images[newest ? 0 : 1];
    const int w = target.getWidth(), h = target.getHeight();

    // Older dots fade and shrink towards a point low in the middle.
    source.multiplyAllAlphas (decay);
    target.clear (target.getBounds());
    juce::Graphics g (target);

    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (source, juce::AffineTransform::scale (shrink, shrink, (float) w * 0.5f, (float) h * 0.9f));
    }

    // The pairs stay together: exactly as many values from each queue.
    int count = 0;

    if (inputs != nullptr && outputs != nullptr)
    {
        // One queue may be ahead of the other; taking the smaller count leaves its surplus unread,
        // so that inputs and outputs keep their pairing.
        const int ready = juce::jmin (inputs->getNumReady(), outputs->getNumReady());
        count = inputs->readIntoRing (inputRing.data(), ringLength, writeIndex, ready);
        const int taken = outputs->readIntoRing (outputRing.data(), ringLength, writeIndex, ready);
        jassert (taken == count);
        count = juce::jmin (count, taken);
    }

    for (int i = 0; i < count; ++i)
    {
        const auto f = count > 1 ? (float) i / (float) (count - 1) : 0.0f;

        // The decay runs once per pair, not per update, and before the new hits are set: the
        // latest pair's bins stand at 1, and a bin not hit again halves in about 23 pairs.
        for (auto& hits : { &inputHits, &outputHits })
            for (auto& bin : *hits)
                bin *= hitDecay;

        const auto index = (size_t) ((i + writeIndex) % ringLength);
        const auto levelIn = CurveScale::levelOf (inputRing[index]);
        const auto levelOut = CurveScale::levelOf (outputRing[index]);
        inputHits[(size_t) binOf (levelIn)] = 1.0f;
        outputHits[(size_t) binOf (levelOut)] = 1.0f;

        const juce::Point<float> dot (CurveScale::inputToX (levelIn, (float) w), CurveScale::outputToY (levelOut, (float) h));
        // Later pairs of a batch are slightly more opaque, from 0.297 up to 0.33 alpha. The hue
        // turns by 0.03 for every 40 pixels between the dot and the threshold.
        g.setColour (dotColour.withAlpha ((0.9f + 0.1f * f) * 0.33f).withRotatedHue (std::abs (dot.y - thresholdY) / 40.0f * 0.03f));
        g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (dot));
        currentPair = dot;
    }

    drawStrips (g, w, h);
    // Advanced only now, since both reads and the loop start from the old index. From 510, four
    // pairs fill slots 510, 511, 0 and 1, and the next start is 2.
    writeIndex = (writeIndex + count) % ringLength;
    return count;
}

void DetectorDotTrail::drawStrips (juce::Graphics& g, int width, int height)
{
    // Before the first resize() the gradients have no stops. The size passed in is that of the
    // images, so this call builds the strips without rescaling the image being drawn on.
    if (inputStrip.getNumColours() != numBins + 1)
        resize (width, height);

    if (inputStrip.getNumColours() != numBins + 1)
        return;

    // The last stop, at the top edge, has no bin and stays transparent.
    for (int i = 0; i <= numBins; ++i)
    {
        const auto inHit = i < numBins ? inputHits[(size_t) i] : 0.0f;
        const auto outHit = i < numBins ? outputHits[(size_t) i] : 0.0f;
        inputStrip.setColour (i, dotColour.withAlpha (inHit).withRotatedHue (0.2f * inHit));
        outputStrip.setColour (i, dotColour.withAlpha (outHit).withRotatedHue (0.2f * outHit));
    }

    g.setGradientFill (inputStrip);
    g.fillRect (0.0f, 0.0f, stripWidth, (float) height);
    g.setGradientFill (outputStrip);
    g.fillRect ((float) width - stripWidth, 0.0f, stripWidth, (float) height);
}

void DetectorDotTrail::drawTrail (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto& source = images[newest ? 1 : 0];
    g.drawImage (source, area, juce::RectanglePlacement::stretchToFit);
    newest = ! newest;
}
