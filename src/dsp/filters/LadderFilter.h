#pragma once

#include "TransistorLadder.h"

/** "Vintage Ladder": drive up to 10, feedback up to 3.75, four Newton steps. */
class LadderFilter : public TransistorLadder
{
public:
    LadderFilter()
        : TransistorLadder ({ 9.0f, 3.75f, 4, false, false, std::numeric_limits<float>::max() })
    {
    }

    float processSample (float input) noexcept override { return processLadder<false> (input); }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LadderFilter)
};
