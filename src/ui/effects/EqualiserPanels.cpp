// The panels of the eq effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "GraphicEQUI.h"
#include "MultiBandEQ_UI.h"
#include "ui/controls/ParameterKnobPanel.h"

#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/eq/QuindleEQAP.h"

juce::Component* GraphicEQProcessor::createUI()
{
    return new GraphicEQUI (this);
}

juce::Component* MultiBandEQProcessor::createUI()
{
    return new MultiBandEQ_UI (this);
}

juce::Component* QuindleEQAP::createUI()
{
    return new ParameterKnobPanel (*this);
}
