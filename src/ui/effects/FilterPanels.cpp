// The panels of the filter effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/filter/SweepwellProcessor.h"

juce::Component* SweepwellProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}
