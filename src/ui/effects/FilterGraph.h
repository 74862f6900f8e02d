#pragma once

#include "FFTGraphView.h"
#include "ui/controls/QM_ComboBox.h"
#include "ui/controls/QM_IconComboBox.h"
#include "ui/graphs/XY_Graph.h"

#include <vector>

class SweepwellProcessor;

/** The response of one Sweepwell filter: its magnitude curve on a Mel frequency axis
    and a dB axis whose ceiling follows the curve, the live spectrum of the filter's
    analyser under it, a grid, a point that drags cutoff (x) and resonance (y), and
    choosers for the topology and the filter type that fade in on hover.
    Message thread only; a choice made here is a request the filter's holder takes at
    the start of its next block. */
class FilterGraph : public XY_Graph, public juce::ChangeListener
{
public:
    explicit FilterGraph (SweepwellProcessor* processorToShow);
    ~FilterGraph() override;

    /** The type chooser; it can be emptied so that its items follow the topology. */
    class TypeChooser : public QM_IconComboBox
    {
    public:
        TypeChooser()
            : QM_IconComboBox ({})
        {
        }

        /** Removes every item and leaves nothing selected. */
        void removeAllItems();
        /** Index of the item with this id, or -1. */
        int indexOfId (int id) const { return ids.indexOf (id); }
        /** The selected item's id, 0 when nothing is selected. */
        int getSelectedId() const;
    };

    struct TopologyItem
    {
        const char* text;
        int topology;
    };

    /** The topology chooser's items in their order; item id = topology + 1. */
    static const std::vector<TopologyItem>& topologyItems();
    /** The filter-type ids offered for a topology: the three morphs or the seven plain types. */
    static std::vector<std::pair<int, const char*>> typeItems (bool morph);
    static bool isMorphTopology (int topology) noexcept { return topology == 14 || topology == 18; }

    /** A grid line: its value (Hz or dB), pixel position and label. */
    struct GridLine
    {
        float value;
        float position;
        juce::String label;
    };

    /** The frequency lines strictly inside a graph of this width. */
    static std::vector<GridLine> frequencyGrid (float width);
    /** The dB lines from -24 up to the ceiling, strictly inside a graph of this height. */
    static std::vector<GridLine> decibelGrid (float height, float ceiling, float floor);

    /** The ceiling after one render whose curve spans b..a (a already widened); holdCount
        counts down before the ceiling moves, and is held while the mouse is down. */
    static float followCeiling (float ceiling, float floor, float a, float b, bool mouseDown, int& holdCount) noexcept;

    //==============================================================================
    void refresh();
    void refreshFilterTypes();

    void renderGraph() override;
    void paintOverlay (juce::Graphics& g) override;
    float valueToX (float frequency) override;
    float valueToY (float decibels) override;
    float xToProportion (float pixelX) override;
    float yToProportion (float pixelY) override;
    float markerXProportion (float normalisedX) override;
    float markerYProportion (float normalisedY) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void resized() override;

    /** The processor whose enabled state decides whether the curve is drawn live (the
        effect that embeds the filter); the axes stay wherever they were bound. */
    void setOwningProcessor (InternalPlugin* owner) { processor = owner; }
    void setShowInfoButton (bool shouldShow);
    bool isInfoButtonShown() const noexcept { return showInfoButton; }

    SweepwellProcessor* getFilterProcessor() const noexcept { return filter.get(); }
    TypeChooser& getTypeSelector() noexcept { return typeSelector; }
    QM_ComboBox& getTopologySelector() noexcept { return topologySelector; }
    FFTGraphView& getSpectrumView() noexcept { return spectrumView; }
    int getShownTopology() const noexcept { return shownTopology; }
    bool isGridOn() const noexcept { return gridOn; }
    float getDbCeiling() const noexcept { return dbCeiling; }
    float getDbFloor() const noexcept { return dbFloor; }
    int getNumCurvePoints() const noexcept { return numCurvePoints; }
    const juce::Path& getCurvePath() const noexcept { return curvePath; }

    bool fadeChoosers = true;

    static constexpr int chooserFadeInMs = 250;
    static constexpr int chooserFadeOutMs = 1000;
    static constexpr int typeSelectorWidth = 35;
    static constexpr int topologySelectorWidth = 120;
    static constexpr int chooserHeight = 24;
    static constexpr int minGridSize = 150;

private:
    int requestedTopology() const;
    void topologyChosen();
    void typeChosen();
    void selectType (int id);

    juce::WeakReference<SweepwellProcessor> filter;
    FFTGraphView spectrumView;
    TypeChooser typeSelector;
    QM_ComboBox topologySelector { "topology", nullptr };
    int shownTopology = -1;
    juce::ComponentAnimator animator;
    bool showInfoButton = true;
    bool gridOn = true;
    float dbCeiling = 24.0f;
    float dbFloor = -24.0f;
    int holdCount = 10;
    bool pressed = false;
    int numCurvePoints = 0;
    juce::Path curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterGraph)
};
