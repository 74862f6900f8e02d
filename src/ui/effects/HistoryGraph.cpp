#include "HistoryGraph.h"

#include "EditorViewSettings.h"
#include "effects/dynamics/TessalineAP.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
const juce::Identifier infoKey ("infoEnabled"), separatorKey ("graph_separator_prop");
const juce::Colour lightBlue (0xffadd8e6);
constexpr float gripReach = 10.0f, gripWidth = 30.0f, scaleStrip = 22.0f;
constexpr float gridLevels[] = { 0.0f, 1.0f, 3.0f, 6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 60.0f };
constexpr float labelLevels[] = { 0.0f, 1.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 60.0f };
constexpr float gainGridLevels[] = { 3.0f, 6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 60.0f };
constexpr float gainLabelLevels[] = { 1.0f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f, 60.0f };

bool transportPlaying()
{
    const auto position = getSharedData()->playHead.getPosition();
    return position.hasValue() && position->getIsPlaying();
}

juce::Colour times (juce::Colour c, float brightness) { return c.withMultipliedBrightness (brightness); }

/** The five-stop vertical gradient every layer is drawn with. */
juce::ColourGradient layer (float height, std::array<juce::Colour, 5> colours)
{
    juce::ColourGradient g (colours[0], 0.0f, 0.0f, colours[4], 0.0f, height, false);
    g.addColour (0.69, colours[1]);
    g.addColour (0.72, colours[2]);
    g.addColour (0.75, colours[3]);
    return g;
}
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
    const float v = startPoints + 50.0f * (dx - dy);
    return std::isfinite (v) ? juce::jlimit (20.0f, 2000.0f, v) : juce::jlimit (20.0f, 2000.0f, startPoints);
}

void HistoryGraph::ZoomButton::mouseDown (const juce::MouseEvent&)
{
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
    const auto a = ((processor->getHistoryPoints() - 100.0f) / 2000.0f * 0.23f + 0.25f) * w;
    sheet->zoomInIcon.drawWithin (g, juce::Rectangle<float> (2.0f * a, 2.0f * a).withCentre ({ w * 0.5f, w * 0.5f }),
                                  juce::RectanglePlacement::stretchToFit, 1.0f);
}

//==============================================================================
HistoryGraph::HistoryGraph (TessalineAP* processorToShow)
    : processor (processorToShow), zoomButton (processorToShow)
{
    setOpaque (true);
    inputRing.assign ((size_t) historyLength, levelFloorDb);
    outputRing.assign ((size_t) historyLength, levelFloorDb);
    gainRing.assign ((size_t) historyLength, 1.0f);

    infoButton.setClickingTogglesState (true);
    infoButton.setTooltip ("info");
    infoButton.setTitle ("Show scales");

    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId })
        infoButton.setColour (id, lightBlue);

    for (auto id : { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        infoButton.setColour (id, juce::Colours::white);

    infoButton.onClick = [this] { repaint(); };

    if (processor != nullptr)
    {
        inputQueue = processor->inputHistoryQueue;
        outputQueue = processor->outputHistoryQueue;
        gainQueue = processor->gainHistoryQueue;

        const EditorViewSettings settings (processor->getName());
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
}

HistoryGraph::~HistoryGraph()
{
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
    const float top = height * separator + 10.0f;
    const float share = std::isfinite (dB) ? juce::jlimit (0.0f, 1.0f, dB / levelFloorDb) : 1.0f;
    return top + (height - 10.0f - top) * std::pow (share, 2.0f / 3.0f);
}

float HistoryGraph::gainToY (float dB, float height, float separator) noexcept
{
    const float area = height * separator;
    const float g = std::isfinite (dB) ? juce::jlimit (-gainRangeDb, gainRangeDb, dB) : 0.0f;
    return juce::jlimit (0.0f, juce::jmax (0.0f, area), 4.0f + (1.0f - (g + gainRangeDb) / (2.0f * gainRangeDb)) * (area - 20.0f));
}

float HistoryGraph::readSeparator (const juce::var& stored) noexcept
{
    const bool numeric = stored.isDouble() || stored.isInt() || stored.isInt64()
                         || (stored.isString() && stored.toString().trim().containsOnly ("0123456789.-+eE") && stored.toString().trim().isNotEmpty());
    const float v = numeric ? (float) (double) stored : defaultSeparator;
    return std::isfinite (v) ? juce::jlimit (minSeparator, maxSeparator, v) : defaultSeparator;
}

bool HistoryGraph::readInfoEnabled (const juce::var& stored) noexcept
{
    if (stored.isBool() || stored.isInt() || stored.isInt64() || stored.isDouble())
        return (bool) stored;

    const auto text = stored.toString().trim();

    if (text.equalsIgnoreCase ("false") || text == "0")
        return false;

    return true;
}

//==============================================================================
bool HistoryGraph::isFrozen() const
{
    return isMouseButtonDown() || ! transportPlaying();
}

int HistoryGraph::renderHistory()
{
    const bool frozen = isFrozen();

    if (frozen && ! needsFullRedraw)
        return 0;

    if (inputQueue == nullptr || (inputQueue->getNumReady() < minIntake && ! needsFullRedraw))
        return 0;

    int c = 0;

    if (! frozen)
    {
        // The three traces stay in step: the same count from each queue.
        const int ready = juce::jmin (inputQueue->getNumReady(), outputQueue->getNumReady(), gainQueue->getNumReady());
        const int a = inputQueue->readIntoRing (inputRing.data(), historyLength, historyWriteIndex, ready);
        const int b = gainQueue->readIntoRing (gainRing.data(), historyLength, historyWriteIndex, ready);
        const int d = outputQueue->readIntoRing (outputRing.data(), historyLength, historyWriteIndex, ready);
        c = juce::jmin (a, b, d);
        historyWriteIndex = (historyWriteIndex + c) % historyLength;
    }

    const int width = historyImage.getWidth();
    const int n = needsFullRedraw ? width : c;
    needsFullRedraw = false;

    if (n > 0)
        drawTraces (n, c);

    return n;
}

void HistoryGraph::drawTraces (int n, int /*c*/)
{
    const int iw = historyImage.getWidth(), ih = historyImage.getHeight();
    const auto w = (float) iw, h = (float) ih, s = separatorProportion;

    if (n < iw)
        historyImage.moveImageSection (0, 0, n, 0, iw - n, ih);

    historyImage.clear ({ iw - juce::jmin (iw, n), 0, juce::jmin (iw, n), ih });

    std::array<juce::Path, 3> paths;
    const float startX = w - (float) n - 1.0f;

    for (size_t t = 0; t < paths.size(); ++t)
        paths[t].startNewSubPath (startX, lastY[t]);

    auto ringValue = [this] (const std::vector<float>& ring, int j)
    { return j >= 0 && j < (int) ring.size() ? ring[(size_t) j] : 0.0f; };

    for (int k = 0; k < n; ++k)
    {
        // The newest entry sits at the right edge.
        const int j = ((k + historyLength + historyWriteIndex - n) % historyLength + historyLength) % historyLength;
        const float x = w - (float) n + (float) k;
        lastY[0] = levelToY (ringValue (inputRing, j), h, s);
        lastY[1] = levelToY (ringValue (outputRing, j), h, s);
        lastY[2] = gainToY (ringValue (gainRing, j), h, s);

        for (size_t t = 0; t < paths.size(); ++t)
            paths[t].lineTo (x, lastY[t]);
    }

    auto area = [&] (const juce::Path& trace)
    {
        juce::Path p (trace);
        p.lineTo (w, h);
        p.lineTo (startX, h);
        p.closeSubPath();
        return p;
    };

    const auto tone = findColour (StyleSheet::textColourId).withRotatedHue (0.066f).withAlpha (1.0f);
    const auto shade = findColour (StyleSheet::shadowColourId);
    const auto control = findColour (StyleSheet::controlColourId);
    const auto cc = control.withRotatedHue (0.02f).withAlpha (0.5f);
    const auto dd = control.withRotatedHue (0.06f).withLightness (0.6f);
    const juce::PathStrokeType stroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    juce::Graphics g (historyImage);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    g.setGradientFill (layer (h, { times (tone, 0.4f), times (tone, 0.3f), times (tone, 0.1f), times (tone, 0.0f), shade.withAlpha (0.0f) }));
    g.fillPath (area (paths[0]));
    g.setGradientFill (layer (h, { tone.withBrightness (0.5f).withRotatedHue (0.1f).withLightness (0.8f), times (tone, 0.9f).withRotatedHue (0.05f),
                                   times (tone, 1.3f), tone, times (tone, 0.0f) }));
    g.strokePath (paths[0], stroke);
    g.setGradientFill (layer (h, { cc.withRotatedHue (-0.02f), times (cc.withRotatedHue (-0.02f), 1.2f), cc,
                                   times (cc.withRotatedHue (0.07f), 0.4f).withAlpha (0.25f), shade.withAlpha (0.25f) }));
    g.fillPath (area (paths[1]));
    g.setGradientFill (layer (h, { dd.withBrightness (0.8f).withRotatedHue (0.07f), dd.withBrightness (0.8f).withRotatedHue (0.03f),
                                   dd.withBrightness (1.0f), dd.withBrightness (0.6f).withRotatedHue (-0.1f), shade.withAlpha (0.0f) }));
    g.strokePath (paths[1], stroke);

    const auto accent = findColour (StyleSheet::accentColourId);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, accent.withRotatedHue (0.1f).withLightness (juce::jmin (1.0f, accent.getLightness() * 1.5f)),
                                             0.0f, juce::jmax (1.0f, h * s), false));
    g.strokePath (paths[2], juce::PathStrokeType (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}

//==============================================================================
void HistoryGraph::paint (juce::Graphics& g)
{
    renderHistory();
    updateShiftedColours();
    const auto w = (float) getWidth(), h = (float) getHeight(), s = separatorProportion;
    g.fillAll (findColour (StyleSheet::shadowColourId));

    if (processor != nullptr && h > 0.0f)
    {
        // A band that glows brighter with the output level.
        const float level = processor->getOutputStrip().getRmsLevel (-1);
        const float db = level > 0.0f && std::isfinite (level) ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
        const float r = juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
        const auto base = findColour (StyleSheet::panelColourId).withBrightness (0.6f).withSaturation (0.7f).withRotatedHue (0.1f * r);
        const auto glow = base.withLightness (juce::jmin (1.0f, base.getLightness() * (1.0f + 0.3f * r))).withAlpha (0.66f);
        juce::ColourGradient band (juce::Colours::transparentBlack, 0.0f, h * s, juce::Colours::transparentBlack, 0.0f, h, false);
        band.addColour (0.5, glow);
        g.setGradientFill (band);
        g.fillAll();
    }

    g.drawImageAt (historyImage, 0, 0);
    drawOverlay (g);
    juce::ignoreUnused (w);
    drawGlowBackground (g, *this);
}

void HistoryGraph::drawOverlay (juce::Graphics& g)
{
    if (! infoButton.getToggleState() && ! isMouseButtonDown())
        return;

    drawReadouts (g);
    drawScales (g);
}

void HistoryGraph::drawReadouts (juce::Graphics& g)
{
    const bool held = isMouseButtonDown();
    const auto mouse = getMouseXYRelative().toFloat();

    if (! (held || (! transportPlaying() && isMouseOver())) || mouse.x <= 0.1f || historyLength <= 0)
        return;

    const int j = ((historyLength + historyWriteIndex + (int) mouse.x - getWidth()) % historyLength + historyLength) % historyLength;
    g.setFont (StyleSheet::withProductFace (juce::Font (12.0f), *this));

    struct Readout
    {
        const char* name;
        float value, y;
        juce::Colour colour;
    };

    const auto text = findColour (StyleSheet::textColourId).withMultipliedBrightness (1.2f);
    const auto accent = findColour (StyleSheet::accentColourId).withMultipliedBrightness (1.2f);
    const Readout readouts[] = { { "IN ", inputRing[(size_t) j], levelToY (inputRing[(size_t) j]), text },
                                 { "OUT ", outputRing[(size_t) j], levelToY (outputRing[(size_t) j]), text },
                                 { "GR ", gainRing[(size_t) j], gainToY (gainRing[(size_t) j]), accent } };

    for (const auto& r : readouts)
    {
        const juce::Rectangle<float> box (mouse.x + 3.0f, r.y, 80.0f, 20.0f);
        g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.6f));
        g.fillRoundedRectangle (box, 6.0f);
        g.setColour (r.colour);
        g.fillEllipse (juce::Rectangle<float> (4.0f, 4.0f).withCentre ({ mouse.x, r.y }));
        const float v = std::isfinite (r.value) ? r.value : 0.0f;
        g.drawText (juce::String (r.name) + juce::String (v, 1) + " dB", box, juce::Justification::centred);
    }
}

void HistoryGraph::drawScales (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float sepY = h * separatorProportion;

    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.8f));
    g.fillRect (0.0f, 0.0f, juce::jmin (w, scaleStrip), h);
    g.setFont (StyleSheet::withProductFace (juce::Font (10.0f), *this));

    // The separator and its grip.
    g.setColour (findColour (StyleSheet::shadowColourId));
    g.drawLine (0.0f, sepY, w, sepY, 6.0f);
    g.setColour (lightBlue.withAlpha (0.7f));
    g.drawLine (2.0f, sepY - 2.0f, 10.0f, sepY - 3.0f);
    g.drawLine (2.0f, sepY + 2.0f, 10.0f, sepY + 3.0f);
    g.drawLine (2.0f, sepY, 18.0f, sepY);
    g.drawLine (10.0f, sepY - 3.0f, 18.0f, sepY - 2.0f);
    g.drawLine (10.0f, sepY + 3.0f, 18.0f, sepY + 2.0f);

    const auto control = findColour (StyleSheet::controlColourId);
    float lastMajor = 0.0f;

    for (const auto level : gridLevels)
    {
        const bool major = level <= 3.0f || level == 2.0f * lastMajor;

        if (major)
            lastMajor = level;

        g.setColour (control.withAlpha (major ? 0.2f : 0.1f));
        const float y = levelToY (-level);
        g.drawLine (4.0f, y, w - 4.0f, y);
    }

    g.setColour (findColour (StyleSheet::textColourId));
    float lastLabel = -1.0e6f;

    for (const auto level : labelLevels)
    {
        const float y = levelToY (-level);

        if (y > lastLabel + 10.0f)
        {
            g.drawText (juce::String (level), juce::Rectangle<float> (0.0f, y - 10.0f, 20.0f, 20.0f), juce::Justification::centred);
            lastLabel = y;
        }
    }

    for (const auto level : gainGridLevels)
    {
        g.setColour (control.withAlpha (level == 3.0f ? 0.2f : 0.1f));

        for (const float sign : { -1.0f, 1.0f })
        {
            const float y = juce::jlimit (0.0f, sepY, gainToY (sign * level));
            g.drawLine (4.0f, y, w - 4.0f, y);
        }
    }

    g.setColour (findColour (StyleSheet::accentColourId).withMultipliedBrightness (1.2f));
    float lastNegative = gainToY (0.0f), lastPositive = gainToY (0.0f);

    for (const auto level : gainLabelLevels)
    {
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

    if (w < minSize || h < minSize)
        return;

    historyImage = historyImage.rescaled (w, h);
    historyLength = w;
    inputRing.assign ((size_t) w, levelFloorDb);
    outputRing.assign ((size_t) w, levelFloorDb);
    gainRing.assign ((size_t) w, 0.0f);
    // The write index restarts with the rings; left where it was it could lie beyond them.
    historyWriteIndex = 0;
    zoomButton.setBounds (w - 25, 3, 22, 22);
    infoButton.setBounds (w - 50, 4, 22, 22);
    repaint();
}

bool HistoryGraph::isOnGrip (juce::Point<float> p) const
{
    return infoButton.getToggleState() && std::abs (p.y - (float) getHeight() * separatorProportion) <= gripReach && p.x < gripWidth;
}

void HistoryGraph::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (isOnGrip (e.position) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void HistoryGraph::mouseDown (const juce::MouseEvent& e)
{
    draggingSeparator = isOnGrip (e.position);
}

void HistoryGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingSeparator || getHeight() <= 0)
        return;

    const float s = e.position.y / (float) getHeight();
    separatorProportion = std::isfinite (s) ? juce::jlimit (minSeparator, maxSeparator, s) : defaultSeparator;
    needsFullRedraw = true;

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
    needsFullRedraw = true;
}
