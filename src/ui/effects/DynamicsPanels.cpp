// The panels of the dynamics effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "TransferCurve.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/dynamics/TessalineAP.h"

juce::Component* CompressorProcessor::createUI()
{
    return new ParameterKnobPanel (*this);
}

std::unique_ptr<TransferCurve> CompressorProcessor::createTransferCurve()
{
    return std::make_unique<TransferCurve> (this);
}

juce::Component* MBandCompressorProcessor::createUI()
{
    // The shared panel sizes itself to its 24 knobs.
    return new ParameterKnobPanel (*this);
}

juce::Component* TessalineAP::createUI()
{
    return new ParameterKnobPanel (*this);
}

juce::AudioProcessorEditor* TessalineAP::createEditor()
{
    sharedState().ensureDefaultStyleSheet();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (getSeedColour());

    return InternalPlugin::createEditor();
}
