#include "VrelGraph.h"
#include "MainPanelState.h"

#include "hosting/EffectsHost.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/foundation/FeedbackStep.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>
#include <optional>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

/** A point's stored coordinate as a pad fraction: outside input may hold anything. */
float coordinate (float v) noexcept { return juce::jlimit (0.0f, 1.0f, finiteOr (v, 0.0f)); }

float randomStep (juce::Random& random) { return 0.5f - random.nextFloat(); }

/** A parameter's value as 0..1 of its current range (0 for an empty or unusable range). */
float proportionOfCurrentRange (const MidiParam& p)
{
    const auto& range = p.getCurrentRange();

    if (! (range.end > range.start))
        return 0.0f;

    const auto v = juce::jlimit (range.start, range.end, finiteOr (p.getModulatedValue(), range.start));
    return juce::jlimit (0.0f, 1.0f, finiteOr (range.convertTo0to1 (v), 0.0f));
}

/** Angle of b seen from a, 0 straight up, clockwise. */
float bearing (juce::Point<float> a, juce::Point<float> b) noexcept { return std::atan2 (b.x - a.x, a.y - b.y); }
} // namespace

SegmentDistance distanceToSegment (juce::Line<float> segment, juce::Point<float> p) noexcept
{
    const auto a = segment.getStart(), b = segment.getEnd();
    const auto ab = b - a;
    const auto lengthSquared = ab.x * ab.x + ab.y * ab.y;
    auto nearest = a;

    if (lengthSquared > 0.0f)
    {
        const auto t = ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / lengthSquared;
        nearest = t <= 0.0f ? a : (t >= 1.0f ? b : a + ab * t);
    }

    return { p.getDistanceFrom (nearest), nearest };
}

//==============================================================================
VrelGraph::VrelGraph (BrindlexProcessor* processorToUse)
    : XY_Graph (processorToUse, BrindlexProcessor::xIndex, BrindlexProcessor::yIndex)
    , levelReader (processorToUse != nullptr ? processorToUse->getOutputStrip().makeLevelReader() : LevelMetering::StripReader {})
    , topProcessor (processorToUse)
{
    feedbackTint = findColour (StyleSheet::controlColourId).withRotatedHue (0.1f);
    setOpaque (true);
    layLayerUnderCanvas();
    setRepaintsOnMouseActivity (true);
    setTitle ("XY pad");
}

VrelGraph::~VrelGraph() = default;

int VrelGraph::drainHistory()
{
    auto queue = top() != nullptr ? top()->getHistoryQueue() : nullptr;

    if (queue == nullptr)
        return 0;

    const int moved = queue->readIntoRing (historyRing, historyWriteIndex);
    historyWriteIndex = (historyWriteIndex + moved) % ringLength;
    return moved;
}

float VrelGraph::outputLoudness() const
{
    const auto r = top()->getOutputStrip().getRmsLevel (-1);
    const auto db = r > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (r)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, finiteOr ((db + 80.0f) / 80.0f, 0.0f));
}

float VrelGraph::slotLevel (int k) const
{
    auto* chain = top()->getEffectsHost();
    auto* slotEffect = chain != nullptr ? chain->getEffect (top()->getControlPoint (k).plugIndex) : nullptr;
    return slotEffect != nullptr ? juce::jlimit (0.0f, 1.0f, finiteOr (slotEffect->getShownMix(), 0.0f)) : 0.0f;
}

void VrelGraph::renderGraph()
{
    if (top() == nullptr || top()->isBusyOrSaving())
        return;

    auto queue = top()->getHistoryQueue();

    if (queue == nullptr || queue->getNumReady() <= 10)
        return;

    const int W = backImages[0].getWidth(), H = backImages[0].getHeight();
    const int w = getWidth(), h = getHeight();

    if (W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return;

    const int u = W / 2 - w / 2;
    const auto m = juce::AffineTransform::scale ((float) w / (float) W).translated ((float) u, (float) u);
    const juce::Point<float> centre ((float) w / 2.0f + (float) u, (float) h / 2.0f + (float) u);

    drainHistory();
    const float loudness = outputLoudness();

    // Agitation: the picture drifts harder on the first beat of a bar.
    float g = 1.0f;

    if (sharedData->playHead.getBeatInBar() == 1)
        g = drift.nextFloat() < 1.0f / 6.0f ? 8.0f
          : (drift.nextFloat() < 0.25f ? 4.0f : 2.0f);

    feedbackZoom = juce::jlimit (0.93f, 1.07f, feedbackZoom + randomStep (drift) * g * 0.005f);
    feedbackSpin = juce::jlimit (-0.1f, 0.1f, feedbackSpin + randomStep (drift) * g * 0.003f);
    feedbackCentreX = juce::jlimit (0.2f, 0.8f, feedbackCentreX + randomStep (drift) * g * 0.01f);
    feedbackCentreY = juce::jlimit (0.2f, 0.8f, feedbackCentreY + randomStep (drift) * g * 0.01f);
    feedbackTint = feedbackTint.withRotatedHue (randomStep (drift) * g / 100.0f);

    const auto pointer = pointerNow();

    // The picture flows away from the mouse.
    if (pointer.overPad)
    {
        feedbackCentreX = 1.0f - pointer.position.x / (float) w;
        feedbackCentreY = 1.0f - pointer.position.y / (float) h;
    }

    feedbackFade = juce::jlimit (0.9f, 0.999f, feedbackFade + randomStep (drift) * g * 0.01f);

    const auto pivotX = (float) W * feedbackCentreX, pivotY = (float) H * feedbackCentreY;
    const auto feedback = juce::AffineTransform::rotation (feedbackSpin * 0.3f * pi * 0.5f, pivotX, pivotY)
                              .scaled (feedbackZoom, feedbackZoom, pivotX, pivotY);
    feedback.transformPoint (trailPoint.x, trailPoint.y);

    auto& target = backImages[currentImage ? 0 : 1];
    layFeedback (target, backImages[currentImage ? 1 : 0], feedback);
    juce::Graphics gr (target);

    bool anyEnabled = false;

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        anyEnabled = anyEnabled || top()->getControlPoint (k).enabled;

    if (anyEnabled)
    {
        juce::Path waveLine, waveRing;
        waveLine.startNewSubPath (0.0f, 0.0f);
        waveRing.startNewSubPath (centre.x, centre.y - 100.0f);
        waveRing.startNewSubPath (centre.x, centre.y + 100.0f);
        bool ringStarted = false;

        for (int i = 0; i < ringLength; ++i)
        {
            const float e = historyRing[(size_t) ((historyWriteIndex + i) % ringLength)];

            // A sample that is not a finite number (a broken signal) is left out of both shapes.
            if (! std::isfinite (e))
                continue;

            const float v = juce::jlimit (-4.0f, 4.0f, e);
            waveLine.lineTo ((float) i, 20.0f * v);

            const float r = 15.0f * v + 50.0f;
            const float a = (float) i / (2.0f * pi);
            const juce::Point<float> q (centre.x + r * std::sin (a), centre.y - r * std::cos (a));

            if (ringStarted)
                waveRing.lineTo (q);
            else
                waveRing.startNewSubPath (q);

            ringStarted = true;
        }

        const auto lineBounds = waveLine.getBounds();

        if (lineBounds.getWidth() > 0.0f)
            waveLine.applyTransform (juce::AffineTransform::scale ((float) w / lineBounds.getWidth(), 1.0f));

        waveLine.applyTransform (juce::AffineTransform::translation ((float) u, (float) h / 2.0f + (float) u));

        for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
            if (top()->getControlPoint (k).enabled)
                drawPointShape (gr, k, loudness, m, W, waveLine, waveRing, centre);
    }

    if (pointer.overPadOrChildren && ! drawTrail (gr, loudness, pointer.position))
        return;

    if (auto* engage = top()->getParam (BrindlexProcessor::engageIndex); engage != nullptr && engage->getModulatedValue() != 0.0f)
    {
        const auto shadow = getPaintColours().shadow;
        juce::ColourGradient glow (shadow.withAlpha (0.0f), (float) (W / 2), (float) (H / 2),
                                   shadow.withAlpha (0.5f), (float) W, (float) (2 * H / 3), true);
        glow.addColour (0.5, feedbackTint.withAlpha (0.05f));
        glow.addColour (0.75, shadow.withAlpha (0.1f));
        gr.setGradientFill (glow);
        gr.fillAll();
    }

    currentImage = ! currentImage;
    ++renderedSteps;
}

void VrelGraph::layFeedback (juce::Image& target, const juce::Image& source, const juce::AffineTransform& feedback)
{
    // The last picture, moved, is faded as a whole. (Fading only the older picture under it
    // fades nothing the last one covers: every stroke would stay for good, the buffer turns
    // opaque and the rounding of the framework's fade turns it dark.)
    const auto fade16 = (uint32_t) juce::jlimit (0, 65535, (int) (feedbackFade * 65536.0f));

    if (feedbackThroughRenderer)
        feedback_step::layFadedThroughRenderer (target, source, feedback, fade16);
    else
        feedback_step::layFaded (target, source, feedback, fade16);
}

void VrelGraph::drawPointShape (juce::Graphics& g, int k, float loudness, const juce::AffineTransform& m, int W,
                                const juce::Path& waveLine, const juce::Path& waveRing, juce::Point<float> ringCentre)
{
    const ControlPoint cp = top()->getControlPoint (k);
    auto& control = top()->getControl (k);
    const auto c0 = control.getValueObject() != nullptr ? control.getValueObject()->getColour() : juce::Colours::white;
    const float f = proportionOfCurrentRange (control);
    const float S = 0.66f * f + 0.15f * loudness;
    const float U = slotLevel (k);

    const auto cc = c0.withMultipliedSaturation ((S * 0.2f + 1.0f + loudness * 0.3f) * (U * 0.8f) + 0.2f)
                        .withMultipliedBrightness (U * 0.7f + 0.1f + S * 0.3f + loudness * 0.5f);
    const auto ci = cc.withMultipliedAlpha (0.33f).withMultipliedBrightness (0.7f);
    const auto co = cc.withAlpha (0.0f).withRotatedHue (0.125f);

    const auto P1 = juce::Point<float> ((float) W * coordinate (cp.start_x), (float) W * coordinate (cp.start_y)).transformedBy (m);
    const auto P2 = juce::Point<float> ((float) W * coordinate (cp.end_x), (float) W * coordinate (cp.end_y)).transformedBy (m);
    const float length = P1.getDistanceFrom (P2);

    // A zero-length arrow has no shape to draw.
    if (length < 1.0f)
        return;

    const float angle = bearing (P1, P2);
    const auto PS = P1 + (P2 - P1) * juce::jmax (S, 0.01f);

    if (cp.radial)
    {
        juce::ColourGradient gradient (ci, P1, co, PS, true);
        gradient.addColour (0.27 * S + 0.05, cc.withAlpha (0.6f));
        gradient.addColour (0.27 * S + 0.2, cc.withAlpha (0.4f));
        gradient.addColour (0.3 * S + 0.2, cc.withAlpha (0.5f));
        gradient.addColour (0.32 * S + 0.2, cc.withAlpha (0.2f));

        const float d = (0.7f * S + 0.3f) * length;
        auto shape = waveRing;
        shape.applyTransform (juce::AffineTransform::translation (P1.x - ringCentre.x, P1.y - ringCentre.y));
        shape.applyTransform (shape.getTransformToScaleToFit (juce::Rectangle<float> (d, d).withCentre (P1), true));

        // The fill's colour reaches at least the waveform around the point: with the reach of S
        // alone a quiet or idle point would draw its waveform where the colour has gone.
        gradient.point2 = P1 + (P2 - P1) * juce::jmax (S, 0.5f * d / length);
        g.setGradientFill (gradient);
        g.setOpacity (U * 0.25f);
        g.fillPath (shape);

        // The waveform itself in the point's colour, thick enough to be seen at the pad's size.
        g.setColour (cc);
        g.setOpacity (1.0f);
        g.strokePath (shape, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
    else
    {
        auto shape = waveLine;
        shape.applyTransform (juce::AffineTransform::translation (P1.x - ringCentre.x, P1.y - ringCentre.y));
        const auto middle = shape.getBounds().getCentre();
        shape.applyTransform (juce::AffineTransform::rotation (angle, middle.x, middle.y));

        g.setGradientFill (juce::ColourGradient (cc, P1, co, PS, true));
        g.setOpacity (1.0f);
        g.strokePath (shape, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    }
}

VrelGraph::Pointer VrelGraph::pointerNow() const
{
    Pointer pointer;
    auto main = juce::Desktop::getInstance().getMainMouseSource();
    std::optional<juce::Point<float>> mainPosition;

    auto positionOf = [&] (const juce::MouseInputSource& source)
    {
        if (source != main)
            return source.getScreenPosition();

        if (! mainPosition.has_value())
            mainPosition = main.getScreenPosition();

        return *mainPosition;
    };

    for (auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        auto* under = source.getComponentUnderMouse();

        if (under != nullptr && (under == this || isParentOf (under)) && (source.isDragging() || ! (source.isTouch() || source.isPen()))
            && under->reallyContains (under->getLocalPoint (nullptr, positionOf (source)), false))
        {
            pointer.overPadOrChildren = true;
            pointer.overPad = pointer.overPad || under == this;
        }
    }

    // Only drawn on while the pointer is over the pad: elsewhere the position is not asked for.
    if (pointer.overPadOrChildren)
        pointer.position = getLocalPoint (nullptr, positionOf (main).roundToInt()).toFloat();

    return pointer;
}

bool VrelGraph::drawTrail (juce::Graphics& g, float loudness, juce::Point<float> mouse)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Point<float> p (juce::jlimit (0.0f, w, mouse.x), juce::jlimit (0.0f, h, mouse.y));

    if (! std::isfinite (trailPoint.x) || ! std::isfinite (trailPoint.y))
        trailPoint = {};

    const float a1 = bearing (trailSegment.getStart(), trailSegment.getEnd());
    const float h1 = trailSegment.getLength() / 2.0f;

    trailSegment = { trailPoint, p };
    const float a2 = bearing (trailSegment.getStart(), trailSegment.getEnd());
    const float h2 = trailSegment.getLength() / 2.0f;

    // A jump (the mouse came back elsewhere, or the picture carried the trail's end far
    // away while the mouse was out) is not drawn as a stroke: the trail starts again at
    // the mouse, or every later step would meet the same jump and the picture would stand.
    if (h1 > w || h2 > 1000.0f)
    {
        trailPoint = p;
        trailSegment = { p, p };
        return false;
    }

    const float l0 = trailLevel;
    trailLevel = loudness;

    juce::Path curve;
    curve.startNewSubPath (trailPoint);

    if (h1 != 0.0f)
    {
        const float a = (a1 + a2) / 2.0f;
        const auto control = trailPoint + juce::Point<float> (std::sin (a), -std::cos (a)) * ((h2 + h1) / 2.0f);
        curve.quadraticTo (control, p);
        g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (trailPoint.x != -1.0f)
    {
        constexpr float tolerance = 0.6f;
        const float curveLength = curve.getLength (juce::AffineTransform(), tolerance);
        const int n = juce::jmax (1, (int) (curveLength / 6.0f));
        const auto base = isMouseButtonDown() ? getPaintColours().accent : getPaintColours().panel;

        for (int j = 1; j <= n; ++j)
        {
            const float t = (float) j / (float) n;
            const float D = ((loudness - l0) * t + l0) * 15.0f + 15.0f;
            const auto q = curve.getPointAlongPath (t * curveLength, juce::AffineTransform(), tolerance);
            g.setGradientFill (juce::ColourGradient (base.withAlpha (0.2f), q, base.withAlpha (0.0f).withRotatedHue (0.06f),
                                                     q + juce::Point<float> (D / 2.0f, D / 2.0f), true));
            g.fillEllipse (juce::Rectangle<float> (D, D).withCentre (q));
        }
    }

    trailPoint = p;
    return true;
}

//==============================================================================
bool VrelGraph::showsShadowOnly()
{
    return ! refreshClock->isShowing (*this) || getWidth() < 20 || getHeight() < 20 || MainPanelState::isPointEditMode();
}

void VrelGraph::paint (juce::Graphics& g)
{
    // The opaque canvas lays this layer under its frame and steps the picture as it does
    // (layUnderCanvas): painted with it, this draws only the edge pixels a scale leaves
    // beyond the canvas's whole pixels.
    // The pad is opaque and its buffers are not: the shadow goes under everything.
    const auto shadow = getPaintColours().shadow.withAlpha (1.0f);

    if (showsShadowOnly())
    {
        g.fillAll (shadow);
        return;
    }

    drawUnderlay (g, shadow);

    if (isPlaying() && showValueMarker)
        drawValueMarker (g);
}

void VrelGraph::drawUnderlay (juce::Graphics& g, juce::Colour shadow)
{
    // Through the software renderer the shadow and the stretched picture are kept at the
    // pixels they land on, and laid 1:1 while the picture is unchanged: every repaint of the
    // canvas above repaints this, and a resampled stretch each time cost more than the rest.
    const auto device = frame_blit::deviceAreaOf (g, getLocalBounds());

    if (device.isEmpty())
    {
        g.fillAll (shadow);
        g.drawImage (backImages[0], getLocalBounds().toFloat());
        return;
    }

    updateUnderlay (device.getWidth(), device.getHeight(), shadow, false);
    frame_blit::drawAtDevicePosition (g, underlay, device.getPosition());
}

void VrelGraph::updateUnderlay (int w, int h, juce::Colour shadow, bool plain)
{
    const bool pictureChanged = underlayWatch.takeChange (backImages[0]);

    if ((pictureChanged && ! plain) || plain != underlayPlain || shadow != underlayShadow || underlay.getWidth() != w || underlay.getHeight() != h)
    {
        if (underlay.getWidth() != w || underlay.getHeight() != h)
            underlay = juce::Image (juce::Image::ARGB, w, h, false);

        juce::Graphics ug (underlay);
        ug.fillAll (shadow);

        if (! plain)
            ug.drawImage (backImages[0], underlay.getBounds().toFloat());

        underlayShadow = shadow;
        underlayPlain = plain;
        ++underlayVersion;
    }
}

bool VrelGraph::isPlaying()
{
    return isEnabled() && (processor.get() == nullptr || processor->getEnabledParam().getModulatedValue() != 0.0f);
}

XY_Graph::LayerUnderCanvas VrelGraph::layUnderCanvas (int fw, int fh)
{
    const bool plain = showsShadowOnly();
    const bool playing = ! plain && isPlaying();

    // The canvas steps the picture again as it shows it, so in play mode the picture takes
    // two steps a frame, and the last-but-one picture lies under the edge fade. Inactive,
    // the canvas greys the first buffer itself.
    if (playing)
        renderGraph();

    updateUnderlay (fw, fh, getPaintColours().shadow.withAlpha (1.0f), plain);
    return { &underlay, underlayVersion, playing && showValueMarker };
}

void VrelGraph::paintOverlay (juce::Graphics& g)
{
    if (MainPanelState::isPointEditMode() && getWidth() >= 20 && getHeight() >= 20)
        drawControlPoints (g);
}

void VrelGraph::drawControlPoints (juce::Graphics& g)
{
    const int selected = MainPanelState::getSelectedControlPoint();

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        if (k != selected)
            drawControlPoint (g, k + BrindlexProcessor::firstControlIndex);

    drawControlPoint (g, selected + BrindlexProcessor::firstControlIndex);
}

void VrelGraph::drawControlPoint (juce::Graphics& g, int parameterIndex)
{
    const int k = parameterIndex - BrindlexProcessor::firstControlIndex;

    if (top() == nullptr || ! juce::isPositiveAndBelow (k, BrindlexProcessor::numControlPoints))
        return;

    const ControlPoint cp = top()->getControlPoint (k);

    if (! cp.enabled)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Point<float> S (w * coordinate (cp.start_x), h * coordinate (cp.start_y));
    const juce::Point<float> E (w * coordinate (cp.end_x), h * coordinate (cp.end_y));
    const bool selected = k == MainPanelState::getSelectedControlPoint();

    const auto* valueObject = top()->getControl (k).getValueObject();
    const auto c = valueObject != nullptr ? valueObject->getColour() : juce::Colours::white;
    // An unselected point is paler than the selected one but light enough to stand out from the
    // dark pad, whatever its own colour (a dark blue included).
    const auto C = selected ? c : c.withMultipliedSaturation (0.5f).withBrightness (0.9f);
    const auto D = C.withMultipliedBrightness (0.5f);
    // The end dot: dark over the selected point's own light fill, light on the bare pad.
    const auto endColour = C.withMultipliedBrightness (selected ? 0.25f : 0.85f);

    auto from = C.withAlpha (0.66f), to = D.withAlpha (0.0f);

    if (cp.invert)
    {
        from = C.withAlpha (0.0f);
        to = C.withAlpha (0.66f);
    }

    // A gradient needs two distinct points.
    const auto gradientEnd = S.getDistanceFrom (E) > 0.5f ? E : S + juce::Point<float> (1.0f, 0.0f);
    g.setGradientFill (juce::ColourGradient (from, S, to, gradientEnd, cp.radial));

    if (selected)
        g.fillAll();

    g.setColour (C);
    g.fillEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (S));

    if (selected)
    {
        g.setColour (C.withBrightness (1.0f).withMultipliedSaturation (0.66f));
        g.drawEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (S), 2.1f);
    }

    g.setColour (endColour);
    g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (E));

    if (selected)
    {
        g.setColour (C.withMultipliedBrightness (0.5f));
        g.drawEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (E), 1.5f);
    }

    // The shaft stops short of both dots.
    const float length = S.getDistanceFrom (E);
    const auto along = length > 0.0f ? (E - S) / length : juce::Point<float>();
    g.setColour (selected ? C.withMultipliedBrightness (0.5f) : endColour);
    g.drawLine ({ S + along * 8.5f, length > 0.0f ? E - along * 6.5f : S }, 3.0f);

    if (! selected)
        return;

    juce::String slotText, paramText;

    if (auto* chain = top()->getEffectsHost())
    {
        if (auto* slotEffect = chain->getEffect (cp.plugIndex); slotEffect != nullptr && slotEffect->hasInstance())
        {
            slotText = slotEffect->getEffectName();

            // The name the user sees. The stored name identifies the parameter for
            // re-binding and is no caption: a parameter without a name shows none.
            if (auto* target = slotEffect->getParam (cp.paramIndex))
                paramText = target->getParamName();
        }
    }

    // Upright on a dark plate beside the start dot, on the side away from the arrow,
    // so that the texts read over any colour of the point and never cross its shaft.
    const auto slotFont = StyleSheet::withProductFace (juce::Font (13.0f, juce::Font::italic), *this);
    const auto paramFont = StyleSheet::withProductFace (juce::Font (15.0f, juce::Font::italic), *this);
    const float textWidth = juce::jmax (slotFont.getStringWidthFloat (slotText), paramFont.getStringWidthFloat (paramText));

    if (textWidth <= 0.0f)
        return;

    const float plateWidth = juce::jmin (w, textWidth + 10.0f), plateHeight = 36.0f;
    const auto dot = juce::Rectangle<float> (20.0f, 20.0f).withCentre (S);
    const juce::Point<float> away (0.0f, E.y >= S.y ? -1.0f : 1.0f);
    juce::Rectangle<float> plate;

    // Pushed back inside the pad, a plate could cover the dot: then try the other sides.
    for (const auto side : { away, -away, juce::Point<float> (1.0f, 0.0f), juce::Point<float> (-1.0f, 0.0f) })
    {
        const auto centre = S + juce::Point<float> (side.x * (plateWidth / 2.0f + 10.0f), side.y * (plateHeight / 2.0f + 10.0f));
        plate = juce::Rectangle<float> (plateWidth, plateHeight).withCentre (centre).constrainedWithin ({ 0.0f, 0.0f, w, h });

        if (! plate.intersects (dot))
            break;
    }

    g.setColour (getPaintColours().shadow.withAlpha (0.8f));
    g.fillRoundedRectangle (plate, 4.0f);

    const auto text = getPaintColours().text;
    const auto lines = plate.reduced (5.0f, 2.0f);
    g.setColour (text.withAlpha (0.8f));
    g.setFont (slotFont);
    g.drawText (slotText, lines.withHeight (15.0f), juce::Justification::centred, true);
    g.setColour (text);
    g.setFont (paramFont);
    g.drawText (paramText, lines.withTrimmedTop (15.0f), juce::Justification::centred, true);
}

bool VrelGraph::hitsControlPoint (juce::Point<float> pos, int k) const
{
    if (top() == nullptr || ! juce::isPositiveAndBelow (k, BrindlexProcessor::numControlPoints))
        return false;

    const ControlPoint cp = top()->getControlPoint (k);
    const float side = (float) getWidth();
    const juce::Line<float> arrow (side * coordinate (cp.start_x), side * coordinate (cp.start_y),
                                   side * coordinate (cp.end_x), side * coordinate (cp.end_y));
    return distanceToSegment (arrow, pos).distance < grabDistance;
}

//==============================================================================
void VrelGraph::mouseMove (const juce::MouseEvent& e)
{
    if (! MainPanelState::isPointEditMode())
        return;

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
    {
        if (hitsControlPoint (e.position, k))
        {
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);
            return;
        }
    }

    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VrelGraph::mouseDown (const juce::MouseEvent& e)
{
    if (! MainPanelState::isPointEditMode())
    {
        XY_Graph::mouseDown (e);
        return;
    }

    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
    {
        if (! hitsControlPoint (e.position, k))
            continue;

        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        MainPanelState::selectControlPoint (k);

        const ControlPoint cp = top()->getControlPoint (k);
        const float side = (float) getWidth();
        const juce::Point<float> start (coordinate (cp.start_x), coordinate (cp.start_y));
        const juce::Point<float> end (coordinate (cp.end_x), coordinate (cp.end_y));

        draggingStart = e.position.getDistanceFrom (start * side) < grabDistance;
        draggingEnd = ! draggingStart && e.position.getDistanceFrom (end * side) < grabDistance;

        if (! draggingStart && ! draggingEnd)
            draggingStart = draggingEnd = true; // the whole arrow

        dragStartFrom = start;
        dragEndFrom = end;
        repaint();
        return;
    }
}

void VrelGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! MainPanelState::isPointEditMode())
    {
        XY_Graph::mouseDrag (e);
        return;
    }

    if (top() == nullptr || getWidth() <= 0 || getHeight() <= 0 || ! (draggingStart || draggingEnd))
        return;

    const float dx = (float) e.getDistanceFromDragStartX() / (float) getWidth();
    const float dy = (float) e.getDistanceFromDragStartY() / (float) getHeight();
    auto& cp = top()->getControlPoint (MainPanelState::getSelectedControlPoint());

    if (draggingStart)
    {
        cp.start_x = juce::jlimit (0.0f, 1.0f, dragStartFrom.x + dx);
        cp.start_y = juce::jlimit (0.0f, 1.0f, dragStartFrom.y + dy);
    }

    if (draggingEnd)
    {
        cp.end_x = juce::jlimit (0.0f, 1.0f, dragEndFrom.x + dx);
        cp.end_y = juce::jlimit (0.0f, 1.0f, dragEndFrom.y + dy);
    }

    repaint();
}

void VrelGraph::mouseUp (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    draggingStart = draggingEnd = false;

    if (top() != nullptr)
    {
        // A release ends the press whatever the mode; every gesture the press may have opened ends with it.
        top()->getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (0.0f);

        for (int i = BrindlexProcessor::engageIndex; i < BrindlexProcessor::firstControlIndex + BrindlexProcessor::numControlPoints; ++i)
            top()->getParam (i)->endGesture();
    }

    XY_Graph::mouseUp (e);
}

void VrelGraph::resized()
{
    if (getWidth() >= minimumBufferSide && getHeight() >= minimumBufferSide)
        XY_Graph::resized();
    else
        canvas.setBounds (getLocalBounds());
}
