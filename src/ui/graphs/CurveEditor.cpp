/*
 * Turns mouse and key input into edits of a shared list of curve points and paints the result. An
 * edit takes the point lock, drops held point pointers if the curve's revision moved, changes the
 * points and ends in finishEdit, which records the new revision; keeping that order lets the
 * editor tell its own edits from foreign ones. Hit tests and drawing meet in pixels through
 * toPixel, and toPosition leads back to curve positions. Painting strokes a kept copy of the path,
 * refreshed only when the lock is free.
 */
#include "ui/graphs/CurveEditor.h"

#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/XY_Graph.h"

namespace
{
constexpr float drawInset = 8.0f, pointSize = 6.0f, handleSize = 4.0f;
constexpr float lineThickness = 1.2f, pointOutline = 2.0f, handleThickness = 1.5f;
constexpr int copyKey = 'C', pasteKey = 'V';

bool isFinitePoint (juce::Point<float> p) noexcept { return std::isfinite (p.x) && std::isfinite (p.y); }
} // namespace

CurveEditor::CurveEditor (Curve& curveToEdit) : curve (&curveToEdit)
{
    setTitle ("Curve");
    setWantsKeyboardFocus (true);
    // Keys are handled in the two-argument KeyListener callback, so the editor listens to itself.
    addKeyListener (this);
    enableEdgeFade();
    knownRevision = curve->getRevision();
    curve->addChangeListener (this);
}

CurveEditor::~CurveEditor()
{
    removeKeyListener (this);

    if (curve != nullptr)
        curve->removeChangeListener (this);
}

void CurveEditor::setCurve (Curve* newCurve)
{
    if (newCurve == nullptr || newCurve == curve)
        return;

    curve->removeChangeListener (this);
    curve = newCurve;
    dragAnchor = { -1.0f, -1.0f };

    {
        const juce::ScopedLock sl (curve->pointLock);
        dropHeldPoints();
        finishEdit (viewStart, viewEnd);
    }

    // Two curves can have the same revision number, so comparing pathRevision alone could keep
    // showing the old curve's path. Clearing the flag forces a new copy.
    hasPathCopy = false;
    curve->addChangeListener (this);
    repaint();
}

//==============================================================================
juce::Point<float> CurveEditor::toPixel (juce::Point<float> point, juce::Range<float> view, float w, float h) noexcept
{
    const float span = view.getLength();
    // With a view of 0 to 1 on 200 x 100 pixels, the point (0.25, 0.8) lands at (50, 20). An empty
    // view gives x 0, and a value that is not finite is put on the bottom edge.
    const float px = span > 0.0f ? (point.x - view.getStart()) * w / span : 0.0f;
    return { std::isfinite (px) ? px : 0.0f, std::isfinite (point.y) ? (1.0f - point.y) * h : h };
}

float CurveEditor::toPosition (float pixelX, juce::Range<float> view, float w) noexcept
{
    // Written as a negated comparison so that a width that is not a number is caught along with
    // zero and negative ones.
    if (! (w > 0.0f) || ! std::isfinite (pixelX))
        return view.getStart();

    return view.getStart() + pixelX / w * view.getLength();
}

float CurveEditor::distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b) noexcept
{
    const auto ab = b - a;
    const float lengthSquared = ab.x * ab.x + ab.y * ab.y;

    if (lengthSquared > 0.0f)
    {
        // The foot of the perpendicular as a fraction of a..b. For a (0, 0) and b (10, 0), p (4,
        // 3) gives 0.4 and a distance of 3; p (13, 4) gives 1.3, off the segment, so the nearer
        // end counts and the distance is 5.
        const float t = ((p - a).x * ab.x + (p - a).y * ab.y) / lengthSquared;

        if (t >= 0.0f && t <= 1.0f)
            return p.getDistanceFrom (a + ab * t);
    }

    return juce::jmin (p.getDistanceFrom (a), p.getDistanceFrom (b));
}

juce::Point<float> CurveEditor::pixelOf (const CurvePoint& p) const noexcept
{
    return toPixel ({ p.x, p.y }, getView(), (float) getWidth(), (float) getHeight());
}

CurvePoint* CurveEditor::pointPtrAt (juce::Point<float> position) const
{
    // Reads the live points, so callers take the point lock first. Where hit squares overlap, the
    // first point in list order wins.
    for (auto* p : curve->points)
    {
        const auto d = pixelOf (*p) - position;

        if (std::abs (d.x) <= pointHitRadius && std::abs (d.y) <= pointHitRadius)
            return p;
    }

    return nullptr;
}

int CurveEditor::pointAt (juce::Point<float> position) const
{
    const juce::ScopedLock sl (curve->pointLock);
    // A miss passes nullptr, which is not in the list, so indexOf answers -1.
    return curve->points.indexOf (pointPtrAt (position));
}

int CurveEditor::segmentNear (juce::Point<float> position) const
{
    const juce::ScopedLock sl (curve->pointLock);
    const auto& pts = curve->points;

    // Measures to the straight line between the two points, not to the bent curve. With fewer than
    // two points the loop does not run.
    for (int i = 0; i + 1 < pts.size(); ++i)
        if (distanceToSegment (position, pixelOf (*pts[i]), pixelOf (*pts[i + 1])) <= segmentHitDistance)
            return i;

    return -1;
}

juce::Array<int> CurveEditor::getSelectedIndices() const
{
    const juce::ScopedLock sl (curve->pointLock);
    juce::Array<int> indices;

    // The selection is sorted by pointer address, so walking the curve's own list is what gives
    // the indices in curve order.
    for (int i = 0; i < curve->points.size(); ++i)
        if (selection.contains (curve->points[i]))
            indices.add (i);

    return indices;
}

//==============================================================================
void CurveEditor::dropHeldPoints()
{
    selection.clear();
    dragStarts.clear();
    hitPoint = nullptr;
}

void CurveEditor::dropHeldPointsIfChanged()
{
    if (curve->getRevision() == knownRevision)
        return;

    dropHeldPoints();
    knownRevision = curve->getRevision();
}

void CurveEditor::finishEdit (float from, float to)
{
    curve->sortAndRebuildPath (from, to);
    // Read after the rebuild, so that a revision change made by it counts as ours. Read earlier,
    // the next check could take this edit for a foreign one and drop the selection.
    knownRevision = curve->getRevision();
}

void CurveEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Our own edits note their revision; anything else means the held points may be gone.
    if (curve->getRevision() != knownRevision)
    {
        dropHeldPoints();
        knownRevision = curve->getRevision();
    }

    repaint();
}

//==============================================================================
void CurveEditor::mouseEnter (const juce::MouseEvent& e)
{
    mouseInside = true;
    lastMouse = e.position;
}

void CurveEditor::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    repaint();
}

void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    mouseInside = true;
    lastMouse = e.position;
    int selected = 0;

    {
        const juce::ScopedLock sl (curve->pointLock);
        dropHeldPointsIfChanged();
        // The count decides the cursor over a segment: with fewer than two points selected a drag
        // there bends the segment, with two or more it moves the group.
        selected = selection.size();
    }

    if (pointAt (e.position) >= 0)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else if (segmentNear (e.position) >= 0)
        setMouseCursor (selected < 2 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::DraggingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);

    repaint();
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    buttonDown = true;
    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();

    marqueeActive = false;
    dragAnchor = e.position;
    hitPoint = pointPtrAt (e.position);

    if (hitPoint != nullptr)
    {
        if (e.mods.isShiftDown())
        {
            if (selection.contains (hitPoint))
                selection.removeValue (hitPoint);
            else
                selection.add (hitPoint);
        }
        else if (! selection.contains (hitPoint))
        {
            // Only an unselected point replaces the selection. Pressing one that is already
            // selected keeps the group, so it can be dragged as a whole; mouseUp narrows it if no
            // drag followed.
            selection.clear();
            selection.add (hitPoint);
        }
    }
    else if (selection.size() < 2 || segmentNear (lastMouse) < 0)
    {
        // An empty selection is what lets mouseDrag go on to bending or the marquee. A group of
        // two or more survives a press near a segment, so it can be dragged from there as well.
        selection.clear();
    }

    dragStarts.clear();

    for (auto* p : selection)
        dragStarts[p] = { p->x, p->y };

    repaint();
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    if (! (w > 0.0f && h > 0.0f))
        return;

    const auto down = e.getMouseDownPosition().toFloat();
    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();

    if (! selection.isEmpty())
    {
        // The difference of two positions, so the view's start cancels out. The y difference is
        // taken the other way round because pixels grow downwards: from 80 up to 30 on a height of
        // 100 is +0.5.
        const float dx = toPosition (e.position.x, getView(), w) - toPosition (down.x, getView(), w);
        const float dy = (down.y - e.position.y) / h;

        for (auto* p : selection)
        {
            const auto start = dragStarts.count (p) > 0 ? dragStarts[p] : juce::Point<float> (p->x, p->y);
            // The offset counts from the press, not from the previous event, so clamping loses
            // nothing: with viewEnd at 1, a point pressed at 0.9 and moved by 0.3 stops at 1, and
            // back at an offset of 0.05 it sits at 0.95.
            p->x = juce::jlimit (0.0f, viewEnd, start.x + dx);
            p->y = juce::jlimit (0.0f, 1.0f, start.y + dy);
        }

        dragAnchor = { -1.0f, -1.0f };
        // Dragged points may pass their neighbours and be reordered by the sort. The selection
        // holds pointers rather than indices, so it still means the same points.
        finishEdit (viewStart, viewEnd);
        return;
    }

    // A pressed point with nothing selected means that a shift-click has just deselected it; the
    // drag then bends the segment spanning the pressed column.
    if (hitPoint != nullptr || segmentNear (down) >= 0)
    {
        const auto& pts = curve->points;

        for (int i = 0; i + 1 < pts.size(); ++i)
        {
            const auto a = pixelOf (*pts[i]), b = pixelOf (*pts[i + 1]);

            // The column of the press picks the segment, so the same one keeps bending when the
            // mouse moves beyond its ends.
            if (down.x < a.x || down.x > b.x)
                continue;

            // A segment without width or height keeps that coordinate of its handle.
            if (b.x != a.x)
                pts[i]->curve_x = juce::jlimit (0.0f, 1.0f, (e.position.x - a.x) / (b.x - a.x));

            if (b.y != a.y)
                pts[i]->curve_y = juce::jlimit (0.0f, 1.0f, (e.position.y - a.y) / (b.y - a.y));
        }

        dragAnchor = { -1.0f, -1.0f };
        finishEdit (viewStart, viewEnd);
        return;
    }

    marqueeActive = true;
    // Built from two opposite corners in either order, so dragging left or up also gives a
    // positive size.
    marquee = juce::Rectangle<int> (down.toInt(), e.position.toInt());
    repaint();
}

void CurveEditor::mouseUp (const juce::MouseEvent& e)
{
    buttonDown = false;
    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();

    if (marqueeActive)
    {
        selection.clear();
        const auto box = marquee.toFloat();

        for (auto* p : curve->points)
        {
            const auto px = pixelOf (*p);

            // The right and bottom edges are exclusive, so a marquee without width or height
            // selects nothing.
            if (px.x >= box.getX() && px.y >= box.getY() && px.x < box.getRight() && px.y < box.getBottom())
                selection.add (p);
        }

        marqueeActive = false;
        repaint();
    }
    else if (! e.mouseWasDraggedSinceMouseDown() && hitPoint != nullptr && ! e.mods.isShiftDown() && selection.size() > 1)
    {
        // A plain click on a member of a group selects that point alone. This waits for the
        // release because at the press a drag of the whole group could still follow.
        selection.clear();
        selection.add (hitPoint);
        repaint();
    }

    dragStarts.clear();
    hitPoint = nullptr;
}

void CurveEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();

    if (auto* p = pointPtrAt (e.position))
    {
        // removeObject deletes the point, so the selection, the drag starts and the pressed point
        // have to let go of it first.
        selection.removeValue (p);
        dragStarts.erase (p);

        if (hitPoint == p)
            hitPoint = nullptr;

        curve->points.removeObject (p);
        finishEdit (0.0f, 1.0f);
        return;
    }

    // Loading keeps at most maxPoints; so does editing.
    if (curve->points.size() >= Curve::maxPoints || ! (w > 0.0f && h > 0.0f))
        return;

    // Appended at the end of the list; the sort in finishEdit moves it to its place.
    auto* p = curve->points.add (new CurvePoint());
    p->x = juce::jlimit (0.0f, 1.0f, toPosition (e.position.x, getView(), w));
    p->y = juce::jlimit (0.0f, 1.0f, 1.0f - e.position.y / h);
    selection.clear();
    selection.add (p);
    dragAnchor = { -1.0f, -1.0f };
    finishEdit (viewStart, viewEnd);
}

//==============================================================================
bool CurveEditor::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Upper-cased so that the letter keys match whichever case their code arrives in.
    const int code = (int) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    const bool ctrl = key.getModifiers().isCtrlDown() || key.getModifiers().isCommandDown();

    if (ctrl && code == copyKey)
        copySelection();
    else if (ctrl && code == pasteKey)
        paste();
    else if (key.getKeyCode() == juce::KeyPress::deleteKey || key.getKeyCode() == juce::KeyPress::backspaceKey)
        deleteSelection();

    // Each key counts as handled, even one without an action here, so a focused editor passes none
    // on to its parents.
    return true;
}

void CurveEditor::copySelection()
{
    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();
    // Holds copies of the points, not pointers, so they outlive deletion and a change of curve.
    // Copying with nothing selected empties the clipboard.
    clipboard.clear();

    for (auto* p : curve->points)
        if (selection.contains (p))
            clipboard.push_back (*p);
}

void CurveEditor::paste()
{
    if (clipboard.empty())
        return;

    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();

    // The group's leftmost point goes to the mouse position e; g and h become its lowest and
    // highest x. Points copied at 0.2 and 0.5 and pasted at 0.6 first clear the range 0.6 to 0.9,
    // ends included, then land at 0.6 and 0.9.
    const float e = toPosition (lastMouse.x, getView(), (float) getWidth());
    float g = clipboard.front().x, h = g;

    for (const auto& c : clipboard)
    {
        g = juce::jmin (g, c.x);
        h = juce::jmax (h, c.x);
    }

    auto& pts = curve->points;

    // Runs backwards because removing an entry shifts the ones after it.
    for (int i = pts.size(); --i >= 0;)
        if (pts[i]->x >= e && pts[i]->x <= e + (h - g))
            pts.remove (i);

    // The removal above may have deleted held points, so they are all forgotten before the pasted
    // ones are selected.
    selection.clear();
    dragStarts.clear();
    hitPoint = nullptr;

    for (const auto& c : clipboard)
    {
        if (pts.size() >= Curve::maxPoints)
            break;

        // Copying the whole point keeps its value and bend; only x is shifted.
        auto* p = pts.add (new CurvePoint (c));
        p->x = c.x + (e - g);
        selection.add (p);
    }

    finishEdit (0.0f, 1.0f);
}

void CurveEditor::deleteSelection()
{
    const juce::ScopedLock sl (curve->pointLock);
    dropHeldPointsIfChanged();

    if (selection.isEmpty())
        return;

    auto& pts = curve->points;

    for (int i = pts.size(); --i >= 0;)
        if (selection.contains (pts[i]))
            pts.remove (i);

    // Comes after the loop, which needs the selection as its test. Until then the pointers of
    // deleted points are only compared, not followed.
    dropHeldPoints();
    finishEdit (0.0f, 1.0f);
}

//==============================================================================
void CurveEditor::paint (juce::Graphics& g)
{
    updateShiftedColours();
    // The faint glow lies under the curve instead of over it: at 5 % it looks the same,
    // and the whole background is then one kept picture.
    paintBackground (g);

    // Subclasses can draw beneath the curve here, and above the curve and marquee in paintOverlay.
    paintUnderlay (g);
    paintCurve (g);

    if (marqueeActive)
    {
        const auto accent = getInheritedPaintColours().accent;
        g.setColour (accent.withAlpha (0.15f));
        g.fillRect (marquee);
        g.setColour (accent.withAlpha (0.5f));
        g.drawRect (marquee, 1);
    }

    paintOverlay (g);
}

void CurveEditor::paintBackground (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    // The picture is kept in physical pixels so it stays sharp: 200 x 100 at a scale of 1.5
    // becomes 300 x 150. Below 1 the scale stays at 1.
    const float scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int pw = juce::roundToInt ((float) w * scale), ph = juce::roundToInt ((float) h * scale);
    const float angle = sheenAngleFor (*this);
    const auto base = sheenBaseFor (*this);
    const auto fill = getInheritedPaintColours().shadow;

    if (! background.isValid() || background.getWidth() != pw || background.getHeight() != ph || angle != backgroundAngle
        || base != backgroundBase || fill != backgroundFill)
    {
        background = juce::Image (juce::Image::RGB, pw, ph, false); // opaque: shown by a plain copy
        juce::Graphics bg (background);
        bg.addTransform (juce::AffineTransform::scale (scale));
        bg.fillAll (fill);
        drawSheen (bg, w, h, angle, base);
        bg.setColour (base.withAlpha (0.05f));
        // Half a pixel inwards, so the 1 px outline lies wholly inside the picture.
        bg.drawRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (0.5f), 2.5f, 1.0f);
        backgroundAngle = angle;
        backgroundBase = base;
        backgroundFill = fill;
    }

    if (pw == w && ph == h)
        g.drawImageAt (background, 0, 0);
    else
        g.drawImage (background, { 0.0f, 0.0f, (float) w, (float) h }, juce::RectanglePlacement::stretchToFit);
}

void CurveEditor::paintCurve (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    // Also keeps the shrink factors below positive.
    if (! (w > drawInset && h > drawInset))
        return;

    const auto line = getInheritedPaintColours().control;
    const auto accent = getInheritedPaintColours().accent;
    // Scales y without flipping it as toPixel does, so the path's y is taken to run downwards
    // already. An empty view scales x to 0 instead of dividing by zero.
    const auto toPixels = juce::AffineTransform::translation (-viewStart, 0.0f)
                              .scaled (viewEnd > viewStart ? w / (viewEnd - viewStart) : 0.0f, h);

    const juce::Graphics::ScopedSaveState saved (g);
    // Shrinks about the centre to leave 4 px at each edge, the outer radius of a point's ring, so
    // points at the limits are drawn whole. At a width of 200 the factor is 0.96 and x 0 moves to
    // 4.
    g.addTransform (juce::AffineTransform::scale (1.0f - drawInset / w, 1.0f - drawInset / h, w * 0.5f, h * 0.5f));

    // The audio thread never takes this lock; a loader holding it is drawn past, not waited for.
    const juce::ScopedTryLock stl (curve->pointLock);

    if (stl.isLocked() && (! hasPathCopy || pathRevision != curve->getRevision()))
    {
        pathCopy = curve->getPath();
        pathRevision = curve->getRevision();
        hasPathCopy = true;
    }

    g.setColour (line.withAlpha (0.75f));
    // The transform is applied to the path before stroking, so the line keeps an even thickness
    // however the view is stretched.
    g.strokePath (pathCopy, juce::PathStrokeType (lineThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded), toPixels);

    if (! stl.isLocked())
        return;

    dropHeldPointsIfChanged();
    paintPoints (g, line, accent);
    paintBendHandles (g, accent);

    // Loaded once, so the test and the line use the same value. At 0 or below no line is drawn.
    const float position = curve->lastPosition.load();

    if (position > 0.0f && std::isfinite (position))
    {
        const float x = toPixel ({ position, 0.0f }, getView(), w, h).x;
        g.setColour (accent);
        g.drawLine (x, 0.0f, x, h);
    }
}

void CurveEditor::paintPoints (juce::Graphics& g, juce::Colour line, juce::Colour accent)
{
    // Each point is a ring (its colour) round a darker middle: two filled discs, drawn as
    // one path per colour, so a thousand points cost four fills.
    constexpr float outer = pointSize * 0.5f + pointOutline * 0.5f, inner = pointSize * 0.5f - pointOutline * 0.5f;
    // With a 6 px point and a 2 px outline, outer is 4 and inner 2, which leaves a ring 2 px wide.
    juce::Path plainRings, plainMiddles, chosenRings, chosenMiddles;

    for (auto* p : curve->points)
    {
        const auto c = pixelOf (*p);

        if (! isFinitePoint (c))
            continue;

        // At 8 px a 12-sided polygon is a circle, and it needs no curve flattening.
        const bool chosen = selection.contains (p);
        (chosen ? chosenRings : plainRings).addPolygon (c, 12, outer);
        (chosen ? chosenMiddles : plainMiddles).addPolygon (c, 12, inner);
    }

    // The chosen points come second, so they lie on top of plain ones they overlap.
    for (auto [rings, middles, colour] : { std::tuple { &plainRings, &plainMiddles, line }, std::tuple { &chosenRings, &chosenMiddles, accent } })
    {
        if (rings->isEmpty())
            continue;

        g.setColour (colour);
        g.fillPath (*rings);
        g.setColour (colour.withMultipliedBrightness (0.75f));
        g.fillPath (*middles);
    }
}

void CurveEditor::paintBendHandles (juce::Graphics& g, juce::Colour accent)
{
    const bool hovering = mouseInside && ! buttonDown;

    if (! hovering && ! buttonDown)
        return;

    const auto& pts = curve->points;

    for (int i = 0; i + 1 < pts.size(); ++i)
    {
        const auto a = pixelOf (*pts[i]), b = pixelOf (*pts[i + 1]);
        // Hovering excludes the right end, so a column shared by two segments shows one handle.
        // While the button is down the press column decides, until moving points or bending sets
        // dragAnchor to -1, left of the points, which hides the handles.
        const bool shown = hovering ? (lastMouse.x >= a.x && lastMouse.x < b.x)
                                    : (dragAnchor.x >= a.x && dragAnchor.x <= b.x);

        if (! shown)
            continue;

        // The reverse of the fractions set in mouseDrag: with a (50, 80), b (150, 20) and a bend
        // of (0.5, 0.75), the handle sits at (100, 35).
        const juce::Point<float> handle (a.x + (b.x - a.x) * pts[i]->curve_x, a.y + (b.y - a.y) * pts[i]->curve_y);

        if (! isFinitePoint (handle))
            continue;

        g.setColour (accent.withBrightness (0.75f).withMultipliedSaturation (0.5f));
        g.drawEllipse (handle.x - handleSize * 0.5f, handle.y - handleSize * 0.5f, handleSize, handleSize, handleThickness);
        g.setColour (accent.withAlpha (0.25f));
        g.drawLine ({ handle, a }, handleThickness);
        g.drawLine ({ handle, b }, handleThickness);
    }
}
