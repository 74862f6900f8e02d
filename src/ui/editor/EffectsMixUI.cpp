/*
 * Fills the whole mix panel, as its opaque flag requires.
 */
#include "EffectsMixUI.h"

EffectsHost::EffectsMixUI::EffectsMixUI()
{
    setName ("Effects Mix");
    setOpaque (true);
}

void EffectsHost::EffectsMixUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (fillColour));
}
