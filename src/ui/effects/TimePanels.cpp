// The panels of the time effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "ChorusUI.h"
#include "DelayUI.h"
#include "EffectEditor.h"
#include "FlangerUI.h"
#include "TremoloUI.h"
#include "VibratoUI.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include "effects/time/DelayProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/WaveGenProcessor.h"

namespace
{
// Colours here are packed as 0xAARRGGBB, so each base passed in needs its leading ff to be opaque.
constexpr juce::uint32 violet = 0xffee82ee;

/** The modulation effects' seeds: their own colour most of the way to violet, dimmed. */
EffectEditorOptions modulationEffectOptions (juce::uint32 base)
{
    // Fields not set here keep their defaults, panelSize among them. The options come back by
    // value, so a caller can adjust its own copy before building an editor.
    EffectEditorOptions options;
    options.seedBase = juce::Colour (base);
    options.seedTarget = juce::Colour (violet);
    options.seedAmount = 0.8f;
    options.brightness = 0.1f;
    return options;
}

/** The panel the editor shows these effects in, larger than they make themselves. */
const juce::Point<int> lfoEffectEditorSize { 600, 300 };
} // namespace

// Hands ownership of a new graph to the caller, reading from the shared generator and bound to the
// frequency and then the amplitude parameter. A panel may bind it again afterwards, as VibratoUI
// does with two parameters of its own.
std::unique_ptr<WaveGeneratorGraph> WaveGenProcessor::createWaveGraph()
{
    auto graph = std::make_unique<WaveGeneratorGraph> (getSharedGenerator());
    graph->bindParameters (getParam (freqIndex), getParam (ampIndex));
    graph->setValueQueue (getValueQueue());
    return graph;
}

// Makes a new panel on each call and returns it as a raw pointer; createEditor passes it straight
// on to createEffectEditor.
juce::Component* DelayProcessor::createUI()
{
    return new DelayUI (this);
}

juce::AudioProcessorEditor* DelayProcessor::createEditor()
{
    // Sets no seedTarget or seedAmount, so the violet blend of the modulation effects is not
    // requested here.
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xffffa500);
    options.brightness = 0.05f;
    options.automationTools = EffectEditorOptions::AutomationTools::open;
    return createEffectEditor (*this, createUI(), options);
}

juce::Component* ChorusProcessor::createUI()
{
    return new ChorusUI (this);
}

juce::AudioProcessorEditor* ChorusProcessor::createEditor()
{
    return createEffectEditor (*this, createUI(), modulationEffectOptions (0xffffff00));
}

juce::Component* FlangerProcessor::createUI()
{
    return new FlangerUI (this);
}

juce::AudioProcessorEditor* FlangerProcessor::createEditor()
{
    auto options = modulationEffectOptions (0xffff0000);
    // Set after the shared options are built, because modulationEffectOptions leaves the size
    // alone.
    options.panelSize = lfoEffectEditorSize;
    return createEffectEditor (*this, createUI(), options);
}

juce::Component* TremoloProcessor::createUI()
{
    return new TremoloUI (this);
}

juce::AudioProcessorEditor* TremoloProcessor::createEditor()
{
    auto options = modulationEffectOptions (0xff7fffd4);
    // TremoloUI sizes itself to 450 by 200 when constructed; this asks the editor for 600 by 300
    // instead.
    options.panelSize = lfoEffectEditorSize;
    return createEffectEditor (*this, createUI(), options);
}

juce::Component* VibratoProcessor::createUI()
{
    return new VibratoUI (this);
}

juce::AudioProcessorEditor* VibratoProcessor::createEditor()
{
    // The same seed colour as the tremolo's, so the two editors' options differ only in
    // automationTools.
    auto options = modulationEffectOptions (0xff7fffd4);
    options.panelSize = lfoEffectEditorSize;
    options.automationTools = EffectEditorOptions::AutomationTools::hidden;
    return createEffectEditor (*this, createUI(), options);
}
