// The panels of the filter effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "EffectEditor.h"
#include "FilterGraph.h"
#include "SweepwellUI.h"

#include "effects/filter/SweepwellProcessor.h"

juce::Component* SweepwellProcessor::createUI()
{
    return new SweepwellUI (this);
}

juce::AudioProcessorEditor* SweepwellProcessor::createEditor()
{
    // No "sync" button joins the top bar: nothing would answer its clicks.
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff008080);
    options.saturation = 0.05f;
    options.brightness = 0.05f;
    options.automationTools = EffectEditorOptions::AutomationTools::open;
    return createEffectEditor (*this, createUI(), options);
}

std::unique_ptr<FilterGraph> SweepwellProcessor::createFilterGraph()
{
    return std::make_unique<FilterGraph> (this);
}
