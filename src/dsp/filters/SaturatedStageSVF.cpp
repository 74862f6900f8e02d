#include "SaturatedStageSVF.h"

#include "CutoffRuns.h"
#include "StereoLanes.h"

#include <typeinfo>

SaturatedStageSVF::SaturatedStageSVF()
{
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" };
    gainParameterInfo[2] = { "Drive", 0.0f, 100.0f, 20.0f, -1.0f, "%" };
}

void SaturatedStageSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    inverseSampleRate = (float) (1.0 / spec.sampleRate);
    maxCutoff = 0.49f * (float) spec.sampleRate;
    SaturatedCascade::prepare (spec);
}

void SaturatedStageSVF::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
    dcState.fill (0.0);
}

void SaturatedStageSVF::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    fillModeWeights (outputWeights, mode);
    structureDirty = true;
}

void SaturatedStageSVF::setDrive (float drivePercent) noexcept
{
    // A cutoff sweep sets the same drive again: its divisions are kept.
    if (drivePercent == appliedDrive)
        return;

    appliedDrive = drivePercent;
    const auto d = 1.0 + 5.0 * (double) drivePercent / 100.0;
    driveGain = d < 1.0 ? 1.0 : juce::jmin (d, 5.0);
    inverseDriveGain = 1.0 / driveGain;
    clipBias = 0.15 * driveGain;
    clipBiasOutput = FilterMath::softClip (clipBias);

    // Each stage gives back what the drive and the clipper's slope at the bias added, so that
    // small signals keep their level whatever the drive and the number of stages.
    const auto v = clipBias;
    const auto v2 = v * v;
    const auto den = v2 * v2 + 9.0 * v2 + 27.0;
    const auto clipSlope = ((3.0 * v2 + 27.0) * den - v * (v2 + 27.0) * (4.0 * v2 * v + 18.0 * v)) / (den * den);
    stageMakeUp = 1.0 / (driveGain * clipSlope);
}

// The terms of a stage that move with the cutoff; the mix's terms (c.lowPass ...) must be set.
// One expression for a double and for a vector of them, so that both give the same bits.
template <typename Value>
inline SaturatedStageSVF::CutoffTerms<Value> SaturatedStageSVF::stageCutoffTerms (Value gd, float damping, const StageMix& mix,
                                                                                   const StageCoefficients& c) const noexcept
{
    const auto k = 2.0 * (double) damping + gd;
    const auto h = 1.0 / (k * gd + 1.0);

    // For a stage input of 0: hp0 = -h (k s1 + s2), bp0 = g hp0 + s1, lp0 = g bp0 + s2.
    const auto bandFromS1 = 1.0 - gd * h * k;
    return { k,
             h,
             (mix.input + h * (mix.highPass + gd * (mix.bandPass + gd * mix.lowPass))) * driveGain,
             -c.highPass * h * k + c.bandPass * bandFromS1 + c.lowPass * gd * bandFromS1,
             -c.highPass * h - c.bandPass * gd * h + c.lowPass * (1.0 - gd * gd * h),
             2.0 * gd,
             2.0 * gd * h,
             2.0 * gd * gd * h };
}

inline void SaturatedStageSVF::setStageCutoffTerms (StageCoefficients& c, const StageMix& mix, float g, float damping) const noexcept
{
    const auto gd = (double) g;
    const auto t = stageCutoffTerms (gd, damping, mix, c);
    c.g = gd;
    c.k = t.k;
    c.h = t.h;
    c.slope = t.slope;
    c.fromS1 = t.fromS1;
    c.fromS2 = t.fromS2;
    c.twoG = t.twoG;
    c.dToS1 = t.dToS1;
    c.dToS2 = t.dToS2;
}

void SaturatedStageSVF::updateCoefficients() noexcept
{
    auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, maxCutoff);
    const auto g = FilterMath::warp (fc * inverseSampleRate);

    // 0.150515 is log10 of sqrt 2: at resonance 0 a single stage reaches a quality of 1.
    const auto gainMode = FilterMode::isGainMode (filterMode);
    const auto peakMode = filterMode == FilterMode::peak;
    const auto peakQuality = peakMode ? getPeakQualityForBoost() : 0.0f;

    // The resonance's share per stage moves with the resonance and the stage count only.
    if (! gainMode && (resonance != scaleKey.resonance || inverseStages != scaleKey.inverseStages))
        scaleKey = { resonance, inverseStages, FilterMath::pow10 ((0.12f * resonance + 0.150515f) * inverseStages) };

    const auto scale = gainMode ? 1.0f : scaleKey.scale;

    // Only the stages that run: a rebuild that adds stages calls this again.
    for (int i = 0; i < numStages; ++i)
    {
        const auto s = (size_t) i;
        stageCoefficient[s] = g;
        const auto q = peakMode ? peakQuality : scale * stageQ[s];
        stageDamping[s] = juce::jmax (1.0f / (2.0f * q), 0.01f);

        // The stage's output and its clipper input are affine in the stage input y:
        // v = slope * y + (a part from the states), so y enters each stage as late as it can.
        const auto mix = getStageMix (i);
        auto& c = coefficients[s];
        const auto blend = (double) stageBlend[s];
        c.lowPass = mix.lowPass * driveGain;
        c.bandPass = mix.bandPass * driveGain;
        c.highPass = mix.highPass * driveGain;
        setStageCutoffTerms (c, mix, g, stageDamping[s]);
        c.wet = (1.0 - dcCoefficient) * stageMakeUp * blend;
        c.dry = 1.0 - blend;
    }
}

// setParameters() with the knobs but the cutoff as they were, where that neither rebuilds the
// stages nor moves the drive: only the terms that follow the cutoff change. `g` is the warped
// cutoff, as updateCoefficients() works it out.
void SaturatedStageSVF::setCutoffOnly (float newCutoff, float g) noexcept
{
    cutoff = newCutoff;

    for (int i = 0; i < numStages; ++i)
    {
        const auto s = (size_t) i;
        stageCoefficient[s] = g;
        setStageCutoffTerms (coefficients[s], getStageMix (i), g, stageDamping[s]);
    }

    if (++updateCounter >= updateInterval)
        updateCounter = 0;
}

bool SaturatedStageSVF::takeParametersFrom (const SaturatedStageSVF& other) noexcept
{
    // Only a pass that keeps the drive's terms and the stage structure as they are: a rebuild
    // here would also let this model's own resting stages decay.
    if (&other == this || other.filterMode != filterMode || other.sampleRate != sampleRate || other.appliedDrive != appliedDrive || updateCounter == 0
        || structureDirty || other.appliedOrder != appliedOrder || other.appliedResonance != appliedResonance)
        return false;

    cutoff = other.cutoff;
    resonance = other.resonance;
    const auto running = (size_t) numStages;
    std::copy_n (other.stageCoefficient.begin(), running, stageCoefficient.begin());
    std::copy_n (other.stageDamping.begin(), running, stageDamping.begin());
    std::copy_n (other.coefficients.begin(), running, coefficients.begin());

    if (++updateCounter >= updateInterval)
        updateCounter = 0;

    return true;
}

float SaturatedStageSVF::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
        FilterMath::flushTinyStates (dcState);
    }

    auto y = (double) input;

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto& c = coefficients[i];
        const auto s1 = integrator1[i];
        const auto s2 = integrator2[i];
        const auto dc = dcState[i];

        // The clipper's input, its part from the states ready before y arrives.
        const auto v = c.slope * y + (c.fromS1 * s1 + c.fromS2 * s2 + clipBias);

        // hp = d h, bp = g hp + s1, lp = g bp + s2; s1' = 2 bp - s1, s2' = 2 lp - s2.
        const auto d = y - s2 - c.k * s1;
        integrator1[i] = s1 + c.dToS1 * d;
        integrator2[i] = (s2 + c.twoG * s1) + c.dToS2 * d;

        // The clipper's output less its bias: the bias is taken off beside it, off the chain.
        const auto clipped = FilterMath::softClip (v);
        const auto offset = dc + clipBiasOutput;

        // dc' = dc (1 - a) + clipped a;  y' = (clipped - dc') make-up blend + (1 - blend) y
        dcState[i] = dc * (1.0 - dcCoefficient) + (clipped - clipBiasOutput) * dcCoefficient;
        y = clipped * c.wet + (c.dry * y - offset * c.wet);
    }

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }

    return (float) y;
}

// Both channels in one vector: processSample()'s operations in its order, lane by lane, each
// lane with its own model's coefficients and bias.
void SaturatedStageSVF::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // A single sample gains less from the vector than filling it costs: the stages are light.
    if (typeid (rightModel) != typeid (*this) || static_cast<SaturatedStageSVF&> (rightModel).numStages != numStages || numSamples == 1)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;
    auto& other = static_cast<SaturatedStageSVF&> (rightModel);
    const auto stages = (size_t) numStages;

    struct StageLanes
    {
        Pair k, slope, fromS1, fromS2, twoG, dToS1, dToS2, wet, dry;
    };

    std::array<StageLanes, maxStages> lanes;

    for (size_t i = 0; i < stages; ++i)
    {
        const auto& a = coefficients[i];
        const auto& b = other.coefficients[i];
        lanes[i] = { pair (a.k, b.k), pair (a.slope, b.slope), pair (a.fromS1, b.fromS1), pair (a.fromS2, b.fromS2), pair (a.twoG, b.twoG),
                     pair (a.dToS1, b.dToS1), pair (a.dToS2, b.dToS2), pair (a.wet, b.wet), pair (a.dry, b.dry) };
    }

    Pair state1[maxStages], state2[maxStages], dc[maxStages];

    // The running stages' states; the resting ones stay in the models.
    const auto load = [&]
    {
        for (size_t i = 0; i < stages; ++i)
        {
            state1[i] = pair (integrator1[i], other.integrator1[i]);
            state2[i] = pair (integrator2[i], other.integrator2[i]);
            dc[i] = pair (dcState[i], other.dcState[i]);
        }
    };

    const auto store = [&]
    {
        for (size_t i = 0; i < stages; ++i)
        {
            integrator1[i] = stereo_lanes::left (state1[i]);
            integrator2[i] = stereo_lanes::left (state2[i]);
            dcState[i] = stereo_lanes::left (dc[i]);
            other.integrator1[i] = stereo_lanes::right (state1[i]);
            other.integrator2[i] = stereo_lanes::right (state2[i]);
            other.dcState[i] = stereo_lanes::right (dc[i]);
        }
    };

    load();
    const auto bias = pair (clipBias, other.clipBias);
    const auto biasOutput = pair (clipBiasOutput, other.clipBiasOutput);
    const auto keep = both (1.0 - dcCoefficient), track = both (dcCoefficient);

    // How often each lane's resting stages (kept in the models) are due a flush: a run that
    // is started again must not flush them twice, so they are flushed once a stretch is done.
    int restingFlushes[2] {};

    const auto runStage = [&] (int stage, Pair y, int silentInput)
    {
        const auto i = (size_t) stage;

        if (silentInput != 0)
        {
            const auto silent = maskOf (silentInput);
            flushTinyLanes (state1 + i, 1, silent);
            flushTinyLanes (state2 + i, 1, silent);
            flushTinyLanes (dc + i, 1, silent);

            if (stage == 0)
            {
                restingFlushes[0] += silentInput & 1;
                restingFlushes[1] += silentInput >> 1;
            }
        }

        const auto& c = lanes[i];
        const auto s1 = state1[i];
        const auto s2 = state2[i];
        const auto d0 = dc[i];
        const auto v = c.slope * y + (c.fromS1 * s1 + c.fromS2 * s2 + bias);
        const auto d = y - s2 - c.k * s1;
        state1[i] = s1 + c.dToS1 * d;
        state2[i] = (s2 + c.twoG * s1) + c.dToS2 * d;
        const auto clipped = softClip (v);
        const auto offset = d0 + biasOutput;
        dc[i] = d0 * keep + (clipped - biasOutput) * track;
        return clipped * c.wet + (c.dry * y - offset * c.wet);
    };

    constexpr int chunk = 64;
    float inLeft[chunk], inRight[chunk];
    int silence[chunk];
    Pair saved1[maxStages], saved2[maxStages], savedDc[maxStages];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto length = std::min (chunk, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;

        for (int n = 0; n < length; ++n)
        {
            inLeft[n] = l[n];
            inRight[n] = r[n];
            silence[n] = silentBits (l[n], r[n]);
        }

        auto skewed = length > 1 && numStages > 1;

        if (skewed)
            for (size_t i = 0; i < stages; ++i)
            {
                saved1[i] = state1[i];
                saved2[i] = state2[i];
                savedDc[i] = dc[i];
            }

        const auto output = [&] (int n, Pair y)
        {
            const auto finiteOut = stereo_lanes::lanes (isFinite (y));

            if (finiteOut != 3)
            {
                // Skewed, the earlier stages have gone on past this sample: the stretch is run
                // again in sample order.
                if (skewed)
                    return false;

                // As processSample(): a lane gone non-finite clears its own model.
                store();

                if ((finiteOut & 1) == 0)
                    reset();

                if ((finiteOut & 2) == 0)
                    other.reset();

                load();
                y = _mm_and_pd (isFinite (y), y);
            }

            l[n] = (float) stereo_lanes::left (y);
            r[n] = (float) stereo_lanes::right (y);
            return true;
        };

        restingFlushes[0] = restingFlushes[1] = 0;

        if (! runStages (inLeft, inRight, silence, length, skewed, runStage, output))
        {
            for (size_t i = 0; i < stages; ++i)
            {
                state1[i] = saved1[i];
                state2[i] = saved2[i];
                dc[i] = savedDc[i];
            }

            skewed = false;
            restingFlushes[0] = restingFlushes[1] = 0;
            runStages (inLeft, inRight, silence, length, false, runStage, output);
        }

        for (auto* model : { this, &other })
            for (auto& count = restingFlushes[model == this ? 0 : 1]; count > 0; --count)
            {
                FilterMath::flushTinyStates (model->integrator1);
                FilterMath::flushTinyStates (model->integrator2);
                FilterMath::flushTinyStates (model->dcState);
            }
    }

    store();
}

// The knobs move sample by sample: both models' coefficients are worked out once where the
// right model can take the left one's, and each sample runs both channels in one vector, the
// running stages' states held in the lanes over the run.
void SaturatedStageSVF::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;
    auto& other = static_cast<SaturatedStageSVF&> (rightModel);
    Pair state1[maxStages], state2[maxStages], dc[maxStages];
    size_t held = 0; // the stages whose states are in the lanes; the models hold the rest

    const auto load = [&]
    {
        held = other.numStages == numStages ? (size_t) numStages : 0;

        for (size_t i = 0; i < held; ++i)
        {
            state1[i] = pair (integrator1[i], other.integrator1[i]);
            state2[i] = pair (integrator2[i], other.integrator2[i]);
            dc[i] = pair (dcState[i], other.dcState[i]);
        }
    };

    const auto store = [&]
    {
        for (size_t i = 0; i < held; ++i)
        {
            integrator1[i] = stereo_lanes::left (state1[i]);
            integrator2[i] = stereo_lanes::left (state2[i]);
            dcState[i] = stereo_lanes::left (dc[i]);
            other.integrator1[i] = stereo_lanes::right (state1[i]);
            other.integrator2[i] = stereo_lanes::right (state2[i]);
            other.dcState[i] = stereo_lanes::right (dc[i]);
        }

        held = 0;
    };

    // Whether setParameters() with these knobs rebuilds a model's stages, which moves its
    // resting states and may change the stage count.
    const auto rebuilds = [] (const SaturatedStageSVF& m, float newResonance, float newOrder)
    { return m.updateCounter == 0 || m.structureDirty || newOrder != m.appliedOrder || newResonance != m.appliedResonance; };

    // A cutoff moving under still knobs changes only the cutoff's terms: the warped cutoffs are
    // worked out for a stretch of the run at once, and a right model that holds all the left
    // one's values plays from the left one's coefficients, taking them over when the run leaves
    // that path or ends.
    constexpr int stretch = 64;
    alignas (16) float warped[stretch + 4] {};
    int stretchStart = 0, stretchEnd = 0;
    auto rightShares = false, rightLags = false;
    const StageCoefficients* rightCoefficients = other.coefficients.data();

    // With the right model sharing, the first stages' cutoff terms are worked out for the
    // stretch at once, two samples to a vector, and both lanes play them; the left model takes
    // the terms of the last sample played once the run leaves that path or ends.
    constexpr int termStages = 2;
    enum { termK, termH, termSlope, termFromS1, termFromS2, termTwoG, termDToS1, termDToS2, numTerms };
    alignas (16) double stretchTerms[termStages][numTerms][stretch + 2];
    int termsEnd = 0; // the stretch's terms are worked out from the sample it started at up to here
    int playing = -1; // the stretch sample whose terms the lanes play but the left model has not taken

    const auto fillTerms = [&] (int n)
    {
        using Two = double __attribute__ ((vector_size (16)));

        for (int i = 0; i < numStages; ++i)
        {
            const auto s = (size_t) i;
            const auto mix = getStageMix (i);
            auto* t = stretchTerms[i];

            for (int j = n - stretchStart; j < stretchEnd - stretchStart; j += 2)
            {
                const auto gd = (Two) _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (warped + j))));
                const auto terms = stageCutoffTerms (gd, stageDamping[s], mix, coefficients[s]);
                _mm_storeu_pd (t[termK] + j, (__m128d) terms.k);
                _mm_storeu_pd (t[termH] + j, (__m128d) terms.h);
                _mm_storeu_pd (t[termSlope] + j, (__m128d) terms.slope);
                _mm_storeu_pd (t[termFromS1] + j, (__m128d) terms.fromS1);
                _mm_storeu_pd (t[termFromS2] + j, (__m128d) terms.fromS2);
                _mm_storeu_pd (t[termTwoG] + j, (__m128d) terms.twoG);
                _mm_storeu_pd (t[termDToS1] + j, (__m128d) terms.dToS1);
                _mm_storeu_pd (t[termDToS2] + j, (__m128d) terms.dToS2);
            }
        }

        termsEnd = stretchEnd;
    };

    // The left model takes the terms the lanes have been playing, as setCutoffOnly() would have set them.
    const auto settle = [&]
    {
        if (playing < 0)
            return;

        const auto j = (size_t) playing;

        for (int i = 0; i < numStages; ++i)
        {
            const auto s = (size_t) i;
            const auto& t = stretchTerms[i];
            auto& c = coefficients[s];
            stageCoefficient[s] = warped[j];
            c.g = (double) warped[j];
            c.k = t[termK][j];
            c.h = t[termH][j];
            c.slope = t[termSlope][j];
            c.fromS1 = t[termFromS1][j];
            c.fromS2 = t[termFromS2][j];
            c.twoG = t[termTwoG][j];
            c.dToS1 = t[termDToS1][j];
            c.dToS2 = t[termDToS2][j];
        }

        playing = -1;
    };

    const auto catchUpRight = [&]
    {
        settle();

        if (! rightLags)
            return;

        const auto running = (size_t) numStages;
        std::copy_n (stageCoefficient.begin(), running, other.stageCoefficient.begin());
        std::copy_n (coefficients.begin(), running, other.coefficients.begin());
        rightLags = false;
    };

    const auto keep = both (1.0 - dcCoefficient), track = both (dcCoefficient);
    load();

    for (int n = 0; n < numSamples; ++n)
    {
        if (knobs.set[n])
        {
            const auto newResonance = knobs.resonance[n], newOrder = knobs.order[n];
            const auto restructure = rebuilds (*this, newResonance, newOrder) || rebuilds (other, newResonance, newOrder);

            if (! restructure && knobs.drive[n] == appliedDrive)
            {
                if (n >= stretchEnd)
                {
                    settle();
                    stretchStart = n;
                    stretchEnd = std::min (numSamples, n + stretch);
                    termsEnd = 0;
                    cutoff_runs::warpCutoffs<cutoff_runs::Scale::timesInverseRate> (knobs.cutoff + n, stretchEnd - n, maxCutoff, inverseSampleRate, warped);
                }

                if (rightShares && held != 0 && numStages <= termStages)
                {
                    // setCutoffOnly() on both models, its terms taken from the stretch's.
                    if (n >= termsEnd)
                        fillTerms (n);

                    cutoff = other.cutoff = knobs.cutoff[n];
                    playing = n - stretchStart;
                    rightLags = true;

                    for (auto* model : { this, &other })
                        if (++model->updateCounter >= model->updateInterval)
                            model->updateCounter = 0;
                }
                else
                {
                    settle();
                    setCutoffOnly (knobs.cutoff[n], warped[n - stretchStart]);

                    if (rightShares)
                    {
                        other.cutoff = cutoff;
                        rightLags = true;

                        if (++other.updateCounter >= other.updateInterval)
                            other.updateCounter = 0;
                    }
                    else if (! (rightShares = other.takeParametersFrom (*this)))
                    {
                        other.setParameters (knobs.cutoff[n], newResonance, knobs.drive[n], newOrder);
                    }
                }
            }
            else
            {
                catchUpRight();
                termsEnd = 0;

                if (restructure)
                    store();

                setParameters (knobs.cutoff[n], newResonance, knobs.drive[n], newOrder);

                if (! (rightShares = other.takeParametersFrom (*this)))
                    other.setParameters (knobs.cutoff[n], newResonance, knobs.drive[n], newOrder);

                if (restructure)
                    load();
            }

            rightCoefficients = rightShares ? coefficients.data() : other.coefficients.data();
        }

        if (held == 0)
        {
            catchUpRight();
            left[n] = processSample (left[n]);
            right[n] = other.processSample (right[n]);
            continue;
        }

        // processSample()'s operations in its order, lane by lane.
        if (const auto silent = silentBits (left[n], right[n]); silent != 0)
        {
            const auto mask = maskOf (silent);
            flushTinyLanes (state1, (int) held, mask);
            flushTinyLanes (state2, (int) held, mask);
            flushTinyLanes (dc, (int) held, mask);

            // The resting stages, in the models (the held ones there are written over later).
            for (auto* model : { this, &other })
                if ((silent & (model == this ? 1 : 2)) != 0)
                {
                    FilterMath::flushTinyStates (model->integrator1);
                    FilterMath::flushTinyStates (model->integrator2);
                    FilterMath::flushTinyStates (model->dcState);
                }
        }

        const auto bias = pair (clipBias, other.clipBias);
        const auto biasOutput = pair (clipBiasOutput, other.clipBiasOutput);
        auto y = pair ((double) left[n], (double) right[n]);

        // Each stage with its lanes' terms as term (stage, member of StageCoefficients, index in the stretch's).
        const auto playStages = [&] (auto term) __attribute__ ((always_inline))
        {
            for (size_t i = 0; i < held; ++i)
            {
                const auto s1 = state1[i];
                const auto s2 = state2[i];
                const auto d0 = dc[i];
                const auto v = term (i, &StageCoefficients::slope, termSlope) * y
                               + (term (i, &StageCoefficients::fromS1, termFromS1) * s1 + term (i, &StageCoefficients::fromS2, termFromS2) * s2 + bias);
                const auto d = y - s2 - term (i, &StageCoefficients::k, termK) * s1;
                state1[i] = s1 + term (i, &StageCoefficients::dToS1, termDToS1) * d;
                state2[i] = (s2 + term (i, &StageCoefficients::twoG, termTwoG) * s1) + term (i, &StageCoefficients::dToS2, termDToS2) * d;
                const auto clipped = softClip (v);
                const auto offset = d0 + biasOutput;
                dc[i] = d0 * keep + (clipped - biasOutput) * track;
                const auto wet = pair (coefficients[i].wet, rightCoefficients[i].wet);
                y = clipped * wet + (pair (coefficients[i].dry, rightCoefficients[i].dry) * y - offset * wet);
            }
        };

        if (playing >= 0)
            playStages ([&, j = (size_t) playing] (size_t i, double StageCoefficients::*, int t) { return both (stretchTerms[i][t][j]); });
        else
            playStages ([&] (size_t i, double StageCoefficients::*member, int)
                        { return pair (coefficients[i].*member, rightCoefficients[i].*member); });

        writeLanesClearingNonFinite (y, left[n], right[n], store, [this] { reset(); }, [&other] { other.reset(); }, load);
    }

    catchUpRight();
    store();
}

// For small signals each stage's clipper and make-up come to 1; the DC tracker is left.
std::complex<float> SaturatedStageSVF::getStageFollowerGain (float frequency, float rate) const noexcept
{
    const auto w = juce::MathConstants<float>::twoPi * frequency / rate;
    const std::complex<float> zInv (std::cos (w), -std::sin (w));
    const auto tracker = 1.0f - (float) dcCoefficient / (1.0f - (1.0f - (float) dcCoefficient) * zInv);

    return tracker;
}
