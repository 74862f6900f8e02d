#pragma once

#include "hosting/EffectsHost.h"
#include "ui/foundation/ColorShiftingComponent.h"

/** The chain's mix panel: a plain green area for now, with no controls of its own. */
class EffectsHost::EffectsMixUI : public ColorShiftingComponent
{
public:
    EffectsMixUI();

    static constexpr juce::uint32 fillColour = 0xff008000;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsMixUI)
};
