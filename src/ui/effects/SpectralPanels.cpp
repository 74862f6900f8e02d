// The panels of the spectral effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/spectral/AudioVisualAP.h"
#include "effects/spectral/RingModProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"

juce::Component* AudioVisualAP::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* RingModProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* StereoizerProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* Vocoder::createUI()
{
    return new ParameterKnobPanel (*this);
}
