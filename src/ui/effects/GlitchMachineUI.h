#pragma once

#include "ChanceSequenceUI.h"
#include "FilterGraph.h"
#include "KnobArray.h"
#include "StutterViewer.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/graphs/ADSR_ControlUI.h"

#include <memory>

class GlitchProcessor;
class WaveGeneratorGraph;

/** The glitch machine's panel: the recorded input with the grain, the step chances,
    the dry and wet meters, the filter with its LFO, the envelope and the grain and
    pitch knobs. */
class GlitchMachineUI : public ColorShiftingComponent, public juce::SettableTooltipClient, public juce::ChangeListener
{
public:
    explicit GlitchMachineUI (GlitchProcessor* processorToShow);
    ~GlitchMachineUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    const KnobArray& getKnobs() const noexcept { return knobs; }
    StutterViewer& getViewer() noexcept { return viewer; }
    ChanceSequenceUI& getChanceEditor() noexcept { return chanceEditor; }
    AudioLevelIndicator& getDryMeter() noexcept { return dryMeter; }
    AudioLevelIndicator& getWetMeter() noexcept { return wetMeter; }
    FilterGraph& getFilterGraph() noexcept { return filterGraph; }
    WaveGeneratorGraph* getLfoGraph() const noexcept { return lfoGraph.get(); }
    ADSR_ControlUI& getEnvelopePanel() noexcept { return envelopePanel; }

    /** Below this width or height the children keep their bounds. */
    static constexpr int minimumSize = 50;

private:
    void showFilterChoosers();

    GlitchProcessor* processor;
    StutterViewer viewer;
    ChanceSequenceUI chanceEditor;
    AudioLevelIndicator dryMeter, wetMeter;
    FilterGraph filterGraph;
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;
    ADSR_ControlUI envelopePanel;
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlitchMachineUI)
};
