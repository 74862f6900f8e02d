#pragma once

#include "ParaFreqGraph.h"
#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class AudioLevelIndicator;
class LimiterControl;
class QuindleEQAP;

/** The ten-band equaliser's panel: the response graph, a floating panel for the
    selected band, and a side column (mix knob, output meter with its "Post Gain"
    fader, limiter strip) that a ">>" button slides open and closed. Below 790 x 390
    only the graph shows. Message thread only; the equaliser outlives the panel. */
class QuindleEditor : public ColorShiftingComponent,
                      public juce::ChangeListener,
                      public juce::Timer
{
public:
    class FilterBandControls;
    class FilterSelectorCombo;

    explicit QuindleEditor (QuindleEQAP* equaliser);
    ~QuindleEditor() override;

    /** Places the band panel on the first selection and refreshes it. */
    void updateSelection();

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    static constexpr int compactWidth = 790, compactHeight = 390;
    static constexpr float collapsedSide = 24.0f, openSide = 70.0f;
    static constexpr int glideIntervalMs = 60;

    ParaFreqGraph& getGraph() noexcept { return graph; }
    QM_Slider& getMixKnob() noexcept { return mixKnob; }
    FilterBandControls& getBandControls() noexcept { return *bandControls; }
    FilterSelectorCombo& getBandSelector() noexcept { return *bandSelector; }
    LimiterControl& getLimiterControl() noexcept { return *limiterControl; }
    AudioLevelIndicator& getOutputMeter() noexcept { return *outputMeter; }
    juce::TextButton& getSideButton() noexcept { return sideButton; }
    float getSideWidth() const noexcept { return sideWidth; }
    bool isCompact() const noexcept { return getWidth() < compactWidth || getHeight() < compactHeight; }

private:
    QuindleEQAP* const processor;
    ParaFreqGraph graph;
    QM_Slider mixKnob;
    int lastSelectedBand = -1;
    float sideWidth = collapsedSide, sideTarget = collapsedSide;
    std::unique_ptr<FilterSelectorCombo> bandSelector;
    std::unique_ptr<LimiterControl> limiterControl;
    std::unique_ptr<FilterBandControls> bandControls;
    std::unique_ptr<AudioLevelIndicator> outputMeter;
    juce::TextButton sideButton { ">>" };
    bool bandControlsPlaced = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuindleEditor)
};
