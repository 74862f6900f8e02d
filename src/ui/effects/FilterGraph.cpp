/*
 * Shows a filter's response curve over a live spectrum, turns positions on the graph into
 * frequency and resonance proportions, and offers choosers for topology and filter type. The
 * processor is the authority: its change messages and the user's choices both lead to refresh,
 * which brings the choosers in line with it and repaints. Curve, grid and pointer conversions
 * share a Mel axis across and a decibel range upwards, whose ceiling renderGraph moves to follow
 * the curve. renderGraph draws into one of two images and then flips currentImage, so a half-drawn
 * curve is not the current one.
 */
#include "FilterGraph.h"

#include "ui/graphs/GridLabels.h"

#include "base/SharedConstants.h"
#include "effects/filter/SweepwellProcessor.h"
#include "parameters/MidiParam.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>

namespace
{
const auto& melAxis() { return SharedConstants::melFrequencyRange(); }

// The vertical parameter's scale, -24 to +24 dB, which stays fixed while the displayed range
// moves.
constexpr float fullDbSpan = 48.0f;

float dbSpan (float ceiling, float floor) noexcept
{
    const auto r = ceiling - floor;
    return r < 1.0f ? fullDbSpan : r;
}

// Points into the look-and-feel, which keeps ownership. Null for an id without an icon or under
// another look-and-feel; the caller then adds an empty path.
const juce::DrawablePath* typeIcon (int id)
{
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    if (sheet == nullptr)
        return nullptr;

    switch (id)
    {
        case 1:
            return &sheet->lowPassIcon;
        case 2:
            return &sheet->highPassIcon;
        case 3:
            return &sheet->bandPassIcon;
        case 4:
            return &sheet->notchIcon;
        case 5:
            return &sheet->lowShelfIcon;
        case 6:
            return &sheet->highShelfIcon;
        case 7:
            return &sheet->peakIcon;
        case 9:
            return &sheet->lpBpHpIcon;
        case 10:
            return &sheet->lpNotchHpIcon;
        case 11:
            return &sheet->lsPeakHsIcon;
        default:
            return nullptr;
    }
}
} // namespace

//==============================================================================
void FilterGraph::TypeChooser::removeAllItems()
{
    clearItems();
    // A stale index would otherwise select whatever entry lands at that place in the next list.
    selectedIndex = -1;
    repaint();
}

// 0 means nothing is selected, so no item may use it as its id.
int FilterGraph::TypeChooser::getSelectedId() const
{
    return juce::isPositiveAndBelow (selectedIndex, ids.size()) ? ids[selectedIndex] : 0;
}

//==============================================================================
const std::vector<FilterGraph::TopologyItem>& FilterGraph::topologyItems()
{
    // The order is the menu's; the numbers are the topology indices handed to the processor, so
    // entries can be moved but not renumbered.
    static const std::vector<TopologyItem> items {
        { "Clean", 13 },
        { "Analog", 1 },
        { "Morph", 18 },
        { "Metamorph", 14 },
        { "Warm", 2 },
        { "Harsh", 7 },
        { "Vintage Ladder", 11 },
        { "Fat Ladder", 12 },
        { "Metallic", 10 },
        { "Mirror", 16 },
        { "Harmonic", 8 },
        { "Formant", 15 },
    };
    return items;
}

// The ids are the filter modes given to setFilterMode, and the first entry is the fallback when a
// type can't be kept. The two lists share no id, so switching between them always ends on that
// fallback.
std::vector<std::pair<int, const char*>> FilterGraph::typeItems (bool morph)
{
    if (morph)
        return { { 9, "LP-BP-HP" }, { 10, "LP-Notch-HP" }, { 11, "LS-Peak-HS" } };

    return { { 1, "LP" }, { 2, "HP" }, { 3, "BP" }, { 4, "Notch" }, { 7, "Peak" }, { 5, "LS" }, { 6, "HS" } };
}

std::vector<FilterGraph::GridLine> FilterGraph::frequencyGrid (float width)
{
    std::vector<GridLine> lines;

    for (const int f : { 50, 200, 500, 1000, 2000, 5000, 10000, 15000 })
    {
        const auto x = width * melAxis().convertTo0to1 ((float) f);

        // Lines on or beyond an edge are dropped, which also leaves the list empty at zero width.
        if (x > 0.0f && x < width)
            lines.push_back ({ (float) f, x, f >= 1000 ? juce::String (f / 1000) + "k" : juce::String (f) });
    }

    return lines;
}

std::vector<FilterGraph::GridLine> FilterGraph::decibelGrid (float height, float ceiling, float floor)
{
    std::vector<GridLine> lines;
    const auto r = dbSpan (ceiling, floor);

    // Bounded: a ceiling that is not finite must not make this loop forever.
    for (int db = -24; (float) db <= ceiling && db <= 1000; db += 6)
    {
        // The same mapping as valueToY, so lines match the curve. At height 480 with a range of
        // -24 to 24, 0 dB lies at 240, while -24 and 24 fall on the edges and are left out.
        const auto y = (1.0f - ((float) db - floor) / r) * height;

        if (y > 0.0f && y < height)
            lines.push_back ({ (float) db, y, juce::String (db) });
    }

    return lines;
}

// Returns the next ceiling, gliding towards a after a short hold. A press or a settled range sets
// the count to 10; the next five calls lower it to 5 and keep the ceiling, and later ones move it
// a tenth of the way. From 24 with a at 34, the first move gives 25.
float FilterGraph::followCeiling (float ceiling, float floor, float a, float b, bool mouseDown, int& holdCount) noexcept
{
    if (mouseDown || (a == ceiling && b == floor))
    {
        holdCount = 10;
        return ceiling;
    }

    if (holdCount > 5)
    {
        --holdCount;
        return ceiling;
    }

    const auto next = 0.9f * ceiling + 0.1f * a;
    // The glide alone would only creep closer; snapping within 0.01 lets the equality test above
    // succeed and rearm the hold.
    return std::abs (next - a) < 0.01f ? a : next;
}

//==============================================================================
FilterGraph::FilterGraph (SweepwellProcessor* processorToShow)
    : XY_Graph (processorToShow, SweepwellProcessor::freqIndex, SweepwellProcessor::resIndex)
    , filter (processorToShow)
    , spectrumView (processorToShow != nullptr ? &processorToShow->getAnalyser() : nullptr)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    // Starts hidden; the fade-in on mouse enter makes it visible.
    addChildComponent (typeSelector);
    typeSelector.onSelectionChange = [this]
    { typeChosen(); };

    topologySelector.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    topologySelector.setTitle ("Filter topology");
    typeSelector.setTitle ("Filter type");

    // A combo box reserves id 0 for no selection, so ids are the topology index plus one: "Clean",
    // index 13, has id 14.
    for (const auto& item : topologyItems())
        topologySelector.addItem (item.text, item.topology + 1);

    topologySelector.onChange = [this]
    { topologyChosen(); };
    addAndMakeVisible (topologySelector);

    // The grid follows the "i" toggle as well as the size.
    infoButton.onClick = [this, showOverlayOnClick = infoButton.onClick]
    {
        // The handler installed before this one is kept and runs first, since assigning onClick
        // replaces it.
        if (showOverlayOnClick)
            showOverlayOnClick();

        resized();
    };

    if (auto* f = filter.get())
    {
        f->addChangeListener (this);
        // Quietly: a late announcement would request this topology again after another
        // request had replaced it.
        topologySelector.setSelectedId (requestedTopology() + 1, juce::dontSendNotification);
    }

    refresh();
}

FilterGraph::~FilterGraph()
{
    if (auto* f = filter.get())
        f->removeChangeListener (this);
}

// A pending topology counts before the current one, so the choosers don't jump back to the old
// entry while a change is under way. Gives -1 without a filter.
int FilterGraph::requestedTopology() const
{
    auto* f = filter.get();

    if (f == nullptr)
        return -1;

    const auto& holder = f->getFilter();
    return holder.isTopologyPending() ? holder.getPendingTopologyIndex() : holder.getTopologyIndex();
}

void FilterGraph::refresh()
{
    auto* f = filter.get();

    if (f == nullptr)
        return;

    if (const auto t = requestedTopology(); t != shownTopology)
    {
        // Set before the refill, because typeChosen ignores selections while this differs from the
        // requested topology.
        shownTopology = t;
        topologySelector.setSelectedId (t + 1, juce::dontSendNotification);
        refreshFilterTypes();
    }

    // Picks up a mode changed elsewhere. A mode missing from the list leaves the selection as it
    // is.
    if (const auto mode = f->getFilter().getFilterMode(); typeSelector.getSelectedId() != mode)
        selectType (mode);

    if (f->getEnabledParam().getValue() != 0.0f)
        repaint();
}

void FilterGraph::selectType (int id)
{
    const auto index = typeSelector.indexOfId (id);

    if (index >= 0)
        typeSelector.setSelectedItemIndex (index);
}

void FilterGraph::refreshFilterTypes()
{
    auto* f = filter.get();

    if (f == nullptr)
        return;

    // Filled for the first time, the chooser keeps the filter's own type: opening a
    // graph must not change the sound.
    auto previous = typeSelector.getSelectedId();

    if (previous == 0)
        previous = f->getFilter().getFilterMode();

    // Clears the selection too, which is why the previous type is read beforehand.
    typeSelector.removeAllItems();

    const auto& holder = f->getFilter();
    const auto morph = isMorphTopology (holder.isTopologyPending() ? holder.getPendingTopologyIndex() : holder.getTopologyIndex());
    const auto items = typeItems (morph);

    for (const auto& [id, name] : items)
    {
        if (auto* icon = typeIcon (id))
            typeSelector.addItem (*icon, id, name);
        else
            typeSelector.addItem (juce::DrawablePath(), id, name);
    }

    // With Notch (4) selected, another plain topology keeps 4, while a morph topology has no such
    // id and falls through to 9.
    if (previous > 0 && typeSelector.indexOfId (previous) >= 0)
    {
        selectType (previous);
        f->setFilterMode (previous);
        return;
    }

    // The kept type does not exist here: the first one, announced as a choice would be.
    typeSelector.setSelectedItemIndex (0);
    f->setFilterMode (items.front().first);
}

void FilterGraph::topologyChosen()
{
    auto* f = filter.get();
    const auto id = topologySelector.getSelectedId();

    // Emptying or refilling the list announces "nothing": that is no choice.
    if (f == nullptr || id <= 0)
        return;

    // Recording the choice here makes refresh see no topology change, so the types have to be
    // refilled explicitly below.
    shownTopology = id - 1;
    f->setTopology (shownTopology);
    refreshFilterTypes();
    refresh();
}

void FilterGraph::typeChosen()
{
    auto* f = filter.get();

    // A different topology still pending refills the types itself once it is shown.
    if (f == nullptr || requestedTopology() != shownTopology)
        return;

    f->setFilterMode (typeSelector.getSelectedId());
    refresh();
}

void FilterGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

//==============================================================================
float FilterGraph::valueToX (float frequency)
{
    const auto f = juce::jlimit (melAxis().start, melAxis().end, frequency);
    return (float) getWidth() * melAxis().convertTo0to1 (f);
}

float FilterGraph::valueToY (float decibels)
{
    // Not clamped: a value above the ceiling gets a negative y and runs off the top. The result is
    // measured from the top edge.
    return (1.0f - (decibels - dbFloor) / dbSpan (dbCeiling, dbFloor)) * (float) getHeight();
}

// Turns a pixel into the parameter's own 0..1 value. Positions outside the graph are clamped to
// its edges; without a parameter the plain proportion of the width is returned.
float FilterGraph::xToProportion (float pixelX)
{
    const auto w = (float) getWidth();
    const auto t = w > 0.0f ? juce::jlimit (0.0f, 1.0f, pixelX / w) : 0.0f;
    auto* x = xParam.get();

    if (x == nullptr)
        return t;

    // The axis is Mel; the parameter has its own skew: go through the frequency.
    const auto& range = x->getNormalisableRange();
    return x->convertTo0to1 (juce::jlimit (range.start, range.end, melAxis().convertFrom0to1 (t)));
}

// The inverse of xToProportion: parameter value to frequency to place on the Mel axis. Frequencies
// beyond the axis put the marker at its end.
float FilterGraph::markerXProportion (float normalisedX)
{
    auto* x = xParam.get();

    if (x == nullptr)
        return normalisedX;

    const auto f = x->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedX));
    return melAxis().convertTo0to1 (juce::jlimit (melAxis().start, melAxis().end, f));
}

float FilterGraph::yToProportion (float pixelY)
{
    const auto h = (float) getHeight();

    if (h <= 0.0f)
        return 0.0f;

    // Undoes valueToY, then rescales to the parameter's fixed range. At height 600 with a range of
    // -24 to 36, y = 300 is 6 dB, giving (6 + 24) / 48 = 0.625.
    const auto db = (1.0f - pixelY / h) * dbSpan (dbCeiling, dbFloor) + dbFloor;
    return juce::jlimit (0.0f, 1.0f, (db + 24.0f) / fullDbSpan);
}

// The inverse of yToProportion, counted from the bottom: in that same example 0.625 is 6 dB and
// yields 0.5. At zero height the value passes through unchanged.
float FilterGraph::markerYProportion (float normalisedY)
{
    const auto h = (float) getHeight();
    return h > 0.0f ? 1.0f - valueToY (normalisedY * fullDbSpan - 24.0f) / h : normalisedY;
}

//==============================================================================
void FilterGraph::renderGraph()
{
    auto* f = filter.get();

    if (f == nullptr)
        return;

    // Picks the image that is not current; the flip at the end makes it so.
    auto& target = backImages[currentImage ? 0 : 1];
    const auto w = getWidth(), h = getHeight();
    target.clear (target.getBounds(), findColour (StyleSheet::shadowColourId));

    // Asks for one point per two pixels of width; the count used is further limited by what comes
    // back and by maxCurvePoints.
    f->updateResponseCurve (w / 2);
    const auto& response = f->getResponseDb();
    const int n = juce::jmin (response.size(), (int) SweepwellProcessor::maxCurvePoints);
    numCurvePoints = n;

    // Starting from 24 and -24 keeps a flat curve from shrinking the range. The response is stored
    // with its sign reversed, hence the minus wherever it is read.
    float a = 24.0f, b = -24.0f;

    for (int i = 0; i < n; ++i)
    {
        const auto v = (float) -response.getUnchecked (i);
        a = juce::jmax (a, v);
        b = juce::jmin (b, v);
    }

    // Leaves a tenth of the range as headroom: a curve within ±24 dB aims for a ceiling of 24 +
    // 4.8 = 28.8.
    a += (a - b) * 0.1f;
    // Held during a press because yToProportion depends on it; a moving ceiling would change the
    // value under a still pointer.
    dbCeiling = followCeiling (dbCeiling, dbFloor, a, b, pressed || isMouseButtonDown(), holdCount);

    curvePath.clear();

    if (n == 0 || w <= 0 || h <= 0)
    {
        // Flips even without a curve, so the cleared image replaces the old one.
        currentImage = ! currentImage;
        return;
    }

    // JUCE stores three floats for each line point, so this avoids regrowing the path while it is
    // filled.
    curvePath.preallocateSpace (3 * n + 8);

    for (int i = 0; i < n; ++i)
    {
        // Counting from i + 1 puts the last point exactly on the right edge; with 150 points over
        // 300 px the first lies at 2.
        const auto x = (float) w * (float) (i + 1) / (float) n;
        const auto y = valueToY ((float) -response.getUnchecked (i));

        if (i == 0)
            curvePath.startNewSubPath (x, y);
        else
            curvePath.lineTo (x, y);
    }

    {
        // The enclosing braces end this context before the image becomes current.
        juce::Graphics g (target);
        // The back image may be smaller than the graph (it has a largest size).
        g.addTransform (juce::AffineTransform::scale ((float) target.getWidth() / (float) w, (float) target.getHeight() / (float) h));

        // A copy, closed along the bottom for the fill, so that the outline below is stroked
        // without the sides and base.
        auto area = curvePath;
        area.lineTo ((float) w, (float) h);
        area.lineTo (0.0f, (float) h);
        area.closeSubPath();

        const auto colour = findColour (StyleSheet::textColourId);
        g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.15f), 0.0f, 0.0f, colour.withAlpha (0.0f), 0.0f, (float) h, false));
        g.fillPath (area);

        g.setColour (colour.withAlpha (0.66f));
        g.strokePath (curvePath, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    currentImage = ! currentImage;
}

void FilterGraph::paintOverlay (juce::Graphics& g)
{
    // Drawn before the grid test, so the spectrum shows with the grid off and lies beneath its
    // lines.
    spectrumView.draw (g);

    if (! gridOn)
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto colour = getPaintColours().text;
    const auto font = StyleSheet::withProductFace (juce::Font (12.0f), *this);
    g.setFont (font);
    grid_labels::Lines across, up;

    for (const auto& line : frequencyGrid (w))
    {
        g.setColour (colour.withAlpha (0.1f));
        g.drawVerticalLine ((int) line.position, 0.0f, h);
        across.push_back ({ line.position, line.label });
    }

    for (const auto& line : decibelGrid (h, dbCeiling, dbFloor))
    {
        g.setColour (colour.withAlpha (0.1f));
        g.drawHorizontalLine ((int) line.position, 0.0f, w);
        up.push_back ({ line.position, line.label });
    }

    // Labels come after all lines are collected, since each placing call takes its whole row
    // together with the areas covered by controls.
    const auto area = getLocalBounds().toFloat();
    const auto controls = grid_labels::coveringAreas (*this);
    grid_labels::draw (g, grid_labels::alongBottom (across, area, font, controls), colour);
    grid_labels::draw (g, grid_labels::alongLeft (up, area, font, controls), colour);
}

//==============================================================================
void FilterGraph::mouseEnter (const juce::MouseEvent&)
{
    typeSelector.toFront (false);

    if (fadeChoosers)
    {
        animator.fadeIn (&typeSelector, chooserFadeInMs);
        animator.fadeIn (&topologySelector, chooserFadeInMs);
    }
}

void FilterGraph::mouseExit (const juce::MouseEvent&)
{
    // Moving onto a chooser also counts as leaving the graph. Including children in the test keeps
    // the choosers from fading as the pointer reaches them.
    if (fadeChoosers && ! isMouseOver (true))
    {
        animator.fadeOut (&typeSelector, chooserFadeOutMs);
        animator.fadeOut (&topologySelector, chooserFadeOutMs);
    }
}

void FilterGraph::mouseDown (const juce::MouseEvent& e)
{
    // Tells renderGraph to hold the ceiling until the release.
    pressed = true;
    XY_Graph::mouseDown (e);
}

void FilterGraph::mouseUp (const juce::MouseEvent& e)
{
    pressed = false;
    XY_Graph::mouseUp (e);
}

void FilterGraph::setShowInfoButton (bool shouldShow)
{
    showInfoButton = shouldShow;
    // Button visibility and the grid state are both worked out in resized, so it must run again
    // even though the size is the same.
    resized();
}

void FilterGraph::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The grid needs the button enabled, its toggle on and enough room on both sides; paintOverlay
    // reads just this result.
    gridOn = showInfoButton && w >= minGridSize && h >= minGridSize && infoButton.getToggleState();
    infoButton.setVisible (showInfoButton);

    // The spectrum view is no component and gets no resize call of its own.
    spectrumView.setDisplaySize (w, h);

    // As far in from the right edge as from the top: where the graph meets the window's edge,
    // a chooser flush with it loses its border to the edge.
    constexpr int inset = 2;
    typeSelector.setBounds (w - typeSelectorWidth - inset, inset, typeSelectorWidth, chooserHeight);
    // Placed from the type chooser's left edge, so that one must have its bounds first.
    topologySelector.setBounds (typeSelector.getX() - topologySelectorWidth, inset, topologySelectorWidth, chooserHeight);

    XY_Graph::resized();
}
