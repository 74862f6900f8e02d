/*
 * Builds the vector shapes and colours of the style sheet's icon members, lists those members by
 * name, and picks one of their outlines for each modulator type. Small helpers collect lines,
 * circles and curves into a path, and setIcon puts that path with its stroke and fill into a
 * member. buildIcons runs the six group functions, which overwrite the members in place, so the
 * palette and the control colour have to be current before it is called. Variants of one icon,
 * such as its on and off states, mostly share a path and differ in colour.
 */
#include "StyleSheet.h"

#include "modulation/AutoMod.h"

// The icon set, drawn from code in small boxes of their own (origin top-left, y down);
// users scale the drawables, so only proportions matter.

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::FillType;
using juce::Line;
using juce::Path;

// Alpha 0, so an icon filled with this shows nothing but its stroke. A stroke thickness of 0 does
// the opposite and leaves the fill alone.
const FillType clear { Colours::transparentBlack };
const FillType black { Colours::black }; // what a drawable holds when nothing is set

// Overwrites all four properties, so a rebuild leaves no colour or shape of the previous palette
// behind. The note that matters is the parameter order: stroke comes before fill, and both are
// FillType, so swapping them still compiles. Setting the thickness keeps the joint and end style
// the drawable already has.
void setIcon (juce::DrawablePath& icon, const Path& path, const FillType& stroke, const FillType& fill, float thickness)
{
    icon.setFill (fill);
    icon.setStrokeFill (stroke);
    icon.setStrokeThickness (thickness);
    icon.setPath (path);
}

// Adds a closed thin rectangle, not a bare line, so the icon's stroke runs around its outline and
// adds to the width. A segment of width 0.5 stroked at 3 shows 3.5 wide, and with a clear fill it
// still looks solid as long as the stroke is at least as thick as the segment.
void addSegment (Path& p, float x1, float y1, float x2, float y2, float width = 1.0f)
{
    p.addLineSegment (Line<float> (x1, y1, x2, y2), width);
}

// Needs at least one point, because the first is read without a check. The subpath stays open; a
// caller that wants the last edge stroked calls closeSubPath. Filling treats an open subpath as
// closed either way, so an open polyline with a visible fill gets a filled area up to the line
// between its ends.
void addPolyline (Path& p, std::initializer_list<juce::Point<float>> points)
{
    auto it = points.begin();
    p.startNewSubPath (*it);

    for (++it; it != points.end(); ++it)
        p.lineTo (*it);
}

// Takes a centre and radius where addEllipse wants the corner and size of the bounding box. Half
// the stroke thickness lies outside r, which the callers' boxes have to leave room for.
Path circle (float cx, float cy, float r)
{
    Path p;
    p.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    return p;
}

// Builds the triangle around the origin, pointing up, then turns it clockwise by the angle and
// moves it. The given position is where the middle of the base lands; the point lies length
// further on. At (4, 2.5) with length 2.5 and a quarter turn to the left, the base stands at x = 4
// and the point at x = 1.5.
Path arrowHeadTriangle (float tipX, float tipY, float baseHalf, float length, float angle)
{
    Path p;
    p.addTriangle (0.0f, -length, -baseHalf, 0.0f, baseHalf, 0.0f);
    p.applyTransform (juce::AffineTransform::rotation (angle).translated (tipX, tipY));
    return p;
}

// The three curves the filter-shape icons are made of, in a 30 x 20 box.
Path riseCurve()
{
    // Low on the left at y = 17 and high on the right at y = 5, since y grows downwards. The
    // control points share the y of the flat parts they join, so the curve leaves and meets them
    // without a corner.
    Path p;
    p.startNewSubPath (1.0f, 17.0f);
    p.lineTo (7.5f, 17.0f);
    p.cubicTo (13.0f, 17.0f, 13.0f, 5.0f, 18.75f, 5.0f);
    p.lineTo (29.0f, 5.0f);
    return p;
}

Path stepCurve()
{
    // High on the left at y = 5, dropping to y = 17 between x = 13 and x = 17. This is a steeper
    // change than in riseCurve, which takes from 7.5 to 18.75.
    Path p;
    p.startNewSubPath (1.0f, 5.0f);
    p.lineTo (13.0f, 5.0f);
    p.cubicTo (16.0f, 5.0f, 14.0f, 17.0f, 17.0f, 17.0f);
    p.lineTo (29.0f, 17.0f);
    return p;
}

Path bumpCurve()
{
    // Symmetrical about x = 15, with its top at y = 3. Both ends lie at y = 17, so the fill's
    // implied closing edge is a level baseline.
    Path p;
    p.startNewSubPath (1.0f, 17.0f);
    p.cubicTo (10.0f, 17.0f, 11.0f, 3.0f, 15.0f, 3.0f);
    p.cubicTo (19.0f, 3.0f, 20.0f, 17.0f, 29.0f, 17.0f);
    return p;
}

// Takes the path by value, so the caller's original stays unchanged and can be used again for the
// next variant.
Path transformed (Path p, const juce::AffineTransform& t)
{
    p.applyTransform (t);
    return p;
}

// Maps x to 30 - x, which keeps a curve inside the 30 wide box: the ends at 1 and 29 change
// places.
const auto mirrorX = juce::AffineTransform::scale (-1.0f, 1.0f).translated (30.0f, 0.0f);
// Maps y to 20 - y, so the levels 17 and 3 of the bump change places and a peak becomes a dip in
// the same box.
const auto flipY = juce::AffineTransform::scale (1.0f, -1.0f).translated (0.0f, 20.0f);

// The filter icons' colours fade out towards x = 1 and x = 29, so the heads stop short
// of the ends, where the gradient is fully opaque.
Path outwardArrows()
{
    // Each shaft ends one unit before the base of its head, at x = 5 against 4 and x = 25 against
    // 26. The filter icons' stroke of 1 reaches half a unit out from both sides and closes that
    // gap.
    Path p;
    addSegment (p, 12.0f, 2.5f, 5.0f, 2.5f, 0.5f);
    p.addPath (arrowHeadTriangle (4.0f, 2.5f, 1.5f, 2.5f, -juce::MathConstants<float>::halfPi));
    addSegment (p, 18.0f, 2.5f, 25.0f, 2.5f, 0.5f);
    p.addPath (arrowHeadTriangle (26.0f, 2.5f, 1.5f, 2.5f, juce::MathConstants<float>::halfPi));
    return p;
}

// The icon set's power, record, transport and marker shapes.
void addPlayerIcons (StyleSheet& s)
{
    // Of this group, the pause icon alone takes a palette colour. The others use fixed named
    // colours and look the same for every seed.
    const auto text = s.getPalette().text;

    { // power symbol
        Path p;
        // Arc angles run clockwise from twelve o'clock, so 45 to 315 degrees leaves a quarter of
        // the circle open at the top, where the vertical bar goes in.
        p.addCentredArc (5.0f, 5.5f, 4.0f, 4.0f, 0.0f, juce::degreesToRadians (45.0f), juce::degreesToRadians (315.0f), true);
        addSegment (p, 5.0f, 0.5f, 5.0f, 5.0f, 1.0f);
        setIcon (s.powerIcon, p, FillType (Colours::grey), clear, 1.0f);
        setIcon (s.powerOnIcon, p, FillType (Colours::gold), clear, 1.0f);
    }

    { // lightning bolt
        Path p;
        addPolyline (p, { { 4.0f, 0.0f }, { 0.0f, 9.0f }, { 3.0f, 9.0f }, { 2.0f, 16.0f }, { 6.0f, 6.0f }, { 3.0f, 6.0f }, { 4.0f, 0.0f } });
        p.closeSubPath();
        setIcon (s.boltIcon, p, FillType (Colours::lightblue), FillType (Colours::lightblue.withAlpha (0.3f)), 2.0f);
    }

    {
        // The stroke of 4 reaches 2 units beyond the radius of 8, so the disc exactly fills a 20 x
        // 20 box.
        const auto disc = circle (10.0f, 10.0f, 8.0f);
        setIcon (s.recordIcon, disc, FillType (Colours::darkred), FillType (Colours::darkred.withAlpha (0.5f)), 4.0f);
        setIcon (s.recordOnIcon, disc, FillType (Colours::darkred), FillType (Colours::red), 4.0f);

        // Radius 18 plus half of the stroke of 8 gives 22, so the disc spans 0.5 to 44.5 and just
        // fits a 45 x 45 box.
        const auto large = circle (22.5f, 22.5f, 18.0f);
        setIcon (s.largeDotIcon, large, FillType (Colours::lightblue.withAlpha (0.75f)), FillType (Colours::blue.withAlpha (0.5f)), 8.0f);
        setIcon (s.largeDotOnIcon, large, FillType (Colours::lightblue), FillType (Colours::blue), 8.0f);
    }

    { // stacked layers
        Path p;
        // The top sheet is a closed diamond; the two below are open lines, so no stroke crosses
        // between their ends. The translucent fill still covers the area under each of them.
        addPolyline (p, { { 10.0f, 2.0f }, { 18.0f, 7.0f }, { 10.0f, 12.0f }, { 2.0f, 7.0f } });
        p.closeSubPath();
        addPolyline (p, { { 2.0f, 11.0f }, { 10.0f, 15.0f }, { 18.0f, 11.0f } });
        addPolyline (p, { { 2.0f, 14.5f }, { 10.0f, 18.5f }, { 18.0f, 14.5f } });
        setIcon (s.layersIcon, p, FillType (Colours::darkred), FillType (Colours::red.withAlpha (0.5f)), 2.0f);
    }

    {
        Path p;
        // One triangle serves three states: dark fill, light fill, and an outline without fill.
        p.addTriangle (4.0f, 3.0f, 32.0f, 20.0f, 4.0f, 37.0f);
        setIcon (s.playIcon, p, FillType (Colours::green), FillType (Colours::darkgreen), 3.0f);
        setIcon (s.playOnIcon, p, FillType (Colours::green), FillType (Colours::lightgreen), 3.0f);
        setIcon (s.playInactiveIcon, p, FillType (Colours::lightgrey), clear, 3.0f);
    }

    {
        Path p;
        // Each bar is 1 wide and gets 2.5 units of stroke on both sides, so it shows 6 wide: x
        // from 3 to 9 and from 11 to 17, with a gap of 2.
        addSegment (p, 6.0f, 3.0f, 6.0f, 17.0f, 1.0f);
        addSegment (p, 14.0f, 3.0f, 14.0f, 17.0f, 1.0f);
        setIcon (s.pauseIcon, p, FillType (text), clear, 5.0f);
    }

    {
        auto p = circle (8.0f, 8.0f, 7.0f);
        // Both circles run in the same direction and a path fills by non-zero winding by default,
        // so the inner circle does not cut a hole. It shows as a second outline on a filled disc.
        p.addPath (circle (8.0f, 8.0f, 3.5f));
        setIcon (s.ringIcon, p, FillType (Colours::darkgoldenrod), FillType (Colours::goldenrod), 1.0f);
    }

    {
        Path p;
        p.addRectangle (2.0f, 2.0f, 12.0f, 12.0f);
        setIcon (s.stopIcon, p, FillType (Colours::blue), FillType (Colours::darkblue), 3.0f);
        setIcon (s.stopOnIcon, p, FillType (Colours::skyblue), FillType (Colours::blue), 3.0f);
    }

    {
        Path p;
        addSegment (p, 3.0f, 3.0f, 17.0f, 17.0f, 0.5f);
        addSegment (p, 17.0f, 3.0f, 3.0f, 17.0f, 0.5f);
        setIcon (s.redCrossIcon, p, FillType (Colours::red), clear, 3.0f);
    }

    {
        Path next;
        addPolyline (next, { { 6.0f, 6.0f }, { 28.0f, 20.0f }, { 6.0f, 34.0f } });
        next.closeSubPath();
        addSegment (next, 32.0f, 6.0f, 32.0f, 34.0f, 1.0f);
        setIcon (s.nextIcon, next, FillType (Colours::green), clear, 5.0f);
        // Mirrors within a 40 wide box, x to 40 - x: the bar moves from 32 to 8 and the triangle's
        // point from 28 to 12.
        setIcon (s.previousIcon, transformed (next, juce::AffineTransform::scale (-1.0f, 1.0f).translated (40.0f, 0.0f)), FillType (Colours::green), clear, 5.0f);
    }
}

// The icon set's trays, folders, files, sharing and refresh.
void addFileIcons (StyleSheet& s)
{
    const auto text = s.getPalette().text;
    const auto base = s.getPalette().base;
    const auto pi = juce::MathConstants<float>::pi;

    { // trays with arrows
        Path tray;
        // An open U: the top edge is left out so that the arrow can pass through it. Both arrows
        // are added to copies of this path.
        addPolyline (tray, { { 1.0f, 6.0f }, { 1.0f, 9.0f }, { 9.0f, 9.0f }, { 9.0f, 6.0f } });

        auto up = tray;
        addSegment (up, 5.0f, 7.0f, 5.0f, 1.0f, 0.3f);
        addPolyline (up, { { 3.0f, 3.0f }, { 5.0f, 1.0f }, { 7.0f, 3.0f } });
        setIcon (s.uploadIcon, up, FillType (Colours::white), clear, 1.0f);

        auto down = tray;
        addSegment (down, 5.0f, 1.0f, 5.0f, 7.0f, 0.3f);
        addPolyline (down, { { 3.0f, 5.0f }, { 5.0f, 7.0f }, { 7.0f, 5.0f } });
        setIcon (s.downloadIcon, down, FillType (Colours::white), clear, 1.0f);

        // The turns are about (5, 5), the middle of a 10 x 10 box. With y downwards a negative
        // angle turns anticlockwise, which takes the downward arrow to the right; the positive
        // quarter turn below takes it to the left.
        setIcon (s.trayRightIcon, transformed (down, juce::AffineTransform::rotation (-pi / 2.0f, 5.0f, 5.0f)), FillType (Colours::green), clear, 0.0f);
        setIcon (s.trayLeftIcon, transformed (down, juce::AffineTransform::rotation (pi / 2.0f, 5.0f, 5.0f)), FillType (Colours::yellowgreen), clear, 0.0f);
    }

    { // folders
        Path folder;
        addPolyline (folder, { { 1.0f, 4.0f }, { 7.0f, 4.0f }, { 9.0f, 6.0f }, { 19.0f, 6.0f }, { 19.0f, 17.0f }, { 1.0f, 17.0f } });
        folder.closeSubPath();
        setIcon (s.folderIcon, folder, FillType (Colours::white), clear, 1.5f);

        // A copy, so the plain folder set above stays without the plus. The plus is centred on
        // (10, 11.5), the middle of the folder's body between y = 6 and y = 17.
        auto withPlus = folder;
        addSegment (withPlus, 10.0f, 8.5f, 10.0f, 14.5f, 0.3f);
        addSegment (withPlus, 7.0f, 11.5f, 13.0f, 11.5f, 0.3f);
        setIcon (s.newFolderIcon, withPlus, FillType (Colours::white), clear, 1.5f);
    }

    {
        Path p;
        addPolyline (p, { { 1.0f, 1.0f }, { 6.0f, 1.0f }, { 9.0f, 4.0f }, { 9.0f, 11.0f }, { 1.0f, 11.0f } });
        p.closeSubPath();
        // The fold of the page's cut corner. It starts and ends on the two points where the
        // outline cuts the corner off.
        addPolyline (p, { { 6.0f, 1.0f }, { 6.0f, 4.0f }, { 9.0f, 4.0f } });
        setIcon (s.fileIcon, p, FillType (Colours::white), clear, 1.0f);
    }

    { // share
        auto p = circle (6.0f, 12.5f, 3.0f);
        p.addPath (circle (19.0f, 5.0f, 3.0f));
        p.addPath (circle (19.0f, 20.0f, 3.0f));
        // The links start just inside the circles' outlines: (8.5, 11) is about 2.9 from the
        // centre (6, 12.5), whose radius is 3. They touch the rings without running through the
        // circles.
        addSegment (p, 8.5f, 11.0f, 16.5f, 6.5f, 0.5f);
        addSegment (p, 8.5f, 14.0f, 16.5f, 18.5f, 0.5f);
        setIcon (s.shareIcon, p, FillType (text), FillType (base), 1.0f);
    }

    { // zero-width diagonals
        Path p;
        // Two points closed into a subpath enclose no area, so the black fill has nothing to cover
        // and the cross is drawn by its stroke of 6 alone.
        addPolyline (p, { { 5.0f, 5.0f }, { 20.0f, 20.0f } });
        p.closeSubPath();
        addPolyline (p, { { 20.0f, 5.0f }, { 5.0f, 20.0f } });
        p.closeSubPath();
        setIcon (s.removeIcon, p, FillType (text), black, 6.0f);
    }

    { // refresh cycle
        Path p;
        // The two arcs are the right and left halves of one circle, each cut short by 0.3 radians
        // at both ends. This leaves gaps at the bottom and the top for the arrow heads.
        p.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 0.3f, pi - 0.3f, true);
        p.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, pi + 0.3f, 2.0f * pi - 0.3f, true);
        // The heads have their points at (10, 17) and (10, 3), the lowest and highest points of
        // the circle. The lower one points left and the upper one right, so the cycle reads as
        // clockwise.
        addPolyline (p, { { 14.5f, 15.0f }, { 10.0f, 17.0f }, { 13.0f, 20.0f } });
        addPolyline (p, { { 5.5f, 5.0f }, { 10.0f, 3.0f }, { 7.0f, 0.0f } });
        setIcon (s.cycleDarkIcon, p, FillType (Colours::darkgreen), clear, 3.0f);
        setIcon (s.cycleIcon, p, FillType (text), clear, 3.0f);
        setIcon (s.cycleOnIcon, p, FillType (Colours::yellowgreen), clear, 3.0f);
    }
}

// The icon set's targets, switches, arrows, lists, views and places.
void addNavigationIcons (StyleSheet& s)
{
    const auto text = s.getPalette().text;
    const auto pi = juce::MathConstants<float>::pi;

    {
        Path p;

        // The values are diameters. With the stroke of 2 the three inner circles run together into
        // a dot of radius 4, and the outer one becomes a ring from 5 to 7, which fits a 15 x 15
        // box.
        for (auto d : { 2.0f, 3.0f, 6.0f, 12.0f })
            p.addPath (circle (7.5f, 7.5f, d / 2.0f));

        setIcon (s.targetIcon, p, FillType (Colours::white), clear, 2.0f);
        setIcon (s.targetTextIcon, p, FillType (text), clear, 2.0f);
        setIcon (s.targetOnIcon, p, FillType (Colours::yellowgreen), clear, 2.0f);
    }

    {
        auto p = circle (10.0f, 10.0f, 8.0f);
        addSegment (p, 4.5f, 4.5f, 15.5f, 15.5f, 0.5f);
        setIcon (s.prohibitIcon, p, FillType (text), clear, 4.0f);
        setIcon (s.prohibitOnIcon, p, FillType (Colours::red), clear, 3.0f);
    }

    {
        Path p;
        addSegment (p, 3.0f, 3.0f, 3.0f, 17.0f, 0.5f);
        addSegment (p, 3.0f, 17.0f, 17.0f, 17.0f, 0.5f);
        addSegment (p, 3.0f, 3.0f, 17.0f, 17.0f, 0.5f);
        // This colour is looked up by its id in the sheet, not read from the palette, so
        // controlColourId must be set before the icons are built. The lookup of an id that was
        // never set asserts in debug builds and gives black.
        setIcon (s.rampIcon, p, FillType (s.findColour (StyleSheet::controlColourId)), black, 4.0f);
        setIcon (s.rampOnIcon, p, FillType (Colours::goldenrod), black, 4.0f);
    }

    {
        Path p;
        // Each arrow has half a head, on its outer side: above the upper line and below the lower
        // one.
        addPolyline (p, { { 1.0f, 3.0f }, { 19.0f, 3.0f }, { 15.0f, 0.0f } });
        addPolyline (p, { { 19.0f, 8.0f }, { 1.0f, 8.0f }, { 5.0f, 11.0f } });
        // The gradient lies in the path's own coordinates and runs down to y = 20, while the
        // arrows end at y = 11. The lower arrow therefore gets a middle grey and not the darkest
        // one.
        const juce::ColourGradient gradient (Colours::grey.withBrightness (0.8f), 0.0f, 0.0f, Colours::grey.withBrightness (0.2f), 0.0f, 20.0f, false);
        setIcon (s.swapIcon, p, FillType (gradient), black, 1.0f);
    }

    {
        Path right;
        addPolyline (right, { { 4.0f, 4.0f }, { 10.0f, 10.0f }, { 4.0f, 16.0f } });
        addPolyline (right, { { 10.0f, 4.0f }, { 16.0f, 10.0f }, { 10.0f, 16.0f } });
        // Mirrors within the 20 wide box, x to 20 - x, so both directions keep the same size and
        // position.
        const auto left = transformed (right, juce::AffineTransform::scale (-1.0f, 1.0f).translated (20.0f, 0.0f));
        setIcon (s.chevronsRightIcon, right, FillType (text), black, 3.0f);
        setIcon (s.chevronsRightOnIcon, right, FillType (Colours::lightblue), black, 3.0f);
        setIcon (s.chevronsLeftIcon, left, FillType (text), black, 3.0f);
        setIcon (s.chevronsLeftOnIcon, left, FillType (Colours::lightblue), black, 3.0f);
    }

    {
        Path p;
        p.addRectangle (2.0f, 2.0f, 16.0f, 16.0f);
        p.addRectangle (6.0f, 6.0f, 8.0f, 8.0f);
        setIcon (s.desktopIcon, p, FillType (text), clear, 1.0f);
    }

    {
        Path p;

        for (auto y : { 3.0f, 8.0f, 13.0f })
        {
            p.addEllipse (1.0f, y - 1.0f, 2.0f, 2.0f);
            addSegment (p, 6.0f, y, 19.0f, y, 0.5f);
        }

        setIcon (s.listIcon, p, FillType (Colours::grey), clear, 4.0f);
        setIcon (s.listOnIcon, p, FillType (Colours::gold), clear, 4.0f);
    }

    {
        Path p;
        p.addRectangle (1.0f, 1.0f, 8.0f, 4.5f);
        p.addRectangle (1.0f, 6.5f, 8.0f, 4.5f);
        p.addRectangle (11.0f, 1.0f, 8.0f, 10.0f);
        setIcon (s.layoutIcon, p, black, black, 0.0f);
    }

    {
        Path p;

        // The white keys are 4 wide at a pitch of 4.4, which leaves slits of 0.4 between them.
        for (int i = 0; i < 3; ++i)
            p.addRectangle (0.5f + 4.4f * (float) i, 0.5f, 4.0f, 11.0f);

        // Everything is one black silhouette, so the black keys show by covering the slits: the
        // first spans 3.2 to 5.8 over the slit at 4.5 to 4.9. Below y = 7 the slits stay open and
        // separate the white keys.
        p.addRectangle (3.2f, 0.5f, 2.6f, 6.5f);
        p.addRectangle (7.6f, 0.5f, 2.6f, 6.5f);
        setIcon (s.keysIcon, p, black, black, 0.0f);
    }

    {
        Path p;

        for (auto y : { 3.0f, 10.0f, 17.0f })
            p.addRoundedRectangle (2.0f, y - 1.5f, 21.0f, 3.0f, 1.5f);

        setIcon (s.menuIcon, p, FillType (Colours::lightblue), clear, 1.5f);
    }

    {
        Path p;
        // The three squares are one path, so the translucent fill is laid down once and does not
        // get darker where they overlap. All three outlines stay visible through it.
        p.addRectangle (10.0f, 10.0f, 18.0f, 18.0f);
        p.addRectangle (6.0f, 6.0f, 18.0f, 18.0f);
        p.addRectangle (2.0f, 2.0f, 18.0f, 18.0f);
        setIcon (s.copyIcon, p, FillType (Colours::grey), FillType (Colours::grey.withAlpha (0.33f)), 2.0f);
        setIcon (s.copyOnIcon, p, FillType (Colours::lemonchiffon), FillType (Colours::lemonchiffon.withAlpha (0.5f)), 2.0f);
    }

    {
        Path up;
        addSegment (up, 10.0f, 18.0f, 10.0f, 7.0f, 0.5f);
        // The head looks solid although the fill is clear. Its inscribed circle has a radius of
        // about 2.3, and the stroke of 5 reaches 2.5 inwards from every side. A clearly thinner
        // stroke would leave a hole.
        up.addTriangle (10.0f, 2.0f, 15.0f, 8.0f, 5.0f, 8.0f);
        // The turns are about the centre of the 20 x 20 box, so the arrows stay in the same place.
        // Positive angles are clockwise here, which takes up to the right.
        const auto right = transformed (up, juce::AffineTransform::rotation (pi / 2.0f, 10.0f, 10.0f));
        const auto down = transformed (up, juce::AffineTransform::rotation (pi, 10.0f, 10.0f));
        setIcon (s.arrowUpIcon, up, FillType (Colours::white), clear, 5.0f);
        setIcon (s.arrowUpOnIcon, up, FillType (Colours::goldenrod), clear, 5.0f);
        setIcon (s.arrowRightIcon, right, FillType (Colours::white), clear, 5.0f);
        setIcon (s.arrowDownIcon, down, FillType (Colours::white), clear, 5.0f);
        setIcon (s.arrowDownOnIcon, down, FillType (Colours::goldenrod), clear, 5.0f);
    }

    {
        Path p;
        addPolyline (p, { { 2.0f, 10.0f }, { 10.0f, 2.0f }, { 18.0f, 10.0f } });
        // The walls start at y = 8 because that is where the roof's slopes are at x = 4 and x =
        // 16, so wall and roof lines meet.
        addPolyline (p, { { 4.0f, 8.0f }, { 4.0f, 18.0f }, { 16.0f, 18.0f }, { 16.0f, 8.0f } });
        p.addRectangle (8.0f, 12.0f, 4.0f, 6.0f);
        setIcon (s.homeIcon, p, FillType (Colours::grey.withAlpha (0.6f)), clear, 2.0f);
        setIcon (s.homeOnIcon, p, FillType (Colours::lightblue), clear, 2.0f);
    }

    {
        auto p = circle (10.0f, 10.0f, 8.0f);
        addSegment (p, 2.0f, 10.0f, 18.0f, 10.0f, 0.3f);
        addSegment (p, 10.0f, 2.0f, 10.0f, 18.0f, 0.3f);
        p.addEllipse (6.0f, 2.0f, 8.0f, 16.0f);
        setIcon (s.globeIcon, p, FillType (Colours::grey.withAlpha (0.6f)), clear, 2.0f);
        setIcon (s.globeOnIcon, p, FillType (Colours::lightblue), clear, 2.0f);
    }

    {
        Path p;
        p.addStar ({ 10.0f, 10.0f }, 7, 5.0f, 10.0f);
        setIcon (s.starIcon, p, FillType (Colours::lightblue), clear, 2.0f);
    }
}

// The icon set's devices, editing tools, MIDI marks, search and the account.
void addToolIcons (StyleSheet& s)
{
    const auto text = s.getPalette().text;
    const auto pi = juce::MathConstants<float>::pi;
    // The process-wide generator, used here for the fader positions. Each build of the icons draws
    // new ones, so the faders move with every new seed colour and differ between sheets.
    auto& random = juce::Random::getSystemRandom();

    {
        Path p;

        for (int i = 0; i < 3; ++i)
            p.addRectangle (1.0f + 7.4f * (float) i, 1.0f, 7.4f, 13.0f);

        // The white keys touch at x = 8.4 and x = 15.8. Each black key is 3.8 wide and starts 1.9
        // before such a line, so it is centred on it.
        p.addRectangle (6.5f, 1.0f, 3.8f, 7.5f);
        p.addRectangle (13.9f, 1.0f, 3.8f, 7.5f);
        setIcon (s.keyboardIcon, p, FillType (Colours::lightgreen), clear, 1.0f);
    }

    {
        Path p;
        addPolyline (p, { { 0.5f, 3.5f }, { 2.5f, 3.5f }, { 5.5f, 0.5f }, { 5.5f, 9.5f }, { 2.5f, 6.5f }, { 0.5f, 6.5f } });
        p.closeSubPath();
        setIcon (s.speakerIcon, p, FillType (Colours::salmon), FillType (Colours::salmon.withBrightness (0.5f)), 1.5f);
    }

    {
        Path p;
        p.addRoundedRectangle (1.0f, 1.0f, 13.0f, 13.0f, 2.0f);

        // The thirds of the 13 wide square, counted from its edge at 1: 1 + 13 / 3 is 5.33 and 1 +
        // 26 / 3 is 9.67.
        for (auto v : { 5.33f, 9.67f })
        {
            addSegment (p, v, 1.0f, v, 14.0f, 0.1f);
            addSegment (p, 1.0f, v, 14.0f, v, 0.1f);
        }

        setIcon (s.gridIcon, p, FillType (Colours::lightgrey), clear, 1.0f);
    }

    {
        Path p;
        p.addRectangle (9.0f, 6.0f, 2.0f, 8.0f);
        // The two bars overlap in the middle, which stays filled because both rectangles run in
        // the same direction under non-zero winding.
        p.addRectangle (6.0f, 9.0f, 8.0f, 2.0f);
        setIcon (s.plusIcon, p, FillType (text), FillType (text), 0.0f);
    }

    {
        Path p;
        addSegment (p, 2.0f, 2.0f, 8.0f, 8.0f, 0.5f);
        addSegment (p, 8.0f, 2.0f, 2.0f, 8.0f, 0.5f);
        setIcon (s.crossIcon, p, FillType (Colours::lightblue), clear, 2.0f);
    }

    {
        Path p;
        addSegment (p, 17.0f, 3.0f, 6.0f, 14.0f, 2.5f);
        p.addTriangle (3.0f, 17.0f, 4.0f, 12.0f, 8.0f, 16.0f);
        addSegment (p, 14.0f, 2.0f, 18.0f, 6.0f, 0.5f);
        setIcon (s.pencilIcon, p, FillType (Colours::yellow), clear, 2.0f);
    }

    {
        Path p;
        addPolyline (p, { { 6.0f, 1.0f }, { 10.0f, 1.0f }, { 15.0f, 21.0f }, { 1.0f, 21.0f } });
        p.closeSubPath();
        addSegment (p, 8.0f, 16.0f, 13.0f, 5.0f, 0.8f);
        setIcon (s.metronomeIcon, p, FillType (Colours::gold), FillType (Colours::gold.withAlpha (0.5f)), 1.33f);
    }

    {
        Path p;

        for (int i = 0; i < 4; ++i)
        {
            const auto x = 3.0f + 4.7f * (float) i;
            addSegment (p, x, 2.0f, x, 18.0f, 0.2f);
            // nextFloat gives 0 up to but not including 1, so the knob's centre lies from 4 to
            // just under 16, inside the track from 2 to 18.
            const auto knob = 4.0f + random.nextFloat() * 12.0f;
            addSegment (p, x - 1.5f, knob, x + 1.5f, knob, 1.5f);
        }

        setIcon (s.fadersIcon, p, FillType (Colours::silver), clear, 1.2f);
    }

    {
        Path p;
        p.addRoundedRectangle (7.0f, 1.0f, 6.0f, 9.0f, 1.0f);
        addSegment (p, 4.0f, 10.5f, 16.0f, 10.5f, 1.0f);
        addSegment (p, 10.0f, 11.0f, 10.0f, 19.0f, 0.3f);
        // The pin is drawn upright, which keeps its coordinates simple, and the finished path is
        // leaned 30 degrees clockwise about the centre.
        p.applyTransform (juce::AffineTransform::rotation (juce::degreesToRadians (30.0f), 10.0f, 10.0f));
        setIcon (s.pinIcon, p, FillType (Colours::white), clear, 1.5f);
    }

    {
        // This and the next three icons are drawn by their fill in a 15 x 15 box around (7.5,
        // 7.5). With thickness 0 their stroke colour has no effect.
        setIcon (s.velocityIcon, circle (7.5f, 7.5f, 5.5f), FillType (Colours::white), FillType (Colours::white), 0.0f);

        Path touch;
        touch.addRectangle (1.0f, 1.0f, 13.0f, 2.5f);
        touch.addRectangle (6.5f, 5.0f, 2.0f, 3.5f);
        touch.addTriangle (7.5f, 11.5f, 4.5f, 8.0f, 10.5f, 8.0f);
        setIcon (s.aftertouchIcon, touch, FillType (Colours::white), FillType (Colours::white), 0.0f);

        Path horizontal;
        horizontal.addRectangle (4.0f, 6.75f, 7.0f, 1.5f);
        horizontal.addTriangle (0.5f, 7.5f, 4.5f, 4.0f, 4.5f, 11.0f);
        horizontal.addTriangle (14.5f, 7.5f, 10.5f, 4.0f, 10.5f, 11.0f);
        setIcon (s.horizontalArrowsIcon, horizontal, FillType (Colours::white), FillType (Colours::white), 0.0f);
        setIcon (s.verticalArrowsIcon, transformed (horizontal, juce::AffineTransform::rotation (pi / 2.0f, 7.5f, 7.5f)),
                 FillType (Colours::white), FillType (Colours::white), 0.0f);
    }

    {
        Path p;
        p.addEllipse (1.0f, 9.5f, 5.0f, 3.5f);
        p.addRectangle (5.0f, 1.0f, 1.2f, 10.5f);
        p.startNewSubPath (6.2f, 1.0f);
        p.quadraticTo (7.5f, 5.0f, 11.0f, 6.5f);
        p.lineTo (11.0f, 7.8f);
        p.quadraticTo (7.5f, 6.5f, 6.2f, 4.0f);
        p.closeSubPath();
        setIcon (s.noteIcon, p, FillType (Colours::white), FillType (Colours::white), 0.0f);
    }

    // The same circle as velocityIcon, but as a ring: the clear fill and the stroke are what tell
    // the two apart.
    setIcon (s.releaseIcon, circle (7.5f, 7.5f, 5.5f), FillType (Colours::white), clear, 2.0f);

    {
        Path p;
        // The tick is a closed polygon with its thickness drawn in, so it needs a fill and no
        // stroke.
        addPolyline (p, { { 0.5f, 5.5f }, { 2.0f, 4.0f }, { 4.0f, 6.0f }, { 8.5f, 1.0f }, { 9.5f, 2.5f }, { 4.0f, 9.0f } });
        p.closeSubPath();
        setIcon (s.tickIcon, p, FillType (Colours::green), FillType (Colours::green), 0.0f);
    }

    {
        auto lens = circle (6.0f, 6.0f, 4.5f);
        addSegment (lens, 9.5f, 9.5f, 14.0f, 14.0f, 1.5f);
        setIcon (s.searchIcon, lens, FillType (Colours::white), clear, 1.0f);

        // Copied after the search icon is set, so the plus sign appears in the zoom icon alone.
        auto zoom = lens;
        addSegment (zoom, 4.0f, 6.0f, 8.0f, 6.0f, 0.3f);
        addSegment (zoom, 6.0f, 4.0f, 6.0f, 8.0f, 0.3f);
        setIcon (s.zoomInIcon, zoom, FillType (Colours::white), clear, 1.0f);
    }

    {
        Path p;
        p.addRoundedRectangle (2.0f, 10.0f, 46.0f, 28.0f, 4.0f);
        p.addRectangle (16.0f, 5.0f, 18.0f, 6.0f);
        p.addPath (circle (25.0f, 24.0f, 9.0f));
        setIcon (s.cameraIcon, p, black, FillType (Colours::deepskyblue.withSaturation (0.6f)), 0.0f);
    }

    {
        Path p;
        p.startNewSubPath (5.0f, 17.0f);
        // The arcs do not start subpaths of their own, so each is joined to the previous point by
        // a line and the cloud is one outline. They run clockwise from the bottom left, and their
        // ends almost meet: the first stops at (6, 8) and the second begins at (6, 8.5). Another
        // order would draw lines across the cloud.
        p.addCentredArc (6.0f, 12.5f, 4.5f, 4.5f, 0.0f, pi, 2.0f * pi);
        p.addCentredArc (12.0f, 8.5f, 6.0f, 6.0f, 0.0f, -pi / 2.0f, pi / 2.0f);
        p.addCentredArc (18.5f, 12.5f, 4.5f, 4.5f, 0.0f, 0.0f, pi);
        p.lineTo (5.0f, 17.0f);
        p.closeSubPath();
        setIcon (s.cloudIcon, p, FillType (Colours::beige), FillType (Colours::beige.withAlpha (0.6f)), 2.0f);
    }

    {
        Path p;
        addPolyline (p, { { 6.0f, 1.0f }, { 17.0f, 3.0f }, { 13.0f, 19.0f }, { 2.0f, 17.0f } });
        p.closeSubPath();
        addPolyline (p, { { 1.0f, 5.0f }, { 6.0f, 1.0f } });
        addPolyline (p, { { 1.0f, 5.0f }, { 0.5f, 16.0f } });
        setIcon (s.leaningPanelsIcon, p, FillType (Colours::white), clear, 1.0f);
    }

    {
        auto p = circle (5.0f, 4.5f, 3.5f);
        p.startNewSubPath (0.5f, 15.5f);
        p.cubicTo (0.5f, 8.0f, 9.5f, 8.0f, 9.5f, 15.5f);
        p.closeSubPath();
        setIcon (s.userIcon, p, FillType (Colours::lightgrey), FillType (Colours::grey.withAlpha (0.5f)), 1.0f);
    }
}

// The icon set's signals, modulation and the compressor's views.
void addSignalIcons (StyleSheet& s)
{
    const auto pi = juce::MathConstants<float>::pi;
    auto& random = juce::Random::getSystemRandom();

    {
        Path p;
        // Small y is high: a steep rise to y = 1, a fall to y = 5, a level stretch up to x = 10.5,
        // then the fall back to the starting level.
        addPolyline (p, { { 0.5f, 9.5f }, { 3.0f, 1.0f }, { 6.0f, 5.0f }, { 10.5f, 5.0f }, { 14.5f, 9.5f } });
        setIcon (s.envelopeIcon, p, FillType (Colours::orange), clear, 1.0f);
    }

    {
        Path p;
        // Fixed knob heights, so this icon looks the same after every rebuild, unlike fadersIcon
        // with its random ones.
        const float knobs[] = { 4.0f, 10.0f, 6.0f, 11.0f };

        for (int i = 0; i < 4; ++i)
        {
            const auto x = 4.0f + 6.7f * (float) i;
            addSegment (p, x, 1.0f, x, 14.0f, 0.2f);
            p.addRoundedRectangle (x - 2.0f, knobs[i] - 1.5f, 4.0f, 3.0f, 1.0f);
        }

        setIcon (s.slidersIcon, p, FillType (Colours::lightgrey), clear, 2.0f);
    }

    {
        Path p;
        // Forty random heights between 0 and 1, one per unit of x. The shape is new on each build
        // of the icons.
        p.startNewSubPath (0.0f, random.nextFloat());

        for (int i = 1; i < 40; ++i)
            p.lineTo ((float) i, random.nextFloat());

        // Stretches both axes independently to 200 x 100. The fit uses the path's actual bounds,
        // so the highest and lowest points touch the box's edges whatever values were drawn.
        p.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
        setIcon (s.noiseIcon, p, black, black, 0.0f);
    }

    {
        Path p;
        p.startNewSubPath (1.0f, 12.0f);

        for (int i = 1; i <= 36; ++i)
        {
            const auto t = (float) i / 36.0f;
            // One full period in 36 steps of 10 degrees. The sine is subtracted because y grows
            // downwards: at i = 9 the point is (5.5, 2), the crest, and at i = 27 it is (14.5,
            // 22), the trough.
            p.lineTo (1.0f + 18.0f * t, 12.0f - 10.0f * std::sin (2.0f * pi * t));
        }

        setIcon (s.sineIcon, p, FillType (Colours::white), clear, 1.5f);
    }

    {
        Path p;
        p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
        const FillType gradient (juce::ColourGradient (Colours::red, 0.0f, 0.0f, Colours::blue, 10.0f, 10.0f, false));
        setIcon (s.colourIcon, p, gradient, gradient, 2.0f);
    }

    { // five-tooth cog: ten arcs alternating radius 10 and 7
        Path p;
        const auto step = 2.0f * pi / 10.0f;

        for (int i = 0; i < 10; ++i)
        {
            const auto r = (i % 2 == 0) ? 10.0f : 7.0f;
            // Only the first arc starts a subpath. Each later one is joined to the end of the one
            // before by a straight line, and since the radius changes at the same angle, that line
            // is the radial side of a tooth. closeSubPath adds the last side.
            p.addCentredArc (10.0f, 10.0f, r, r, 0.0f, (float) i * step, (float) (i + 1) * step, i == 0);
        }

        p.closeSubPath();
        p.addPath (circle (10.0f, 10.0f, 3.0f));
        setIcon (s.gearIcon, p, FillType (Colours::grey), FillType (Colours::grey.withAlpha (0.6f)), 1.2f);
    }

    {
        Path p;
        p.addRoundedRectangle (1.0f, 5.0f, 8.0f, 5.0f, 2.5f);
        p.addRoundedRectangle (6.0f, 5.0f, 8.0f, 5.0f, 2.5f);
        p.applyTransform (juce::AffineTransform::rotation (-pi / 4.0f, 7.5f, 7.5f));
        setIcon (s.linkIcon, p, FillType (Colours::lightblue.withMultipliedBrightness (1.2f)), clear, 1.75f);
        // Comes after setIcon because it replaces the whole stroke type, thickness included, which
        // is why 1.75 is repeated. It rounds the joints and ends of this icon.
        s.linkIcon.setStrokeType (juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    {
        Path p;
        // Sweeps from 144 to 450 degrees, that is once past the top to three o'clock, and leaves a
        // gap of 54 degrees at the lower right. The arrow head sits on the circle's upper left.
        p.addCentredArc (11.5f, 10.0f, 7.0f, 7.0f, 0.0f, 0.8f * pi, 2.5f * pi, true);
        addPolyline (p, { { 1.5f, 6.0f }, { 5.5f, 6.0f }, { 5.5f, 2.0f } });
        setIcon (s.loopIcon, p, FillType (Colours::lightgreen), clear, 4.0f);
    }

    {
        Path p;
        const float heights[] = { 4.0f, 8.0f, 6.0f, 9.5f };

        for (int i = 0; i < 4; ++i)
            p.addRectangle (0.25f + 2.0f * (float) i, 10.0f - heights[i], 1.5f, heights[i]);

        setIcon (s.barsIcon, p, FillType (Colours::lightgreen), FillType (Colours::green), 1.0f);
    }

    {
        Path p;
        addPolyline (p, { { 0.5f, 8.0f }, { 4.0f, 2.0f }, { 6.0f, 7.0f }, { 9.0f, 1.0f }, { 12.0f, 9.0f }, { 15.5f, 3.0f } });
        setIcon (s.zigzagIcon, p, FillType (Colours::lightgrey.withAlpha (0.8f)), clear, 1.0f);
    }

    {
        Path p;
        addPolyline (p, { { 0.5f, 11.0f }, { 4.0f, 4.0f }, { 8.0f, 8.0f }, { 11.5f, 1.0f } });
        // The dots sit on the two inner corners of the line above, so these coordinates have to
        // change together with it.
        p.addPath (circle (4.0f, 4.0f, 1.2f));
        p.addPath (circle (8.0f, 8.0f, 1.2f));
        setIcon (s.curvePointsIcon, p, FillType (Colours::lightblue), clear, 1.0f);
    }
}

// The icon set's filter shapes: a text-coloured outline fading in and out at both ends over a faint fill.
void addFilterIcons (StyleSheet& s)
{
    const auto text = s.getPalette().text;
    const auto pi = juce::MathConstants<float>::pi;

    {
        juce::ColourGradient strokeGradient (text.withAlpha (0.0f), 1.0f, 0.0f, text.withAlpha (0.0f), 29.0f, 0.0f, false);
        // Positions are fractions of the way from x = 1 to x = 29. The outline is fully opaque
        // from 1 + 0.05 * 28 = 2.4 to 27.6 and fades to nothing outside. The fill uses the same
        // stops, so both fade together.
        strokeGradient.addColour (0.05, text);
        strokeGradient.addColour (0.95, text);
        juce::ColourGradient fillGradient (text.withAlpha (0.0f), 1.0f, 0.0f, text.withAlpha (0.0f), 29.0f, 0.0f, false);
        fillGradient.addColour (0.05, text.withAlpha (0.33f));
        fillGradient.addColour (0.95, text.withAlpha (0.33f));
        const FillType stroke (strokeGradient), fill (fillGradient);

        auto filterIcon = [&] (juce::DrawablePath& icon, const Path& p) { setIcon (icon, p, stroke, fill, 1.0f); };

        const auto rise = riseCurve();
        const auto bump = bumpCurve();
        const auto notch = transformed (bump, flipY);

        filterIcon (s.lowPassIcon, transformed (rise, mirrorX));
        filterIcon (s.highPassIcon, rise);
        filterIcon (s.bandPassIcon, bump);
        filterIcon (s.notchIcon, notch);

        // Shelves: the step above its mirror image in a 30 x 40 box.
        auto shelves = stepCurve();
        // The copy is mirrored and moved down by 20: x becomes 30 - x and y becomes y + 20, so the
        // start at (1, 5) lands on (29, 25).
        shelves.addPath (transformed (stepCurve(), mirrorX.translated (0.0f, 20.0f)));
        filterIcon (s.highShelfIcon, shelves);
        filterIcon (s.lowShelfIcon, transformed (shelves, juce::AffineTransform::rotation (pi, 15.0f, 20.0f)));

        auto peak = bump;
        // Flipping and then moving down by 20 maps y to 40 - y. The baseline at 17 goes to 23 and
        // the top at 3 to 37, which gives a rise and a dip facing away from each other.
        peak.addPath (transformed (bump, flipY.translated (0.0f, 20.0f)));
        filterIcon (s.peakIcon, peak);

        // Band splits: the shape under two outward arrows.
        const auto below = juce::AffineTransform::translation (0.0f, 5.0f);
        auto lpBpHp = outwardArrows();
        lpBpHp.addPath (transformed (bump, below));
        filterIcon (s.lpBpHpIcon, lpBpHp);

        auto lpNotchHp = outwardArrows();
        lpNotchHp.addPath (transformed (notch, below));
        filterIcon (s.lpNotchHpIcon, lpNotchHp);

        auto lsPeakHs = outwardArrows();
        lsPeakHs.addPath (transformed (peak, below));
        filterIcon (s.lsPeakHsIcon, lsPeakHs);
    }
}
} // namespace

// Redraws into the existing members, so pointers handed out by getIcons stay valid. Paths copied
// out earlier, as by AutoMod::getTypeIcon, are separate and do not change.
void StyleSheet::buildIcons()
{
    addPlayerIcons (*this);
    addFileIcons (*this);
    addNavigationIcons (*this);
    addToolIcons (*this);
    addSignalIcons (*this);
    addFilterIcons (*this);
}

// The pointers lead into this sheet and must not outlive it; the names are string literals and
// last for the whole program. The list is written by hand, so a new icon member has to be added
// here as well, at its place in the declaration order.
juce::Array<std::pair<const char*, juce::DrawablePath*>> StyleSheet::getIcons()
{
// Makes the name and the pointer from one token, so the two cannot drift apart when a member is
// renamed.
#define BRINDLEX_ICON(name) std::pair<const char*, juce::DrawablePath*> { #name, &name }
    return {
        BRINDLEX_ICON (powerIcon), BRINDLEX_ICON (powerOnIcon), BRINDLEX_ICON (boltIcon), BRINDLEX_ICON (recordIcon),
        BRINDLEX_ICON (recordOnIcon), BRINDLEX_ICON (largeDotIcon), BRINDLEX_ICON (largeDotOnIcon), BRINDLEX_ICON (layersIcon),
        BRINDLEX_ICON (playIcon), BRINDLEX_ICON (playOnIcon), BRINDLEX_ICON (playInactiveIcon), BRINDLEX_ICON (pauseIcon),
        BRINDLEX_ICON (ringIcon), BRINDLEX_ICON (stopIcon), BRINDLEX_ICON (stopOnIcon), BRINDLEX_ICON (redCrossIcon),
        BRINDLEX_ICON (nextIcon), BRINDLEX_ICON (previousIcon), BRINDLEX_ICON (uploadIcon), BRINDLEX_ICON (downloadIcon),
        BRINDLEX_ICON (trayRightIcon), BRINDLEX_ICON (trayLeftIcon), BRINDLEX_ICON (newFolderIcon), BRINDLEX_ICON (folderIcon),
        BRINDLEX_ICON (fileIcon), BRINDLEX_ICON (shareIcon), BRINDLEX_ICON (removeIcon), BRINDLEX_ICON (cycleDarkIcon),
        BRINDLEX_ICON (cycleIcon), BRINDLEX_ICON (cycleOnIcon), BRINDLEX_ICON (targetIcon), BRINDLEX_ICON (targetTextIcon),
        BRINDLEX_ICON (targetOnIcon), BRINDLEX_ICON (prohibitIcon), BRINDLEX_ICON (prohibitOnIcon), BRINDLEX_ICON (rampIcon),
        BRINDLEX_ICON (rampOnIcon), BRINDLEX_ICON (swapIcon), BRINDLEX_ICON (chevronsRightIcon), BRINDLEX_ICON (chevronsRightOnIcon),
        BRINDLEX_ICON (chevronsLeftIcon), BRINDLEX_ICON (chevronsLeftOnIcon), BRINDLEX_ICON (desktopIcon), BRINDLEX_ICON (listIcon),
        BRINDLEX_ICON (listOnIcon), BRINDLEX_ICON (layoutIcon), BRINDLEX_ICON (keysIcon), BRINDLEX_ICON (menuIcon),
        BRINDLEX_ICON (copyIcon), BRINDLEX_ICON (copyOnIcon), BRINDLEX_ICON (arrowUpIcon), BRINDLEX_ICON (arrowUpOnIcon),
        BRINDLEX_ICON (arrowRightIcon), BRINDLEX_ICON (arrowDownIcon), BRINDLEX_ICON (arrowDownOnIcon), BRINDLEX_ICON (homeIcon),
        BRINDLEX_ICON (homeOnIcon), BRINDLEX_ICON (globeIcon), BRINDLEX_ICON (globeOnIcon), BRINDLEX_ICON (starIcon),
        BRINDLEX_ICON (keyboardIcon), BRINDLEX_ICON (speakerIcon), BRINDLEX_ICON (gridIcon), BRINDLEX_ICON (plusIcon),
        BRINDLEX_ICON (crossIcon), BRINDLEX_ICON (pencilIcon), BRINDLEX_ICON (metronomeIcon), BRINDLEX_ICON (fadersIcon),
        BRINDLEX_ICON (pinIcon), BRINDLEX_ICON (velocityIcon), BRINDLEX_ICON (aftertouchIcon), BRINDLEX_ICON (horizontalArrowsIcon),
        BRINDLEX_ICON (verticalArrowsIcon), BRINDLEX_ICON (noteIcon), BRINDLEX_ICON (releaseIcon), BRINDLEX_ICON (tickIcon),
        BRINDLEX_ICON (searchIcon), BRINDLEX_ICON (zoomInIcon), BRINDLEX_ICON (cameraIcon), BRINDLEX_ICON (cloudIcon),
        BRINDLEX_ICON (leaningPanelsIcon), BRINDLEX_ICON (userIcon), BRINDLEX_ICON (envelopeIcon), BRINDLEX_ICON (slidersIcon),
        BRINDLEX_ICON (noiseIcon), BRINDLEX_ICON (sineIcon), BRINDLEX_ICON (colourIcon), BRINDLEX_ICON (gearIcon),
        BRINDLEX_ICON (linkIcon), BRINDLEX_ICON (loopIcon), BRINDLEX_ICON (barsIcon), BRINDLEX_ICON (zigzagIcon),
        BRINDLEX_ICON (curvePointsIcon), BRINDLEX_ICON (lowPassIcon), BRINDLEX_ICON (highPassIcon), BRINDLEX_ICON (bandPassIcon),
        BRINDLEX_ICON (notchIcon), BRINDLEX_ICON (lowShelfIcon), BRINDLEX_ICON (highShelfIcon), BRINDLEX_ICON (peakIcon),
        BRINDLEX_ICON (lpBpHpIcon), BRINDLEX_ICON (lpNotchHpIcon), BRINDLEX_ICON (lsPeakHsIcon)
    };
#undef BRINDLEX_ICON
}

//==============================================================================
// A modulator's icon is one of the sheet's, so it is defined beside them.
juce::Path AutoMod::getTypeIcon() const
{
    // Icons come from the shared style sheet; without it there are none.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    // The cast gives null when some other look and feel is the default, so callers have to cope
    // with an empty path.
    if (sheet == nullptr)
        return {};

    // Returns a copy of the outline without the icon's colours, which are left to the caller.
    // Types 5 and 7 therefore get the same shape, because both power icons are built from one
    // path. An unknown type, or a sheet whose icons have not been built, gives an empty path.
    switch (getTypeCode())
    {
        case 0: return sheet->plusIcon.getPath();
        case 1: return sheet->sineIcon.getPath();
        case 2:
        case 6: return sheet->zigzagIcon.getPath();
        case 3: return sheet->envelopeIcon.getPath();
        case 4: return sheet->barsIcon.getPath();
        case 5: return sheet->powerOnIcon.getPath();
        case 7: return sheet->powerIcon.getPath();
        default: return {};
    }
}
