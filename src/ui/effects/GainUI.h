#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

class GainProcessor;

/** The gain effect's panel: one knob in the middle. */
class GainUI : public ColorShiftingComponent
{
public:
    explicit GainUI (GainProcessor& processorToShow);

    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }

private:
    GainProcessor& processor;
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainUI)
};
