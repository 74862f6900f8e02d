#pragma once

#include "MirrorCascade.h"

/**
    "Mirror": the filter at the cutoff and the one at its mirror image added.
    Its notch deepens with the resonance; its shelves and bell are held back
    where the two filters meet, so that they do not double up there.
*/
class MirrorSVF : public MirrorCascade
{
public:
    MirrorSVF() = default;

protected:
    void updateLevelTerms (float melCutoff, float melLow, float melHigh, float stageGainValue) noexcept override
    {
        shareA = shareB = 1.0f;

        if (filterMode == FilterMode::notch || filterMode == FilterMode::lowNotchHigh)
        {
            notchCorrection = true;
            stageInput = 1.0;
            outputGain = 1.0f - FilterMath::pow10 (-1.2f * resonance / 10.0f);
            return;
        }

        notchCorrection = false;
        stageInput = getLargerInputWeight();
        const auto proximity = juce::jmax (0.0f, 1.0f - std::abs (melCutoff - (melLow + melHigh) * 0.5f) / 400.0f);
        outputGain = 1.0f;

        if (filterMode == FilterMode::peak)
        {
            outputGain = 1.0f / (proximity + 1.0f);
        }
        else if ((filterMode == FilterMode::lowShelf || filterMode == FilterMode::highShelf || filterMode == FilterMode::shelfPeakShelf) && stageGainValue > 1.0f)
        {
            const auto f = (stageGainValue - 1.0f) * 1.4142135f + 1.0f;
            outputGain = f > 0.0f ? (stageGainValue / f - 1.0f) * proximity + 1.0f : 1.0f;
        }
    }

    bool shelvesUseQuality() const noexcept override { return true; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MirrorSVF)
};
