// The panels of the dynamics effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "EffectEditor.h"
#include "MBandCompressorUI.h"
#include "TransferCurve.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"

std::unique_ptr<TransferCurve> CompressorProcessor::createTransferCurve()
{
    return std::make_unique<TransferCurve> (this);
}

juce::Component* MBandCompressorProcessor::createUI()
{
    auto* panel = new MBandCompressorUI (this);
    panel->setSize (400, 200);
    return panel;
}

