#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class FilterGraph;
class SweepwellProcessor;

/** The Sweepwell panel: a column of the filter model's four knobs beside a large
    response graph with its choosers, and a mix bar. The knobs take the names the
    model gives them whenever the processor announces a change. Below 700 x 400 the
    graph alone fills the panel. */
class SweepwellUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit SweepwellUI (SweepwellProcessor* processorToShow);
    ~SweepwellUI() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    FilterGraph& getGraph() noexcept { return *graph; }

    static constexpr int defaultWidth = 720, defaultHeight = 400;
    static constexpr int compactWidth = 700, compactHeight = 400;
    /** Knob names are cut to this many characters. */
    static constexpr int knobNameLength = 10;

private:
    juce::WeakReference<SweepwellProcessor> processor;
    KnobArray knobs;
    std::unique_ptr<FilterGraph> graph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SweepwellUI)
};
