#include "XY_Graph.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/PixelRows.h"
#include "ui/foundation/ZeroPageImage.h"

#include "processor/InternalPlugin.h"
#include "parameters/MidiParam.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

#include <algorithm>

namespace
{
juce::Image makeBackImage (int w = 500, int h = 500)
{
    return zero_page_image::create (w, h);
}

bool sameArgbBounds (const juce::Image& a, const juce::Image& b)
{
    return a.getBounds() == b.getBounds() && a.getFormat() == juce::Image::ARGB && b.getFormat() == juce::Image::ARGB;
}

/** The sheen laid over source and the edge-fade mask applied, written to frame in one pass
    over the pixels; source may be frame itself. */
void addSheenAndFade (juce::Image& frame, const juce::Image& source, const juce::Image& sheen, const juce::Image& mask)
{
    const juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData light (sheen, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData masks (mask, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < pixels.height; ++y)
        pixel_rows::overThenMask (reinterpret_cast<uint32_t*> (pixels.getLinePointer (y)),
                                  reinterpret_cast<const uint32_t*> (from.getLinePointer (y)),
                                  reinterpret_cast<const uint32_t*> (light.getLinePointer (y)),
                                  masks.getLinePointer (y),
                                  pixels.width);
}

constexpr float markerDiameter = 10.0f, markerStroke = 1.3f;

/** A marker centre along an axis of size pixels, held where the whole marker, ring included,
    lies inside the graph: at the ends of a range it stops short of the edge rather than being
    cut in half. Only the drawing is held; what a press sets is not. */
float markerCentreAlong (float position, float size) noexcept
{
    const auto reach = 0.5f * (markerDiameter + markerStroke);
    return size > 2.0f * reach ? juce::jlimit (reach, size - reach, position) : 0.5f * size;
}

MidiParam* paramAt (InternalPlugin* processor, int index)
{
    if (processor == nullptr || index < 0 || index >= processor->getNumParams())
        return nullptr;

    return processor->getParam (index);
}
} // namespace

//==============================================================================
XY_Graph::GraphCanvas::GraphCanvas (XY_Graph& ownerGraph)
    : owner (&ownerGraph)
{
    setInterceptsMouseClicks (false, false);
    enableEdgeFade(); // also makes the canvas non-opaque
    // The fade is applied to the kept frame once, not to every repaint as a component effect.
    setComponentEffect (nullptr);
}

bool XY_Graph::GraphCanvas::updateSheen (int w, int h)
{
    const auto angle = sheenAngleFor (*this);
    const auto base = sheenBaseFor (*this);

    if (sheen.getWidth() == w && sheen.getHeight() == h && angle == sheenAngle && base == sheenBase)
        return false;

    sheenAngle = angle;
    sheenBase = base;
    sheen = juce::Image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (sheen);
    drawSheen (g, w, h, angle, base);
    return true;
}

void XY_Graph::GraphCanvas::paint (juce::Graphics& g)
{
    auto& graph = *owner;
    const int w = getWidth(), h = getHeight();

    // Through a scale (the editor shell's, a display's) the frame is kept at the pixels it
    // lands on: a resampled draw of the whole frame each repaint cost more than all the rest.
    const auto device = frame_blit::deviceAreaOf (g, getLocalBounds());
    const bool atDevice = ! device.isEmpty() && (device.getWidth() != w || device.getHeight() != h);
    const int fw = atDevice ? device.getWidth() : w, fh = atDevice ? device.getHeight() : h;

    // Opaque, the canvas stands in for the graph's own paint, which came before it.
    const auto layer = isOpaque() && w > 0 && h > 0 ? graph.layUnderCanvas (fw, fh) : LayerUnderCanvas {};

    const bool redraw = graph.shouldRedraw();
    const bool pictureChanged = graph.updatePicture (redraw);
    // Without both parameters the marker draws nothing, so the frame needs no pass for it.
    const bool marker = redraw && graph.showValueMarker && graph.xParam != nullptr && graph.yParam != nullptr;

    if (w <= 0 || h <= 0)
        return;

    const bool sheenChanged = updateSheen (fw, fh);

    // A frame is composed again only when something in it moved: the picture was written,
    // the marker moved, came or went, or the size or sheen changed.
    const auto markerLook = marker ? graph.getMarkerLook() : MarkerLook {};
    const bool markerChanged = marker != frameHasMarker || markerLook != frameMarker;

    const bool frameChanged = pictureChanged || markerChanged || sheenChanged || frame.getWidth() != fw || frame.getHeight() != fh;

    if (frameChanged)
    {
        if (frame.getWidth() != fw || frame.getHeight() != fh)
            frame = juce::Image (juce::Image::ARGB, fw, fh, true);

        const auto& shown = graph.getShownImage();
        // A picture of the frame's own size goes straight into the sheen pass unless a marker
        // is drawn over it first.
        const bool sameSize = graph.hasRendered && sameArgbBounds (frame, shown);
        const bool direct = sameSize && ! marker;

        if (! direct)
        {
            if (sameSize)
                frame_blit::copyPixels (shown, frame);
            else
                frame.clear (frame.getBounds());

            juce::Graphics fg (frame);

            if (graph.hasRendered && ! sameSize)
                fg.drawImage (shown, 0, 0, fw, fh, 0, 0, shown.getWidth(), shown.getHeight());

            if (marker)
            {
                // Drawn at the frame's own pixels: sharp at any scale.
                fg.addTransform (juce::AffineTransform::scale ((float) fw / (float) w, (float) fh / (float) h));
                graph.drawValueMarker (fg);
            }
        }

        addSheenAndFade (frame, direct ? shown : frame, sheen, edgeFade.getMaskFor (fw, fh));
        frameHasMarker = marker;
        frameMarker = markerLook;
        ++numComposed;
    }

    const auto* laid = &frame;

    if (layer.image != nullptr)
    {
        if (layer.image->getWidth() == fw && layer.image->getHeight() == fh)
            laid = &frameOverLayer (layer, frameChanged, w, h);
        else
        {
            g.drawImage (*layer.image, getLocalBounds().toFloat());

            if (layer.marker)
                graph.drawValueMarker (g);
        }
    }

    // An unchanged frame costs only this blend, so it goes through the vector blend (which
    // copies opaque pixels as they are).
    if (atDevice)
        frame_blit::drawAtDevicePosition (g, *laid, device.getPosition());
    else
        frame_blit::drawAt (g, *laid, {});

    // Drawn over the kept frame, as it may change in any frame.
    if (graph.showOverlay)
        graph.paintOverlay (g);
}

const juce::Image& XY_Graph::GraphCanvas::frameOverLayer (const LayerUnderCanvas& layer, bool frameChanged, int w, int h)
{
    auto& graph = *owner;
    const bool marker = layer.marker && graph.xParam != nullptr && graph.yParam != nullptr;
    const auto markerLook = marker ? graph.getMarkerLook() : MarkerLook {};
    const auto& under = *layer.image;

    if (frameChanged || framed.getBounds() != under.getBounds() || layer.version != framedVersion || marker != framedHasMarker
        || markerLook != framedMarker)
    {
        if (framed.getBounds() != under.getBounds())
            framed = juce::Image (juce::Image::ARGB, under.getWidth(), under.getHeight(), false);

        frame_blit::copyPixels (under, framed);
        juce::Graphics fg (framed);

        if (marker)
        {
            // At the frame's pixels, as the frame's own marker.
            const juce::Graphics::ScopedSaveState scaled (fg);
            fg.addTransform (juce::AffineTransform::scale ((float) under.getWidth() / (float) w, (float) under.getHeight() / (float) h));
            graph.drawValueMarker (fg);
        }

        if (! frame_blit::blendOver (fg, frame, {}))
            fg.drawImageAt (frame, 0, 0);

        framedVersion = layer.version;
        framedHasMarker = marker;
        framedMarker = markerLook;
    }

    return framed;
}

//==============================================================================
XY_Graph::ImageWriteWatch::~ImageWriteWatch()
{
    stop();
}

void XY_Graph::ImageWriteWatch::watch (const juce::Image& image)
{
    auto* data = image.getPixelData();

    if (data != watched)
    {
        stop();
        watched = data;

        if (watched != nullptr)
            watched->listeners.add (this);
    }

    written = false;
}

bool XY_Graph::ImageWriteWatch::isUnwritten (const juce::Image& image) const noexcept
{
    return watched != nullptr && image.getPixelData() == watched && ! written;
}

bool XY_Graph::ImageWriteWatch::takeChange (const juce::Image& image)
{
    const bool changed = ! isUnwritten (image);
    watch (image);
    return changed;
}

void XY_Graph::ImageWriteWatch::stop()
{
    if (watched != nullptr)
        watched->listeners.remove (this);

    watched = nullptr;
}

void XY_Graph::ImageWriteWatch::imageDataChanged (juce::ImagePixelData*)
{
    written = true;
}

void XY_Graph::ImageWriteWatch::imageDataBeingDeleted (juce::ImagePixelData*)
{
    watched = nullptr;
}

XY_Graph::XY_Graph (InternalPlugin* processorToUse, int xIndex, int yIndex)
    : canvas (*this)
    , sharedData (getSharedData())
    , processor (processorToUse)
{
    if (xIndex != -1 && yIndex != -1)
    {
        xParam = paramAt (processorToUse, xIndex);
        yParam = paramAt (processorToUse, yIndex);
    }

    // Made cleared to transparent black on untouched zeroed pages: a graph laid out at once
    // (a strip of a modulation row) replaces both before it draws on either.
    for (int i = 0; i < 2; ++i)
    {
        backImages[i] = makeBackImage();
        blankWatches[i].watch (backImages[i]);
    }

    addAndMakeVisible (canvas);

    infoButton.setButtonText ("i");
    infoButton.setClickingTogglesState (true);
    infoButton.setToggleState (true, juce::dontSendNotification);
    infoButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    infoButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
    addChildComponent (infoButton);
    infoButton.onClick = [this]
    {
        showOverlay = infoButton.getToggleState();
        repaint();
    };
}

XY_Graph::~XY_Graph() = default;

void XY_Graph::layLayerUnderCanvas()
{
    canvas.setOpaque (true);
}

XY_Graph::LayerUnderCanvas XY_Graph::layUnderCanvas (int, int)
{
    return {};
}

void XY_Graph::bindParameters (MidiParam* x, MidiParam* y)
{
    xParam = x;
    yParam = y;
}

void XY_Graph::setPressParameter (MidiParam* press)
{
    pressParam = press;
}

MidiParam* XY_Graph::getXParam() const noexcept { return xParam.get(); }
MidiParam* XY_Graph::getYParam() const noexcept { return yParam.get(); }

bool XY_Graph::shouldRedraw()
{
    if (! isEnabled())
        return false;

    if (auto* p = processor.get(); p != nullptr && p->getEnabledParam().getModulatedValue() == 0.0f)
        return false;

    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x == nullptr || y == nullptr)
        return true;

    return x->isActiveOrChanging() && y->isActiveOrChanging();
}

float XY_Graph::xToProportion (float pixelX)
{
    const auto w = (float) getWidth();
    return w > 0.0f ? juce::jlimit (0.0f, 1.0f, pixelX / w) : 0.0f;
}

float XY_Graph::yToProportion (float pixelY)
{
    const auto h = (float) getHeight();
    return h > 0.0f ? juce::jlimit (0.0f, 1.0f, 1.0f - pixelY / h) : 0.0f;
}

bool XY_Graph::updatePicture (bool redraw)
{
    if (redraw || ! hasRendered)
    {
        const bool first = ! hasRendered;
        renderGraph();
        hasRendered = true;
        greyed = false;
        // Either image counts: a render may write the other one and show it.
        const bool written0 = pictureWatches[0].takeChange (backImages[0]);
        const bool written1 = pictureWatches[1].takeChange (backImages[1]);
        return first || written0 || written1;
    }

    if (greyed)
        return false;

    // The picture does not change while inactive: grey it once, not every frame.
    backImages[0].desaturate();
    greyed = true;
    ++numDesaturations;
    return true;
}

XY_Graph::MarkerLook XY_Graph::getMarkerLook()
{
    auto* x = xParam.get();
    auto* y = yParam.get();
    jassert (x != nullptr && y != nullptr);

    MarkerLook look;
    look.x = markerXProportion (x->getValue());
    look.y = markerYProportion (y->getValue());
    look.modulatedX = markerXProportion (juce::jlimit (0.0f, 1.0f, x->getValue() + x->getModDisplayValue()));
    look.modulatedY = markerYProportion (juce::jlimit (0.0f, 1.0f, y->getValue() + y->getModDisplayValue()));
    look.colour = getPaintColours().accent;
    look.modulationColour = x->modulationColour.interpolatedWith (y->modulationColour, 0.5f).withMultipliedAlpha (0.33f);
    return look;
}

void XY_Graph::drawValueMarker (juce::Graphics& g)
{
    if (xParam == nullptr || yParam == nullptr)
        return;

    const auto look = getMarkerLook();
    const auto a = look.x, b = look.y, A = look.modulatedX, C = look.modulatedY;
    const auto modColour = look.modulationColour;
    drawValuePoint (g, a, b, look.colour);
    drawValuePoint (g, A, C, modColour);

    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Point<float> p1 (markerCentreAlong (w * a, w), markerCentreAlong ((1.0f - b) * h, h));
    const juce::Point<float> p2 (markerCentreAlong (w * A, w), markerCentreAlong ((1.0f - C) * h, h));
    const auto d = p1.getDistanceFrom (p2);

    // The line stops 7 px short of each point so that it never enters one.
    if (d > 14.0f)
    {
        const auto direction = (p2 - p1) / d;
        g.setColour (modColour);
        g.drawLine ({ p1 + direction * 7.0f, p1 + direction * (d - 7.0f) });
    }
}

void XY_Graph::drawValuePoint (juce::Graphics& g, float px, float py, juce::Colour colour)
{
    if (getWidth() < 10 || getHeight() < 10)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto marker = juce::Rectangle<float> (markerDiameter, markerDiameter)
                            .withCentre ({ markerCentreAlong (w * px, w), markerCentreAlong ((1.0f - py) * h, h) });
    g.setColour (colour.withAlpha (0.6f));
    g.fillEllipse (marker);
    g.setColour (colour.withAlpha (1.0f));
    g.drawEllipse (marker, markerStroke);
}

void XY_Graph::mouseDown (const juce::MouseEvent& e)
{
    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x != nullptr && y != nullptr)
    {
        const auto ax = xToProportion ((float) e.x);
        const auto ay = yToProportion ((float) e.y);
        x->beginGesture();
        x->setValueInternal (ax, true);
        y->beginGesture();
        y->setValueInternal (ay, true);
    }

    if (auto* press = pressParam.get())
    {
        press->beginGesture();
        press->setValueInternal (1.0f, true);
    }
}

void XY_Graph::mouseDrag (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NoCursor);
    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x != nullptr && y != nullptr)
    {
        x->setValueInternal (xToProportion ((float) e.x), true);
        y->setValueInternal (yToProportion ((float) e.y), true);
    }
}

void XY_Graph::mouseUp (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x != nullptr && y != nullptr)
    {
        x->endGesture();
        y->endGesture();
    }

    if (auto* press = pressParam.get())
        press->endGesture();
}

void XY_Graph::paintOverChildren (juce::Graphics& g)
{
    if (refreshClock->isShowing (*this))
        drawFpsReadout (g, juce::Time::getCurrentTime());
}

bool XY_Graph::drawFpsReadout (juce::Graphics& g, juce::Time now)
{
    if (getWidth() < 50 || getHeight() < 50 || ! sharedData->showDebug)
        return false;

    if (! isMouseButtonDown())
    {
        const auto seconds = (now - lastPaintTime).inSeconds();
        fps = seconds > 0.0 ? (float) (1.0 / seconds) : 0.0f;
        lastPaintTime = now;
    }

    if (fps <= 1.0f)
        return false;

    // A small tag in the corner, on a backing of its own, so the curve stays readable under it.
    const auto text = "FPS " + juce::String ((int) fps);
    const auto font = StyleSheet::withProductFace (juce::Font (12.0f), *this);
    const juce::Rectangle<int> tag (4, 4, (int) std::ceil (font.getStringWidthFloat (text)) + 8, 16);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (tag.toFloat(), 3.0f);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, tag, juce::Justification::centred, false);
    return true;
}

void XY_Graph::resized()
{
    if (getWidth() > 40 && getHeight() > 10)
    {
        const auto w = juce::jmin (getWidth(), 1280);
        const auto h = juce::jmin (getHeight(), 720);

        for (int i = 0; i < 2; ++i)
        {
            auto& image = backImages[i];

            if (image.getWidth() == w && image.getHeight() == h)
                continue;

            // A picture never drawn on stretches to a blank one: made without resampling,
            // its megabyte is never touched (a graph is laid out before it first draws).
            if (blankWatches[i].isUnwritten (image))
            {
                image = makeBackImage (w, h);
                blankWatches[i].watch (image);
            }
            else
            {
                image = image.rescaled (w, h, juce::Graphics::mediumResamplingQuality);
            }
        }
    }

    canvas.setBounds (getLocalBounds());
    canvas.toBack();
    infoButton.setBounds (0, 0, 20, 20);
}

//==============================================================================
float sheenAngleFor (juce::Component& c)
{
    // Without a display the light stands straight above.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (c.getScreenBounds());

    if (display == nullptr)
        return 0.0f;

    const auto s = c.getScreenBounds().getCentre().toFloat();
    const auto u = display->userArea.toFloat();
    return std::atan2 (s.x - u.getCentreX(), -s.y) + juce::MathConstants<float>::pi;
}

juce::Colour sheenBaseFor (juce::Component& c)
{
    return c.findColour (StyleSheet::controlColourId).interpolatedWith (juce::Colours::white, 0.33f);
}

void drawSheen (juce::Graphics& g, int w, int h, float angle, juce::Colour base)
{
    const auto r = (float) juce::jmin (h / 2, w / 2) * 1.25f;
    const juce::Point<float> p ((float) w * 0.5f + std::sin (angle) * r, (float) h * 0.5f - std::cos (angle) * r);
    const auto R = (float) juce::jmax (h / 2, w / 2) * 0.9f;

    juce::ColourGradient gradient (base.withAlpha (0.05f), p, base.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f), p + juce::Point<float> (R, R), true);
    gradient.addColour (0.4, base.withAlpha (0.0f).withRotatedHue (0.1f));
    gradient.addColour (0.6, base.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (gradient);
    g.fillRect (0, 0, w, h);
}

void drawCanvasSheen (juce::Graphics& g, juce::Component& c)
{
    drawSheen (g, c.getWidth(), c.getHeight(), sheenAngleFor (c), sheenBaseFor (c));
}
