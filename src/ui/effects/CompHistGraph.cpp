/*
 * Draws a scrolling history of a compressor's input, output and gain levels, and lets the user
 * drag the threshold, the separator between gain strip and level area, and the zoom. A paint first
 * has the renderer take in the queues, then stacks the backdrop, the history image and either the
 * scales or the glow. Backdrop, scales and glow are cached images, rebuilt when the layer key
 * differs. The static mappings between decibels and pixels are shared by drawing, hit tests and
 * drags, so a change to one direction must be matched in the other.
 */
#include "CompHistGraph.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
// Below this width or height resized() leaves the history size and the buttons as they were.
constexpr int minSize = 30;
constexpr int intakeThreshold = 3;
constexpr float grabDistance = 10.0f, gripWidth = 30.0f;
constexpr float labelStripWidth = 22.0f, gridInset = 4.0f;
constexpr float readoutFontHeight = 12.0f, labelFontHeight = 10.0f;
// The spread is a fraction of the graph's height on either side of the threshold; the step is in
// pixels and sets how often paintShading samples the curve.
constexpr float lineStopSpread = 0.03f, shadingStep = 5.0f;
constexpr int levelMarks[] = { 0, 1, 3, 6, 9, 12, 18, 24, 36, 48, 60 };
constexpr int labelMarks[] = { 0, 1, 3, 6, 12, 24, 48, 60 };
constexpr int gainLabelMarks[] = { 1, 3, 6, 12, 24, 48, 60 };
const juce::Identifier infoKey ("infoEnabled"), separatorKey ("graph_separator_prop");

// Levels of -100 dB or less become exactly 0 instead of a tiny number; -20 dB gives 0.1.
float dbToLinear (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }

/** Draws the numbers of a scale top-down, skipping one that would start within 10 px of the last. */
template <typename Marks, typename ToY>
void drawScaleLabels (juce::Graphics& g, const Marks& marks, ToY&& toY, const juce::String& prefix)
{
    // Far above any real position, so the first mark passes the distance test.
    float lastTop = -1.0e9f;
    for (int mark : marks)
    {
        const auto top = toY (mark) - 10.0f;
        // Marks must come in top-down order. A skipped mark leaves lastTop alone, so the next one
        // is measured from the last number drawn: tops at 0, 6 and 12 draw the first and the
        // third.
        if (top < lastTop + 10.0f)
            continue;
        g.drawText (prefix + juce::String (mark), juce::Rectangle<float> (0.0f, top, 20.0f, 20.0f), juce::Justification::centred, false);
        lastTop = top;
    }
}

/** Marks are major up to 3 dB and then each twice the last major (0, 1, 3, 6, 12, 24, 48). */
template <typename ToY>
void drawGrid (juce::Graphics& g, juce::Colour colour, float width, float maxMark, ToY&& toY)
{
    int lastMajor = 0;
    for (int mark : levelMarks)
    {
        // Stopping here relies on levelMarks being in ascending order.
        if ((float) mark > maxMark)
            break;
        // After 6 is major, 9 is not twice 6 and stays faint, while 12 is and becomes the new
        // reference; 60 stays faint because 48 would need 96.
        const bool major = mark <= 3 || mark == 2 * lastMajor;
        if (major)
            lastMajor = mark;
        g.setColour (colour.withAlpha (major ? 0.2f : 0.1f));
        const auto y = toY (mark);
        g.drawLine (gridInset, y, width - gridInset, y);
    }
}
} // namespace

//==============================================================================
CompHistGraph::ZoomButton::ZoomButton (CompressorProcessor* compressor)
    : processor (compressor)
{
    setTitle ("Zoom");
}

// Dragging right or up zooms in, as dy grows downwards, by 200 per pixel: from 100, 3 pixels right
// and 2 up give 1100. The result is held to 20..2000.
float CompHistGraph::ZoomButton::zoomForDrag (float start, float dx, float dy) noexcept
{
    return juce::jlimit (20.0f, 2000.0f, start + 200.0f * (dx - dy));
}

void CompHistGraph::ZoomButton::mouseDown (const juce::MouseEvent&)
{
    // The zoom is kept from the press because mouseDrag applies the whole offset since then;
    // adding that offset to the current zoom would count earlier movement again.
    if (processor != nullptr)
        startZoom = processor->getHistoryZoom();
}

void CompHistGraph::ZoomButton::mouseDrag (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;

    const auto offset = e.getOffsetFromDragStart();
    processor->setHistoryZoom (zoomForDrag (startZoom, (float) offset.x, (float) offset.y));
    repaint();
}

void CompHistGraph::ZoomButton::paint (juce::Graphics& g)
{
    // With another look-and-feel there is no icon to draw, so the button stays blank.
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    if (sheet == nullptr || processor == nullptr)
        return;

    const auto w = (float) getWidth();
    // The icon grows with the zoom: half its side is 0.25 of the width at zoom 100 and about 0.47
    // at 2000, which still fits inside the button.
    const auto half = 0.25f * w + 0.23f * w * (processor->getHistoryZoom() - 100.0f) / 2000.0f;
    sheet->zoomInIcon.drawWithin (g, juce::Rectangle<float> (2.0f * half, 2.0f * half).withCentre ({ w / 2.0f, w / 2.0f }), juce::RectanglePlacement::stretchToFit, 1.0f);
}

//==============================================================================
CompHistGraph::CompHistGraph (CompressorProcessor* compressor)
    : sharedData (getSharedData())
    , processor (compressor)
    , viewSettings (compressor != nullptr ? compressor->getName() : juce::String ("Compressor"))
    , history ({ [this] (float db)
                 { return levelToY (db); },
                 [this] (float db)
                 { return gainToY (db); },
                 intakeThreshold,
                 floorDb })
    , zoomButton (compressor)
{
    // Without a processor the queue pointers stay null and are passed to the renderer as such.
    if (processor != nullptr)
    {
        inputQueue = processor->inputHistoryQueue;
        outputQueue = processor->outputHistoryQueue;
        gainQueue = processor->getDetector().gainHistoryQueue;
    }

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    addAndMakeVisible (infoButton);
    infoButton.setClickingTogglesState (true);
    infoButton.setColour (juce::TextButton::buttonColourId, juce::Colours::lightblue);
    infoButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightblue);
    infoButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    infoButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // Restored without a notification, so that loading the setting does not count as a click. The
    // info display is on when nothing is stored.
    infoButton.setToggleState ((bool) viewSettings.get (infoKey, true), juce::dontSendNotification);
    infoButton.setTitle ("info");

    addAndMakeVisible (zoomButton);

    // Stored as a number or as text; anything unreadable falls back to the default.
    const auto stored = viewSettings.get (separatorKey, (double) defaultSeparator);
    // A void or undefined value converts to 0, which would count as a real position, so it is
    // caught before the conversion.
    const auto storedSeparator = stored.isVoid() || stored.isUndefined() ? defaultSeparator : (float) (double) stored;
    // The finite test comes before the clamp because NaN fails both comparisons in jlimit and
    // would pass through it.
    separator = std::isfinite (storedSeparator) ? juce::jlimit (minSeparator, maxSeparator, storedSeparator) : defaultSeparator;

    enableEdgeFade();
    setTitle ("History");
    updatePalette();
}

CompHistGraph::~CompHistGraph()
{
    // Both view settings are written back here rather than during a drag or a click.
    viewSettings.set (infoKey, infoButton.getToggleState());
    viewSettings.set (separatorKey, (double) separator);
}

//==============================================================================
float CompHistGraph::levelToY (float db, float height, float s) noexcept
{
    // 0 dB lies 10 px below the separator and floorDb 4 px above the bottom edge. The 2/3 power
    // gives loud levels more room: with height 200 and s 0.3 the area runs from 70 to 196, and a
    // level an eighth of the way to the floor lands a quarter down, at 101.5. A value that is not
    // finite goes to the bottom.
    const auto top = height * s + 10.0f, bottom = height - 4.0f;
    const auto p = std::isfinite (db) ? juce::jlimit (0.0f, 1.0f, db / floorDb) : 1.0f;
    return top + (bottom - top) * std::pow (p, 2.0f / 3.0f);
}

// The inverse of levelToY, with power 1.5 undoing 2/3. The position is first cut to a whole pixel,
// so a round trip is not exact: in an area from 70 to 196, 101.5 is read as 101.
float CompHistGraph::yToLevel (float y, float height, float s) noexcept
{
    const auto top = height * s + 10.0f, bottom = height - 4.0f;
    // A graph too short for a level area would otherwise divide by zero or a negative height.
    if (bottom <= top)
        return floorDb;
    const auto clamped = std::trunc (juce::jlimit (top, bottom, y));
    const auto q = juce::jlimit (0.0f, 1.0f, (clamped - top) / (bottom - top));
    return floorDb * std::pow (q, 1.5f);
}

// The gain scale reaches one and a half times the threshold, so -20 dB gives -30. It is at least 3
// dB deep, which keeps the divisor in gainToY away from zero when the threshold is 0.
float CompHistGraph::gainDepth (float thresholdDb) noexcept
{
    return juce::jmin (1.5f * thresholdDb, -3.0f);
}

// 0 dB gain lies at y = 4 and the full depth 16 px above the separator. With height 200, s 0.3 and
// threshold -20 the depth is -30, and -3.75 dB gives 4 + 40 * 0.25 = 14. Positive gain is drawn as
// 0 dB, and a value that is not finite at full depth.
float CompHistGraph::gainToY (float db, float height, float s, float thresholdDb) noexcept
{
    const auto depth = gainDepth (thresholdDb);
    const auto g = std::isfinite (db) ? juce::jlimit (depth, 0.0f, db) : depth;
    const auto p = juce::jlimit (0.0f, 1.0f, g / depth);
    // When the strip is under 20 px high the span turns negative; the outer clamp keeps the result
    // between 0 and the separator.
    return juce::jlimit (0.0f, juce::jmax (0.0f, height * s), 4.0f + (height * s - 20.0f) * std::pow (p, 2.0f / 3.0f));
}

float CompHistGraph::separatorForY (float y, float height) noexcept
{
    return height > 0.0f ? juce::jlimit (minSeparator, maxSeparator, y / height) : defaultSeparator;
}

// Uses the modulated value, so the line, the shading and the grab area move with modulation.
// Without a processor or parameter it is 0 dB.
float CompHistGraph::thresholdDb() const noexcept
{
    auto* p = processor != nullptr ? processor->getParam (CompressorProcessor::thresholdIndex) : nullptr;
    return p != nullptr ? p->getModulatedValue() : 0.0f;
}

bool CompHistGraph::upwardMode() const noexcept
{
    const int mode = processor != nullptr ? processor->getCompressorMode() : 0;
    return mode == 1 || mode == 3;
}

bool CompHistGraph::mouseOverGraphItself() const
{
    return hovering;
}

// Hovering pauses the history so that the values under the mouse can be read; a transport that is
// stopped or reports no position pauses it too.
bool CompHistGraph::isPaused() const
{
    const auto position = sharedData->playHead.getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();
    return mouseOverGraphItself() || ! playing;
}

//==============================================================================
LevelHistoryRenderer::Style CompHistGraph::makeStyle() const
{
    const auto h = (float) juce::jmax (1, getHeight());
    // The threshold's height as a fraction of the graph. The clamp to 0.1..0.9 leaves room for the
    // spread, so the stops stay ascending inside 0..1: a threshold at y 100 of 200 gives 0, 0.47,
    // 0.5, 0.53, 1.
    const auto r = juce::jlimit (0.1f, 0.9f, levelToY (thresholdDb()) / h);

    LevelHistoryRenderer::Style style;
    style.stops = { 0.0f, r - lineStopSpread, r, r + lineStopSpread, 1.0f };
    style.inputArea = palette.inputArea;
    style.inputLine = palette.inputLine;
    style.outputArea = upwardMode() ? palette.upwardOutputArea : palette.outputArea;
    style.outputLine = palette.outputLine;
    style.gainTop = palette.gainTop;
    style.gainBottom = palette.gainBottom;
    style.gainBottomY = h * separator;
    return style;
}

// The area and line palettes hold five colours each, in the order of the five stops in makeStyle:
// top, just above the threshold, on it, just below it, bottom. Change the two together.
void CompHistGraph::updatePalette()
{
    const auto shadow = findColour (StyleSheet::shadowColourId);
    const auto panel = findColour (StyleSheet::panelColourId);
    const auto accent = findColour (StyleSheet::accentColourId);

    const auto b = panel.withRotatedHue (-0.07f).withMultipliedSaturation (0.8f);
    palette.inputArea = { b.withMultipliedBrightness (0.4f), b.withMultipliedBrightness (0.3f), b.withMultipliedBrightness (0.1f), b.withMultipliedBrightness (0.0f), shadow.withAlpha (0.0f) };
    palette.inputLine = { b.withMultipliedBrightness (0.5f), b.withMultipliedBrightness (0.9f), b.withMultipliedBrightness (1.2f), b, b.withMultipliedBrightness (0.0f) };

    const auto o = findColour (StyleSheet::controlColourId).withRotatedHue (0.02f);
    palette.upwardOutputArea = { o.interpolatedWith (juce::Colours::white, 0.75f).withAlpha (0.6f),
                                 o.withMultipliedBrightness (1.1f).withAlpha (0.5f),
                                 o.withMultipliedBrightness (0.9f).withAlpha (0.3f),
                                 panel.withAlpha (0.4f),
                                 shadow.withAlpha (0.0f) };
    palette.outputArea = { o.withRotatedHue (-0.02f), o.withRotatedHue (-0.02f).withMultipliedBrightness (1.2f), o, o.withRotatedHue (0.07f).withMultipliedBrightness (0.33f).withAlpha (0.5f), shadow.withAlpha (0.5f) };
    palette.outputLine = { o.withBrightness (0.8f).withRotatedHue (0.07f), o.withBrightness (0.8f).withRotatedHue (0.03f), o.withBrightness (1.0f), o.withBrightness (0.5f).withRotatedHue (-0.1f), shadow.withAlpha (0.0f) };

    palette.gainTop = accent;
    palette.gainBottom = accent.withRotatedHue (0.1f).withMultipliedLightness (1.5f);

    // Folds five theme colours into one number for the layer key, so that a theme change makes
    // paint rebuild the layers. The arithmetic is unsigned, so overflow simply wraps.
    juce::uint32 colours = 0;
    for (int id : { StyleSheet::accentColourId, StyleSheet::shadowColourId, StyleSheet::textColourId, StyleSheet::controlColourId, StyleSheet::backgroundColourId })
        colours = colours * 31u + findColour (id).getARGB();

    palette.layerColours = colours;
}

// Holds what the cached layers depend on; anything new that they draw from must be added here, or
// they will go stale. Ratio and knee are included because paintShading samples the gain curve. The
// centre in screen coordinates makes a move of the component rebuild them as well.
CompHistGraph::LayerKey CompHistGraph::currentLayerKey (float scale) const
{
    auto value = [this] (int index)
    {
        auto* p = processor != nullptr ? processor->getParam (index) : nullptr;
        return p != nullptr ? p->getModulatedValue() : 0.0f;
    };

    return { getWidth(), getHeight(), scale, separator, thresholdDb(), value (CompressorProcessor::ratioIndex), value (CompressorProcessor::kneeIndex), processor != nullptr ? processor->getCompressorMode() : 0, palette.layerColours, localPointToGlobal (getLocalBounds().getCentre()) };
}

void CompHistGraph::rebuildLayers (const LayerKey& key)
{
    // The backdrop (fill and level shading) and the scales change only with the
    // threshold, the curve, the size or the colours, so they are drawn once for those.
    const int pw = juce::jmax (1, juce::roundToInt ((float) key.width * key.scale));
    const int ph = juce::jmax (1, juce::roundToInt ((float) key.height * key.scale));
    // The backdrop is opaque: the vector blend copies it as it is.
    backdrop = juce::Image (juce::Image::ARGB, pw, ph, true);
    scales = juce::Image (juce::Image::ARGB, pw, ph, true);
    glow = juce::Image (juce::Image::ARGB, pw, ph, true);
    {
        juce::Graphics g (backdrop);
        g.addTransform (juce::AffineTransform::scale (key.scale));
        g.fillAll (findColour (StyleSheet::shadowColourId).withAlpha (1.0f));
        paintShading (g);
    }
    // The glow goes over everything; the scales layer carries it too, so a frame draws one layer on top.
    {
        juce::Graphics g (glow);
        g.addTransform (juce::AffineTransform::scale (key.scale));
        drawGlowBackground (g, *this);
    }
    {
        juce::Graphics g (scales);
        g.addTransform (juce::AffineTransform::scale (key.scale));
        paintScales (g);
        drawGlowBackground (g, *this);
    }
    layerKey = key;
}

void CompHistGraph::paint (juce::Graphics& g)
{
    // Runs before the layers are composed so that this frame shows the newest values; the renderer
    // is told when the view is paused.
    history.render ({ inputQueue.get(), gainQueue.get(), outputQueue.get() }, isPaused(), makeStyle());
    // Must come before a rebuild, because the layer painters read their colours from
    // getPaintColours().
    updateShiftedColours();

    const auto scale = juce::jlimit (1.0f, 4.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto key = currentLayerKey (scale);
    // paintShading counts its curve evaluations in this, so after a paint that reused the layers
    // it reads 0.
    lastShadingCalls = 0;
    if (! (key == layerKey) || ! backdrop.isValid())
        rebuildLayers (key);

    const auto bounds = getLocalBounds().toFloat();
    // Whole-pixel layers go over through the vector blend, with the framework's bytes.
    const auto drawLayer = [&] (const juce::Image& layer)
    {
        if (scale == 1.0f)
            frame_blit::drawAt (g, layer, {});
        else
            g.drawImage (layer, bounds);
    };
    drawLayer (backdrop);
    frame_blit::drawAt (g, history.getImage(), {});

    const bool over = mouseOverGraphItself();
    if (isInfoOn() || over)
    {
        // While hovering, the last mouse event gives the column. Otherwise the pointer is polled,
        // and with the transport stopped the readout can follow it from outside the graph, since
        // just its x is checked.
        const auto mouseX = over ? lastMouse.x : (float) getMouseXYRelative().x;
        if ((over || isPaused()) && mouseX >= 1.0f && mouseX < (float) getWidth())
            paintReadout (g, (int) mouseX);

        drawLayer (scales);

        if (over)
        {
            const auto t = thresholdDb();
            // The threshold's number is drawn per frame instead of in the scales layer, as it
            // appears just while hovering. Its box starts at the line, so the number sits below
            // it.
            g.setColour (getPaintColours().text);
            g.setFont (StyleSheet::withProductFace (juce::Font (labelFontHeight), *this));
            g.drawText (juce::String (juce::roundToInt (t)), juce::Rectangle<float> (0.0f, levelToY (t), 20.0f, 20.0f), juce::Justification::centred, false);
        }
    }
    else
    {
        drawLayer (glow);
    }
}

void CompHistGraph::paintShading (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto top = h * separator;
    // Stop positions below are divided by h - top, so a level area under one pixel is skipped.
    if (processor == nullptr || h - top < 1.0f)
        return;

    // Every curve lookup goes through here, to be counted and to turn a result that is not finite
    // into 0, which would otherwise spoil the colours.
    const auto gr = [this] (float linear)
    {
        ++lastShadingCalls;
        const auto v = processor->getGainReduction (linear);
        return std::isfinite (v) ? v : 0.0f;
    };

    const auto t = thresholdDb();
    const bool upward = upwardMode();
    // Reduction at the threshold, held to at least 1 because it divides below.
    const auto gT = juce::jlimit (1.0f, 6.0f, std::abs (gr (dbToLinear (t))));
    // Reduction at the far end of the curve: at full level normally, at 0.001 (-60 dB) in upward
    // mode. It scales q and is also at least 1.
    const auto range = juce::jlimit (1.0f, 60.0f, std::abs (gr (upward ? 0.001f : 1.0f)));
    const auto accent = getPaintColours().accent;
    const auto clear = getPaintColours().shadow.withAlpha (0.0f);

    juce::ColourGradient shading (clear, 0.0f, top, clear, 0.0f, h, false);

    // One gradient stop per 5 px: a level area from 70 to 200 takes 26 steps, which with the two
    // lookups above makes 28 evaluations.
    for (auto y = top; y < h; y += shadingStep)
    {
        const auto level = yToLevel (y);
        const auto gain = gr (dbToLinear (level));
        const auto e = t == 0.0f ? 0.001f : juce::jlimit (0.0f, 1.0f, std::abs (gain / t));
        const auto q = juce::jlimit (0.0f, 1.0f, std::abs (gain / range));
        // Is 1 where the gain equals the gain at the threshold and falls to 0 once they differ by
        // gT, so the quiet side glows near the knee and fades away from it.
        const auto d = 1.0f - juce::jlimit (0.0f, 1.0f, std::abs (gain - gT) / gT);
        const bool quietSide = upward ? level > t : level < t;
        // On the other side the colour fades as reduction grows and is gone once it reaches half
        // the threshold's size. With threshold -20, range 20 and 5 dB of gain change, e and q are
        // 0.25 and the opacity is 0.75 * 0.5 = 0.375.
        const auto colour = quietSide
                                ? accent.withRotatedHue (-0.2f * q).withMultipliedAlpha (d).withMultipliedBrightness (0.8f)
                                : accent.withRotatedHue (-0.5f * e).withMultipliedAlpha ((1.0f - q) * (1.0f - juce::jmin (2.0f * e, 1.0f)));
        // The first step falls at 0, where addColour would replace the gradient's clear start
        // colour; the clamp keeps both clear ends.
        shading.addColour (juce::jlimit (0.01, 0.99, (double) ((y - top) / (h - top))), colour);
    }

    g.setGradientFill (shading);
    g.fillRect (juce::Rectangle<float> (0.0f, top, w, h - top));
}

void CompHistGraph::paintReadout (juce::Graphics& g, int mouseX)
{
    // One index serves all three values, so they belong to the same moment.
    const int index = history.ringIndexForColumn (mouseX, getWidth());
    g.setFont (StyleSheet::withProductFace (juce::Font (readoutFontHeight), *this));

    // One readout line; y comes from the same mapping as the matching curve, so the dot sits on
    // it.
    struct Row
    {
        const char* prefix;
        float value, y;
        juce::Colour dot;
    };
    const auto text = getPaintColours().text.withMultipliedBrightness (1.2f);
    const Row rows[] = {
        { "IN ", history.inputAt (index), levelToY (history.inputAt (index)), text },
        { "OUT ", history.outputAt (index), levelToY (history.outputAt (index)), text },
        { "GR ", history.gainAt (index), gainToY (history.gainAt (index)), getPaintColours().accent.withMultipliedBrightness (1.2f) },
    };

    const auto x = (float) mouseX;
    for (const auto& row : rows)
    {
        const juce::Rectangle<float> box (x + 3.0f, row.y, 80.0f, 20.0f);
        g.setColour (getPaintColours().background.withAlpha (0.6f));
        g.fillRoundedRectangle (box, 6.0f);
        g.setColour (row.dot);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ x, row.y }));
        g.drawText (row.prefix + juce::String (row.value, 1) + " dB", box, juce::Justification::centred, false);
    }
}

void CompHistGraph::paintScales (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto t = thresholdDb();
    const auto textColour = getPaintColours().text;
    const auto accent = getPaintColours().accent;

    g.setColour (textColour.withAlpha (0.66f));
    // Drawn before the label strip, which then covers its left end and keeps the numbers legible.
    g.drawLine (gridInset, levelToY (t), w - gridInset, levelToY (t));

    g.setColour (getPaintColours().background.withAlpha (0.8f));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, juce::jmin (labelStripWidth, w), h));
    g.setFont (StyleSheet::withProductFace (juce::Font (labelFontHeight), *this));

    const auto sy = h * separator;
    g.setColour (getPaintColours().shadow);
    g.drawLine (0.0f, sy, w, sy, 6.0f);
    g.setColour (juce::Colours::lightblue.withAlpha (0.7f));
    // The grip's outline and centre line span x 2 to 18, inside the 30 px that onSeparatorGrip
    // accepts.
    g.drawLine (2.0f, sy - 2.0f, 10.0f, sy - 3.0f);
    g.drawLine (2.0f, sy + 2.0f, 10.0f, sy + 3.0f);
    g.drawLine (2.0f, sy, 18.0f, sy);
    g.drawLine (10.0f, sy - 3.0f, 18.0f, sy - 2.0f);
    g.drawLine (10.0f, sy + 3.0f, 18.0f, sy + 2.0f);

    const auto control = getPaintColours().control;
    drawGrid (g, control, w, 60.0f, [this] (int mark)
              { return levelToY ((float) -mark); });
    g.setColour (textColour);
    drawScaleLabels (g, labelMarks, [this] (int mark)
                     { return levelToY ((float) -mark); },
                     {});

    // Threshold -20 gives a range of 30, so lines run up to 24 and the labels are 1, 3, 6, 12 and
    // 24. A mark equal to the range gets a line but no label: at -16 the line at 24 has no number.
    const auto gainRange = juce::jlimit (6.0f, 60.0f, -1.5f * t);
    drawGrid (g, control, w, gainRange, [this] (int mark)
              { return gainToY ((float) -mark); });
    g.setColour (accent.withMultipliedBrightness (1.2f));
    juce::Array<int> gainLabels;
    for (int mark : gainLabelMarks)
        if ((float) mark < gainRange)
            gainLabels.add (mark);
    drawScaleLabels (g, gainLabels, [this] (int mark)
                     { return gainToY ((float) -mark); },
                     {});
}

//==============================================================================
void CompHistGraph::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w < minSize || h < minSize)
        return;

    history.setSize (w, h);
    zoomButton.setBounds (w - 25, 3, 22, 22);
    infoButton.setBounds (w - 50, 4, 22, 22);
    repaint();
}

bool CompHistGraph::nearThreshold (juce::Point<float> p) const noexcept
{
    return std::abs (p.y - levelToY (thresholdDb())) <= grabDistance;
}

// The grip can be caught with the info display switched on, within 10 px of the separator and near
// the left edge.
bool CompHistGraph::onSeparatorGrip (juce::Point<float> p) const noexcept
{
    return isInfoOn() && std::abs (p.y - (float) getHeight() * separator) <= grabDistance && p.x < gripWidth;
}

void CompHistGraph::mouseEnter (const juce::MouseEvent& e)
{
    hovering = true;
    lastMouse = e.position;
    repaint();
}

void CompHistGraph::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    repaint();
}

void CompHistGraph::mouseMove (const juce::MouseEvent& e)
{
    hovering = true;
    lastMouse = e.position;
    // Uses the same two tests as mouseDown, so the cursor shows where a press starts a drag.
    setMouseCursor (nearThreshold (e.position) || onSeparatorGrip (e.position) ? juce::MouseCursor::UpDownResizeCursor
                                                                               : juce::MouseCursor::NormalCursor);
    repaint();
}

void CompHistGraph::mouseDown (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    auto* param = processor != nullptr ? processor->getParam (CompressorProcessor::thresholdIndex) : nullptr;

    // The threshold is tested first and wins where its grab area overlaps the separator's grip.
    if (param != nullptr && nearThreshold (e.position))
    {
        // Also marks the drag as running: mouseDrag and mouseUp take a value of 0 or more as a
        // threshold drag, and mouseUp resets it to -1. The gesture begun here is ended there.
        thresholdDragStart = param->getValue();
        param->beginGesture();
    }
    else if (onSeparatorGrip (e.position))
    {
        separatorDrag = true;
    }
}

void CompHistGraph::mouseDrag (const juce::MouseEvent& e)
{
    lastMouse = e.position;

    if (separatorDrag)
    {
        separator = separatorForY (e.position.y, (float) getHeight());
        // Moving the separator shifts the vertical position of columns already drawn, so the
        // history image has to be drawn afresh.
        history.requestFullRedraw();
        if (auto* owner = getParentComponent())
            owner->resized();
        repaint();
    }
    else if (thresholdDragStart >= 0.0f)
    {
        // No null test on processor is needed: mouseDown records a drag start after finding the
        // parameter through it.
        if (auto* param = processor->getParam (CompressorProcessor::thresholdIndex))
            param->setUnnormalisedValue (yToLevel (e.position.y));
        repaint();
    }
}

void CompHistGraph::mouseUp (const juce::MouseEvent&)
{
    if (thresholdDragStart >= 0.0f && processor != nullptr)
        if (auto* param = processor->getParam (CompressorProcessor::thresholdIndex))
            param->endGesture();

    thresholdDragStart = -1.0f;
    separatorDrag = false;
}

void CompHistGraph::lookAndFeelChanged()
{
    SyncRepaintComponent::lookAndFeelChanged();
    // The palette is refreshed first; the full redraw then replaces columns drawn in the old
    // colours.
    updatePalette();
    history.requestFullRedraw();
}

void CompHistGraph::colourChanged()
{
    SyncRepaintComponent::colourChanged();
    updatePalette();
}
