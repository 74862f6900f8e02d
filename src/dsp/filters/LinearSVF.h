#pragma once

#include "CleanSVF.h"

/**
    The default model ("Clean"): the cascade of CleanSVF, except that a new mode
    is heard at once and its response curve follows the knob cutoff (without the
    stereo spread) at the rate it is asked for.
*/
class LinearSVF : public CleanSVF
{
public:
    LinearSVF() = default;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void setFilterMode (int mode) noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LinearSVF)
};
