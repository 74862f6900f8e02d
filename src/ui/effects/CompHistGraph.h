#pragma once

#include "EditorViewSettings.h"
#include "ui/foundation/SyncRepaintComponent.h"
#include "ui/graphs/LevelHistoryRenderer.h"

#include <memory>

class CompressorProcessor;
class MySharedData;

/** The compressor's scrolling history: input and output levels on a shared dB
    scale below, the gain above, split by a draggable separator. The threshold can
    be dragged on the level scale; hovering (or a stopped transport) freezes the
    picture and shows the values under the mouse. Message thread only; the
    compressor outlives it. */
class CompHistGraph : public SyncRepaintComponent
{
public:
    /** Sets the processor's history points per second by dragging; the icon grows with it. */
    class ZoomButton : public juce::Component
    {
    public:
        explicit ZoomButton (CompressorProcessor* compressor);

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;

        /** Right and up raise the zoom, 200 points per pixel, kept to 20..2000. */
        static float zoomForDrag (float startZoom, float dx, float dy) noexcept;

    private:
        CompressorProcessor* const processor;
        float startZoom = 100.0f;
    };

    static constexpr float floorDb = -60.0f;
    static constexpr float minSeparator = 0.1f, maxSeparator = 0.7f, defaultSeparator = 0.33f;

    explicit CompHistGraph (CompressorProcessor* compressor);
    ~CompHistGraph() override;

    // Scales of a graph of the given height and separator.
    static float levelToY (float db, float height, float separator) noexcept;
    static float yToLevel (float y, float height, float separator) noexcept;
    static float gainToY (float db, float height, float separator, float thresholdDb) noexcept;
    /** The depth of the gain scale: 1.5 times the threshold, at least 3 dB. */
    static float gainDepth (float thresholdDb) noexcept;
    /** The separator a drag to y sets. */
    static float separatorForY (float y, float height) noexcept;

    float levelToY (float db) const noexcept { return levelToY (db, (float) getHeight(), separator); }
    float yToLevel (float y) const noexcept { return yToLevel (y, (float) getHeight(), separator); }
    float gainToY (float db) const noexcept { return gainToY (db, (float) getHeight(), separator, thresholdDb()); }

    void requestFullRedraw() noexcept { history.requestFullRedraw(); }
    float getSeparator() const noexcept { return separator; }
    bool isInfoOn() const noexcept { return infoButton.getToggleState(); }
    /** Frozen: the mouse is over the graph itself or the transport is stopped. */
    bool isPaused() const;

    const LevelHistoryRenderer& getHistory() const noexcept { return history; }
    ZoomButton& getZoomButton() noexcept { return zoomButton; }
    juce::TextButton& getInfoButton() noexcept { return infoButton; }
    /** Calls into the compressor's static curve made by the last paint (0 while the shading is unchanged). */
    int getLastShadingCurveCalls() const noexcept { return lastShadingCalls; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    float thresholdDb() const noexcept;
    bool upwardMode() const noexcept;
    bool nearThreshold (juce::Point<float> p) const noexcept;
    bool onSeparatorGrip (juce::Point<float> p) const noexcept;
    bool mouseOverGraphItself() const;
    LevelHistoryRenderer::Style makeStyle() const;
    /** What the cached backdrop and scales were drawn for. */
    struct LayerKey
    {
        int width = 0, height = 0;
        float scale = 0.0f, separator = 0.0f, threshold = 0.0f, ratio = 0.0f, knee = 0.0f;
        int mode = -1;
        juce::uint32 colours = 0;
        juce::Point<int> screenCentre; // the glow leans with the position on the screen
        bool operator== (const LayerKey&) const = default;
    };

    /** The traces' colours in both modes, and a digest of the colours the layers are
        drawn in: worked out when the graph's colours change, not for every frame. */
    struct Palette
    {
        LevelHistoryRenderer::StopColours inputArea, inputLine, outputArea, upwardOutputArea, outputLine;
        juce::Colour gainTop, gainBottom;
        juce::uint32 layerColours = 0;
    };

    void updatePalette();
    LayerKey currentLayerKey (float scale) const;
    void rebuildLayers (const LayerKey& key);
    void paintShading (juce::Graphics& g);
    void paintScales (juce::Graphics& g);
    void paintReadout (juce::Graphics& g, int mouseX);

    std::shared_ptr<MySharedData> sharedData;
    CompressorProcessor* const processor;
    EditorViewSettings viewSettings;
    LevelHistoryRenderer history;
    LockFreeQueue::Ptr inputQueue, outputQueue, gainQueue;
    float thresholdDragStart = -1.0f;
    float separator = defaultSeparator;
    bool separatorDrag = false;
    bool hovering = false; // over the graph itself, not over its buttons
    juce::Point<float> lastMouse;
    int lastShadingCalls = 0;
    juce::Image backdrop, scales, glow;
    LayerKey layerKey;
    Palette palette;
    ZoomButton zoomButton;
    juce::TextButton infoButton { "i", "info" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompHistGraph)
};
