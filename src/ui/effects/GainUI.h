#pragma once

#include "effects/utility/GainProcessor.h"
#include "ui/controls/ParameterKnobPanel.h"

/** The gain effect's panel: one knob. */
class GainUI : public ParameterKnobPanel
{
public:
    explicit GainUI (GainProcessor& processorToShow);

    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainUI)
};
