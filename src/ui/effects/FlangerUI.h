#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class FlangerProcessor;
class Goniometer;
class WaveGeneratorGraph;

/** The flanger panel: the LFO graph framed by its rate and depth bars with four
    square knobs under it, and a goniometer of the output framed by the feedback
    and spread bars. */
class FlangerUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::SettableTooltipClient
{
public:
    explicit FlangerUI (FlangerProcessor* processorToShow);
    ~FlangerUI() override;

    void resized() override;
    void buttonClicked (juce::Button*) override {}

    const KnobArray& getKnobs() const noexcept { return knobs; }
    WaveGeneratorGraph& getGraph() noexcept { return *graph; }
    Goniometer& getGoniometer() noexcept { return *goniometer; }

private:
    FlangerProcessor* processor;
    KnobArray knobs;
    std::unique_ptr<WaveGeneratorGraph> graph;
    std::unique_ptr<Goniometer> goniometer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerUI)
};
