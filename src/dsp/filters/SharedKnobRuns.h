#pragma once

#include "FilterTopology.h"

/** FilterTopology::processStereoRun() for a pair of models of one class whose right model
    can take the values the left one works out from a sample's knobs (Model::takeParametersFrom()
    gives true where setParameters() with the same knobs would leave it just so): the
    coefficient work of a moving knob is then done once for both channels. */
template <typename Model>
void runTakingKnobsOnce (Model& left, Model& right, const FilterTopology::KnobRun& knobs, float* leftSamples, float* rightSamples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (knobs.set[i])
        {
            left.setParameters (knobs.cutoff[i], knobs.resonance[i], knobs.drive[i], knobs.order[i]);

            if (! right.takeParametersFrom (left))
                right.setParameters (knobs.cutoff[i], knobs.resonance[i], knobs.drive[i], knobs.order[i]);
        }

        left.processStereo (right, leftSamples + i, rightSamples + i, 1);
    }
}
