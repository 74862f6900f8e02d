#pragma once

#include "ChanceSequenceUI.h"
#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

class GaterProcessor;

/** The chance gate's panel: the step chances over the top half and the gate's
    attack and release knobs under it. */
class GaterMachineUI : public ColorShiftingComponent, public juce::SettableTooltipClient
{
public:
    explicit GaterMachineUI (GaterProcessor* processorToShow);
    ~GaterMachineUI() override;

    void resized() override;

    ChanceSequenceUI& getChanceEditor() noexcept { return chanceEditor; }
    const KnobArray& getKnobs() const noexcept { return knobs; }

private:
    GaterProcessor* processor;
    ChanceSequenceUI chanceEditor;
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GaterMachineUI)
};
