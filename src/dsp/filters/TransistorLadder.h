#pragma once

#include "FilterMath.h"
#include "FilterTopology.h"

#include <limits>

/**
    A four-pole transistor-ladder low-pass with its resonance fed back through a
    soft saturator, solved each sample without a unit delay in the loop (a
    bracketed Newton iteration). High- and band-pass are mixed from the poles;
    the Slope knob picks how many poles are heard (the mode mix from 48 dB on);
    in the gain modes a shelf or bell is built around the ladder, its Shape knob
    going from one-pole to four-pole shapes. A little dither keeps the loop alive
    on silence (and away from denormals).

    The shared part of LadderFilter ("Vintage Ladder") and ModernLadderFilter
    ("Fat Ladder"), which differ in drive range, feedback, iteration and level.
*/
class TransistorLadder : public FilterTopology
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() noexcept override;
    void setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept override;
    void updateCoefficients() noexcept override;
    float getMagnitudeForFrequency (float frequency, float rate) const noexcept override;
    void setFilterMode (int mode) noexcept override;

    /** Takes the values `source`, a model of the same class, worked out from the knobs it was
        just given, where setParameters() with those knobs would leave this model just so;
        otherwise gives false and changes nothing. */
    bool takeParametersFrom (const TransistorLadder& source) noexcept;

    //==============================================================================
    /** Gain of the resonance feedback, 0 .. feedbackScale. */
    float getFeedbackGain() const noexcept { return feedbackScale * (0.1f * resonanceUsed) * (0.1f * resonanceUsed); }
    float getDriveGain() const noexcept { return driveGain; }
    float getPoles() const noexcept { return poles; }

protected:
    struct Character
    {
        float driveScale; // drive gain at 100 %, less one
        float feedbackScale; // feedback gain at resonance 10
        int maxIterations;
        bool convergedExit; // stop iterating once converged
        bool makeUpGain; // output times 1 + feedback gain
        float responseLimit;
    };

    explicit TransistorLadder (Character character);

    template <bool modern>
    float processLadder (float input) noexcept;

    /** processLadder() on this model (left) and `other` (right) in one vector, bit for bit;
        with `knobs`, both models take the run's knobs where it sets them, as processStereoRun(). */
    template <bool modern>
    void processLadderStereo (TransistorLadder& other, float* left, float* right, int numSamples, const KnobRun* knobs = nullptr) noexcept;

    double sampleRate = 44100.0;
    float cutoff = 1000.0f;
    float resonance = 0.707f;
    float driveGain = 1.0f;
    float poles = 1.0f;
    float gainLinear = 1.0f;
    std::array<double, 4> poleState {};
    float resonanceUsed = 0.707f;
    uint32_t noiseSeed = 987654321u;

private:
    const float driveScale, feedbackScale;
    const int maxIterations;
    const bool convergedExit, makeUpGain;
    const float responseLimit;

    // Taps over the first three poles and the mode mix (ordinary modes) from the pole count.
    std::array<double, 5> tapWeight {};
    double shapeBlend = 0.0; // gain modes: one-pole (0) to four-pole (1) shape
    double ladderGainFix = 1.0; // gain modes: undoes the input stage's small-signal gain

    /** The output as a sum over the input, the four poles and the derived high- and band-pass. */
    struct LadderTaps
    {
        double x = 0.0, y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0, highPass = 0.0, bandPass = 0.0;
    };

    /** LadderTaps with the high- and band-pass folded into the poles' weights: the output is
        x input + u u + y1 y1 + ... + y4 y4, for the ladder's input u. */
    struct HeardTaps
    {
        double x = 0.0, u = 0.0, y1 = 0.0, y2 = 0.0, y3 = 0.0, y4 = 0.0;
    };

    static HeardTaps foldTaps (const LadderTaps& taps) noexcept;

    static LadderTaps getLadderTaps (const std::array<double, numOutputWeights>& weights, double boost, bool gainMode,
                                     const std::array<double, 5>& poleTaps, double shape, double ladderGain, double makeUp) noexcept;

    /** What the per-sample loop needs from the cutoff and the feedback: the pole ratio
        a = g / (g + 1) and its powers (h = a^4), 1 / (g + 1), the weights that give the
        fourth pole's part from the states, the weights that carry the new value into the
        states, k h and the linear root 1 / (1 + k h). */
    enum PoleTerm
    {
        termA, termA2, termA3, termH, termInverseG, termS0, termS1, termS2, termCarry0, termCarry1, termCarry2, termCarry3, termKh, termRoot,
        numPoleTerms
    };

    template <typename Value>
    using PoleTerms = std::array<Value, numPoleTerms>;

    /** The terms for x = cutoff / rate (below 0.5) and feedback k, with warp()'s curve in
        double precision, each handed to store (term, value); Value is a double or a vector of them. */
    template <typename Value, typename Store>
    static void makePoleTerms (const Value& x, const Value& k, Store&& store) noexcept;

    // Set by updateCoefficients(): the output taps, the feedback gain k and the pole terms.
    LadderTaps taps;
    HeardTaps heard;
    double feedback = 0.0, inverseRate = 1.0 / 44100.0;
    PoleTerms<double> poleTerms {};

    // The resonance, drive and slope knobs setParameters() last took, as given (NaN once the
    // mode or the rate has moved since): a new cutoff with these same knobs changes only the
    // cutoff's own terms.
    float knobResonance = std::numeric_limits<float>::quiet_NaN(), knobDrive = knobResonance, knobOrder = knobResonance;

    /** The cutoff held to 20 Hz .. 0.48 of the rate, as a fraction of the rate. */
    double heldCutoffRatio (float newCutoff) const noexcept;

    void setCutoffTerms (float newCutoff, const PoleTerms<double>& terms) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransistorLadder)
};
