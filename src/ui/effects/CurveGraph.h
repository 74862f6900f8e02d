#pragma once

#include "DetectorDotTrail.h"
#include "ui/foundation/SyncRepaintComponent.h"
#include "ui/graphs/CachedGlow.h"

#include <functional>

class TessalineAP;
class ContourPoint;

/** The drawn transfer curve of one point bank of the Tessaline: input level along
    x and output level along y, both 0 dB down to -60 dB. Points are added by a
    double click, moved by dragging and removed by a second double click or the
    Delete key; dragging between two points bends their segment. Also shows the
    other bank's curve as a ghost, the morphed curve and the detector's recent
    level pairs as a fading trail.

    The curve shown is the processor's own evaluation of the bank, and edits refresh
    the bank's table only through the processor, so what is drawn is what plays.
    Message thread only; the processor outlives the graph. */
class CurveGraph : public SyncRepaintComponent, public juce::ChangeListener, public juce::KeyListener
{
public:
    explicit CurveGraph (TessalineAP* processorToEdit);
    ~CurveGraph() override;

    static constexpr float levelRangeDb = -60.0f;
    static constexpr float scalePower = 1.5f;
    static constexpr int minSize = 30;
    static constexpr float hitDistance = 10.0f;

    //==============================================================================
    /** 0 at 0 dB to 1 at -60 dB and below, bent by the scale's power (not-a-number counts as the floor). */
    static float levelToProportion (float dB) noexcept;
    /** -60 dB at the left edge, 0 dB at the right. */
    static float levelToX (float dB, float width) noexcept;
    /** 0 dB at the top, -60 dB at the bottom. */
    static float levelToY (float dB, float height) noexcept;
    static float xToLevel (float x, float width) noexcept;
    /** The level scale's grid rows, 0 dB to -60 dB, the major ones stronger, across width;
        toY (dB) places a row. Shared with the history graph, whose rows use the same levels. */
    static void drawLevelRows (juce::Graphics&, float width, juce::Colour control, const std::function<float (float)>& toY);
    static float yToLevel (float y, float height) noexcept;

    //==============================================================================
    /** Shows and edits bank 0 (A) or 1 (B); the curve shown before becomes the ghost. */
    void setBank (int bank);
    /** -1 until the first layout at a usable size. */
    int getShownBank() const noexcept { return shownBank; }

    /** Sorts both banks by input level and rebuilds the shown bank's path. */
    void rebuildCurve();

    /** The index in the shown bank of the selected point, or -1 (also when the point has gone). */
    int getSelectedIndex() const;

    const juce::Path& getCurvePath() const noexcept { return curvePath; }
    const juce::Path& getGhostPath() const noexcept { return ghostPath; }
    const juce::Path& getMorphPath() const noexcept { return morphPath; }
    bool hasCurve() const noexcept { return curveBuilt; }
    /** Whether the latest paint drew the morphed curve. */
    bool drewMorphCurve() const noexcept { return morphDrawn; }
    /** Pairs the latest paint took from the detector's queues. */
    int getLastPairCount() const noexcept { return lastPairCount; }
    const DetectorDotTrail& getTrail() const noexcept { return trail; }

    /** The pixel position of point i of the shown bank (clamped to the last point). */
    juce::Point<float> getPointPosition (int index) const;

    //==============================================================================
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Delete and Backspace remove the selected point; every other key is left to the host. */
    bool keyPressed (const juce::KeyPress&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    bool isUsable() const noexcept;
    juce::CriticalSection& shownLock() const;
    /** Under the shown bank's lock: the index of the point hit at pos, or -1. */
    int hitPoint (juce::Point<float> pos) const;
    /** Under the shown bank's lock: the selected point when it is still in the shown bank. */
    ContourPoint* validSelection() const;
    void clearSelection() noexcept;
    void select (ContourPoint* p);
    /** An edit: re-sort, redraw and refresh the bank's table through the processor. */
    void commitEdit();
    void removeSelected();
    void drawDots (juce::Graphics&);
    void drawMorphCurve (juce::Graphics&);
    void drawPointsAndHandles (juce::Graphics&);
    void drawGrid (juce::Graphics&);

    TessalineAP* const processor;
    LockFreeQueue::Ptr detectorQueue, curveOutQueue;
    ContourPoint* selectedPoint = nullptr; // checked against the bank before every use
    int selectedLoads = -1;                // the bank's load count when it was selected
    int shownBank = -1;
    juce::Point<float> mouseDownPos;
    juce::Path curvePath, ghostPath, morphPath;
    bool curveBuilt = false, morphDrawn = false;
    DetectorDotTrail trail;
    CachedGlow glowCache;
    int lastPairCount = 0;
    std::array<int, 2> seenLoads { 0, 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveGraph)
};
