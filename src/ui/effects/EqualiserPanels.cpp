// The panels of the eq effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "GraphicEQUI.h"
#include "EffectEditor.h"
#include "MultiBandEQ_UI.h"
#include "QuindleEditor.h"
#include "ui/editor/AP_Editor.h"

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
    return new QuindleEditor (this);
}

juce::AudioProcessorEditor* QuindleEQAP::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff7fffd4); // aquamarine
    options.brightness = 0.1f;
    auto* editor = createEffectEditor (*this, createUI(), options);

    if (auto* shell = dynamic_cast<AP_Editor*> (editor))
        shell->bar.setAutomationToolsVisible (true);

    return editor;
}
