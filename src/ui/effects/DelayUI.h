#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class DelayProcessor;
class FilterGraph;

/** The two-tap delay panel: per tap a column of level, feedback, pan and time bars
    above the response of the tap's filter and its four filter bars below, with the
    tap number dropped from the names; Dry and Wet faders at the right edge. Each
    graph drags the delay's own Sweep and Res of its tap. */
class DelayUI : public ColorShiftingComponent
{
public:
    explicit DelayUI (DelayProcessor* processorToShow);
    ~DelayUI() override;

    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    int getNumGraphs() const noexcept { return graphs.size(); }
    FilterGraph* getGraph (int tap) const noexcept { return graphs[tap]; }

    /** A host name without its tap number (" 1", " 2"); other names come back empty. */
    static juce::String nameWithoutTap (const juce::String& hostName);

    static constexpr int defaultWidth = 880, defaultHeight = 400;
    static constexpr int minWidth = 100, minHeight = 200;

private:
    DelayProcessor* processor;
    KnobArray knobs;
    juce::OwnedArray<FilterGraph> graphs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayUI)
};
