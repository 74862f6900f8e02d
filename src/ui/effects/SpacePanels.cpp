// The panels of the space effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/space/ConvolutionProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "effects/space/ReverbProcessor.h"

juce::Component* ConvolutionProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::Component* MirelockProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::AudioProcessorEditor* MirelockProcessor::createEditor()
{
    sharedState().ensureDefaultStyleSheet();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (getSeedColour()); // applies the standard colours too

    auto* editor = InternalPlugin::createEditor();

    if (auto* constrainer = editor != nullptr ? editor->getConstrainer() : nullptr)
    {
        constrainer->setMaximumSize (10000, 10000);
        constrainer->setFixedAspectRatio (0.0);
    }

    return editor;
}

juce::Component* ReverbProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}
