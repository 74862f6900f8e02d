// The panels of the drive effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/drive/BitCrusherProcessor.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"

juce::Component* BitCrusherProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* OverdriveProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* ZestoraProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}
