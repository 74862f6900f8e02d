#pragma once

#include "base/LockFreeQueue.h"
#include "base/LevelMetering.h"
#include "ui/graphs/LevelHistoryRenderer.h"
#include "ui/foundation/SyncRepaintComponent.h"
#include "ui/graphs/CachedGlow.h"

#include <array>
#include <vector>

class TessalineAP;

/** The Tessaline's scrolling level history: input and output levels as two filled
    traces (now at the right edge) on a dB scale, and the detector's gain as a line
    in an area above them. Holding the mouse freezes it for reading values; the "i"
    button shows scales and readouts, and its separator grip moves the boundary of
    the two areas; the zoom button sets how often the processor samples its history.
    Only new columns are drawn each frame; the rest of the picture is moved.
    Message thread only; the processor outlives the graph. */
class HistoryGraph : public SyncRepaintComponent
{
public:
    /** Drags change the processor's history resolution: right and up for more points. */
    class ZoomButton : public juce::Component
    {
    public:
        explicit ZoomButton (TessalineAP* processorToZoom);

        /** The resolution after a drag of (dx, dy) pixels from start. */
        static float zoomedPoints (float startPoints, float dx, float dy) noexcept;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        TessalineAP* const processor;
        float startHistoryPoints = 600.0f;
    };

    explicit HistoryGraph (TessalineAP* processorToShow);
    ~HistoryGraph() override;

    static constexpr float levelFloorDb = -60.0f, gainRangeDb = 60.0f;
    static constexpr float defaultSeparator = 0.15f, minSeparator = 0.1f, maxSeparator = 0.7f;
    /** Fewer new input values than this wait for the next frame. */
    static constexpr int minIntake = 10;
    static constexpr int minSize = 30;

    //==============================================================================
    /** 0 dB at the top of the level area (below the gain area), -60 dB at its bottom. */
    static float levelToY (float dB, float height, float separator) noexcept;
    /** +60 dB near the top of the gain area, -60 dB near its bottom. */
    static float gainToY (float dB, float height, float separator) noexcept;
    /** A stored separator proportion or info switch, also when stored as text or out of range. */
    static float readSeparator (const juce::var& stored) noexcept;
    static bool readInfoEnabled (const juce::var& stored) noexcept;

    float levelToY (float dB) const noexcept { return levelToY (dB, (float) getHeight(), separatorProportion); }
    float gainToY (float dB) const noexcept { return gainToY (dB, (float) getHeight(), separatorProportion); }

    //==============================================================================
    /** Brings the picture up to date; returns the number of new values taken from each queue. */
    int renderHistory();
    void drawOverlay (juce::Graphics&);

    float getSeparatorProportion() const noexcept { return separatorProportion; }
    const LevelHistoryRenderer& getRenderer() const noexcept { return renderer; }
    juce::TextButton& getInfoButton() noexcept { return infoButton; }
    ZoomButton& getZoomButton() noexcept { return zoomButton; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    // The output strip's level is drawn: it measures while the graph shows (a hidden tab
    // leaves the slot's strip idle, as a meter's does).
    LevelMetering::StripReader levelReader;
    void showingChanged (bool showing) override;
    bool isFrozen() const;
    bool isOnGrip (juce::Point<float>) const;
    LevelHistoryRenderer::Style currentStyle() const;
    /** The traces' colours, worked out when the graph's colours change. */
    void updateStyleColours();
    void drawReadouts (juce::Graphics&);
    void drawScales (juce::Graphics&);

    TessalineAP* const processor;
    LockFreeQueue::Ptr inputQueue, outputQueue, gainQueue;
    LevelHistoryRenderer renderer;
    LevelHistoryRenderer::Style styleColours;
    CachedGlow glowCache;
    float separatorProportion = defaultSeparator;
    bool draggingSeparator = false;
    juce::TextButton infoButton { "i", "info" };
    ZoomButton zoomButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryGraph)
};
