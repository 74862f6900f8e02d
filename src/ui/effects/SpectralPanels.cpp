// The panels of the spectral effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "EffectEditor.h"
#include "StereoizerUI.h"
#include "VocoderUI.h"

#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"

juce::Component* StereoizerProcessor::createUI()
{
    return new StereoizerUI (this);
}

juce::Component* Vocoder::createUI()
{
    return new VocoderUI (this);
}

juce::AudioProcessorEditor* Vocoder::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff7fffd4);
    options.seedTarget = juce::Colour (0xffdaa520);
    options.seedAmount = 0.8f;
    options.brightness = 0.1f;
    return createEffectEditor (*this, createUI(), options);
}
