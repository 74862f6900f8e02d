/*
 * Draws an oscillator's waveform as a filled line and keeps a waveform chooser in step with the
 * oscillator. A change message from the generator updates the chooser, then renders: the trail is
 * filled from the attached queue or computed around the current phase, turned into a path, and
 * painted into one of two back images. A change in the chooser travels the other way, into the
 * generator's waveType. The trail, its length and the write index belong together and are reset
 * together when the size changes.
 */
#include "WaveGeneratorGraph.h"

#include "parameters/MidiParam.h"
#include "parameters/MySharedData.h"
#include "modulation/WaveGenerator.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
float finiteValueOrZero (float v) noexcept
{
    // Stops a NaN or an infinity from entering the path, where it would spoil the bounds.
    return std::isfinite (v) ? v : 0.0f;
}

/** The path's first subpath as a closed area down to the baseline. */
juce::Path areaUnder (const juce::Path& path, float baseline)
{
    const auto bounds = path.getBounds();
    juce::Path area;
    // Starts on the baseline at the left edge of the bounds; the last line returns to the baseline
    // at the right edge, so the outline encloses the space between curve and baseline.
    area.startNewSubPath (bounds.getX(), baseline);
    bool started = false;

    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
        {
            // A second subpath ends the area. buildLinePath relies on this, as it appends bare
            // moves that must not become part of the fill.
            if (started)
                break;

            started = true;
            area.lineTo (it.x1, it.y1);
        }
        else if (it.elementType == juce::Path::Iterator::lineTo)
        {
            area.lineTo (it.x1, it.y1);
        }
        else if (it.elementType == juce::Path::Iterator::quadraticTo)
        {
            area.quadraticTo (it.x1, it.y1, it.x2, it.y2);
        }
        else if (it.elementType == juce::Path::Iterator::cubicTo)
        {
            area.cubicTo (it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
        }
        else if (it.elementType == juce::Path::Iterator::closePath)
        {
            // The shape is closed along the baseline after the loop, so the path's own closing is
            // left out.
            continue;
        }
    }

    area.lineTo (bounds.getRight(), baseline);
    area.closeSubPath();
    return area;
}
} // namespace

void drawWaveformPath (juce::Graphics& g, juce::Component& c, juce::Path path, float baseline)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const auto bounds = path.getBounds();

    if (w < 20.0f || h < 10.0f || bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    const auto s = colourForPainting (c, StyleSheet::shadowColourId);
    g.setGradientFill (juce::ColourGradient (s.withMultipliedBrightness (0.8f), 0.0f, 0.0f, s.withBrightness (juce::jmin (1.0f, s.getBrightness() * 1.2f)), 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, w, h);

    // Moves the brightness half the range away from the background's, so the line stands out on
    // dark and light alike: 0.2 becomes 0.7, and 0.8 becomes 1.3, which wraps to 0.3.
    const auto line = s.withBrightness (std::fmod (s.getBrightness() + 0.5f, 1.0f));
    const auto areaColour = line.withAlpha (0.4f).withRotatedHue (0.1f);
    // Starts as one flat colour and is then given a transparent point at the baseline. With h 100
    // and a baseline of 50 that is a stop at 0.5, with the full tint at top and bottom. A baseline
    // within 1 px of an edge makes that end of the gradient transparent instead, and the limits
    // 0.01 and 0.99 keep the inner stop off the ends.
    juce::ColourGradient areaFill (areaColour, 0.0f, 0.0f, areaColour, 0.0f, h, false);

    // The area fades out towards the baseline.
    if (baseline <= 1.0f)
        areaFill = juce::ColourGradient (areaColour.withAlpha (0.0f), 0.0f, 0.0f, areaColour, 0.0f, h, false);
    else if (baseline >= h - 1.0f)
        areaFill = juce::ColourGradient (areaColour, 0.0f, 0.0f, areaColour.withAlpha (0.0f), 0.0f, h, false);
    else
        areaFill.addColour (juce::jlimit (0.01, 0.99, (double) (baseline / h)), areaColour.withAlpha (0.0f));

    g.setGradientFill (areaFill);
    g.fillPath (areaUnder (path, baseline));

    // Radial from the centre to the top left corner: the line is opaque in the middle, has alpha
    // 0.8 at 70 percent of that distance and 0.2 at the corners.
    juce::ColourGradient lineFill (line, w * 0.5f, h * 0.5f, line.withRotatedHue (0.2f).withAlpha (0.2f), 0.0f, 0.0f, true);
    lineFill.addColour (0.7, line.withAlpha (0.8f));
    g.setGradientFill (lineFill);
    g.strokePath (path, juce::PathStrokeType (1.5f));
}

//==============================================================================
WaveGeneratorGraph::WaveGeneratorGraph (std::shared_ptr<WaveGenerator> generatorToShow)
    : XY_Graph (nullptr, -1, -1)
    , generator (std::move (generatorToShow))
    , sharedData (getSharedData())
{
    if (generator != nullptr)
    {
        generator->addChangeListener (this);
        waveSelector.setWaveGenerator (generator);
        waveSelector.setSelectedItemIndex (generator->waveType.load());
    }

    // Added without being made visible, so the chooser stays hidden until mouseEnter fades it in.
    addChildComponent (waveSelector);
    waveSelector.addChangeListener (this);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

WaveGeneratorGraph::~WaveGeneratorGraph()
{
    waveSelector.removeChangeListener (this);

    // The generator is shared and can outlive the graph, so it must not keep a pointer to a
    // destroyed listener.
    if (generator != nullptr)
        generator->removeChangeListener (this);
}

void WaveGeneratorGraph::updateWaveSelector()
{
    if (generator != nullptr && generator->waveType.load() != waveSelector.getSelectedItemIndex())
        waveSelector.setSelectedItemIndex (generator->waveType.load());
}

void WaveGeneratorGraph::mouseEnter (const juce::MouseEvent&)
{
    animator.fadeIn (&waveSelector, 250);
}

void WaveGeneratorGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto the chooser also counts as leaving the graph itself. Passing true includes child
    // components, so the chooser does not fade out under the mouse.
    if (! isMouseOver (true))
        animator.fadeOut (&waveSelector, 1000);
}

float WaveGeneratorGraph::valueToPixelY (float value, float h) noexcept
{
    // Far beyond full scale the line leaves the graph anyway; the limit keeps the path's bounds sane.
    const auto v = juce::jlimit (-100.0f, 100.0f, finiteValueOrZero (value));
    // Maps -1.2 to 1.2 onto the height less 8 px at each end, with positive values upwards. For h
    // = 116, 1.2 gives 8, 0 gives 58 and -1.2 gives 108.
    return (h - 8.0f) - (v + 1.2f) / 2.4f * (h - 16.0f);
}

void WaveGeneratorGraph::resized()
{
    // At such small sizes the trail keeps its former length and contents.
    if (getWidth() <= 10 || getHeight() <= 10)
        return;

    XY_Graph::resized();
    // One value per pixel column. Length, contents and write index have to change together,
    // because buildLinePath wraps its index by trailLength.
    trailLength = getWidth();
    trail.clearQuick();
    trail.insertMultiple (0, 0.0f, trailLength);
    writeIndex = 0; // the old position may lie past the new trail
    waveSelector.setBounds (getWidth() - 32, 2, 30, 17);
}

void WaveGeneratorGraph::fillTrail()
{
    const int n = trail.size();

    if (valueQueue != nullptr)
    {
        if (n > 0 && writeIndex >= 0)
        {
            const int moved = valueQueue->readIntoRing (trail.getRawDataPointer(), n, writeIndex % n);
            // Advances by the number of values actually read, wrapping at the end: with n = 400,
            // index 390 and 20 new values it becomes 10. The index then points at the oldest
            // value.
            writeIndex = (writeIndex + moved) % n;
        }

        // An attached queue rules out the computed waveform even when it delivered nothing; the
        // previous trail simply stays.
        return;
    }

    if (n == 0)
        return;

    // The span is the phase covered by the whole width, and half of it is subtracted so that the
    // current phase falls in the middle. An increment of 0.001 over 300 columns gives 30 radians,
    // a little under five cycles.
    const auto span = generator->effectiveIncrement.load() * 100.0f * (float) n;
    const auto start = generator->displayPhase.load() - span * 0.5f;
    const auto twoPi = juce::MathConstants<float>::twoPi;

    for (int i = 0; i < n; ++i)
    {
        // fmod keeps the sign of its argument, so a negative phase needs one more turn: -14 gives
        // about -1.43, then 4.85. Dividing by n - 1 puts the last column at the end of the span,
        // and jmax avoids dividing by zero when there is a single column.
        auto phase = std::fmod (start + span * (float) i / (float) juce::jmax (1, n - 1), twoPi);

        if (phase < 0.0f)
            phase += twoPi;

        // The value as it is, like the live trail: a falling saw falls, as its chooser icon does.
        trail.setUnchecked (i, generator->getSampleAtPhase (phase, 1.0f));
    }
}

juce::Path WaveGeneratorGraph::buildLinePath()
{
    const int n = trail.size();
    const auto h = (float) getHeight();
    const auto* y = yParam.get();
    // The Y parameter scales the height of the line by its modulated value from 0 to 1; without
    // one the line is drawn at full scale.
    const auto yScale = y != nullptr ? juce::jlimit (0.0f, 1.0f, y->getModulatedValueNormalised()) : 1.0f;

    juce::Path path;
    // Each point takes three floats in the path, a marker and two coordinates; the 8 extra cover
    // the two moves at the end.
    path.preallocateSpace (3 * n + 8);

    for (int i = 0; i < n; ++i)
    {
        // Begins at the write index, so a live trail runs from the oldest value on the left to the
        // newest on the right.
        const int index = trailLength > 0 ? (writeIndex + i) % trailLength : i;
        const auto v = index < n ? finiteValueOrZero (trail.getUnchecked (index)) * yScale : 0.0f;
        const juce::Point<float> p ((float) i, valueToPixelY (v, h));

        if (i == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    // Keeps the bounds from collapsing to a flat line.
    path.startNewSubPath (0.0f, 1.0f);
    // A trail of equal values has no height of its own, and drawWaveformPath would then paint
    // nothing. These moves widen the bounds without adding a visible stroke.
    path.startNewSubPath (0.0f, -1.0f);
    return path;
}

void WaveGeneratorGraph::renderGraph()
{
    if (generator == nullptr)
        return;

    updateShiftedColours();
    fillTrail();
    const auto path = buildLinePath();

    // Successive renders alternate between the two images, as the flag is flipped once the drawing
    // is complete.
    auto& target = backImages[currentImage ? 0 : 1];
    target.clear (target.getBounds());

    {
        juce::Graphics g (target);
        const auto w = (float) getWidth();
        drawWaveformPath (g, *this, path, (float) getHeight() * 0.5f);

        // Brightest just left of the centre, where the current phase is.
        juce::ColourGradient lineFill (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
        lineFill.addColour (0.5, findColour (StyleSheet::accentColourId));
        // Placed only a thousandth after the accent stop, this makes a sharp step instead of a
        // blend: on 400 px it spans 0.4 px. Both ends of the line fade to transparent.
        lineFill.addColour (0.501, findColour (StyleSheet::shadowColourId).withAlpha (0.75f));
        g.setGradientFill (lineFill);
        g.strokePath (path, juce::PathStrokeType (1.75f));
    }

    currentImage = ! currentImage;
}

void WaveGeneratorGraph::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Drops changes that arrive while the update below is running, so setting the chooser cannot
    // lead back into it.
    if (updating)
        return;

    if (source == &waveSelector)
    {
        // Writing only when the values differ keeps a selection that came from the generator from
        // being stored back into it.
        if (generator != nullptr && generator->waveType.load() != waveSelector.getSelectedItemIndex())
            generator->waveType = waveSelector.getSelectedItemIndex();

        return;
    }

    updating = true;
    updateWaveSelector();
    renderGraph();
    repaint();
    updating = false;
}
