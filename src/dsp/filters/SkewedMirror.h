#pragma once

#include "MirrorCascade.h"

/**
    The two filters of the mirror cascade crossfaded by the cutoff's place on
    the Mel axis: the filter at the cutoff alone at 20 Hz, the mirrored one
    alone at the top. Knob 1 is the boost in dB in the gain modes, where the
    shelves keep their Butterworth qualities.
*/
class SkewedMirror : public MirrorCascade
{
public:
    SkewedMirror() = default;

    float getShareA() const noexcept { return shareA; }

protected:
    void updateLevelTerms (float melCutoff, float melLow, float melHigh, float) noexcept override
    {
        notchCorrection = false;
        outputGain = 1.0f;
        stageInput = getLargerInputWeight();
        shareA = melHigh > melLow ? (melHigh - melCutoff) / (melHigh - melLow) : 1.0f;
        shareB = 1.0f - shareA;
    }

    bool shelvesUseQuality() const noexcept override { return false; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SkewedMirror)
};
