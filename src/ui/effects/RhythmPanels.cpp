// The panels of the rhythm effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "EffectEditor.h"
#include "GaterMachineUI.h"
#include "GlitchMachineUI.h"
#include "StutterUI.h"

#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/StutterProcessor.h"

// The panel is returned as a plain pointer to a new object, so whoever calls this takes it over.
juce::Component* GaterProcessor::createUI()
{
    return new GaterMachineUI (this);
}

juce::Component* GlitchProcessor::createUI()
{
    return new GlitchMachineUI (this);
}

juce::AudioProcessorEditor* GlitchProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xffdda0dd);
    options.brightness = 0.1f;
    options.saturation = 0.6f;
    options.panelSize = juce::Point<int> (900, 380);
    // Each call makes a new panel for the editor to wrap, so two editors never share one. The 900
    // x 380 size travels in the options; the panel itself is not resized here.
    return createEffectEditor (*this, createUI(), options);
}

juce::Component* StutterProcessor::createUI()
{
    return new StutterUI (this);
}

juce::AudioProcessorEditor* StutterProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff7fffd4);
    options.seedTarget = juce::Colour (0xffee82ee);
    options.seedAmount = 0.8f;
    options.brightness = 0.1f;
    // This one blends towards a second seed colour and leaves saturation and panel size at their
    // defaults.
    return createEffectEditor (*this, createUI(), options);
}
