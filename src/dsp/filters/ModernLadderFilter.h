#pragma once

#include "TransistorLadder.h"

#include <typeinfo>

/** "Fat Ladder": drive up to 20, feedback up to 3, up to sixteen Newton steps, and the
    level lost to resonance made up by a factor 1 + feedback. */
class ModernLadderFilter : public TransistorLadder
{
public:
    ModernLadderFilter()
        : TransistorLadder ({ 19.0f, 3.0f, 16, true, true, 16.0f })
    {
    }

    float processSample (float input) noexcept override { return processLadder<true> (input); }

    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override
    {
        if (typeid (rightModel) == typeid (*this))
            processLadderStereo<true> (static_cast<ModernLadderFilter&> (rightModel), left, right, numSamples);
        else
            FilterTopology::processStereo (rightModel, left, right, numSamples);
    }

    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override
    {
        if (typeid (rightModel) == typeid (*this) && &rightModel != this)
            processLadderStereo<true> (static_cast<ModernLadderFilter&> (rightModel), left, right, numSamples, &knobs);
        else
            FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModernLadderFilter)
};
