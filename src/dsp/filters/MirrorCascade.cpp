/*
 * Runs a chain of stages, each holding filter A at the cutoff and filter B at its mirror image on
 * the Mel axis, and mixes both into the stage's output. Knob, mode and rate changes flow through
 * updateCoefficients(), which places the two cutoffs, rebuilds the stage structure when its knobs
 * have moved, asks the concrete model for its level terms and folds it all into one coefficient
 * set per stage. The sample loops read just those coefficients and the four state arrays, in
 * double precision. processSample() and the lanes of processStereo() must keep the same
 * arithmetic, and getMagnitudeForFrequency() must follow the same stage mix.
 */
#include "MirrorCascade.h"

#include "SharedKnobRuns.h"
#include "StereoLanes.h"

#include "base/SharedConstants.h"

#include <complex>
#include <typeinfo>

namespace
{
using Weights = std::array<double, FilterTopology::numOutputWeights>;

void setMirrorWeights (Weights& a, Weights& b, int mode) noexcept
{
    // Filled before the copy below, so that B starts from A's complete set; the input and band
    // weights then stay equal in both.
    FilterTopology::fillModeWeights (a, mode);

    // The mirror runs the same mode turned end for end: low and high change places.
    b = a;
    std::swap (b[FilterTopology::lowPassWeightIndex], b[FilterTopology::highPassWeightIndex]);
    // The gain parts have to change places with their plain parts, since getFilterMix() adds the
    // two index by index.
    std::swap (b[FilterTopology::lowPassGainWeight], b[FilterTopology::highPassGainWeight]);
}

/** Low-, band- (unity peak) and high-pass factors of one filter at stage gain g1 + 1 and damping R. */
struct FilterMix
{
    double low, band, high;
};

// At 0 dB the stage gain is 1, so g1 is 0 and the gain weights drop out. The band output of a
// state-variable filter peaks at 1 / (2R): at R = 0.25 that is 2, and the factor 2R = 0.5 brings
// it back to 1.
FilterMix getFilterMix (const Weights& w, double g1, double damping) noexcept
{
    return { w[FilterTopology::lowPassWeightIndex] + g1 * w[FilterTopology::lowPassGainWeight],
             (w[FilterTopology::bandPassWeightIndex] + g1 * w[FilterTopology::bandPassGainWeight]) * 2.0 * damping,
             w[FilterTopology::highPassWeightIndex] + g1 * w[FilterTopology::highPassGainWeight] };
}
} // namespace

void MirrorCascade::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The rate goes in first because setFilterMode() ends in updateCoefficients(), which warps
    // both cutoffs by it. Knobs taken before the rate was known get their coefficients here too.
    sampleRate = spec.sampleRate;
    setFilterMode (filterMode);
    reset();
}

void MirrorCascade::reset() noexcept
{
    stateA1.fill (0.0);
    stateA2.fill (0.0);
    stateB1.fill (0.0);
    stateB2.fill (0.0);
}

// Leaves the filter states alone, so a mode change carries on from the sound so far.
// setParameters() scales the knobs by the mode, so set the mode first and then give the knobs.
void MirrorCascade::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    setMirrorWeights (weightsA, weightsB, mode);
    outputWeights = weightsA;
    updateCoefficients();
}

void MirrorCascade::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    // Slope in stages of 12 dB: 30 dB gives 2.5, which is two full stages and a half-blended
    // third.
    const auto o = newOrder / 12.0f;
    cutoff = newCutoff;

    if (FilterMode::isGainMode (filterMode))
    {
        resonance = newDrive * 0.1f; // Shape sets the quality, 0..10
        driveOrGain = newResonance; // the boost in dB

        if (filterMode == FilterMode::peak)
        {
            // The peak runs as a single stage, so the slope knob is free to set its quality: 12 dB
            // gives 0.707 and 96 dB, o = 8, gives 9.293 + 0.707 = 10. Below 12 dB it stays at
            // 0.707.
            peakQ = (juce::jmax (o, 1.0f) - 1.0f) / 7.0f * 9.293f + 0.707f;
            stageValue = 1.0f;
        }
        else
        {
            stageValue = o;
        }
    }
    else
    {
        resonance = newResonance;
        driveOrGain = newDrive * 0.01f;
        stageValue = o;
    }

    updateCoefficients();
}

void MirrorCascade::updateCoefficients() noexcept
{
    // Without a rate the old coefficients stay, while the knob values are already stored for the
    // next prepare().
    if (sampleRate <= 0.0)
        return;

    const auto rate = (float) sampleRate;
    // Keeps both filters below half the rate, where the warped frequency would run away: 23520 Hz
    // at 48 kHz.
    const auto top = 0.49f * rate;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, top);
    const auto& mel = SharedConstants::melFrequencyRange();

    // The Mel axis's ends move with the rate only.
    if (rate != melEnds.rate)
        melEnds = { rate, mel.convertTo0to1 (20.0f), mel.convertTo0to1 (top) };

    const auto lo = melEnds.low;
    const auto hi = melEnds.high;
    const auto t = mel.convertTo0to1 (fc);
    // B sits as far below the upper end as the cutoff sits above the lower one: with ends 0 and 1,
    // a cutoff at 0.25 puts B at 0.75. The limit catches rounding past either end before the way
    // back to Hz.
    const auto fm = mel.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, hi - (t - lo)));
    mirroredCutoff = fm < 20.0f ? 20.0f : juce::jmin (fm, top);

    const auto gA = FilterMath::warp (fc / rate);
    const auto gB = FilterMath::warp (mirroredCutoff / rate);
    coefficientA.fill (gA);
    coefficientB.fill (gB);

    // The stages' gains, qualities and weights follow the other knobs only: a cutoff sweep keeps them.
    if (stageValue != structureKey.stageValue || resonance != structureKey.resonance || driveOrGain != structureKey.driveOrGain
        || peakQ != structureKey.peakQ || filterMode != structureKey.mode)
    {
        // The key is compared value for value, so any new knob that updateStructure() reads has to
        // join it, or the stages would keep stale values.
        structureKey = { stageValue, resonance, driveOrGain, peakQ, filterMode };
        updateStructure();
    }

    // Follows updateStructure(), whose stage gain it takes, and precedes
    // updateStageCoefficients(), which reads the shares, output gain and stage input it sets. It
    // runs on a pure cutoff move as well, because a model may weigh A and B by the Mel position.
    updateLevelTerms (t, lo, hi, stageGain[0]);
    updateStageCoefficients();
}

void MirrorCascade::updateStructure() noexcept
{
    // The floor keeps the divisions by a finite at a slope of 0.
    const auto a = juce::jmax (stageValue, 0.001f);
    const auto whole = (int) a;
    const auto frac = a - (float) whole;
    // The boost in dB is split evenly over the slope: 12 dB over two stages is 10^(12 / 40) =
    // 1.995 each, about 6 dB, and the chain multiplies them back to 12.
    const auto gain = FilterMath::pow10 (driveOrGain / (20.0f * a));

    const auto gainMode = FilterMode::isGainMode (filterMode);
    const auto peakMode = filterMode == FilterMode::peak;
    // Dividing the exponent by a spreads the resonance likewise: at resonance 5 the whole is
    // 10^0.7505 = 5.63, or 2.37 for each of two stages. Shelves of a model that does not use the
    // Shape knob keep a scale of 1.
    const auto scale = gainMode && ! peakMode && ! shelvesUseQuality() ? 1.0f : FilterMath::pow10 ((0.12f * resonance + 0.150515f) / a);
    // The square root of the linear gain, 1.995 at 12 dB. A boost multiplies the quality by it and
    // a cut divides: a peakQ of 0.707 becomes 1.41 at +12 dB and 0.354 at -12 dB.
    const auto boostFactor = FilterMath::pow10 (std::abs (driveOrGain) * 0.025f);
    const auto peakQuality = driveOrGain > 0.0f ? peakQ * boostFactor : driveOrGain < 0.0f ? peakQ / boostFactor : peakQ;

    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        stageGain[s] = gain;

        const auto q = peakMode ? peakQuality : scale * interpolatedButterworthQ (a, i);
        // The floor of 0.05 caps the quality at 10, so no stage comes close to ringing without
        // end.
        stageDamping[s] = juce::jmax (1.0f / (2.0f * q), 0.05f);

        if (i < whole)
        {
            stageWeight[s] = 1.0f;
        }
        else if (i > whole)
        {
            stageWeight[s] = 0.0f;
        }
        else
        {
            // In the gain modes the partial stage adds exactly frac of its gain in dB.
            const auto v = gainMode ? gain : q;
            // Solves 1 + w (v - 1) = v^frac for the blend w: v = 2 and frac = 0.5 give w = 0.414
            // and a blended gain of 1.414, half of the dB. Near v = 1 the quotient turns into 0 /
            // 0, and its limit, frac, takes over.
            stageWeight[s] = std::abs (v - 1.0f) > 0.001f ? (std::pow (v, frac) - 1.0f) / (v - 1.0f) : frac;
        }
    }
}

void MirrorCascade::updateStageCoefficients() noexcept
{
    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        const auto damping = (double) stageDamping[s];
        const auto g1 = (double) stageGain[s] - 1.0;
        const auto mixA = getFilterMix (weightsA, g1, damping);
        const auto mixB = getFilterMix (weightsB, g1, damping);
        const auto weight = (double) stageWeight[s];
        const auto og = (double) outputGain;
        // With the notch correction the input loses the sum of both low-pass factors, scaled by
        // the output gain like the filters' own outputs.
        const auto notch = notchCorrection ? mixA.low + mixB.low : 0.0;

        auto& c = coefficients[s];
        c.gA = (double) coefficientA[s];
        c.kA = c.gA + 2.0 * damping;
        // Solves the stage's delay-free loop, 1 / (1 + 2R g + g^2), so the high-pass comes out in
        // one step. The denominator stays above 1 for positive g and damping.
        c.hA = 1.0 / (c.gA * c.kA + 1.0);
        c.gB = (double) coefficientB[s];
        c.kB = c.gB + 2.0 * damping;
        c.hB = 1.0 / (c.gB * c.kB + 1.0);
        // Blends the stage with its dry input: at weight 0 this is 1 and the six factors below are
        // 0, so the stage hands its input on unchanged.
        c.input = (stageInput - notch * og) * weight + 1.0 - weight;

        const auto a2 = weight * og * (double) shareA;
        const auto b2 = weight * og * (double) shareB;
        c.lowA = a2 * mixA.low;
        c.bandA = a2 * mixA.band;
        c.highA = a2 * mixA.high;
        c.lowB = b2 * mixB.low;
        c.bandB = b2 * mixB.band;
        c.highB = b2 * mixB.high;
    }
}

void MirrorCascade::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    // Mirror and skewed mirror differ in their level terms: only a pair of one class shares.
    if (typeid (rightModel) == typeid (*this) && &rightModel != this)
        runTakingKnobsOnce (*this, static_cast<MirrorCascade&> (rightModel), knobs, left, right, numSamples);
    else
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
}

void MirrorCascade::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Compares the exact classes, which is what makes the cast valid and rules out pairing two
    // different models derived from this class.
    auto* other = typeid (rightModel) == typeid (*this) ? static_cast<MirrorCascade*> (&rightModel) : nullptr;

    // Two distinct models of one class run as the lanes of one vector; anything else model by
    // model, and so does a lone sample (a sweep's), where filling the lanes costs what they save.
    if (other == nullptr || other == this || numSamples < 2)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;

    // processSample() for both models in the two lanes, operation for operation: each
    // channel's eight stages form one long chain, which the lanes run side by side.
    struct StageLanes
    {
        Pair gA, kA, hA, gB, kB, hB, input, lowA, bandA, highA, lowB, bandB, highB;
    };

    constexpr auto stages = (size_t) maxStages;
    // Plain arrays: a std::array of a vector type drops its alignment attribute.
    StageLanes c[stages];
    Pair a1[stages], a2[stages], b1[stages], b2[stages];

    // Gathered once per call: the coefficients must not change while the loop runs.
    for (size_t i = 0; i < stages; ++i)
    {
        const auto& l = coefficients[i];
        const auto& r = other->coefficients[i];
        c[i] = { pair (l.gA, r.gA), pair (l.kA, r.kA), pair (l.hA, r.hA), pair (l.gB, r.gB), pair (l.kB, r.kB), pair (l.hB, r.hB),
                 pair (l.input, r.input), pair (l.lowA, r.lowA), pair (l.bandA, r.bandA), pair (l.highA, r.highA),
                 pair (l.lowB, r.lowB), pair (l.bandB, r.bandB), pair (l.highB, r.highB) };
    }

    const auto loadStates = [&]
    {
        for (size_t i = 0; i < stages; ++i)
        {
            a1[i] = pair (stateA1[i], other->stateA1[i]);
            a2[i] = pair (stateA2[i], other->stateA2[i]);
            b1[i] = pair (stateB1[i], other->stateB1[i]);
            b2[i] = pair (stateB2[i], other->stateB2[i]);
        }
    };

    const auto storeStates = [&]
    {
        for (size_t i = 0; i < stages; ++i)
        {
            // The parameters left and right hide the lane functions of the same names, hence the
            // full qualification.
            stateA1[i] = stereo_lanes::left (a1[i]);
            stateA2[i] = stereo_lanes::left (a2[i]);
            stateB1[i] = stereo_lanes::left (b1[i]);
            stateB2[i] = stereo_lanes::left (b2[i]);
            other->stateA1[i] = stereo_lanes::right (a1[i]);
            other->stateA2[i] = stereo_lanes::right (a2[i]);
            other->stateB1[i] = stereo_lanes::right (b1[i]);
            other->stateB2[i] = stereo_lanes::right (b2[i]);
        }
    };

    loadStates();
    const auto two = both (2.0), leak = both (0.999999);

    for (int n = 0; n < numSamples; ++n)
    {
        if (const auto silent = silentBits (left[n], right[n]); silent != 0)
        {
            // Limits the flush to the channels whose own sample is silent, as processSample()
            // would do for each model alone.
            const auto mask = maskOf (silent);

            for (auto* states : { a1, a2, b1, b2 })
                flushTinyLanes (states, maxStages, mask);
        }

        auto y = stereo_lanes::load (left + n, right + n);

        for (size_t i = 0; i < stages; ++i)
        {
            const auto& k = c[i];

            // Both filters read the same y, which may be replaced only once A and B have run. With
            // g = 1, 2R = 1, empty states and y = 1, h is 1/3 and all three outputs are 1/3, which
            // satisfies hp = y - 2R bp - lp.
            const auto hpA = (y - a2[i] - a1[i] * k.kA) * k.hA;
            const auto bpA = hpA * k.gA + a1[i];
            const auto lpA = bpA * k.gA + a2[i];
            a1[i] = two * bpA - a1[i];
            a2[i] = (two * lpA - a2[i]) * leak;

            const auto hpB = (y - b2[i] - b1[i] * k.kB) * k.hB;
            const auto bpB = hpB * k.gB + b1[i];
            const auto lpB = bpB * k.gB + b2[i];
            b1[i] = two * bpB - b1[i];
            b2[i] = (two * lpB - b2[i]) * leak;

            y = k.input * y + k.lowA * lpA + k.bandA * bpA + k.highA * hpA + k.lowB * lpB + k.bandB * bpB + k.highB * hpB;
        }

        // While the loop runs the current states live in the local lanes, but reset() clears the
        // members. The helper therefore gets the store, both resets and the reload, so that
        // clearing one model can keep the other's states.
        writeLanesClearingNonFinite (y, left[n], right[n], storeStates, [this] { reset(); }, [other] { other->reset(); }, loadStates);
    }

    storeStates();
}

bool MirrorCascade::takeParametersFrom (const MirrorCascade& other) noexcept
{
    // Weights A and B follow from the mode, and the warped cutoffs from the rate, so both must
    // match before anything is copied. Nothing is written before this test, which keeps a refusal
    // free of side effects.
    if (&other == this || other.filterMode != filterMode || other.sampleRate != sampleRate || sampleRate <= 0.0)
        return false;

    // What setParameters() writes, in this mode, and all that updateCoefficients() derives.
    cutoff = other.cutoff;
    resonance = other.resonance;
    driveOrGain = other.driveOrGain;
    stageValue = other.stageValue;

    // setParameters() writes peakQ in peak mode alone, so in other modes this model keeps its own.
    if (filterMode == FilterMode::peak)
        peakQ = other.peakQ;

    mirroredCutoff = other.mirroredCutoff;
    coefficientA = other.coefficientA;
    coefficientB = other.coefficientB;
    stageGain = other.stageGain;
    stageDamping = other.stageDamping;
    stageWeight = other.stageWeight;
    // Outside peak mode the copied key may hold a peakQ unlike this model's own. The next
    // updateCoefficients() then rebuilds the structure once, to the same values.
    structureKey = other.structureKey;
    stageInput = other.stageInput;
    shareA = other.shareA;
    shareB = other.shareB;
    notchCorrection = other.notchCorrection;
    outputGain = other.outputGain;
    // The filter states stay out of the copy: they belong to this model's own channel.
    coefficients = other.coefficients;
    return true;
}

float MirrorCascade::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        for (auto* states : { &stateA1, &stateA2, &stateB1, &stateB2 })
            FilterMath::flushTinyStates (*states);
    }

    auto y = (double) input;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto& c = coefficients[i];

        const auto hpA = (y - stateA2[i] - stateA1[i] * c.kA) * c.hA;
        const auto bpA = hpA * c.gA + stateA1[i];
        const auto lpA = bpA * c.gA + stateA2[i];
        stateA1[i] = 2.0 * bpA - stateA1[i];
        // The factor just below 1 lets the second state leak a millionth of its value per sample.
        // processStereo() uses the same factor, and the two must stay equal for its lanes to
        // match.
        stateA2[i] = (2.0 * lpA - stateA2[i]) * 0.999999;

        const auto hpB = (y - stateB2[i] - stateB1[i] * c.kB) * c.hB;
        const auto bpB = hpB * c.gB + stateB1[i];
        const auto lpB = bpB * c.gB + stateB2[i];
        stateB1[i] = 2.0 * bpB - stateB1[i];
        stateB2[i] = (2.0 * lpB - stateB2[i]) * 0.999999;

        y = c.input * y + c.lowA * lpA + c.bandA * bpA + c.highA * hpA + c.lowB * lpB + c.bandB * bpB + c.highB * hpB;
    }

    // A NaN or infinity in the states would feed back into every later sample, so all stages are
    // cleared and this sample goes out as silence.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }

    return (float) y;
}

float MirrorCascade::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<float>;
    const auto warped = FilterMath::warpForResponse (frequency, rate);
    auto m = 1.0f;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        // Such a stage passes its input on almost unchanged, a factor of about 1, so leaving it
        // out barely moves the product.
        if (stageWeight[i] < 0.001f)
            continue;

        const auto& c = coefficients[i];
        const auto response = [&] (float g, double low, double band, double high)
        {
            // Frequency relative to the filter's own cutoff, where it is j and d shrinks to 2R j:
            // a low-pass factor of 1 at R = 0.25 then gives a magnitude of 2.
            const Complex jw (0.0f, warped / g);
            const auto d = jw * jw + 2.0f * stageDamping[i] * jw + 1.0f;
            return std::abs (d) > 1.0e-10f ? ((float) low + (float) band * jw + (float) high * jw * jw) / d : Complex();
        };

        // The dry part and both filters are added as complex numbers before the magnitude is
        // taken, since their phases decide whether they reinforce or cancel. Magnitudes may be
        // multiplied only from stage to stage.
        m *= std::abs ((float) c.input + response (coefficientA[i], c.lowA, c.bandA, c.highA) + response (coefficientB[i], c.lowB, c.bandB, c.highB));
    }

    return m;
}
