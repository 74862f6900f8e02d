// The panels of the rhythm effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/StutterProcessor.h"

juce::Component* GaterProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* GlitchProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* StutterProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}
