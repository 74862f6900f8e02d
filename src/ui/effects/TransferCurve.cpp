/*
 * Draws a compressor's static curve with its live level pairs on top, and turns mouse positions
 * back into Threshold and Ratio. Each paint rebuilds the curve from the processor, feeds the two
 * detector queues to the trail and then layers shade, curve, trail, marker and threshold line.
 * Editing runs the other way: a press opens a gesture on both parameters, drags write to them, and
 * the release closes both. Without a processor the curve is drawn with no reduction and the mouse
 * does nothing.
 */
#include "TransferCurve.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr float curveThickness = 1.75f, markerDiameter = 7.0f;
}

TransferCurve::TransferCurve (CompressorProcessor* compressor)
    : processor (compressor)
{
    if (processor != nullptr)
    {
        inputQueue = processor->getDetector().detectorQueue;
        outputQueue = processor->getDetector().curveOutQueue;
    }

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

TransferCurve::~TransferCurve()
{
    // A panel deleted in mid-drag gets no mouseUp, so the open gestures are ended here. This still
    // calls the processor, which must therefore be alive.
    if (gestureOpen && processor != nullptr)
    {
        processor->getParam (CompressorProcessor::thresholdIndex)->endGesture();
        processor->getParam (CompressorProcessor::ratioIndex)->endGesture();
    }
}

juce::Path TransferCurve::buildCurve (int width, int height) const
{
    juce::Path p;
    const auto w = (float) width, h = (float) height;
    // A path element takes three floats (marker, x, y), and there are width lines plus three
    // starts: 309 floats for 100 columns.
    p.preallocateSpace (3 * (width + 3));
    // The first two starts carry no lines and only stretch the path's bounds to opposite corners;
    // the curve itself begins at the third.
    p.startNewSubPath (0.0f, 0.0f);
    p.startNewSubPath (w, h);
    p.startNewSubPath (0.0f, h);

    for (int x = 0; x < width; ++x)
    {
        // The left edge gives floorDb and the level rises towards 0 dB at the right, bent by the
        // power. The last column stops just short: at width 100 its base is 0.01. The clamp keeps
        // the base from going negative.
        const auto levelIn = CurveScale::floorDb * std::pow (juce::jlimit (0.0f, 1.0f, 1.0f - (float) x / w), CurveScale::power);
        const auto amplitude = levelIn <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (levelIn, -1000.0f);
        const auto reduction = processor != nullptr ? processor->getGainReduction (amplitude) : 0.0f;
        // Reduction is in dB and positive downwards: -10 dB in with 6 dB of reduction gives -16 dB
        // out. A non-finite result counts as none, which keeps NaN out of the path.
        const auto levelOut = levelIn - (std::isfinite (reduction) ? reduction : 0.0f);
        p.lineTo ((float) x, CurveScale::outputToY (levelOut, h));
    }

    return p;
}

void TransferCurve::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int iw = getWidth(), ih = getHeight();

    if (iw <= 0 || ih <= 0)
        return;

    const auto w = (float) iw, h = (float) ih;
    curve = buildCurve (iw, ih);

    g.fillAll (getPaintColours().shadow.withAlpha (0.66f));

    // The shade below the unity diagonal.
    const auto control = getPaintColours().control;
    juce::Path below;
    below.addTriangle (0.0f, h, w, 0.0f, w, h);
    // The gradient runs at right angles to the diagonal, so the shade fades evenly along it. At
    // 200 by 100 it goes from (100, 50) to (105, 60).
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.15f), w * 0.5f, h * 0.5f, control.withAlpha (0.0f), w * 0.5f + 0.05f * h, h * 0.5f + 0.05f * w, false));
    g.fillPath (below);

    const auto threshold = processor != nullptr ? processor->getParam (CompressorProcessor::thresholdIndex)->getModulatedValue() : 0.0f;
    const auto thresholdY = CurveScale::outputToY (threshold, h);
    const auto accent = getPaintColours().accent;

    trail.setDotColour (accent);
    // Runs before any of the trail is drawn, since the marker below depends on the count; with no
    // new pairs the marker is left out of this frame.
    lastPairCount = trail.update (inputQueue.get(), outputQueue.get(), thresholdY);

    g.setColour (control);
    g.strokePath (curve, juce::PathStrokeType (curveThickness));

    trail.drawTrail (g, getLocalBounds().toFloat());

    if (lastPairCount > 0)
    {
        const auto pair = trail.getCurrentPair();
        const auto along = pair.x / w;
        const auto marker = juce::Rectangle<float> (markerDiameter, markerDiameter).withCentre (pair);
        g.setColour (accent.withAlpha (0.5f).withRotatedHue (0.1f * along));
        g.fillEllipse (marker);
        g.setColour (accent.withRotatedHue (0.12f * along));
        g.drawEllipse (marker, 1.0f);
        // Joins the unity diagonal to the pair, so its length shows the gain change. At 200 by
        // 100, a pair at x = 50 has along = 0.25 and the line starts at y = 75.
        g.drawLine (pair.x, h * (1.0f - along), pair.x, pair.y, 2.0f);
    }

    g.setColour (control.withAlpha (0.66f));
    g.drawLine (4.0f, thresholdY, w - 4.0f, thresholdY, curveThickness);
}

void TransferCurve::resized()
{
    trail.resize (getWidth(), getHeight());
}

// Threshold is written in its own units, Ratio as a normalised 0 to 1: x = 150 of 200 gives 0.75.
// A drag can leave the component, hence the clamp, and the size check prevents a division by zero.
void TransferCurve::setFromMouse (juce::Point<float> position)
{
    if (processor == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    processor->getParam (CompressorProcessor::thresholdIndex)->setUnnormalisedValue (CurveScale::thresholdForY (position.y, (float) getHeight()));
    processor->getParam (CompressorProcessor::ratioIndex)->setValueInternal (juce::jlimit (0.0f, 1.0f, position.x / (float) getWidth()), true);
}

void TransferCurve::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;

    // Both gestures open before the first write, so the press itself belongs to them.
    processor->getParam (CompressorProcessor::thresholdIndex)->beginGesture();
    processor->getParam (CompressorProcessor::ratioIndex)->beginGesture();
    gestureOpen = true;
    setFromMouse (e.position);
}

void TransferCurve::mouseDrag (const juce::MouseEvent& e)
{
    setFromMouse (e.position);
}

void TransferCurve::mouseUp (const juce::MouseEvent&)
{
    // The flag pairs each end with a begin, and clearing it stops the destructor from ending the
    // gestures again.
    if (processor == nullptr || ! gestureOpen)
        return;

    processor->getParam (CompressorProcessor::thresholdIndex)->endGesture();
    processor->getParam (CompressorProcessor::ratioIndex)->endGesture();
    gestureOpen = false;
}
