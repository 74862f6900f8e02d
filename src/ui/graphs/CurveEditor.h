#pragma once

#include "modulation/Curve.h"
#include "ui/foundation/SyncRepaintComponent.h"

#include <map>

/** Edits a Curve with the mouse and keys: click, shift-click and rubber-band
    selection, dragging points (a selected group moves together), bending a segment
    by dragging between its points, double-click to add or delete a point, Delete or
    Backspace, and ctrl-C / ctrl-V of point groups. Paints the curve, its points,
    the bend handle of the segment under the mouse and the play position.

    Every edit happens under the curve's point lock and ends in a rebuild of its path.
    The points the editor holds (selection, pressed point, drag starts) are dropped as
    soon as the curve was changed by anyone else (a preset load on another thread
    re-fills and trims them), so a stale point is never touched. Painting only tries
    the lock: while it is busy the last copy of the path is drawn without points.
    Message thread only. */
class CurveEditor : public SyncRepaintComponent,
                    public juce::ChangeListener,
                    public juce::KeyListener
{
public:
    explicit CurveEditor (Curve& curveToEdit);
    ~CurveEditor() override;

    /** Attaches another curve (null is ignored); the selection starts empty. */
    void setCurve (Curve* newCurve);
    Curve* getCurve() const noexcept { return curve; }

    //==============================================================================
    /** A point (position, value) in pixels of a w x h area showing the view's positions. */
    static juce::Point<float> toPixel (juce::Point<float> point, juce::Range<float> view, float w, float h) noexcept;
    /** The position of a pixel column. */
    static float toPosition (float pixelX, juce::Range<float> view, float w) noexcept;
    /** The distance from p to the segment a..b: perpendicular when its foot lies on
        the segment, else to the nearer end. */
    static float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b) noexcept;

    static constexpr float pointHitRadius = 10.0f, segmentHitDistance = 12.0f;

    /** The index of the first point drawn within 10 px each way of the position; -1 for none. */
    int pointAt (juce::Point<float> position) const;
    /** The index of the first segment (point i to i + 1) within 12 px; -1 for none. */
    int segmentNear (juce::Point<float> position) const;

    /** The selected points' indices in curve order. */
    juce::Array<int> getSelectedIndices() const;
    int getClipboardSize() const noexcept { return (int) clipboard.size(); }
    bool isMarqueeActive() const noexcept { return marqueeActive; }
    juce::Rectangle<int> getMarquee() const noexcept { return marquee; }

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

protected:
    virtual void paintCurve (juce::Graphics&);
    virtual void paintUnderlay (juce::Graphics&) {}
    virtual void paintOverlay (juce::Graphics&) {}

private:
    juce::Range<float> getView() const noexcept { return { viewStart, viewEnd }; }
    juce::Point<float> pixelOf (const CurvePoint& p) const noexcept;
    /** With the point lock held: forgets the held points when someone else changed the curve. */
    void dropHeldPointsIfChanged();
    void dropHeldPoints();
    /** With the point lock held: rebuilds the path and notes the edit as ours. */
    void finishEdit (float from, float to);
    CurvePoint* pointPtrAt (juce::Point<float> position) const;
    void copySelection();
    void paste();
    void deleteSelection();
    void paintPoints (juce::Graphics&, juce::Colour line, juce::Colour accent);
    void paintBendHandles (juce::Graphics&, juce::Colour accent);
    /** The background with its glow, redrawn only when the size, scale, light or colours change. */
    void paintBackground (juce::Graphics&);

    Curve* curve = nullptr;
    juce::SortedSet<CurvePoint*> selection;
    std::map<CurvePoint*, juce::Point<float>> dragStarts;
    CurvePoint* hitPoint = nullptr;
    juce::Point<float> lastMouse;
    juce::Rectangle<int> marquee;
    bool marqueeActive = false;
    std::vector<CurvePoint> clipboard;
    float viewStart = 0.0f, viewEnd = 1.0f;
    juce::Point<float> dragAnchor { -1.0f, -1.0f };

    uint32_t knownRevision = 0;
    juce::Path pathCopy;
    uint32_t pathRevision = 0;
    bool hasPathCopy = false;
    bool mouseInside = false, buttonDown = false;

    juce::Image background;
    float backgroundAngle = 0.0f;
    juce::Colour backgroundBase, backgroundFill;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
