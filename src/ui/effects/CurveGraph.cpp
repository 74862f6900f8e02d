/*
 * Draws and edits a two-bank level curve, input dB across and output dB up, over a trail of dots
 * fed by the processor's two queues. The points live in the processor's contour, and access to
 * them is guarded by one lock per bank. Mouse and key handlers change points under the shown
 * bank's lock, release it, then go through commitEdit, which sorts, retraces the paths, refills
 * the processor's curve table and repaints. The selection is a raw pointer paired with the bank's
 * load count, so it is checked before each use. No bank is shown until the first resize that is
 * large enough.
 */
#include "CurveGraph.h"

#include "effects/dynamics/TessalineAP.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pointDiameter = 6.0f, handleDiameter = 4.0f, curveWidth = 1.85f;
// Decibels below 0, stored as positive numbers and negated when drawn. The ascending order
// matters, because drawLevelRows finds the strong lines by doubling the previous strong one.
constexpr float gridLevels[] = { 0.0f, 1.0f, 3.0f, 6.0f, 9.0f, 12.0f, 18.0f, 24.0f, 36.0f, 48.0f, 60.0f };

// The stored value is normalised with 1 at 0 dB and 0 at levelRangeDb, the negative bottom of the
// scale. A value of 0.75 therefore lies a quarter of the way down the range.
float outputDbOf (const ContourPoint& p) { return CurveGraph::levelRangeDb * (1.0f - p.out_dB.getValue()); }
float inputDbOf (const ContourPoint& p) { return CurveGraph::levelRangeDb * (1.0f - p.in_dB.getValue()); }

/** Sorts a bank by input level; true when the order changed. */
bool sortBank (juce::OwnedArray<ContourPoint>& points)
{
    auto byInput = [] (const ContourPoint* l, const ContourPoint* r) { return l->in_dB.getValue() < r->in_dB.getValue(); };

    // Checking first lets the caller learn whether anything moved, so the curve table is refilled
    // only after a real reorder.
    if (std::is_sorted (points.begin(), points.end(), byInput))
        return false;

    // Only the pointers in the array move, not the points, so a selected pointer stays valid.
    // Points with equal input levels keep their relative order.
    std::stable_sort (points.begin(), points.end(), byInput);
    return true;
}
} // namespace

CurveGraph::CurveGraph (TessalineAP* processorToEdit)
    : processor (processorToEdit)
{
    if (processor != nullptr)
    {
        detectorQueue = processor->detectorQueue;
        curveOutQueue = processor->curveOutQueue;
        processor->addChangeListener (this);

        // Starts from the current load counts, so the first change message is not taken for a
        // fresh load of a bank.
        for (int bank = 0; bank < 2; ++bank)
        {
            const juce::ScopedLock sl (processor->getContour().getBankLock (bank));
            seenLoads[(size_t) bank] = processor->getContour().getLoadCount (bank);
        }
    }

    trail.setDecay (0.9f);
    setWantsKeyboardFocus (true);
    // The component listens to its own keys; the listener overload forwards to the plain
    // keyPressed, and the destructor takes the registration back.
    addKeyListener (this);
    setTitle ("Response curve");
}

CurveGraph::~CurveGraph()
{
    removeKeyListener (this);

    if (processor != nullptr)
        processor->removeChangeListener (this);
}

//==============================================================================
float CurveGraph::levelToProportion (float dB) noexcept
{
    // NaN would pass through the limiter unchanged, so it is placed at the bottom of the range.
    if (std::isnan (dB))
        return 1.0f;

    // Gives 0 at 0 dB and 1 at levelRangeDb or lower. The root taken next is undone by the power
    // in xToLevel and yToLevel, so all four conversions must keep the same scalePower.
    const float v = juce::jlimit (levelRangeDb, 0.0f, dB) / levelRangeDb;
    return scalePower == 1.0f ? v : std::pow (v, 1.0f / scalePower);
}

// The proportion grows downwards from 0 dB, so it is flipped here: 0 dB falls on the right edge
// and the bottom of the range on the left.
float CurveGraph::levelToX (float dB, float width) noexcept { return width * (1.0f - levelToProportion (dB)); }

float CurveGraph::levelToY (float dB, float height) noexcept { return height * levelToProportion (dB); }

float CurveGraph::xToLevel (float x, float width) noexcept
{
    // A zero width or a non-finite position yields the bottom of the range. Positions outside the
    // graph are clamped, so a drag past the edge stops at the end of the scale.
    const float v = width > 0.0f && std::isfinite (x) ? juce::jlimit (0.0f, 1.0f, 1.0f - x / width) : 1.0f;
    return levelRangeDb * std::pow (v, scalePower);
}

float CurveGraph::yToLevel (float y, float height) noexcept
{
    const float v = height > 0.0f && std::isfinite (y) ? juce::jlimit (0.0f, 1.0f, y / height) : 1.0f;
    return levelRangeDb * std::pow (v, scalePower);
}

//==============================================================================
bool CurveGraph::isUsable() const noexcept
{
    return processor != nullptr && shownBank >= 0 && getWidth() >= minSize && getHeight() >= minSize;
}

juce::CriticalSection& CurveGraph::shownLock() const
{
    // Needs a processor. A negative shownBank, meaning none chosen yet, falls back to the lock of
    // bank 0.
    return processor->getContour().getBankLock (juce::jmax (0, shownBank));
}

juce::Point<float> CurveGraph::getPointPosition (int index) const
{
    if (processor == nullptr || shownBank < 0)
        return {};

    auto& contour = processor->getContour();
    // Callers such as hitPoint's may already hold this lock; juce::CriticalSection is re-entrant,
    // so taking it again on the same thread is fine.
    const juce::ScopedLock sl (shownLock());
    const auto& points = contour.getPoints (shownBank);

    if (points.isEmpty())
        return {};

    // The index is clamped, so asking for one past the end returns the last point.
    // drawPointsAndHandles relies on this when it asks for the neighbour of the last point.
    const auto& p = *points[juce::jlimit (0, points.size() - 1, index)];
    return { levelToX (inputDbOf (p), (float) getWidth()), levelToY (outputDbOf (p), (float) getHeight()) };
}

int CurveGraph::hitPoint (juce::Point<float> pos) const
{
    const int n = processor->getContour().getPoints (shownBank).size();

    for (int i = 0; i < n; ++i)
    {
        const auto p = getPointPosition (i);

        // The hit area is a square reaching hitDistance to each side, and where points overlap the
        // lowest index wins. The caller holds the shown bank's lock, so the index still fits when
        // it is used.
        if (std::abs (p.x - pos.x) <= hitDistance && std::abs (p.y - pos.y) <= hitDistance)
            return i;
    }

    return -1;
}

ContourPoint* CurveGraph::validSelection() const
{
    if (selectedPoint == nullptr || processor == nullptr || shownBank < 0)
        return nullptr;

    // A load replaces the points; a new point may even sit at the old one's address.
    if (processor->getContour().getLoadCount (shownBank) != selectedLoads)
        return nullptr;

    // The pointer is only compared here, not followed, so a deleted point does no harm. Call this
    // with the shown bank's lock held and use the result before releasing it.
    return processor->getContour().getPoints (shownBank).contains (selectedPoint) ? selectedPoint : nullptr;
}

void CurveGraph::clearSelection() noexcept
{
    selectedPoint = nullptr;
    selectedLoads = -1;
}

void CurveGraph::select (ContourPoint* p)
{
    selectedPoint = p;
    // The load count is stored with the pointer so that validSelection can tell when the bank has
    // been reloaded since.
    selectedLoads = p != nullptr ? processor->getContour().getLoadCount (shownBank) : -1;
}

int CurveGraph::getSelectedIndex() const
{
    if (processor == nullptr || shownBank < 0)
        return -1;

    const juce::ScopedLock sl (shownLock());
    auto* p = validSelection();
    return p != nullptr ? processor->getContour().getPoints (shownBank).indexOf (p) : -1;
}

//==============================================================================
void CurveGraph::setBank (int bank)
{
    if (bank == shownBank || processor == nullptr)
        return;

    // Any non-zero argument means bank 1. The value must be 0 or 1 because the ghost curve uses 1
    // - shownBank.
    shownBank = bank == 0 ? 0 : 1;
    clearSelection();
    rebuildCurve();
    repaint();
}

void CurveGraph::rebuildCurve()
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    auto startPath = [w, h] (juce::Path& p)
    {
        // Anchors at two corners give every path the graph's bounds.
        p.clear();
        p.startNewSubPath (0.0f, 0.0f);
        p.startNewSubPath (w, h);
    };

    startPath (curvePath);
    // Stays false on each early return below, which makes the next paint try again, for instance
    // once the processor is no longer busy.
    curveBuilt = false;

    if (processor == nullptr || shownBank < 0 || processor->isBusyOrSaving())
        return;

    auto& contour = processor->getContour();

    for (int bank = 0; bank < 2; ++bank)
    {
        bool reordered = false;

        {
            // The lock covers the sort alone and is released before refillCurveTable is called.
            const juce::ScopedLock sl (contour.getBankLock (bank));
            reordered = sortBank (contour.getPoints (bank));
        }

        // The table follows the evaluation, which assumes sorted points.
        if (reordered && isUsable())
            processor->refillCurveTable (bank);
    }

    auto trace = [&] (juce::Path& p, int bank)
    {
        startPath (p);
        constexpr int n = TessalineContour::curveTableSize;
        float lastX = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const float share = (float) i / (float) (n - 1);
            const float x = levelToX (levelRangeDb * (1.0f - share), w);
            const float out = processor->evaluateBank (share, bank);
            // A non-finite result is replaced by the input share, which puts that sample on the
            // diagonal where output equals input.
            const float y = levelToY (levelRangeDb * (1.0f - (std::isfinite (out) ? out : share)), h);

            if (i == 0)
                p.startNewSubPath (x, y);
            else if (x > lastX + 1.0f || i == n - 1)
                p.lineTo (x, y);
            else
                continue;

            lastX = x;
        }
    };

    // No bank lock held across the traces: each evaluation locks its own bank, and
    // holding one bank's lock while the ghost locks the other orders them both ways.
    if (contour.getNumPoints (shownBank) == 0)
        return;

    trace (curvePath, shownBank);
    trace (ghostPath, 1 - shownBank);
    curveBuilt = true;
}

void CurveGraph::commitEdit()
{
    // The rebuild comes first because it sorts the points that the table is then filled from. Call
    // this with no bank lock held, since the rebuild also visits the other bank.
    rebuildCurve();

    if (isUsable())
        processor->refillCurveTable (shownBank);

    repaint();
}

void CurveGraph::removeSelected()
{
    {
        const juce::ScopedLock sl (shownLock());
        auto& points = processor->getContour().getPoints (shownBank);
        auto* p = validSelection();

        // A bank keeps at least one point: an empty one could not be stored and loaded back.
        if (p == nullptr || points.size() <= 1)
            return;

        // This deletes the point, so the selection is cleared right after the lock is released and
        // before anything is redrawn.
        points.removeObject (p, true);
    }

    clearSelection();
    commitEdit();
}

//==============================================================================
void CurveGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (processor == nullptr)
        return;

    for (int bank = 0; bank < 2; ++bank)
    {
        const juce::ScopedLock sl (processor->getContour().getBankLock (bank));
        const int loads = processor->getContour().getLoadCount (bank);

        if (loads != seenLoads[(size_t) bank])
        {
            seenLoads[(size_t) bank] = loads;

            // A load of the hidden bank leaves the selection alone, since the selected point
            // belongs to the shown one.
            if (bank == shownBank)
                clearSelection();
        }
    }

    rebuildCurve();
    repaint();
}

bool CurveGraph::keyPressed (const juce::KeyPress& k, juce::Component*)
{
    return keyPressed (k);
}

bool CurveGraph::keyPressed (const juce::KeyPress& k)
{
    // Every other key goes on to the host (transport, arrows).
    if (k != juce::KeyPress::deleteKey && k != juce::KeyPress::backspaceKey)
        return false;

    if (isUsable())
        removeSelected();

    // Delete and backspace are consumed even when nothing could be removed, so they do not travel
    // on.
    return true;
}

void CurveGraph::mouseMove (const juce::MouseEvent& e)
{
    if (processor == nullptr || shownBank < 0)
        return;

    const juce::ScopedLock sl (shownLock());
    setMouseCursor (hitPoint (e.position) >= 0 ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::NormalCursor);
    // Repaints on every move because the bend handle shown depends on which segment the mouse is
    // over.
    repaint();
}

void CurveGraph::mouseDown (const juce::MouseEvent& e)
{
    // Kept for the whole gesture: mouseDrag uses it to find the segment to bend, and painting uses
    // it to keep that segment's handle visible.
    mouseDownPos = e.position;

    if (! isUsable())
        return;

    const juce::ScopedLock sl (shownLock());
    const int hit = hitPoint (e.position);
    // A press on empty space clears the selection, and that is what makes the following drag bend
    // a segment instead of moving a point.
    select (hit >= 0 ? processor->getContour().getPoints (shownBank)[hit] : nullptr);
}

void CurveGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! isUsable())
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    bool edited = false;

    {
        const juce::ScopedLock sl (shownLock());

        if (auto* p = validSelection())
        {
            // The point may be dragged past a neighbour. commitEdit then re-sorts the bank, and
            // the selection follows because it is a pointer rather than an index.
            p->in_dB.setUnnormalisedValue (xToLevel (e.position.x, w));
            p->out_dB.setUnnormalisedValue (yToLevel (e.position.y, h));
            edited = true;
        }
        else
        {
            auto& points = processor->getContour().getPoints (shownBank);

            for (int i = 0; i + 1 < points.size(); ++i)
            {
                const auto a = getPointPosition (i), b = getPointPosition (i + 1);

                // Both ends count as inside, so a press exactly at the x of an inner point bends
                // the segments on both sides. A press left of the first point or right of the last
                // bends nothing.
                if (mouseDownPos.x < a.x || mouseDownPos.x > b.x)
                    continue;

                // Expresses the mouse position as a share of the segment. With ends at y 80 and
                // 40, a mouse at 70 gives (70 - 80) / (40 - 80) = 0.25; a segment with no extent
                // gives 0.5.
                auto share = [] (float v, float from, float to)
                { return to != from ? juce::jlimit (0.0f, 1.0f, (v - from) / (to - from)) : 0.5f; };

                points[i]->curve_x = share (e.position.x, a.x, b.x);
                points[i]->curve_y = share (e.position.y, a.y, b.y);
                edited = true;
            }
        }
    }

    if (edited)
        commitEdit();
}

void CurveGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isUsable())
        return;

    bool removeIt = false;

    {
        const juce::ScopedLock sl (shownLock());
        auto& points = processor->getContour().getPoints (shownBank);
        const int hit = hitPoint (e.position);

        if (hit >= 0)
        {
            // The second click's press has just selected the point under it.
            removeIt = points[hit] == validSelection();
        }
        else if (points.size() < TessalineContour::maxStoredPoints)
        {
            auto* p = new ContourPoint();
            p->setLevels (xToLevel (e.position.x, (float) getWidth()), yToLevel (e.position.y, (float) getHeight()));
            p->curve_x = p->curve_y = 0.5f;
            // The array takes ownership. The point goes to the end for now, and commitEdit sorts
            // it into place after the lock is released.
            points.add (p);
            select (p);
        }
        else
        {
            return;
        }
    }

    // Done outside the lock because both calls end in a rebuild, which takes the locks of both
    // banks.
    if (removeIt)
        removeSelected();
    else
        commitEdit();
}

//==============================================================================
void CurveGraph::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto w = (float) getWidth(), h = (float) getHeight();
    morphDrawn = false;

    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto shade = getPaintColours().shadow;
    g.setGradientFill (juce::ColourGradient (shade.withAlpha (0.85f), 0.2f * w, 0.0f, shade.withAlpha (0.55f), w, 0.0f, false));
    g.fillAll();

    if (! curveBuilt)
        rebuildCurve();

    // The side where the output lies below the input.
    const auto control = getPaintColours().control;
    juce::Path below;
    below.addTriangle (0.0f, h, w, 0.0f, w, h);
    // The fade runs at right angles to the diagonal. At 400 by 300 it goes 15 across and 20 down,
    // while the diagonal goes 400 across and 300 up, so 15 * 400 - 20 * 300 = 0.
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.25f), w * 0.5f, h * 0.5f, control.withAlpha (0.0f),
                                             w * 0.5f + 0.05f * h, h * 0.5f + 0.05f * w, false));
    g.fillPath (below);

    if (! isEnabled() || processor == nullptr)
        return;

    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (! c->isEnabled())
            return;

    drawDots (g);

    if ((bool) processor->getStateProperty ("morphEnabled", false))
    {
        g.setColour (control.withAlpha (0.33f));
        g.strokePath (ghostPath, juce::PathStrokeType (1.5f));
    }

    g.setColour (control);
    g.strokePath (curvePath, juce::PathStrokeType (curveWidth));
    drawMorphCurve (g);
    drawPointsAndHandles (g);
    drawGrid (g);
    glowCache.draw (g, *this);
}

void CurveGraph::drawDots (juce::Graphics& g)
{
    trail.setDotColour (getPaintColours().accent);
    lastPairCount = trail.update (detectorQueue.get(), curveOutQueue.get(), 0.0f);
    trail.drawTrail (g, getLocalBounds().toFloat());
}

void CurveGraph::drawMorphCurve (juce::Graphics& g)
{
    auto* morph = processor->getParam (TessalineAP::morphIndex);

    if (morph == nullptr || ! morph->isActiveOrChanging())
        return;

    const float m = morph->getModulatedValueNormalised();

    // Only a true blend is drawn; at either end, or for a non-finite value, the extra curve is
    // left out.
    if (m <= 0.0f || m >= 1.0f || ! std::isfinite (m))
        return;

    const auto w = (float) getWidth(), h = (float) getHeight();
    morphPath.clear();
    morphPath.startNewSubPath (0.0f, 0.0f);
    morphPath.startNewSubPath (w, h);

    for (int x = 0; x < getWidth(); x += 2)
    {
        const float level = xToLevel ((float) x, w);
        // Converts dB to linear gain, so -20 dB becomes 0.1, and treats -100 dB or lower as
        // silence.
        const float amplitude = level <= -100.0f ? 0.0f : std::pow (10.0f, level / 20.0f);
        // The processor returns a gain, so the input level is added to get the output: -20 dB in
        // with a gain of -5 dB is drawn at -25 dB.
        const float y = levelToY (processor->getCurveGainDb (amplitude, m) + level, h);

        if (x == 0)
            morphPath.startNewSubPath ((float) x, y);
        else
            morphPath.lineTo ((float) x, y);
    }

    const auto c = getPaintColours().control;
    g.setColour (c.withAlpha (0.5f).withSaturation (c.getSaturation() * 0.5f));
    g.strokePath (morphPath, juce::PathStrokeType (1.25f));
    morphDrawn = true;
}

void CurveGraph::drawPointsAndHandles (juce::Graphics& g)
{
    const juce::ScopedLock sl (shownLock());
    const auto& points = processor->getContour().getPoints (shownBank);
    const auto* selected = validSelection();
    const auto accent = getPaintColours().accent, text = getPaintColours().text;
    const bool down = isMouseButtonDown();
    const bool over = isMouseOver();
    const auto mouse = getMouseXYRelative().toFloat();

    for (int i = 0; i < points.size(); ++i)
    {
        const auto p = getPointPosition (i), next = getPointPosition (i + 1);
        const auto colour = points[i] == selected ? accent : text;
        const auto circle = juce::Rectangle<float> (pointDiameter, pointDiameter).withCentre (p);
        g.setColour (colour);
        g.fillEllipse (circle);
        g.setColour (colour.withAlpha (0.66f));
        g.drawEllipse (circle, 2.0f);

        // While a button is down, the handle belongs to the segment where the press began, even if
        // the mouse leaves it. Otherwise it follows the hovering mouse.
        const bool showHandle = down ? (mouseDownPos.x >= p.x && mouseDownPos.x <= next.x)
                                     : (over && mouse.x >= std::floor (p.x) && mouse.x < std::floor (next.x)
                                        && mouse.y >= 0.0f && mouse.y < std::floor ((float) getHeight()));

        if (! showHandle || i + 1 >= points.size())
            continue;

        // The reverse of the shares set in mouseDrag: between x 100 and 200, a curve_x of 0.25
        // puts the handle at 125.
        const juce::Point<float> handle (p.x + (next.x - p.x) * points[i]->curve_x, p.y + (next.y - p.y) * points[i]->curve_y);
        g.setColour (accent.withBrightness (0.75f).withSaturation (accent.getSaturation() * 0.5f));
        g.drawEllipse (juce::Rectangle<float> (handleDiameter, handleDiameter).withCentre (handle), 1.5f);
        g.setColour (accent.withAlpha (0.25f));
        g.drawLine ({ handle, p }, 1.5f);
        g.drawLine ({ handle, next }, 1.5f);
    }
}

void CurveGraph::drawGrid (juce::Graphics& g)
{
    // The rows follow the points' scale: 0 dB at the top.
    const auto h = (float) getHeight();
    drawLevelRows (g, (float) getWidth(), getPaintColours().control, [h] (float dB) { return levelToY (dB, h); });
}

void CurveGraph::drawLevelRows (juce::Graphics& g, float width, juce::Colour control, const std::function<float (float)>& toY)
{
    float lastMajor = 0.0f;

    for (const auto level : gridLevels)
    {
        // Strong lines are 0, 1 and 3, then each level that doubles the last strong one: 6, 12, 24
        // and 48. The levels 9, 18, 36 and 60 stay faint.
        const bool major = level <= 3.0f || level == 2.0f * lastMajor;

        if (major)
            lastMajor = level;

        g.setColour (control.withAlpha (major ? 0.2f : 0.1f));
        const float y = toY (-level);
        g.drawLine (4.0f, y, width - 4.0f, y);
    }
}

void CurveGraph::resized()
{
    // Returning before a bank is chosen keeps isUsable false, so the mouse edits stay off until
    // the graph has a workable size.
    if (getWidth() < minSize || getHeight() < minSize)
        return;

    if (shownBank < 0)
    {
        // The bank the processor plays comes up first; the other becomes the ghost.
        const bool bankB = processor != nullptr && (bool) processor->getStateProperty ("bankB", false);
        setBank (bankB ? 1 : 0);
    }

    rebuildCurve();
    trail.resize (getWidth(), getHeight());
}
