#pragma once

#include "modulation/AutoMod.h"
#include "ui/foundation/SyncRepaintComponent.h"

/** A link's depth, -100 % .. 100 %, as a vertical slider whose two edge bars follow
    the modulator's published output at the display rate. */
class ModSlider : public juce::Slider
{
public:
    explicit ModSlider (AutoMod::Ptr modulator);

    AutoMod* getModulator() const noexcept { return modulator.get(); }

    /** Where the output bars end for an output a (-1..1) in a slider of this height. */
    static float barEnd (float output, int height) noexcept { return (1.0f - output) * (float) height * 0.5f; }

    void paint (juce::Graphics&) override;

private:
    SyncRepaintProxy repaintProxy { this };
    AutoMod::Ptr modulator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModSlider)
};
