/*
 * Draws an envelope as a curve and lets the mouse reshape it. Changes only set needsRebuild; the
 * next paint or mouse move then turns the parameters into segment widths, a path and a fitting
 * transform. The curve is cached as a picture, over which each paint puts the live stage marker
 * and the hover highlight. Mouse moves choose the segment, and a drag edits the parameter
 * belonging to it. The envelope is not owned and must outlive the graph.
 */
#include "ui/graphs/ADSR_GenGraph.h"

#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/WaveGeneratorGraph.h"
#include "ui/graphs/XY_Graph.h"

namespace
{
constexpr float sustainShare = 0.2f, timedShare = 0.8f, dragPixelsPerRange = 100.0f;
constexpr int graphInitialWidth = 150, graphInitialHeight = 200;

// Negative, zero and non-finite times count as 0, so a bad value cannot spoil the widths.
float timeOf (const MidiParam& p) noexcept
{
    const float v = p.getModulatedValue();
    return std::isfinite (v) && v > 0.0f ? v : 0.0f;
}

float unit (float v) noexcept { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; }

// Evaluates the same quadratic curve that the path draws, so the marker sits on the line. The
// callers put the control point midway in x, which makes x advance evenly with t.
juce::Point<float> onQuadratic (juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> p2, float t) noexcept
{
    const float u = 1.0f - t;
    return p0 * (u * u) + p1 * (2.0f * t * u) + p2 * (t * t);
}
} // namespace

// Returns each stage's share of the width. Sustain has no duration, so with a decay stage it gets
// a fixed 0.2 and the times divide the other 0.8: 100, 300 and 400 ms give 0.1, 0.3, 0.2 and 0.4.
// Without decay, attack and release divide the whole width, so 100 and 400 ms give 0.2 and 0.8.
ADSR_GenGraph::Widths ADSR_GenGraph::widthsFor (float attackMs, float decayMs, float releaseMs, bool hasDecay) noexcept
{
    const auto clean = [] (float v) { return std::isfinite (v) && v > 0.0f ? v : 0.0f; };
    const float a = clean (attackMs), d = clean (decayMs), r = clean (releaseMs);
    Widths result;

    if (hasDecay)
    {
        const float total = a + d + r;

        // Finite times can still add up to infinity, so the sum is checked as well.
        if (total > 0.0f && std::isfinite (total))
            result = { timedShare * a / total, timedShare * d / total, sustainShare, timedShare * r / total };
    }
    else
    {
        const float total = a + r;

        if (total > 0.0f && std::isfinite (total))
            result = { a / total, 0.0f, 0.0f, r / total };
    }

    return result;
}

// Returns 1 to 4 for attack, decay, sustain and release, or 0 for no segment. The first right edge
// at or beyond x wins: with shares 0.1, 0.3, 0.2 and 0.4 on 150 pixels the edges are 15, 60, 90
// and 150, so x = 75 gives 3. A stage of zero width shares its edge with the one before and is
// passed over.
int ADSR_GenGraph::segmentAt (float x, float w, const Widths& shares) noexcept
{
    if (! (shares.total() > 0.0f))
        return 0;

    const float edges[] = { shares.attack, shares.attack + shares.decay, shares.attack + shares.decay + shares.sustain,
                            shares.total() };

    for (int i = 0; i < 4; ++i)
        if (x <= edges[i] * w)
            return i + 1;

    return 0;
}

ADSR_GenGraph::ADSR_GenGraph (ADSRMod* envelopeToShow) : envelope (envelopeToShow)
{
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);
    setOpaque (false);
    enableEdgeFade();
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    envelope->addChangeListener (this);
    setSize (graphInitialWidth, graphInitialHeight);
}

ADSR_GenGraph::~ADSR_GenGraph()
{
    envelope->removeChangeListener (this);
}

void ADSR_GenGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    needsRebuild = true;
    repaint();
}

void ADSR_GenGraph::rebuildPaths()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    attackTime = timeOf (envelope->attackParam);
    decayTime = timeOf (envelope->decayParam);
    releaseTime = timeOf (envelope->releaseParam);
    attackCurve = unit (envelope->attackSlopeParam.getValue());
    decayCurve = unit (envelope->decaySlopeParam.getValue());
    releaseCurve = unit (envelope->releaseSlopeParam.getValue());
    const float s = unit (envelope->sustainParam.getValue());
    const bool hasDecay = envelope->hasDecayStage;

    totalTime = attackTime + releaseTime + (hasDecay ? decayTime : 0.0f);
    widths = widthsFor (attackTime, decayTime, releaseTime, hasDecay);
    // With h = 200, a sustain of 0.75 lies at y = 50. Without a decay stage the level stays at the
    // top, where the release then begins.
    sustainY = hasDecay ? (1.0f - s) * h : 0.0f;

    // A total of 0 is the sign to paint() and mouseMove() that there is no curve to work with.
    if (! (widths.total() > 0.0f))
        totalTime = 0.0f;

    // These are the right edges of attack, decay and sustain, not their widths.
    const float a = widths.attack * w, d = (widths.attack + widths.decay) * w, r = (widths.attack + widths.decay + widths.sustain) * w;
    envelopePath.clear();
    envelopePath.startNewSubPath (0.0f, h);
    // The slope places the control point: 0 puts it at the top for a fast early rise, 1 at the
    // bottom for a slow start.
    envelopePath.quadraticTo (a / 2.0f, attackCurve * h, a, 0.0f);
    envelopePath.quadraticTo ((a + d) / 2.0f, decayCurve * sustainY, d, sustainY);
    envelopePath.lineTo (r, sustainY);
    envelopePath.quadraticTo ((r + w) / 2.0f, (h - sustainY) * releaseCurve + sustainY, w, h);

    fittedPath = envelopePath;
    fitTransform = {};

    // Leaves a margin of 4 pixels at the sides and 8 above and below, stretching both axes
    // independently. A tiny component or flat path keeps the identity transform. The transform is
    // stored because the marker needs it too.
    if (w > 8.0f && h > 16.0f && ! envelopePath.getBounds().isEmpty())
        fitTransform = envelopePath.getTransformToScaleToFit (4.0f, 8.0f, w - 8.0f, h - 16.0f, false);

    fittedPath.applyTransform (fitTransform);
    needsRebuild = false;
    pictureValid = false;
}

void ADSR_GenGraph::updatePicture (float scale)
{
    const int pw = juce::roundToInt ((float) getWidth() * scale), ph = juce::roundToInt ((float) getHeight() * scale);
    const auto colour = getInheritedPaintColours().shadow;
    const float angle = sheenAngleFor (*this);

    // The picture is reused only while pixel size, colour and sheen angle all match;
    // rebuildPaths() clears pictureValid when the shape changes.
    if (pictureValid && picture.getWidth() == pw && picture.getHeight() == ph && colour == pictureColour && angle == pictureAngle)
        return;

    picture = juce::Image (juce::Image::RGB, juce::jmax (1, pw), juce::jmax (1, ph), true); // the envelope's background is opaque
    juce::Graphics pg (picture);
    // The picture is in physical pixels, 300 by 400 for a 150 by 200 component at scale 2, while
    // the drawing below stays in component coordinates.
    pg.addTransform (juce::AffineTransform::scale (scale));
    drawWaveformPath (pg, *this, fittedPath, 0.9f * (float) getHeight());
    drawCanvasSheen (pg, *this);
    pictureValid = true;
    pictureColour = colour;
    pictureAngle = angle;
}

void ADSR_GenGraph::paint (juce::Graphics& g)
{
    updateShiftedColours();

    if (needsRebuild)
        rebuildPaths();

    // Tested after the rebuild, which is what sets totalTime.
    if (totalTime == 0.0f)
        return;

    // The envelope changes only with its settings: it is kept as a picture, and the
    // marker and highlight go over it (the faint sheen under them instead of over).
    const float w = (float) getWidth(), h = (float) getHeight();
    const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    updatePicture (scale);
    // A picture of the component's own size is copied without resampling; a denser one is fitted
    // into the bounds.
    if (picture.getWidth() == getWidth() && picture.getHeight() == getHeight())
        g.drawImageAt (picture, 0, 0);
    else
        g.drawImage (picture, { 0.0f, 0.0f, w, h }, juce::RectanglePlacement::stretchToFit);
    paintStageMarker (g, w, h);

    if (showHighlight || isMouseOver (true))
        paintHighlight (g, w, h);
}

void ADSR_GenGraph::paintStageMarker (juce::Graphics& g, float w, float h)
{
    // Loaded once, so the whole switch works from a single stage value.
    const int stage = envelope->lastStage.load();
    const float a = widths.attack * w, d = (widths.attack + widths.decay) * w, r = (widths.attack + widths.decay + widths.sustain) * w;
    const auto c = getInheritedPaintColours().accent;
    const auto progress = [this] (float stageTime)
    {
        const float time = envelope->lastStageTime.load();
        // 50 ms into a 200 ms stage gives 0.25. A stage without length, or a time that is not
        // finite, puts the marker at the end of the stage.
        return stageTime > 0.0f && std::isfinite (time) ? juce::jlimit (0.0f, 1.0f, time / stageTime) : 1.0f;
    };

    juce::Point<float> p;

    switch (stage)
    {
        case 1:
            p = onQuadratic ({ 0.0f, h }, { a / 2.0f, attackCurve * h }, { a, 0.0f }, progress (attackTime));
            break;

        case 2:
            p = onQuadratic ({ a, 0.0f }, { (widths.decay / 2.0f + widths.attack) * w, sustainY * decayCurve }, { d, sustainY },
                             progress (decayTime));
            break;

        case 3:
        {
            // Held at sustain: the level line itself lights up instead of a marker.
            g.setColour (c);
            g.drawLine (juce::Line<float> (juce::Point<float> (d, sustainY).transformedBy (fitTransform),
                                           juce::Point<float> (r, sustainY).transformedBy (fitTransform)),
                        1.0f);
            return;
        }

        case 4:
            p = onQuadratic ({ r, sustainY }, { (r + w) / 2.0f, (h - sustainY) * releaseCurve + sustainY }, { w, h },
                             progress (releaseTime));
            break;

        default:
            return;
    }

    // The points above are in unfitted coordinates, so they need the same transform as the drawn
    // path.
    p = p.transformedBy (fitTransform);
    // The glow grows with the envelope's level, from a radius of 4 at 0 to 11 at 1.
    const float R = 7.0f * unit (envelope->getCurrentValue()) + 4.0f;
    g.setGradientFill (juce::ColourGradient (c, p, c.withAlpha (0.0f), p + juce::Point<float> (0.0f, R), true));
    g.fillEllipse (p.x - R, p.y - R, 2.0f * R, 2.0f * R);
}

void ADSR_GenGraph::paintHighlight (juce::Graphics& g, float w, float h)
{
    // Uses the same 4 pixel side margins as the fitted path: at width 150, an attack share of 0.1
    // ends at 18.2.
    const float iw = w - 8.0f;
    const float x1 = widths.attack * iw + 4.0f;
    const float x2 = (widths.attack + widths.decay) * iw + 4.0f;
    const float x3 = (widths.attack + widths.decay + widths.sustain) * iw + 4.0f;
    const float x4 = widths.total() * iw + 4.0f;
    const bool hasDecay = envelope->hasDecayStage;
    float left = 0.0f, right = 0.0f;

    // The segment may date from before the decay stage was switched off, so decay and sustain are
    // checked again here. Release then starts at the end of the attack.
    switch (segment)
    {
        case 1: left = 4.0f; right = x1; break;
        case 2: if (hasDecay) { left = x1; right = x2; } break;
        case 3: if (hasDecay) { left = x2; right = x3; } break;
        case 4: left = hasDecay ? x3 : x1; right = x4; break;
        default: break;
    }

    if (right <= left)
        return;

    g.setColour (getInheritedPaintColours().text.withAlpha (0.13f));
    g.fillRect (left, 4.0f, right - left, h - 8.0f);
}

void ADSR_GenGraph::mouseMove (const juce::MouseEvent& e)
{
    if (needsRebuild)
        rebuildPaths();

    if (totalTime == 0.0f)
    {
        segment = 0;
        return;
    }

    // Outside the segments the last choice stays selected.
    if (const int s = segmentAt (e.position.x, (float) getWidth(), widths); s != 0)
        segment = s;

    if (segment != lastSegment)
    {
        lastSegment = segment;
        repaint();
    }
}

// Keeps the values from the start of the drag, since mouseDrag() works from the total distance and
// not from steps.
void ADSR_GenGraph::mouseDown (const juce::MouseEvent&)
{
    attackSlopeStart = envelope->attackSlopeParam.getValue();
    decaySlopeStart = envelope->decaySlopeParam.getValue();
    sustainStart = envelope->sustainParam.getValue();
    releaseSlopeStart = envelope->releaseSlopeParam.getValue();
}

void ADSR_GenGraph::mouseDrag (const juce::MouseEvent& e)
{
    // A drag of 100 pixels covers the full range, so 25 pixels down is 0.25. Slopes add it and
    // sustain subtracts it, because a larger slope value lowers the control point while a larger
    // sustain raises the line; both follow the pointer.
    const float d = (float) e.getDistanceFromDragStartY() / dragPixelsPerRange;
    const auto set = [] (MidiParam& p, float v) { p.setValueInternal (juce::jlimit (0.0f, 1.0f, v), true); };

    switch (segment)
    {
        case 1: set (envelope->attackSlopeParam, attackSlopeStart + d); break;
        case 2: set (envelope->decaySlopeParam, decaySlopeStart + d); break;
        case 3: set (envelope->sustainParam, sustainStart - d); break;
        case 4: set (envelope->releaseSlopeParam, releaseSlopeStart + d); break;
        default: break;
    }

    needsRebuild = true;
    repaint();
}
