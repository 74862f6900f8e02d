/*
 * Sets the limits of the shared transistor ladder and picks how a stereo pair runs: jointly when
 * both models are of the same class, otherwise through the base class.
 */
#pragma once

#include "TransistorLadder.h"

#include <typeinfo>

/** "Vintage Ladder": drive up to 10, feedback up to 3.75, four Newton steps. */
class LadderFilter : public TransistorLadder
{
public:
    LadderFilter()
        : TransistorLadder ({ 9.0f, 3.75f, 4, false, false, std::numeric_limits<float>::max() })
    {
    }

    /* The template argument has to match in all three calls, or stereo and single-channel results
       would differ. */
    float processSample (float input) noexcept override { return processLadder<false> (input); }

    void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept override
    {
        /* The type test must come before the static_cast, which is undefined for a model of
           another class. */
        if (typeid (rightModel) == typeid (*this))
            processLadderStereo<false> (static_cast<LadderFilter&> (rightModel), left, right, numSamples);
        else
            FilterTopology::processStereo (rightModel, left, right, numSamples);
    }

    void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept override
    {
        if (typeid (rightModel) == typeid (*this) && &rightModel != this)
            processLadderStereo<false> (static_cast<LadderFilter&> (rightModel), left, right, numSamples, &knobs);
        else
            FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
    }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LadderFilter)
};
