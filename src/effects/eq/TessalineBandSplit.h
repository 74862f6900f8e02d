#pragma once

#include "BiquadCascade.h"

#include <array>

/** Splits a stereo signal at two crossovers into a middle band and the sum of
    the bands below and above it, with eighth-order Linkwitz-Riley filters
    (48 dB per octave) in double precision: single precision is too coarse for
    eight poles near 20 Hz at high rates.

    The tree: split at Lo; the low band runs through the all-pass of the Hi split,
    and the Lo high-pass is split again at Hi into middle and high. The three bands
    therefore add up to an all-pass: middle plus outside is flat at any crossovers.

    All eighteen sections run in one loop, sample by sample with both channels
    side by side and, where the processor has wide registers, the two branches of
    each split side by side as well, so no band takes a pass over a buffer of its
    own. Retuning glides along coefficient ramps that step as a BiquadCascade's do.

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
    /** A section's coefficient ramps (b0, b1, b2, a1, a2) and the values they last gave each channel. */
    struct SectionRamps
    {
        std::array<BiquadCascade::Ramp, 5> ramps;
        std::array<double, 5> left {}, right {};

        /** Moves on over len samples if any coefficient still moves; false if none did. */
        bool advanceIfMoving (int len) noexcept;
    };

    // What the sample loop runs: transposed direct form II sections.
    using Pair = double __attribute__ ((vector_size (16))); // left, right
    using Quad = double __attribute__ ((vector_size (32))); // two sections' left, right

    struct PairSection
    {
        std::array<Pair, 5> c;
        Pair s1, s2;
    };

    struct QuadSection
    {
        std::array<Quad, 5> c;
        Quad s1, s2;
    };

    struct Tree
    {
        std::array<QuadSection, 4> splitLo; // the Lo low-pass beside the Lo high-pass
        std::array<PairSection, 2> allPassHi; // on the low band
        std::array<QuadSection, 4> splitHi; // the Hi high-pass beside the Hi low-pass, on the Lo high-pass
    };

    enum Cascade
    {
        lowPassLo = 0, allPassHi, highPassLo, highPassHi, lowPassHi, numCascades
    };

    static constexpr int numSections = 18;
    /** Where each cascade's sections start in the ramps. */
    static constexpr std::array<int, numCascades + 1> firstSection { 0, 4, 6, 10, 14, 18 };

    void design (int cascade, int type, float frequency) noexcept;
    /** Copies the sections' coefficients into the tree. */
    void pack (QuadSection& q, int first, int second) noexcept;
    void packAll() noexcept;
    /** Clears the tiny state of the sections flagged, as a filter does at the end of a block. */
    void snapToZero (const std::array<bool, numSections>& which) noexcept;
    static void run (Tree& tree, const float* inL, const float* inR, float* midL, float* midR, float* outL, float* outR,
                     int n) noexcept;
    static void runBody (Tree& tree, const float* inL, const float* inR, float* midL, float* midR, float* outL, float* outR,
                         int n) noexcept;
    static void runWide (Tree& tree, const float* inL, const float* inR, float* midL, float* midR, float* outL, float* outR,
                         int n) noexcept;
    static void runNarrow (Tree& tree, const float* inL, const float* inR, float* midL, float* midR, float* outL,
                           float* outR, int n) noexcept;

    std::array<SectionRamps, numSections> sections {};
    Tree tree {}, monoBackup {};
    bool designed = false;
    int pieceLength = 4096;
    static constexpr int snapInterval = 256;
    int sinceSnap = 0; // samples since the quiet states last went to zero
    double rate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TessalineBandSplit)
};
