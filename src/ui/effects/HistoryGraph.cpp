/*
 * Draws a processor's recent input, output and gain values as a moving picture, with scales and
 * readouts laid over it. Each paint first hands the renderer the three queues and the frozen
 * state, then stacks background, glow, picture and overlay. The static functions turn decibels
 * into heights for the renderer's callbacks, the scales and the readouts alike, so a value lies at
 * the same height in each. They depend on the separator proportion, which a drag on the grip
 * changes before it asks for a full redraw and a new parent layout. View settings are read at
 * construction and stored at destruction.
 */
#include "HistoryGraph.h"

#include "CurveGraph.h"
#include "EditorViewSettings.h"
#include "effects/dynamics/TessalineAP.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
const juce::Identifier infoKey ("infoEnabled"), separatorKey ("graph_separator_prop");
const juce::Colour lightBlue (0xffadd8e6);
constexpr float gripReach = 10.0f, gripWidth = 30.0f, scaleStrip = 22.0f;
constexpr float labelLevels[] = { 0.0f, 1.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 60.0f };
constexpr float gainGridLevels[] = { 3.0f, 6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 60.0f };
constexpr float gainLabelLevels[] = { 1.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 60.0f };

bool transportPlaying()
{
    // When the play head gives no position, the transport counts as stopped, which freezes the
    // history and allows readouts on hover.
    const auto position = getSharedData()->playHead.getPosition();
    return position.hasValue() && position->getIsPlaying();
}

juce::Colour times (juce::Colour c, float brightness) { return c.withMultipliedBrightness (brightness); }

} // namespace

//==============================================================================
HistoryGraph::ZoomButton::ZoomButton (TessalineAP* processorToZoom)
    : processor (processorToZoom)
{
    setTitle ("History zoom");
    setMouseCursor (juce::MouseCursor::UpDownLeftRightResizeCursor);
}

float HistoryGraph::ZoomButton::zoomedPoints (float startPoints, float dx, float dy) noexcept
{
    // Each pixel to the right or upwards adds 50 points, and y grows downwards, hence the minus.
    // From 600, a drag of 10 right and 4 up gives 600 + 50 * 14 = 1300; 28 or more pixels to the
    // right end at the limit of 2000. A result that is not finite falls back to the start value,
    // limited to the same range.
    const float v = startPoints + 50.0f * (dx - dy);
    return std::isfinite (v) ? juce::jlimit (20.0f, 2000.0f, v) : juce::jlimit (20.0f, 2000.0f, startPoints);
}

void HistoryGraph::ZoomButton::mouseDown (const juce::MouseEvent&)
{
    // The resolution at the press is kept because the distances in mouseDrag are totals since the
    // press. Adding them to the current value instead would count the same movement again with
    // each event.
    if (processor != nullptr)
        startHistoryPoints = processor->getHistoryPoints();
}

void HistoryGraph::ZoomButton::mouseDrag (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;

    processor->setHistoryPoints (zoomedPoints (startHistoryPoints, (float) e.getDistanceFromDragStartX(), (float) e.getDistanceFromDragStartY()));
    repaint();
}

void HistoryGraph::ZoomButton::paint (juce::Graphics& g)
{
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    if (sheet == nullptr || processor == nullptr)
        return;

    const auto w = (float) getWidth();
    // Half the icon's side, growing with the resolution. On a 22 pixel button the icon is 11
    // pixels wide at 100 points and about 20.6 at 2000, so it stays inside the button over the
    // range a drag can set.
    const auto a = ((processor->getHistoryPoints() - 100.0f) / 2000.0f * 0.23f + 0.25f) * w;
    sheet->zoomInIcon.drawWithin (g, juce::Rectangle<float> (2.0f * a, 2.0f * a).withCentre ({ w * 0.5f, w * 0.5f }),
                                  juce::RectanglePlacement::stretchToFit, 1.0f);
}

//==============================================================================
HistoryGraph::HistoryGraph (TessalineAP* processorToShow)
    : processor (processorToShow),
      renderer ({ [this] (float dB) { return levelToY (dB); }, [this] (float dB) { return gainToY (dB); }, minIntake - 1, levelFloorDb }),
      zoomButton (processorToShow)
{
    // JUCE does not paint what lies behind an opaque component, so paint has to cover the whole
    // area itself.
    setOpaque (true);

    infoButton.setClickingTogglesState (true);
    infoButton.setTooltip ("info");
    infoButton.setTitle ("Show scales");

    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId })
        infoButton.setColour (id, lightBlue);

    for (auto id : { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        infoButton.setColour (id, juce::Colours::white);

    infoButton.onClick = [this] { repaint(); };

    // Stored settings are looked up by the processor's name. Without a processor the separator
    // keeps its default, the scales are switched on and the queues are left unset.
    if (processor != nullptr)
    {
        inputQueue = processor->inputHistoryQueue;
        outputQueue = processor->outputHistoryQueue;
        gainQueue = processor->gainHistoryQueue;

        const EditorViewSettings settings (processor->getName());
        // With nothing stored the scales start switched on. The state is set without a
        // notification, so onClick does not run during construction.
        infoButton.setToggleState (readInfoEnabled (settings.get (infoKey, true)), juce::dontSendNotification);
        separatorProportion = readSeparator (settings.get (separatorKey, defaultSeparator));
    }
    else
    {
        infoButton.setToggleState (true, juce::dontSendNotification);
    }

    addAndMakeVisible (infoButton);
    addAndMakeVisible (zoomButton);
    setTitle ("Level history");
    updateStyleColours();
}

HistoryGraph::~HistoryGraph()
{
    // The switch and the separator are stored here and not while they change, under the same name
    // and keys that the constructor reads.
    if (processor != nullptr)
    {
        EditorViewSettings settings (processor->getName());
        settings.set (infoKey, infoButton.getToggleState());
        settings.set (separatorKey, separatorProportion);
    }
}

//==============================================================================
float HistoryGraph::levelToY (float dB, float height, float separator) noexcept
{
    // The level area starts 10 pixels below the separator and ends 10 pixels above the bottom
    // edge. The power of 2/3 gives loud levels more room than a linear scale: at height 200 and
    // separator 0.15 the area runs from 40 to 190, and -7.5 dB has share 0.125, which becomes 0.25
    // and lands at 77.5. Levels above 0 dB stay at the top, while those below the floor and values
    // that are not finite go to the bottom.
    const float top = height * separator + 10.0f;
    const float share = std::isfinite (dB) ? juce::jlimit (0.0f, 1.0f, dB / levelFloorDb) : 1.0f;
    return top + (height - 10.0f - top) * std::pow (share, 2.0f / 3.0f);
}

float HistoryGraph::gainToY (float dB, float height, float separator) noexcept
{
    // Linear over -60 to +60 dB, with 4 pixels left free at the top and 16 at the bottom. At
    // height 400 and separator 0.5 the area is 200 high: +60 dB lands at 4, 0 dB at 94 and -60 dB
    // at 184. A gain that is not finite is treated as 0 dB, and the outer limit keeps the result
    // within the gain area.
    const float area = height * separator;
    const float g = std::isfinite (dB) ? juce::jlimit (-gainRangeDb, gainRangeDb, dB) : 0.0f;
    return juce::jlimit (0.0f, juce::jmax (0.0f, area), 4.0f + (1.0f - (g + gainRangeDb) / (2.0f * gainRangeDb)) * (area - 20.0f));
}

float HistoryGraph::readSeparator (const juce::var& stored) noexcept
{
    // Text counts as a number only if it consists of characters a number can have, so "abc" gives
    // the default instead of converting to 0 and ending at the minimum. A stored "0.3" is used as
    // it is and a stored 5 is limited to 0.7. Other types, such as a bool or an empty var, also
    // give the default.
    const bool numeric = stored.isDouble() || stored.isInt() || stored.isInt64()
                         || (stored.isString() && stored.toString().trim().containsOnly ("0123456789.-+eE") && stored.toString().trim().isNotEmpty());
    const float v = numeric ? (float) (double) stored : defaultSeparator;
    return std::isfinite (v) ? juce::jlimit (minSeparator, maxSeparator, v) : defaultSeparator;
}

bool HistoryGraph::readInfoEnabled (const juce::var& stored) noexcept
{
    if (stored.isBool() || stored.isInt() || stored.isInt64() || stored.isDouble())
        return (bool) stored;

    // Only "false" in any case and "0", both with surrounding spaces ignored, switch the scales
    // off as text. Any other text, including the empty text of a missing setting, leaves them on.
    const auto text = stored.toString().trim();

    if (text.equalsIgnoreCase ("false") || text == "0")
        return false;

    return true;
}

//==============================================================================
bool HistoryGraph::isFrozen() const
{
    // Either a press on the graph or a stopped transport is enough. These are also the two states
    // in which drawReadouts can show values, so the columns are held while they are being read.
    return isMouseButtonDown() || ! transportPlaying();
}

int HistoryGraph::renderHistory()
{
    return renderer.render ({ inputQueue.get(), gainQueue.get(), outputQueue.get() }, isFrozen(), currentStyle());
}

LevelHistoryRenderer::Style HistoryGraph::currentStyle() const
{
    // The colours are kept between frames, but the bottom of the gain area depends on the current
    // height and separator, so it is filled in for each render.
    auto style = styleColours;
    style.gainBottomY = (float) getHeight() * separatorProportion;
    return style;
}

void HistoryGraph::updateStyleColours()
{
    const auto tone = findColour (StyleSheet::textColourId).withRotatedHue (0.066f).withAlpha (1.0f);
    const auto shade = findColour (StyleSheet::shadowColourId);
    const auto control = findColour (StyleSheet::controlColourId);
    const auto cc = control.withRotatedHue (0.02f).withAlpha (0.5f);
    const auto dd = control.withRotatedHue (0.06f).withLightness (0.6f);
    const auto accent = findColour (StyleSheet::accentColourId);

    auto& style = styleColours;
    // One stop per colour: the four colour arrays below need five entries each, in the same order
    // as these positions.
    style.stops = { 0.0f, 0.69f, 0.72f, 0.75f, 1.0f };
    style.inputArea = { times (tone, 0.4f), times (tone, 0.3f), times (tone, 0.1f), times (tone, 0.0f), shade.withAlpha (0.0f) };
    style.inputLine = { tone.withBrightness (0.5f).withRotatedHue (0.1f).withLightness (0.8f), times (tone, 0.9f).withRotatedHue (0.05f),
                        times (tone, 1.3f), tone, times (tone, 0.0f) };
    style.outputArea = { cc.withRotatedHue (-0.02f), times (cc.withRotatedHue (-0.02f), 1.2f), cc,
                         times (cc.withRotatedHue (0.07f), 0.4f).withAlpha (0.25f), shade.withAlpha (0.25f) };
    style.outputLine = { dd.withBrightness (0.8f).withRotatedHue (0.07f), dd.withBrightness (0.8f).withRotatedHue (0.03f), dd.withBrightness (1.0f),
                         dd.withBrightness (0.6f).withRotatedHue (-0.1f), shade.withAlpha (0.0f) };
    style.gainTop = accent;
    // The lightness is raised by half but capped at 1, so 0.5 becomes 0.75 and anything from about
    // 0.67 upwards becomes 1.
    style.gainBottom = accent.withRotatedHue (0.1f).withLightness (juce::jmin (1.0f, accent.getLightness() * 1.5f));
    style.lineWidth = 1.2f;
    style.gainLineWidth = 0.7f;
}

void HistoryGraph::showingChanged (bool showing)
{
    // The reader exists only while the graph is showing and a processor is present; resetting it
    // ends the request for level measurement.
    if (showing && processor != nullptr)
        levelReader = processor->getOutputStrip().makeLevelReader();
    else
        levelReader.reset();
}

//==============================================================================
void HistoryGraph::paint (juce::Graphics& g)
{
    // The picture is brought up to date before anything is drawn, so the image and the readouts
    // below show the same state of the history.
    renderHistory();
    updateShiftedColours();
    const auto w = (float) getWidth(), h = (float) getHeight(), s = separatorProportion;
    g.fillAll (getPaintColours().shadow);

    if (processor != nullptr && h > 0.0f)
    {
        // A band that glows brighter with the output level.
        const float level = processor->getOutputStrip().getRmsLevel (-1);
        // The logarithm is taken only of a positive, finite level; anything else counts as -100
        // dB. The glow then uses the top 60 dB: a level of 0.1 is -20 dB, which gives r = 40 / 60,
        // or about 0.67, and a lightness 1.2 times the base.
        const float db = level > 0.0f && std::isfinite (level) ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
        const float r = juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
        const auto base = getPaintColours().panel.withBrightness (0.6f).withSaturation (0.7f).withRotatedHue (0.1f * r);
        const auto glow = base.withLightness (juce::jmin (1.0f, base.getLightness() * (1.0f + 0.3f * r))).withAlpha (0.66f);
        // The band spans the level area from the separator to the bottom edge, transparent at both
        // ends and strongest halfway. The fillAll after it paints with this gradient, not with a
        // plain colour.
        juce::ColourGradient band (juce::Colours::transparentBlack, 0.0f, h * s, juce::Colours::transparentBlack, 0.0f, h, false);
        band.addColour (0.5, glow);
        g.setGradientFill (band);
        g.fillAll();
    }

    g.drawImageAt (renderer.getImage(), 0, 0);
    drawOverlay (g);
    juce::ignoreUnused (w);
    glowCache.draw (g, *this);
}

void HistoryGraph::drawOverlay (juce::Graphics& g)
{
    // Holding the mouse brings up the overlay even when the info button is off.
    if (! infoButton.getToggleState() && ! isMouseButtonDown())
        return;

    drawReadouts (g);

    // A compact panel sets the graph partly left of its own edge, where the scales'
    // strip would be cut and covered by the curve: the scales are left out there.
    if (getX() >= 0)
        drawScales (g);
}

void HistoryGraph::drawReadouts (juce::Graphics& g)
{
    const bool held = isMouseButtonDown();
    const auto mouse = getMouseXYRelative().toFloat();

    // Hovering is enough while the transport is stopped; during playback the button must be held,
    // which also freezes the columns. An empty history has no value to look up, so the length is
    // checked before the index is worked out.
    if (! (held || (! transportPlaying() && isMouseOver())) || mouse.x <= 0.1f || renderer.getLength() <= 0)
        return;

    const int j = renderer.ringIndexForColumn ((int) mouse.x, getWidth());
    g.setFont (StyleSheet::withProductFace (juce::Font (12.0f), *this));

    struct Readout
    {
        const char* name;
        float value, y;
        juce::Colour colour;
    };

    const auto text = getPaintColours().text.withMultipliedBrightness (1.2f);
    const auto accent = getPaintColours().accent.withMultipliedBrightness (1.2f);
    const float in = renderer.inputAt (j), out = renderer.outputAt (j), gain = renderer.gainAt (j);
    // Levels and gain use different scales, so each entry carries the height from its own mapping,
    // and its dot sits on the matching trace.
    const Readout readouts[] = { { "IN ", in, levelToY (in), text }, { "OUT ", out, levelToY (out), text }, { "GR ", gain, gainToY (gain), accent } };

    for (const auto& r : readouts)
    {
        const juce::Rectangle<float> box (mouse.x + 3.0f, r.y, 80.0f, 20.0f);
        g.setColour (getPaintColours().background.withAlpha (0.6f));
        g.fillRoundedRectangle (box, 6.0f);
        g.setColour (r.colour);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ mouse.x, r.y }));
        // A value that is not finite is written as 0.0, so the text stays a plain number.
        const float v = std::isfinite (r.value) ? r.value : 0.0f;
        g.drawText (juce::String (r.name) + juce::String (v, 1) + " dB", box, juce::Justification::centred);
    }
}

void HistoryGraph::drawScales (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float sepY = h * separatorProportion;

    g.setColour (getPaintColours().background.withAlpha (0.8f));
    g.fillRect (0.0f, 0.0f, juce::jmin (w, scaleStrip), h);
    g.setFont (StyleSheet::withProductFace (juce::Font (10.0f), *this));

    // The separator and its grip.
    g.setColour (getPaintColours().shadow);
    g.drawLine (0.0f, sepY, w, sepY, 6.0f);
    g.setColour (lightBlue.withAlpha (0.7f));
    g.drawLine (2.0f, sepY - 2.0f, 10.0f, sepY - 3.0f);
    g.drawLine (2.0f, sepY + 2.0f, 10.0f, sepY + 3.0f);
    g.drawLine (2.0f, sepY, 18.0f, sepY);
    g.drawLine (10.0f, sepY - 3.0f, 18.0f, sepY - 2.0f);
    g.drawLine (10.0f, sepY + 3.0f, 18.0f, sepY + 2.0f);

    const auto control = getPaintColours().control;
    CurveGraph::drawLevelRows (g, w, control, [this] (float dB) { return levelToY (dB); });

    g.setColour (getPaintColours().text);
    // Starts far above the graph so that the 0 label passes the spacing test below.
    float lastLabel = -1.0e6f;

    for (const auto level : labelLevels)
    {
        // The labels leave out the minus sign, so 6 stands at -6 dB. One is drawn only if it lies
        // more than 10 pixels below the last one drawn: at height 200 and separator 0.15, 0 lands
        // at 40, 1 at about 49.8 and is skipped, and 3 at about 60.4 and is drawn.
        const float y = levelToY (-level);

        if (y > lastLabel + 10.0f)
        {
            g.drawText (juce::String (level), juce::Rectangle<float> (0.0f, y - 10.0f, 20.0f, 20.0f), juce::Justification::centred);
            lastLabel = y;
        }
    }

    for (const auto level : gainGridLevels)
    {
        // The lines at 3 dB on both sides of zero are twice as opaque as the others, which makes
        // the middle of the gain area easy to find.
        g.setColour (control.withAlpha (level == 3.0f ? 0.2f : 0.1f));

        for (const float sign : { -1.0f, 1.0f })
        {
            const float y = juce::jlimit (0.0f, sepY, gainToY (sign * level));
            g.drawLine (4.0f, y, w - 4.0f, y);
        }
    }

    // The accent is made light enough to read on the scale strip.
    g.setColour (legibleText (getPaintColours().accent.withMultipliedBrightness (1.2f),
                              { getPaintColours().background, getPaintColours().panel }, smallTextContrast));
    // Both directions start from the 0 dB line, which has no label of its own, so the first label
    // on each side also keeps its distance from it.
    float lastNegative = gainToY (0.0f), lastPositive = gainToY (0.0f);

    for (const auto level : gainLabelLevels)
    {
        // Negative gains run downwards and positive ones upwards, each with its own last position.
        // At height 400 and separator 0.5 a decibel takes 1.5 pixels, so 6 dB is only 9 pixels
        // from the middle and is skipped, while 12 dB is 18 away and is labelled on both sides.
        const float below = gainToY (-level), above = gainToY (level);

        if (below > lastNegative + 10.0f)
        {
            g.drawText ("-" + juce::String (level), juce::Rectangle<float> (0.0f, below - 10.0f, 20.0f, 20.0f), juce::Justification::centred);
            lastNegative = below;
        }

        if (above < lastPositive - 10.0f && above > 0.0f)
        {
            g.drawText (juce::String (level), juce::Rectangle<float> (0.0f, above - 10.0f, 20.0f, 20.0f), juce::Justification::centred);
            lastPositive = above;
        }
    }
}

//==============================================================================
void HistoryGraph::resized()
{
    const int w = getWidth(), h = getHeight();

    // Below 30 pixels in either direction the renderer and the buttons keep their former sizes and
    // places.
    if (w < minSize || h < minSize)
        return;

    // The picture so far is rescaled; the rings and their write index restart.
    renderer.setSize (w, h);
    zoomButton.setBounds (w - 25, 3, 22, 22);
    infoButton.setBounds (w - 50, 4, 22, 22);
    repaint();
}

bool HistoryGraph::isOnGrip (juce::Point<float> p) const
{
    // The grip can be taken only while the scales are switched on. It reaches 10 pixels above and
    // below the separator and covers the left 30 pixels: at height 200 and separator 0.15 that is
    // y from 20 to 40.
    return infoButton.getToggleState() && std::abs (p.y - (float) getHeight() * separatorProportion) <= gripReach && p.x < gripWidth;
}

void HistoryGraph::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (isOnGrip (e.position) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    // The hover readouts follow the mouse while the transport is stopped, so each move needs a new
    // frame.
    repaint();
}

void HistoryGraph::mouseDown (const juce::MouseEvent& e)
{
    // Decided once at the press, so a drag that began on the grip keeps moving the separator after
    // the pointer leaves it, and one that began elsewhere never does.
    draggingSeparator = isOnGrip (e.position);
}

void HistoryGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingSeparator || getHeight() <= 0)
        return;

    const float s = e.position.y / (float) getHeight();
    separatorProportion = std::isfinite (s) ? juce::jlimit (minSeparator, maxSeparator, s) : defaultSeparator;
    // Columns already in the picture were drawn with the old separator, so moving them along is
    // not enough and the whole history is drawn again.
    renderer.requestFullRedraw();

    // The panel moves the curve graph with the level area.
    if (auto* parent = getParentComponent())
        parent->resized();

    repaint();
}

void HistoryGraph::mouseUp (const juce::MouseEvent&)
{
    draggingSeparator = false;
}

void HistoryGraph::lookAndFeelChanged()
{
    SyncRepaintComponent::lookAndFeelChanged();
    updateStyleColours();
    // The existing columns still have the old colours, so they are drawn again with the new ones.
    renderer.requestFullRedraw();
}

void HistoryGraph::colourChanged()
{
    SyncRepaintComponent::colourChanged();
    updateStyleColours();
}
