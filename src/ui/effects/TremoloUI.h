#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class TremoloProcessor;
class WaveGeneratorGraph;

/** The tremolo panel: the LFO graph framed by four bars (skew and mix above, depth
    at the left, rate below). */
class TremoloUI : public ColorShiftingComponent, public juce::Value::Listener, public juce::SettableTooltipClient
{
public:
    explicit TremoloUI (TremoloProcessor* processorToShow);
    ~TremoloUI() override;

    void resized() override;
    void valueChanged (juce::Value&) override {}

    const KnobArray& getKnobs() const noexcept { return knobs; }
    WaveGeneratorGraph& getGraph() noexcept { return *graph; }

private:
    TremoloProcessor* processor;
    KnobArray knobs;
    std::unique_ptr<WaveGeneratorGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TremoloUI)
};
