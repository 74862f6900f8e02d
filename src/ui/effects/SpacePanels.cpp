// The panels of the space effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "EffectEditor.h"
#include "Reverb_Editor.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/space/ConvolutionProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "effects/space/ReverbProcessor.h"

juce::Component* ReverbProcessor::createUI()
{
    auto* panel = new Reverb_Editor (this);
    panel->setSize (Reverb_Editor::editorWidth, Reverb_Editor::editorHeight);
    return panel;
}
