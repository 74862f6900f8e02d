#include "XY_Graph.h"

#include "core/InternalPlugin.h"
#include "core/MidiParam.h"
#include "core/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
juce::Image makeBackImage()
{
    return juce::Image (juce::Image::ARGB, 500, 500, true, juce::NativeImageType());
}

MidiParam* paramAt (InternalPlugin* processor, int index)
{
    if (processor == nullptr || index < 0 || index >= processor->getNumParams())
        return nullptr;

    return processor->getParam (index);
}
} // namespace

//==============================================================================
XY_Graph::GraphCanvas::GraphCanvas (XY_Graph& ownerGraph) : owner (&ownerGraph)
{
    setInterceptsMouseClicks (false, false);
    enableEdgeFade(); // also makes the canvas non-opaque
}

void XY_Graph::GraphCanvas::paint (juce::Graphics& g)
{
    owner->paintCanvas (g, *this);
}

//==============================================================================
XY_Graph::XY_Graph (InternalPlugin* processorToUse, int xIndex, int yIndex)
    : canvas (*this),
      sharedData (getSharedData()),
      processor (processorToUse)
{
    if (xIndex != -1 && yIndex != -1)
    {
        xParam = paramAt (processorToUse, xIndex);
        yParam = paramAt (processorToUse, yIndex);
    }

    backImages[0] = makeBackImage();
    backImages[1] = makeBackImage();

    addAndMakeVisible (canvas);

    for (auto& image : backImages)
        image.clear (image.getBounds());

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

void XY_Graph::paintCanvas (juce::Graphics& g, juce::Component& onto)
{
    const bool redraw = shouldRedraw();

    if (redraw || ! hasRendered)
    {
        renderGraph();
        hasRendered = true;
        greyed = false;
    }
    else if (! greyed)
    {
        // The picture does not change while inactive: grey it once, not every frame.
        backImages[0].desaturate();
        greyed = true;
        ++numDesaturations;
    }

    if (hasRendered)
    {
        const auto& shown = getShownImage();
        g.drawImage (shown, 0, 0, onto.getWidth(), onto.getHeight(), 0, 0, shown.getWidth(), shown.getHeight());
    }

    if (redraw && showValueMarker)
        drawValueMarker (g);

    if (showOverlay)
        paintOverlay (g);

    drawCanvasSheen (g, onto);
}

void XY_Graph::drawValueMarker (juce::Graphics& g)
{
    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x == nullptr || y == nullptr)
        return;

    const auto a = x->getValue();
    const auto b = y->getValue();
    drawValuePoint (g, a, b, findColour (StyleSheet::accentColourId));

    const auto modColour = x->modulationColour.interpolatedWith (y->modulationColour, 0.5f).withMultipliedAlpha (0.33f);
    const auto A = juce::jlimit (0.0f, 1.0f, a + x->getModDisplayValue());
    const auto C = juce::jlimit (0.0f, 1.0f, b + y->getModDisplayValue());
    drawValuePoint (g, A, C, modColour);

    const auto w = (float) getWidth(), h = (float) getHeight();
    const juce::Point<float> p1 (w * a, (1.0f - b) * h), p2 (w * A, (1.0f - C) * h);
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

    const auto x = (float) getWidth() * px - 5.0f;
    const auto y = (1.0f - py) * (float) getHeight() - 5.0f;
    g.setColour (colour.withAlpha (0.6f));
    g.fillEllipse (x, y, 10.0f, 10.0f);
    g.setColour (colour.withAlpha (1.0f));
    g.drawEllipse (x, y, 10.0f, 10.0f, 1.3f);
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
    if (isShowing())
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

    g.setColour (juce::Colours::white);
    g.setFont (30.0f);
    g.drawText ("FPS " + juce::String ((int) fps), 10, 35, 100, 30, juce::Justification::centredLeft, true);
    return true;
}

void XY_Graph::resized()
{
    if (getWidth() > 40 && getHeight() > 10)
    {
        const auto w = juce::jmin (getWidth(), 1280);
        const auto h = juce::jmin (getHeight(), 720);

        for (auto& image : backImages)
            image = image.rescaled (w, h, juce::Graphics::mediumResamplingQuality);
    }

    canvas.setBounds (getLocalBounds());
    canvas.toBack();
    infoButton.setBounds (0, 0, 20, 20);
}

//==============================================================================
void drawCanvasSheen (juce::Graphics& g, juce::Component& c)
{
    const auto base = c.findColour (StyleSheet::controlColourId).interpolatedWith (juce::Colours::white, 0.33f);

    // Without a display the light stands straight above.
    float angle = 0.0f;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (c.getScreenBounds()))
    {
        const auto s = c.getScreenBounds().getCentre().toFloat();
        const auto u = display->userArea.toFloat();
        angle = std::atan2 (s.x - u.getCentreX(), -s.y) + juce::MathConstants<float>::pi;
    }

    const auto r = (float) juce::jmin (c.getHeight() / 2, c.getWidth() / 2) * 1.25f;
    const juce::Point<float> p ((float) c.getWidth() * 0.5f + std::sin (angle) * r, (float) c.getHeight() * 0.5f - std::cos (angle) * r);
    const auto R = (float) juce::jmax (c.getHeight() / 2, c.getWidth() / 2) * 0.9f;

    juce::ColourGradient gradient (base.withAlpha (0.05f), p, base.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                                   p + juce::Point<float> (R, R), true);
    gradient.addColour (0.4, base.withAlpha (0.0f).withRotatedHue (0.1f));
    gradient.addColour (0.6, base.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (gradient);
    g.fillAll();
}
