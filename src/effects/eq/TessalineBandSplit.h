#pragma once

#include "CrossoverBand.h"

#include <array>

/** Splits a stereo signal at two crossovers into a middle band and the sum of
    the bands below and above it, with eighth-order Linkwitz-Riley filters
    (48 dB per octave) in double precision.

    The tree: split at Lo; the low band runs through the all-pass of the Hi split,
    and the Lo high-pass is split again at Hi into middle and high. The three bands
    therefore add up to an all-pass: middle plus outside is flat at any crossovers.
    Retuning glides along the cascades' coefficient ramps.

    Threads: setCrossovers and process belong to the audio thread and neither
    locks nor allocates; prepare sizes everything. */
class TessalineBandSplit
{
public:
    TessalineBandSplit();

    void prepare (double sampleRate, int maxBlockSize);
    void reset() noexcept;

    /** New targets for both splits (Hz); Hi is expected above Lo. */
    void setCrossovers (float loHz, float hiHz) noexcept;

    /** Writes the middle band of the input's first two channels into middle and the
        low plus high band into outside; all three hold at least the input's length. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& middle,
                  juce::AudioBuffer<float>& outside, int numSamples) noexcept;

    bool isGliding() noexcept;

private:
    BiquadCascade& lowPassLo() noexcept { return bands[0].getCascadeA(); }
    BiquadCascade& allPassHi() noexcept { return bands[0].getCascadeB(); }
    BiquadCascade& lowPassHi() noexcept { return bands[1].getCascadeA(); }
    BiquadCascade& highPassLo() noexcept { return bands[1].getCascadeB(); }
    BiquadCascade& highPassHi() noexcept { return bands[2].getCascadeB(); }

    std::array<CrossoverBand, 3> bands;
    juce::AudioBuffer<float> high;
    double rate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineBandSplit)
};
