#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class VibratoProcessor;
class WaveGeneratorGraph;

/** The vibrato panel: the LFO graph (rate across, depth up) over a row of five knobs. */
class VibratoUI : public ColorShiftingComponent
{
public:
    explicit VibratoUI (VibratoProcessor* processorToShow);
    ~VibratoUI() override;

    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    WaveGeneratorGraph& getGraph() noexcept { return *graph; }

private:
    VibratoProcessor* processor;
    KnobArray knobs;
    std::unique_ptr<WaveGeneratorGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VibratoUI)
};
