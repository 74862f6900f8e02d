// The knob look of QM_Slider: cached artwork layers tinted with the parameter's colour.
#include "QM_Slider.h"

#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>

namespace
{
constexpr auto knobPi = juce::MathConstants<float>::pi;

/** Maps the artwork's own area onto a square, keeping proportions, centred. */
juce::AffineTransform fitInto (const juce::Drawable& d, juce::Rectangle<float> square)
{
    // Works from the drawable's bounds in its own coordinates: artwork of 100 x 50 fitted into a
    // 40 x 40 square is scaled by 0.4 to 40 x 20, leaving 10 above and 10 below.
    return juce::RectanglePlacement (juce::RectanglePlacement::centred).getTransformToFit (d.getDrawableBounds(), square);
}

/** The outline of what a drawable paints: its shapes with a visible fill or stroke. The
    artwork's clear frame, which only sets its size, is left out (the framework's own outline
    takes it in, and a shadow filled in it is a square tile behind the knob). */
juce::Path paintedOutline (const juce::Drawable& drawable)
{
    // Recurses through the drawable tree. A shape returns its own outline in its parent's
    // coordinates; a group gathers its children's outlines and then applies its own transform, so
    // nested transforms combine from the inside out.
    juce::Path outline;

    if (auto* shape = dynamic_cast<const juce::DrawableShape*> (&drawable))
    {
        // The raw path carries no transform, so the shape's own is passed in here; the stroke
        // outline below comes from the framework with that transform already applied and must not
        // get it twice.
        if (auto* path = dynamic_cast<const juce::DrawablePath*> (shape); path != nullptr && ! shape->getFill().isInvisible())
            outline.addPath (path->getPath(), shape->getTransform());

        if (shape->getStrokeType().getStrokeThickness() > 0.0f && ! shape->getStrokeFill().isInvisible())
            outline.addPath (shape->getOutlineAsPath());

        return outline;
    }

    for (auto* child : drawable.getChildren())
        if (auto* d = dynamic_cast<const juce::Drawable*> (child))
            outline.addPath (paintedOutline (*d));

    outline.applyTransform (drawable.getTransform());
    return outline;
}
} // namespace

void QM_Slider::rebuildKnobDrawables (bool force)
{
    // The order must match the layer indices that KnobArtwork::getLayerSvg takes, because the loop
    // below pairs them by position.
    KnobLayer* layers[] = { &track, &body, &highlights, &rotatingHighlights };

    if (track.source == nullptr || force)
    {
        // A layer whose text does not parse as XML keeps the source it had before.
        for (int i = 0; i < 4; ++i)
            if (auto xml = juce::XmlDocument::parse (KnobArtwork::getLayerSvg (i)))
                layers[i]->source = juce::Drawable::createFromSVG (*xml);
    }

    for (auto* layer : layers)
    {
        if (layer->source != nullptr)
        {
            // The source stays as parsed and a fresh copy is made on each rebuild. Marking the
            // layer dirty makes the next drawKnob render its image again.
            layer->working = layer->source->createCopy();
            layer->dirty = true;
        }
    }

    // -1 matches no frame index, so the next getBodyFrame call builds its image anew.
    body.cachedFrame = -1;

    // Without body artwork the shared frames stay unfilled, and getBodyFrame then hands back an
    // invalid image, which drawKnob skips.
    if (body.working == nullptr)
        return;

    constexpr auto size = SharedKnobCache::frameSize;
    body.image = juce::Image (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (body.image);
        body.working->drawWithin (g, { 0.0f, 0.0f, (float) size, (float) size }, juce::RectanglePlacement::centred, 1.0f);
    }

    // The frames are shared between sliders, so they are made from the untinted body; each slider
    // colours its own copy in getBodyFrame.
    if (! knobCache->filled)
    {
        for (int j = 0; j < SharedKnobCache::numFrames; ++j)
        {
            // Spreads 270 degrees over 127 steps, clockwise from upright: frame 0 is at 1.25 pi
            // (225 degrees) and frame 127 at 2.75 pi (495 degrees, which looks like 135). The
            // start must agree with the 1.25 pi at which drawKnob begins the value arc.
            const auto angle = (float) j / 127.0f * 1.5f * knobPi + 1.25f * knobPi;
            auto& frame = knobCache->frames[(size_t) j];
            frame = juce::Image (juce::Image::ARGB, size, size, true);
            juce::Graphics g (frame);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (body.image, juce::AffineTransform::rotation (angle, size / 2.0f, size / 2.0f));
        }

        knobCache->filled = true;
        ++knobCache->timesFilled;
    }
}

void QM_Slider::renderKnobLayer (KnobLayer& layer, juce::Rectangle<float> square, float angle)
{
    // The image is sized in target pixels: a 60 x 70 slider at scale 1.5 gives 90 x 105. An image
    // that already fits is cleared and reused rather than allocated again.
    const auto w = juce::roundToInt ((float) juce::jmin (getWidth(), 120) * layerScale.x);
    const auto h = juce::roundToInt ((float) juce::jmin (getHeight(), 120) * layerScale.y);

    if (layer.image.getWidth() != w || layer.image.getHeight() != h)
        layer.image = juce::Image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    else
        layer.image.clear (layer.image.getBounds());

    // The image has been cleared by now, so a layer without artwork draws as fully transparent
    // instead of showing old pixels.
    if (layer.working == nullptr)
        return;

    juce::Graphics g (layer.image);
    // From here on the drawing code works in slider coordinates, and this transform carries it to
    // target pixels.
    g.addTransform (juce::AffineTransform::scale (layerScale.x, layerScale.y));

    if (&layer == &track)
    {
        // The track is pinned to the top of the square, not centred, so spare height falls below
        // it.
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop)
                                   .getTransformToFit (layer.working->getDrawableBounds(), square);
        // The track's own shape, filled dark first so the tinted band sits on a shadow; only
        // the shape, so the knob stands on the panel's own colour around it.
        layer.workPath = paintedOutline (*layer.working);
        g.setColour (findColour (StyleSheet::shadowColourId));
        g.fillPath (layer.workPath, transform);
        layer.working->draw (g, 1.0f, transform);
        // Tinting works on the finished pixels, so it has to follow the drawing. The colour is
        // baked into the image, which is why a colour change needs the layer rendered again.
        KnobArtwork::tint (layer.image, darkColour);
        return;
    }

    // Both highlight layers are placed relative to the body's bounds, so they turn about the
    // knob's centre and not about the middle of their own shapes.
    const auto bodyBounds = body.working != nullptr ? body.working->getDrawableBounds() : layer.working->getDrawableBounds();

    if (&layer == &highlights)
    {
        auto rotation = 0.0f;

        // Without a display the light comes from straight above.
        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            rotation = KnobArtwork::highlightRotation (display->userArea, getScreenBounds());

        lastHighlightRotation = rotation;
        // The rotation comes first, in artwork coordinates where the body's centre is known; only
        // then is the result fitted into the square.
        const auto transform = juce::AffineTransform::rotation (rotation, bodyBounds.getCentreX(), bodyBounds.getCentreY())
                                   .followedBy (fitInto (*layer.working, square));
        layer.working->draw (g, 1.0f, transform);
        KnobArtwork::tint (layer.image, valueColour);
        return;
    }

    // Maps the body's bounds onto the square, then turns about the square's centre. With bounds
    // starting at 10 and 80 wide, and a square at 10.5 that is 39 wide, a point at 50 becomes (50
    // - 10) * 0.4875 + 10.5 = 30, the centre.
    const auto transform = juce::AffineTransform::translation (-bodyBounds.getX(), -bodyBounds.getY())
                               .scaled (square.getWidth() / bodyBounds.getWidth(), square.getHeight() / bodyBounds.getHeight())
                               .translated (square.getX(), square.getY())
                               .rotated (angle, square.getCentreX(), square.getCentreY());
    layer.working->draw (g, 1.0f, transform);
    KnobArtwork::tint (layer.image, valueColour);
}

const juce::Image& QM_Slider::getBodyFrame (int frame, int w, int h)
{
    // The cached image is reused only while frame, colour and size all match. The returned
    // reference is to a member that the next call may replace. The frame number indexes the shared
    // array unchecked, so callers must pass one within it.
    const auto colourKey = (juce::int64) valueColour.getARGB();

    if (frame == body.cachedFrame && colourKey == body.cachedColour && body.frameImage.isValid()
        && body.frameImage.getWidth() == juce::jmax (1, w) && body.frameImage.getHeight() == juce::jmax (1, h))
        return body.frameImage;

    body.cachedFrame = frame;
    body.cachedColour = colourKey;
    const auto& source = knobCache->frames[(size_t) frame];

    if (! source.isValid())
    {
        body.frameImage = {};
        return body.frameImage;
    }

    // Images share their pixels when assigned, and rescaling to the same size returns the same
    // image. At the native size an explicit copy is therefore needed, or the tint below would
    // recolour the frames that other sliders use.
    lastFrameCopied = w == SharedKnobCache::frameSize && h == SharedKnobCache::frameSize;

    if (lastFrameCopied)
        body.frameImage = source.createCopy();
    else
        body.frameImage = source.rescaled (juce::jmax (1, w), juce::jmax (1, h), juce::Graphics::highResamplingQuality);

    KnobArtwork::tint (body.frameImage, valueColour);
    return body.frameImage;
}

void QM_Slider::drawKnob (juce::Graphics& g)
{
    auto* p = param.get();

    if (p == nullptr || valueBoxMode || getHeight() <= 25 || getWidth() <= 25)
        return;

    const auto v = p->getValue();
    const auto m = p->getModDisplayValue();

    if (std::isnan (v))
        return;

    const auto angle = KnobArtwork::angleForValue (v);
    lastAngle = angle;
    const auto arcColour = valueColour.withBrightness (v * 0.65f + 0.35f);
    // The modulated position is clamped to the dial and a non-finite offset counts as none: a
    // value of 0.8 with an offset of 0.5 gives 1.0.
    const auto mv = juce::jlimit (0.0f, 1.0f, v + (std::isfinite (m) ? m : 0.0f));

    // Leaves a margin of 4 at the sides and top and 14 at the bottom: a 60 x 70 slider gets S =
    // min(52, 52) = 52 and x = 30 - 26 = 4.
    const auto S = (float) juce::jmin (getHeight() - 8 - 10, getWidth() - 8);
    const auto x = (float) (getWidth() / 2) - S / 2.0f;

    if (S < 10.0f)
        return;

    const juce::Rectangle<float> square (x, 4.0f, S, S);

    // Through a scale the layers are made at the pixels they land on, and remade when it changes.
    const auto device = frame_blit::deviceAreaOf (g, getLocalBounds());
    const bool atDevice = ! device.isEmpty() && (device.getWidth() != getWidth() || device.getHeight() != getHeight());
    const juce::Point<float> scale = atDevice ? juce::Point<float> ((float) device.getWidth() / (float) getWidth(), (float) device.getHeight() / (float) getHeight())
                                              : juce::Point<float> (1.0f, 1.0f);

    // Must run before the dirty checks below, so that layers made at the old scale are rendered
    // again within this same paint.
    if (scale != layerScale)
    {
        layerScale = scale;
        markAllLayersDirty();
    }

    auto drawLayer = [&] (const juce::Image& image)
    {
        if (atDevice)
            frame_blit::drawAtDevicePosition (g, image, device.getPosition());
        else
            g.drawImageAt (image, 0, 0);
    };

    if (track.dirty)
    {
        renderKnobLayer (track, square, angle);
        track.dirty = false;
    }

    if (track.working != nullptr)
    {
        drawLayer (track.image);

        // The arc path is rebuilt only when the angle or the square changes. The initial key of -1
        // values cannot match, since S is at least 10 here.
        if (const std::array<float, 4> key { angle, x, 4.0f, S }; key != valueArcKey)
        {
            valueArcKey = key;
            valueArcPath.clear();
            valueArcPath.addPieSegment (square, 1.25f * knobPi, angle, 0.8f);
        }

        g.setColour (p->getValueObject()->isRecording.load() ? juce::Colours::red.withAlpha (0.5f) : arcColour);
        g.fillPath (valueArcPath);

        const auto& full = p->getFullRange();
        const auto& current = p->getCurrentRange();

        // The yellow ring appears only while the current range differs from the full one, and
        // spans the part of the dial it covers.
        if (current.start != full.start || current.end != full.end)
        {
            const auto a0 = KnobArtwork::angleForValue (p->convertTo0to1 (current.start));
            const auto a1 = KnobArtwork::angleForValue (p->convertTo0to1 (current.end));
            juce::Path range;
            range.addPieSegment (square, a0, a1, 0.8f);
            g.setColour (juce::Colours::yellow.withAlpha (0.3f));
            g.fillPath (range);
        }

        if (mv != v)
        {
            const auto am = KnobArtwork::angleForValue (mv);
            // Modulation may pull the value down as well as up, so the two angles are put in order
            // before the segment is built.
            const auto lo = juce::jmin (angle, am);
            const auto hi = juce::jmax (angle, am);
            juce::Path inner, outer;
            inner.addPieSegment (square, lo, hi, 0.45f);
            outer.addPieSegment (square, lo, hi, 0.8f);
            g.setColour (p->modulationColour.withAlpha (0.5f));
            g.fillPath (inner);
            g.setColour (p->modulationColour.withAlpha (1.0f));
            g.strokePath (outer, juce::PathStrokeType (1.0f));
        }
    }

    // Takes an eighth off every side, so the body fills three quarters of the square: 52 becomes
    // 39, starting at 10.5.
    const auto shrunk = square.reduced (S / 8.0f);
    // Images are drawn with the opacity of the current colour, and the rings above may have left a
    // translucent one set.
    g.setOpacity (1.0f);
    const auto frame = KnobArtwork::frameForAngle (angle);
    const auto& frameImage = getBodyFrame (frame, juce::roundToInt (shrunk.getWidth() * scale.x), juce::roundToInt (shrunk.getHeight() * scale.y));
    lastBodyFrame = frame;

    if (frameImage.isValid())
    {
        if (atDevice)
            frame_blit::drawAtDevicePosition (g, frameImage, device.getPosition() + juce::Point<int> (juce::roundToInt (shrunk.getX() * scale.x), juce::roundToInt (shrunk.getY() * scale.y)));
        else
            g.drawImageAt (frameImage, juce::roundToInt (shrunk.getX()), juce::roundToInt (shrunk.getY()));
    }

    if (highlights.dirty)
    {
        renderKnobLayer (highlights, shrunk, angle);
        highlights.dirty = false;
    }

    drawLayer (highlights.image);

    const auto colourKey = (juce::int64) valueColour.getARGB();

    // This layer turns with the knob but is rendered again only when the frame index or colour
    // changes or it is marked dirty; smaller moves within one frame reuse the image, in step with
    // the body.
    if (rotatingHighlights.dirty || rotatingHighlights.cachedFrame != frame || rotatingHighlights.cachedColour != colourKey)
    {
        rotatingHighlights.cachedFrame = frame;
        rotatingHighlights.cachedColour = colourKey;
        rotatingHighlights.dirty = false;
        renderKnobLayer (rotatingHighlights, shrunk, angle);
    }

    drawLayer (rotatingHighlights.image);
    knobDrawnLastPaint = true;
}
