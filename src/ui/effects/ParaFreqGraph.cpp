/*
 * Draws an equaliser's band curves, their sum and live spectra, and lets the user move bands by
 * their handles. renderGraph refreshes the curve paths, fits the level range, paints or reuses the
 * curves' picture and draws the spectra over it in a back image; paintOverlay adds grid lines and
 * labels. A mouse press finds a band with bandAt, binds its two parameters through selectBand and
 * leaves the dragging to XY_Graph. The vertical range is shared by drawing, hit testing and
 * pointer conversion, so handles, curves and grid agree. The band menu encodes the control it
 * concerns in its item ids.
 */
#include "ParaFreqGraph.h"

#include "ui/graphs/GridLabels.h"

#include "EditorViewSettings.h"
#include "EqualiserDrawing.h"
#include "base/SharedConstants.h"
#include "effects/eq/QuindleEQAP.h"
#include "parameters/MidiParam.h"
#include "parameters/ParameterValueObject.h"
#include "ui/controls/ParameterMenuParts.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/foundation/FrameBlit.h"
#include "ui/foundation/StyleSheet.h"

using namespace ParameterMenuParts;

namespace
{
const juce::Identifier displayKey ("fft_display"), colourKey ("fft_color"), lengthKey ("fft_length");
// Display 1 draws input and output together, colour mode 2 uses the selected band's colour, and
// length 1 is the second entry of lengthsMs.
constexpr int defaultDisplay = 1, defaultColourMode = 2, defaultLength = 1;
constexpr int maxCurvePixels = 1000;
constexpr int minOverlayLevel = -24, overlayLevelStep = 6;
constexpr float gridLabelHeight = 12.0f;
constexpr int optionsWidth = 166, optionsHeight = 200;
const juce::Colour buttonOnColour (0xffd3d3d3);
const juce::Colour purple (0xff800080);
// The band menus' items, as the slider's own parameter menu numbers them.
constexpr int mixModsId = 11, invertId = 12, firstBaseKeyId = 60000;
const float gridFrequencies[] { 50.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 15000.0f };


/** A copy of menu with every item id (nested ones included) moved by offset. */
juce::PopupMenu withOffsetIds (const juce::PopupMenu& menu, int offset)
{
    juce::PopupMenu moved;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        juce::PopupMenu::Item item (it.getItem());

        // The item that opens a submenu keeps its own id; its entries are moved by the recursive
        // call. Id 0 stays 0 because a menu result of 0 means nothing was chosen.
        if (item.subMenu != nullptr)
            item.subMenu = std::make_unique<juce::PopupMenu> (withOffsetIds (*item.subMenu, offset));
        else if (item.itemID != 0)
            item.itemID += offset;

        moved.addItem (std::move (item));
    }

    return moved;
}

juce::String gridLabel (float frequency)
{
    return frequency >= 1000.0f ? juce::String (frequency / 1000.0f) + "k" : juce::String ((int) frequency);
}

float paramValueInUnits (const MidiParam& p)
{
    return p.convertFrom0to1 (p.getValue());
}
} // namespace

//==============================================================================
void ParaFreqGraph::LevelRange::update (float hi, float lo) noexcept
{
    // A measurement that is not finite leaves the range as it was; once stored, a NaN would spoil
    // each later comparison and every conversion to pixels.
    if (! std::isfinite (hi) || ! std::isfinite (lo))
        return;

    // Growth is immediate, so nothing is cut off. Both ends are taken over at once, even if only
    // one was exceeded, and the hold starts again.
    if (hi > top || lo < bottom)
    {
        top = hi;
        bottom = lo;
        hold = 30;
        return;
    }

    // Shrinking waits for 30 updates and then covers a tenth of the remaining way per update,
    // which keeps the scale from jittering. A top of 40 with a target of 24 goes to 38.4, then
    // 36.96.
    if (hi < top || lo > bottom)
    {
        if (hold > 0)
        {
            --hold;
            return;
        }

        auto glide = [] (float value, float target)
        {
            const auto next = 0.9f * value + 0.1f * target;
            // Without this snap the glide would approach its target ever more slowly, and the
            // equality test below that renews the hold could fail for a long time.
            return std::abs (next - target) < 0.01f ? target : next;
        };

        top = glide (top, hi);
        bottom = glide (bottom, lo);

        if (top == hi && bottom == lo)
            hold = 30;
    }
}

juce::Range<float> ParaFreqGraph::neededRange (float summedPeak, const juce::Array<float>& handleLevels)
{
    // Plus and minus 24 is the least range shown; a sum that is not finite counts as 24.
    float hi = std::isfinite (summedPeak) ? juce::jmax (24.0f, summedPeak) : 24.0f;
    float lo = -24.0f;

    // Only handles extend the range down: a deep notch would squash everything else.
    for (auto level : handleLevels)
    {
        hi = juce::jmax (hi, level * 1.1f);
        lo = juce::jmin (lo, level * 1.1f);
    }

    // The headroom goes on top only and uses the final lo, so it must follow the loop. With no
    // handles and a peak of 24 the result is -24 to 28.8; a handle at 24 makes it -24 to 31.44.
    hi += (hi - lo) * 0.1f;
    return { lo, hi };
}

int ParaFreqGraph::readViewChoice (const juce::var& stored, int fallback)
{
    // The settings file is outside input: only a whole number of the range counts.
    if (! (stored.isInt() || stored.isInt64() || stored.isDouble()))
        return fallback;

    const auto value = (double) stored;

    // Rejecting everything outside 0 to 2 first also makes the cast to int well defined. A stored
    // 2.0 gives 2, while 1.5, -1 and 3 give the fallback.
    if (! std::isfinite (value) || value != std::floor (value) || value < 0.0 || value > 2.0)
        return fallback;

    return (int) value;
}

float ParaFreqGraph::frequencyProportionFor (const MidiParam& p, float axisProportion)
{
    // The graph's axis and the parameter may cover different ranges, so the position goes through
    // the frequency itself: axis proportion to frequency, limited to the parameter's range, then
    // to its own proportion. An inverted parameter stores the mirrored value, hence the 1 - n at
    // the end.
    const auto& axis = SharedConstants::melFrequencyRange();
    const auto& own = p.getFullRange();
    const auto frequency = axis.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, axisProportion));
    const auto n = own.convertTo0to1 (juce::jlimit (own.start, own.end, frequency));
    return p.isInverted() ? 1.0f - n : n;
}

//==============================================================================
ParaFreqGraph::ParaFreqGraph (QuindleEQAP* equaliserToShow)
    : XY_Graph (equaliserToShow, 1, 2)
    , eq (equaliserToShow)
    , graphOptions (equaliserToShow != nullptr ? &equaliserToShow->getOutputAnalyser() : nullptr)
    , inputView (equaliserToShow != nullptr ? &equaliserToShow->getInputAnalyser() : nullptr)
    , outputView (equaliserToShow != nullptr ? &equaliserToShow->getOutputAnalyser() : nullptr)
    , diffView (equaliserToShow != nullptr ? &equaliserToShow->getDiffAnalyser() : nullptr)
{
    diffView.setDiffMode (true);

    // The handles stand in for the base graph's marker.
    showValueMarker = false;
    infoButton.setVisible (true);
    // Set directly rather than through selectBand, so construction neither notifies listeners nor
    // changes the equaliser's selection. Colour mode 2 reads it in applyViewOptions below.
    selectedBand = 0;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    fftButton.setClickingTogglesState (true);
    fftButton.setColour (juce::TextButton::buttonOnColourId, buttonOnColour);
    fftButton.setToggleState (false, juce::dontSendNotification);
    fftButton.setTitle ("Spectrum options");
    addAndMakeVisible (fftButton);
    // The options panel is placed at each click, since the button may have moved with a resize.
    // Its visibility follows the toggle state, which mouseDown also resets when it hides the
    // panel.
    fftButton.onClick = [this]
    {
        graphOptions.setBounds (fftButton.getRight() + 4, fftButton.getY(), optionsWidth, optionsHeight);
        graphOptions.setVisible (fftButton.getToggleState());
        graphOptions.toFront (false);
    };

    addChildComponent (graphOptions);
    graphOptions.onOptionsChanged = [this] (int display, int colourMode) { applyViewOptions (display, colourMode); };
    graphOptions.onLengthChanged = [this] (int lengthIndex)
    {
        setAnalysisLength (lengthIndex);

        // The three views keep options of their own, so they have to be told of the new length as
        // well as the analysers.
        for (auto* view : { &inputView, &outputView, &diffView })
            view->getOptions().setChoices (graphOptions.getDisplayMode(), graphOptions.getColourMode(), lengthIndex);
    };

    if (eq != nullptr)
    {
        // Stored choices are looked up by the equaliser's name, and each one passes through
        // readViewChoice before use.
        const EditorViewSettings settings (eq->getName());
        graphOptions.setChoices (readViewChoice (settings.get (displayKey, defaultDisplay), defaultDisplay),
                                 readViewChoice (settings.get (colourKey, defaultColourMode), defaultColourMode),
                                 readViewChoice (settings.get (lengthKey, defaultLength), defaultLength));
    }
    else
    {
        graphOptions.setChoices (defaultDisplay, defaultColourMode, defaultLength);
    }

    // These come after setChoices because they read the choices back from graphOptions. The
    // options panel then reports later changes through the callbacks set above.
    setAnalysisLength (graphOptions.getLengthIndex());
    applyViewOptions (graphOptions.getDisplayMode(), graphOptions.getColourMode());
}

ParaFreqGraph::~ParaFreqGraph()
{
    if (eq != nullptr)
    {
        // Written under the keys the constructor reads, so a new graph for an equaliser of the
        // same name starts with this view.
        EditorViewSettings settings (eq->getName());
        settings.set (displayKey, graphOptions.getDisplayMode());
        settings.set (colourKey, graphOptions.getColourMode());
        settings.set (lengthKey, graphOptions.getLengthIndex());
    }
}

QuindleEQAP* ParaFreqGraph::equaliser() const noexcept
{
    // eq is a plain pointer, so it is given out only while the base's processor reference still
    // yields an object. Callers must be ready for null.
    return processor.get() != nullptr ? eq : nullptr;
}

void ParaFreqGraph::setAnalysisLength (int lengthIndex)
{
    auto* q = equaliser();

    // lengthIndex is an index into lengthsMs; one outside the table changes nothing.
    if (q == nullptr || ! juce::isPositiveAndBelow (lengthIndex, (int) FFTGraphView::GraphOptions::lengthsMs.size()))
        return;

    // All three, so that the spectra compared in one display share one resolution.
    const auto ms = FFTGraphView::GraphOptions::lengthsMs[(size_t) lengthIndex];

    for (auto* analyser : { &q->getInputAnalyser(), &q->getOutputAnalyser(), &q->getDiffAnalyser() })
        analyser->setFFTLengthMs (ms);
}

//==============================================================================
void ParaFreqGraph::applyViewOptions (int display, int colourMode)
{
    // The callback brings no length, so the current one is read from graphOptions and passed on
    // unchanged.
    for (auto* view : { &inputView, &outputView, &diffView })
        view->getOptions().setChoices (display, colourMode, graphOptions.getLengthIndex());

    // Only the views that renderGraph draws for this display get a new trail decay: the output for
    // 0, input and output for 1, the difference for 2.
    switch (display)
    {
        case 0: outputView.setTrailDecay (0.9f); break;
        case 1:
            inputView.setTrailDecay (0.0f);
            outputView.setTrailDecay (0.5f);
            break;
        case 2: diffView.setTrailDecay (0.85f); break;
        default: break;
    }

    // Each inner stop turns the hue by its own position, so the colour at 0.4 is 0.4 of a turn
    // from the base. The end stops at 0.95 because a full turn would repeat the base hue.
    if (colourMode == 0)
    {
        const auto base = purple.withSaturation (0.7f).withBrightness (0.45f);
        juce::ColourGradient gradient (base.withAlpha (0.0f), 0.0f, 0.0f, base.withRotatedHue (0.95f), 1.0f, 0.0f, false);

        for (const auto stop : { 0.2f, 0.4f, 0.6f, 0.8f })
            gradient.addColour (stop, base.withRotatedHue (stop));

        outputView.setFillGradient (gradient);
        diffView.setFillGradient (gradient);
    }
    else if (colourMode == 1)
    {
        const auto c = findColour (StyleSheet::controlColourId).withMultipliedSaturation (0.66f).withBrightness (0.6f);

        // Builds a fill that is transparent at both edges and reaches its colour within 5 % of the
        // width, so the spectrum has no hard sides.
        auto spread = [c] (juce::Colour stop)
        {
            juce::ColourGradient gradient (c.withAlpha (0.0f), 0.0f, 0.0f, c.withAlpha (0.0f), 1.0f, 0.0f, false);
            gradient.addColour (0.05, stop);
            gradient.addColour (0.95, stop);
            return gradient;
        };

        // Half brightness keeps the input apart from the output when display 1 draws both.
        inputView.setFillGradient (spread (c.withMultipliedBrightness (0.5f)));
        diffView.setFillGradient (spread (c.withMultipliedBrightness (0.5f)));
        outputView.setFillGradient (spread (c));
    }
    else if (colourMode == 2 && selectedBand != -1)
    {
        // With no band selected, or no such band, the views keep the fill they had.
        if (equaliser() != nullptr && eq->getBand (selectedBand) != nullptr)
        {
            const juce::ColourGradient gradient (equaliser_drawing::bandColour (selectedBand), 0.0f, 0.0f, findColour (StyleSheet::panelColourId), 1.0f, 0.0f, false);

            for (auto* view : { &inputView, &outputView, &diffView })
                view->setFillGradient (gradient);
        }
    }
}

void ParaFreqGraph::selectBand (int index)
{
    // Choosing the selected band again does nothing, which is why mouseDown and mouseDoubleClick
    // set selectedBand to -1 first: a press on the same band then still rebinds and notifies. An
    // index of -1 is valid and means no band.
    if (index == selectedBand || index < -1 || index >= QuindleEQAP::numBands)
        return;

    selectedBand = index;

    if (auto* q = equaliser())
    {
        // The equaliser is told before onBandSelected runs, so the callback finds the new
        // selection there.
        q->selectBand (index);

        if (onBandSelected)
            onBandSelected();

        // Parameters 0 and 1 of the band become the graph's x and y controls. For -1 the former
        // binding stays in place.
        if (index != -1)
            bindParameters (&q->getBandParam (index, 0), &q->getBandParam (index, 1));
    }

    sendChangeMessage();
}

//==============================================================================
float ParaFreqGraph::valueToX (float frequency)
{
    return (float) getWidth() * SharedConstants::melFrequencyRange().convertTo0to1 (frequency);
}

float ParaFreqGraph::valueToY (float level)
{
    // The top of the range lies at y = 0. With a bottom of -24, a span of 52.8 and a height of
    // 220, level 0 falls at y = 120.
    return (1.0f - (level - range.bottom) / range.span()) * (float) getHeight();
}

float ParaFreqGraph::xToProportion (float pixelX)
{
    // The base class gives the position along the axis; the bound parameter needs it in its own
    // range, and possibly inverted. Code that wants the plain axis position has to call the base
    // version, as mouseDoubleClick does.
    const auto axis = XY_Graph::xToProportion (pixelX);

    if (auto* x = getXParam())
        return frequencyProportionFor (*x, axis);

    return axis;
}

float ParaFreqGraph::yToProportion (float pixelY)
{
    const auto h = (float) getHeight();

    if (h <= 0.0f)
        return 0.0f;

    // Undoes valueToY to get a level and then maps -24 to 24 onto 0 to 1, so a level of 12 gives
    // 0.75. The limit matters because the visible range can reach beyond what the control covers.
    return juce::jlimit (0.0f, 1.0f, ((1.0f - pixelY / h) * range.span() + range.bottom + 24.0f) / 48.0f);
}

juce::Point<float> ParaFreqGraph::getBaseHandle (int b)
{
    auto* q = equaliser();

    if (q == nullptr || q->getBand (b) == nullptr)
        return {};

    auto& freq = q->getBandParam (b, 0);
    auto& second = q->getBandParam (b, 1);
    // The base handle shows the values as set, without modulation; getModulatedHandle shows where
    // modulation has moved them. The two coincide when there is none.
    return { valueToX (paramValueInUnits (freq)), valueToY (handleLevel (second.getValue())) };
}

juce::Point<float> ParaFreqGraph::getModulatedHandle (int b)
{
    auto* q = equaliser();

    if (q == nullptr || q->getBand (b) == nullptr)
        return {};

    auto& freq = q->getBandParam (b, 0);
    auto& second = q->getBandParam (b, 1);
    // The frequency is taken in its units because valueToX expects one, whereas handleLevel takes
    // the second value as a proportion.
    return { valueToX (freq.getModulatedValue()), valueToY (handleLevel (second.getModulatedValueNormalised())) };
}

int ParaFreqGraph::bandAt (juce::Point<float> point)
{
    auto* q = equaliser();

    // Without an area every handle would sit on the origin.
    if (q == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return -1;

    // Both handles of a band count as hits, and bands that are not set are skipped. Where handles
    // overlap, the band with the lowest index wins.
    for (int b = 0; b < QuindleEQAP::numBands; ++b)
        if (q->getBand (b)->bandSet.load()
            && (point.getDistanceFrom (getBaseHandle (b)) <= handleHitRadius || point.getDistanceFrom (getModulatedHandle (b)) <= handleHitRadius))
            return b;

    return -1;
}

//==============================================================================
bool ParaFreqGraph::CurveLook::operator== (const CurveLook& o) const noexcept
{
    // Whatever paintCurves reads from the look must be compared here or in Band's operator, or a
    // change to it would leave the old picture standing. The summed path comes last, as it costs
    // the most and an earlier difference ends the test.
    return imageSize == o.imageSize && graphSize == o.graphSize && background == o.background && summedColour == o.summedColour
        && canDrawCurves == o.canDrawCurves && toGraph == o.toGraph && zeroY == o.zeroY && bands == o.bands && summed == o.summed;
}

bool ParaFreqGraph::CurveLook::Band::operator== (const Band& o) const noexcept
{
    return index == o.index && enabled == o.enabled && selected == o.selected && colour == o.colour
        && modulated == o.modulated && base == o.base && path == o.path;
}

void ParaFreqGraph::paintCurves (juce::Graphics& g, const CurveLook& look)
{
    // Filled before the scale is set, so the background covers the whole image whatever the
    // graph's size.
    g.fillAll (look.background);
    // Everything below is in the graph's own pixels; the back image may be smaller.
    g.addTransform (juce::AffineTransform::scale ((float) look.imageSize.x / (float) look.graphSize.x, (float) look.imageSize.y / (float) look.graphSize.y));
    const auto h = (float) look.graphSize.y;

    for (const auto& band : look.bands)
    {
        // A band that is set but disabled keeps its handles, in grey and partly transparent; its
        // curve is left out further down.
        const auto k = band.enabled ? band.colour : band.colour.withSaturation (0.0f).withAlpha (0.66f);
        const auto m = band.modulated;
        const auto base = band.base;

        g.setColour (k);
        g.drawEllipse (m.x - 4.0f, m.y - 4.0f, 8.0f, 8.0f, 1.2f);
        g.setColour (k.withMultipliedAlpha (0.5f));
        g.fillEllipse (m.x - 4.0f, m.y - 4.0f, 8.0f, 8.0f);

        const auto k2 = k.withRotatedHue (0.07f).withMultipliedAlpha (0.5f);
        g.setColour (k2);
        g.drawEllipse (base.x - 6.0f, base.y - 6.0f, 12.0f, 12.0f, 1.6f);
        const auto k2Fill = k2.withMultipliedAlpha (0.66f);
        g.setColour (k2Fill);
        g.fillEllipse (base.x - 6.0f, base.y - 6.0f, 12.0f, 12.0f);

        const auto d = m.getDistanceFrom (base);

        // Joins the two handles when modulation separates them. The test also prevents a division
        // by zero. At a distance of 50 the line runs from 6 to 36 pixels away from the modulated
        // handle, which leaves both circles clear.
        if (d > 0.0f)
        {
            const auto direction = (base - m) / d;
            g.drawLine ({ m + direction * 6.0f, m + direction * (d - 14.0f) }, 1.0f);
        }

        if (! band.enabled || ! look.canDrawCurves)
            continue;

        const auto c = curveColour (k2, band.selected);

        if (band.selected)
        {
            g.setColour (c.withAlpha (0.5f));
            g.strokePath (band.path, juce::PathStrokeType (1.0f), look.toGraph);
        }

        const auto cy = (float) (int) juce::jmin (0.0f, m.y - look.zeroY);
        juce::ColourGradient glow (c.withAlpha (0.4f), m.x, cy, c.withAlpha (0.0f), m.x, h, true);
        glow.addColour (0.33, c.withAlpha (0.3f));
        glow.addColour (0.66, c.withAlpha (0.075f));
        g.setGradientFill (glow);
        g.fillPath (band.path, look.toGraph);
    }

    // Drawn after the bands so that their fills do not cover the sum.
    if (look.canDrawCurves)
    {
        g.setColour (look.summedColour);
        g.strokePath (look.summed, juce::PathStrokeType (1.3f), look.toGraph);
    }
}

// Unselected bands are dimmed so the selected one stands out. renderGraph uses the same function
// for the spectrum highlight, which therefore matches the selected curve's colour.
juce::Colour ParaFreqGraph::curveColour (juce::Colour k2, bool selected) noexcept
{
    return selected ? k2 : k2.withMultipliedAlpha (0.3f).withMultipliedBrightness (0.6f).withMultipliedSaturation (0.8f);
}

void ParaFreqGraph::renderGraph()
{
    auto* q = equaliser();
    // Painting goes to the image that currentImage does not index; the flag is flipped at the very
    // end, after the picture is complete.
    auto& target = backImages[currentImage ? 0 : 1];
    const int W = target.getWidth(), H = target.getHeight();
    const int w = getWidth(), h = getHeight();

    if (q == nullptr || W <= 0 || H <= 0 || w <= 0 || h <= 0)
        return;

    // At most one curve point per image pixel, and no more than 1000, which bounds the work on
    // large displays.
    q->updateResponseCurves (juce::jmin (W, maxCurvePixels));

    // Paths are rebuilt only when the equaliser reports a new response version. pathsMade covers
    // the first pass, when pathsVersion has not yet been taken from the equaliser.
    if (! pathsMade || q->getResponseVersion() != pathsVersion)
    {
        summedPath = equaliser_drawing::summedPath (*q);
        bandPaths.resize ((size_t) QuindleEQAP::numBands);

        for (int b = 0; b < QuindleEQAP::numBands; ++b)
            bandPaths[(size_t) b] = equaliser_drawing::bandPath (*q, b);

        pathsVersion = q->getResponseVersion();
        pathsMade = true;
    }

    const auto summedBounds = summedPath.getBounds();

    juce::Array<float> levels;

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
        if (q->getBand (b)->bandSet.load())
            levels.add (handleLevel (q->getBandParam (b, 1).getValue()));

    // The path's y is a level and is not flipped yet, so the bottom of its bounds, the largest y,
    // is the highest level. An empty path counts as 24.
    const auto needed = neededRange (summedPath.isEmpty() ? 24.0f : summedBounds.getBottom(), levels);
    // Must come before zeroY, the handles and toGraph are worked out, since all of them depend on
    // the range. Changed later, it would put them on different scales within one picture.
    range.update (needed.getEnd(), needed.getStart());
    diffView.setDiffRange (range.bottom, range.top);

    // Everything the curves' picture is made of; it is painted again only when some of it changed.
    CurveLook look;
    look.imageSize = { W, H };
    look.graphSize = { w, h };
    look.background = findColour (StyleSheet::shadowColourId);
    look.summedColour = findColour (StyleSheet::textColourId).withAlpha (0.66f);
    // A sum without width cannot be scaled to the graph, as sx would divide by zero. Then only the
    // handles are painted.
    look.canDrawCurves = summedBounds.getWidth() > 0.0f;
    look.zeroY = valueToY (0.0f);

    // Curve points: x = point index, y = level in dB; onto the graph, top up.
    if (look.canDrawCurves)
    {
        const auto sx = (float) w / summedBounds.getWidth();
        const auto sy = (float) h / range.span();
        // The matrix gives x' = (x - left) * sx and y' = (top - y) * sy, the same vertical mapping
        // as valueToY. With a top of 28.8, a span of 52.8 and a height of 220, sy is about 4.17
        // and level 0 lands at y = 120, on zeroY.
        look.toGraph = juce::AffineTransform (sx, 0.0f, -summedBounds.getX() * sx, 0.0f, -sy, range.top * sy);
        look.summed = summedPath;
    }

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        auto& band = *q->getBand (b);

        if (! band.bandSet.load())
            continue;

        CurveLook::Band shown;
        shown.index = b;
        shown.enabled = band.bandEnabled.load();
        shown.selected = b == selectedBand;
        shown.colour = equaliser_drawing::bandColour (b);
        shown.modulated = getModulatedHandle (b);
        shown.base = getBaseHandle (b);

        // The path is copied only if it will be drawn, so a change in a disabled band's curve does
        // not cause a repaint.
        if (shown.enabled && look.canDrawCurves)
        {
            shown.path = bandPaths[(size_t) b];

            if (shown.selected)
            {
                const auto c = curveColour (shown.colour.withRotatedHue (0.07f).withMultipliedAlpha (0.5f), true);
                // The highlight narrows as parameter 3 rises: 0 gives 0.32, 48 gives 0.195 and 96
                // gives 0.07. Like the centre passed below, it is a proportion of the graph's
                // width.
                const auto halfWidth = (1.0f - q->getBandParam (b, 3).getModulatedValue() / 96.0f) * 0.25f + 0.07f;

                for (auto* view : { &inputView, &outputView, &diffView })
                    view->setHighlight (c, shown.modulated.x / (float) w, halfWidth);
            }
        }

        look.bands.push_back (std::move (shown));
    }

    // Strokes and glows are costly, so an unchanged look reuses the stored pixels. The size tests
    // also catch the first pass, when curvePicture is still empty.
    if (curvePicture.getWidth() != W || curvePicture.getHeight() != H || ! (look == curveLook))
    {
        {
            // The inner block ends the graphics context before copyPixels reads the image, so that
            // the drawing is complete by then.
            juce::Graphics g (target);
            paintCurves (g, look);
        }

        if (curvePicture.getWidth() != W || curvePicture.getHeight() != H)
            curvePicture = juce::Image (juce::Image::ARGB, W, H, false);

        // Saved before the spectra are drawn, so curvePicture holds nothing but curves and
        // handles. The look is stored along with it, as the two must describe the same picture.
        frame_blit::copyPixels (target, curvePicture);
        curveLook = std::move (look);
        ++numCurvePaints;
    }
    else
    {
        frame_blit::copyPixels (curvePicture, target);
    }

    {
        // The spectra go onto the back image on every pass, over either the new or the copied
        // picture. The scale lets the views draw in the graph's own pixels, the size that resized
        // gives them.
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale ((float) W / (float) w, (float) H / (float) h));

        switch (graphOptions.getDisplayMode())
        {
            case 0: outputView.draw (g); break;
            case 1:
                inputView.draw (g);
                outputView.draw (g);
                break;
            case 2: diffView.draw (g); break;
            default: break;
        }
    }

    currentImage = ! currentImage;
}

void ParaFreqGraph::paintOverlay (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto text = getPaintColours().text;
    const auto font = StyleSheet::withProductFace (juce::Font (gridLabelHeight), *this);
    g.setFont (font);
    grid_labels::Lines across, up;

    for (const auto f : gridFrequencies)
    {
        const auto x = valueToX (f);

        // Lines on or beyond the edges are left out together with their labels.
        if (x <= 0.0f || x >= (float) w)
            continue;

        g.setColour (text.withAlpha (0.1f));
        g.drawVerticalLine ((int) x, 0.0f, (float) h);
        across.push_back ({ x, gridLabel (f) });
    }

    // Lines start at -24 and go up in steps of 6 for as long as the range reaches: a top of 28.8
    // gives -24 to 24. A range that extends lower gets no lines there.
    for (int level = minOverlayLevel; (float) level <= range.top; level += overlayLevelStep)
    {
        const auto y = valueToY ((float) level);

        if (y <= 0.0f || y >= (float) h)
            continue;

        g.setColour (text.withAlpha (0.1f));
        g.drawHorizontalLine ((int) y, 0.0f, (float) w);
        up.push_back ({ y, juce::String (level) });
    }

    const auto area = getLocalBounds().toFloat();
    // Collects the areas labels must keep out of; the handles are added below, each as a 14 pixel
    // square around its centre. The finished list is used for both rows of labels.
    auto controls = grid_labels::coveringAreas (*this);

    // A band's handles mark a point a user drags: a label does not go over them.
    if (auto* q = equaliser())
        for (int b = 0; b < QuindleEQAP::numBands; ++b)
            if (q->getBand (b)->bandSet.load())
                for (const auto handle : { getBaseHandle (b), getModulatedHandle (b) })
                    controls.push_back (juce::Rectangle<float> (14.0f, 14.0f).withCentre (handle));

    grid_labels::draw (g, grid_labels::alongBottom (across, area, font, controls), text);
    grid_labels::draw (g, grid_labels::alongLeft (up, area, font, controls), text);
}

//==============================================================================
void ParaFreqGraph::mouseDown (const juce::MouseEvent& e)
{
    // A press anywhere on the graph closes the options panel and resets its button, so the two
    // stay in step.
    graphOptions.setVisible (false);
    fftButton.setToggleState (false, juce::dontSendNotification);
    // Cleared before the hit test so that selectBand does not return early when the same band is
    // pressed again. A press that hits nothing leaves no band selected and starts no drag.
    selectedBand = -1;
    dragging = false;

    const int hit = bandAt (e.position);

    if (hit == -1)
        return;

    // Has to come before the base press, which would otherwise move the parameters of the band
    // bound before.
    selectBand (hit);
    // The base press starts the gestures and moves both bound controls to the pointer.
    XY_Graph::mouseDown (e);
    dragging = true;

    if (e.mods.isPopupMenu())
    {
        // The menu takes the mouse, so the release may never come here: end the gestures now.
        XY_Graph::mouseUp (e);
        dragging = false;
        showBandMenu();
    }

    sendChangeMessage();
}

void ParaFreqGraph::mouseDrag (const juce::MouseEvent& e)
{
    // A drag counts only if its press hit a handle; after a miss or a popup menu there are no open
    // gestures to move.
    if (selectedBand == -1 || ! dragging)
        return;

    XY_Graph::mouseDrag (e);
    sendChangeMessage();
}

void ParaFreqGraph::mouseUp (const juce::MouseEvent& e)
{
    // Gestures end only where a press began them.
    if (dragging)
        XY_Graph::mouseUp (e);
    else
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    dragging = false;
}

void ParaFreqGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto* q = equaliser();

    if (q == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    // The plain axis position is kept because each band's parameter converts it for itself,
    // through frequencyProportionFor. The overridden version would convert for the band bound at
    // the moment.
    const auto axis = XY_Graph::xToProportion (e.position.x);
    const auto py = yToProportion (e.position.y);
    selectedBand = -1;

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        if (! q->getBand (b)->bandSet.load())
            continue;

        const auto& freq = q->getBandParam (b, 0);

        // A set band within 0.05 of the frequency proportion and 10 pixels of the height is taken
        // to be meant, and is selected instead of a new one being added. The height is measured to
        // its modulated handle.
        if (std::abs (freq.getValue() - frequencyProportionFor (freq, axis)) < 0.05f && std::abs (e.position.y - getModulatedHandle (b).y) < 10.0f)
        {
            selectBand (b);
            return;
        }
    }

    for (int b = 0; b < QuindleEQAP::numBands; ++b)
    {
        auto& band = *q->getBand (b);

        if (band.bandSet.load())
            continue;

        // Takes the first unset band and places it at the pointer. Both values are written before
        // selectBand, so its listeners see the band in position. If every band is set, the double
        // click adds nothing.
        band.bandSet = true;
        band.bandEnabled = true;
        band.curveDirty = true;
        auto& freq = q->getBandParam (b, 0);
        freq.setValueInternal (frequencyProportionFor (freq, axis), true);
        q->getBandParam (b, 1).setValueNotifyingHost (py);
        selectBand (b);
        return;
    }
}

void ParaFreqGraph::resized()
{
    // The base goes first because fftButton is placed from infoButton's bounds.
    XY_Graph::resized();

    // The views work in the graph's own pixels, not those of the back image; renderGraph scales
    // them to fit.
    for (auto* view : { &inputView, &outputView, &diffView })
        view->setDisplaySize (getWidth(), getHeight());

    fftButton.setBounds (infoButton.getRight(), infoButton.getY(), 20, 20);
    fftButton.setVisible (getWidth() > 100);
}

//==============================================================================
juce::PopupMenu ParaFreqGraph::buildBandParameterMenu (MidiParam* p)
{
    juce::PopupMenu menu;

    if (p == nullptr)
        return menu;

    const auto* sheet = findStyleSheet (*this);
    menu.addSubMenu ("Learn", p->createLearnMenu(), true, iconCopy (sheet, &StyleSheet::keyboardIcon));

    // The mode menus need a value object, so a parameter without one gets just the other items.
    if (auto* vo = p->getValueObject())
        addModeMenus (menu, *vo, sheet, firstBaseKeyId);

    // The ids passed here must match the ones handleBandMenuResult tests for.
    addMixAndInvertItems (menu, sheet, p->getParamName().substring (0, 10).contains ("Crossfade"), p->isInverted(), mixModsId, invertId);

    return menu;
}

juce::PopupMenu ParaFreqGraph::buildBandContextMenu (MidiParam* first, MidiParam* second)
{
    juce::PopupMenu menu;

    // Titled with the names the knobs show now (the band's model names them).
    if (first != nullptr)
        menu.addSubMenu (first->getParamName().substring (0, 10), buildBandParameterMenu (first));

    // Both submenus hold the same ids, so the second control's are shifted to tell them apart in
    // the single result. The offset must be larger than any id of the first control; the handler
    // accepts ids up to 69999.
    if (second != nullptr)
        menu.addSubMenu (second->getParamName().substring (0, 10), withOffsetIds (buildBandParameterMenu (second), secondControlIdOffset));

    return menu;
}

void ParaFreqGraph::handleBandContextMenuResult (int result, MidiParam* first, MidiParam* second)
{
    // With this split, 12 inverts the first control and the offset plus 12 inverts the second.
    if (result > secondControlIdOffset)
        handleBandMenuResult (result - secondControlIdOffset, second);
    else
        handleBandMenuResult (result, first);
}

void ParaFreqGraph::handleBandMenuResult (int result, MidiParam* p)
{
    // A result of 0 means the menu was dismissed, and the parameter may have been deleted while
    // the menu was open.
    if (result <= 0 || p == nullptr)
        return;

    // After the fixed learn ids come blocks of ids that carry their value as the distance from the
    // block's start: 50003 sets beat quantisation 3 and 40002 sets pitch quantisation 2. Base keys
    // wrap at 12, so 60014 gives key 2.
    if (result == MidiLearner::addMidiTriggerId)
        p->startMidiLearn();
    else if (result == MidiLearner::clearTriggersId)
        p->clearMappings();
    else if (result == MidiLearner::addKeyboardTriggerId)
        p->handleLearnMenuResult (result); // starts key learning and shows its notice
    else if (result >= 50000 && result <= 59999)
        p->setBeatQuantisation (result - 50000);
    else if (result >= 40000 && result <= 49999)
        p->setPitchQuantisation (result - 40000);
    else if (result >= firstBaseKeyId && result < firstBaseKeyId + 10000)
        p->setBaseKey ((result - firstBaseKeyId) % 12);
    else if (result == mixModsId)
        openLinkViewer (p);
    else if (result == invertId)
        p->setInverted (! p->isInverted());
}

void ParaFreqGraph::openLinkViewer (MidiParam* p)
{
    auto* layout = findParentComponentOfClass<AP_Layout>();

    // The viewer needs the layout's processor; a graph placed outside an AP_Layout opens none.
    if (layout == nullptr || layout->getProcessor() == nullptr)
        return;

    // Beside the point the menu was opened at, clear of the band handle under the pointer.
    auto* viewer = new ModLinkViewer (layout->getProcessor(), p); // owns itself once shown
    viewer->openBeside (juce::Rectangle<int> (24, 24).withCentre (juce::Desktop::getMousePosition()));
}

void ParaFreqGraph::showBandMenu()
{
    auto* first = getXParam();
    auto* second = getYParam();

    if (first == nullptr || second == nullptr)
        return;

    // The menu returns at once and answers later, when the graph or either parameter may be gone.
    // Weak references turn that into null: the callback tests the graph, and handleBandMenuResult
    // tests the parameter.
    juce::WeakReference<MidiParam> a (first), b (second);
    buildBandContextMenu (first, second)
        .showMenuAsync (juce::PopupMenu::Options(),
                        [graph = juce::Component::SafePointer<ParaFreqGraph> (this), a, b] (int result)
                        {
                            if (graph != nullptr)
                                graph->handleBandContextMenuResult (result, a.get(), b.get());
                        });
}
