// The panels of the time effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/time/DelayProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"

juce::Component* DelayProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* FlangerProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* TremoloProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* VibratoProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}
