#include "OberheimFilter.h"

#include "StereoLanes.h"

#include <complex>
#include <typeinfo>

OberheimFilter::OberheimFilter()
{
    stageBlend[0] = 1.0f;
}

void OberheimFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
    updateCoefficients();
}

void OberheimFilter::reset() noexcept
{
    integrator1.fill (0.0);
    integrator2.fill (0.0);
}

void OberheimFilter::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    auto& w = outputWeights;
    fillModeWeights (w, mode);

    // Its peak is the low- and high-pass less twice the band, not a bell added to the input.
    if (mode == FilterMode::peak)
    {
        w.fill (0.0);
        w[lowPassWeightIndex] = w[highPassWeightIndex] = 1.0;
        w[bandPassWeightIndex] = -2.0;
    }

    updateCoefficients();
}

void OberheimFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    gainDb = newResonance;
    driveGain = juce::jlimit (1.0f, 20.0f, 1.0f + 9.0f * newDrive / 100.0f);
    stageValue = juce::jlimit (1.0f, 8.0f, newOrder / 12.0f);
    updateCoefficients();
}

void OberheimFilter::updateCoefficients() noexcept
{
    if (! (sampleRate > 0.0))
        return;

    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    coefficient = juce::jmin (FilterMath::warp (fc / rate), 0.97f);

    const auto q = FilterMath::pow10 (0.12f * juce::jlimit (0.0f, 10.0f, resonance));
    const auto g = FilterMath::pow10 (gainDb / (20.0f * stageValue));
    stageGain.fill (g);

    const auto m = readStageRoot ((int) stageValue, (q / 0.70710677f - 0.1f) / 19.9f);
    const auto n = juce::jmin ((int) std::ceil (stageValue), maxStages);

    for (int i = 0; i < maxStages; ++i)
    {
        const auto s = (size_t) i;
        const auto theta = (float) (2 * i + 1) * juce::MathConstants<float>::pi / (float) (4 * n);
        const auto t2 = theta * theta;
        const auto c = 1.0f - t2 * 0.5f + t2 * t2 * 0.041666668f - t2 * t2 * t2 * 0.0013888889f;
        stageInverseQ[s] = juce::jmax (2.0f * c / m, 0.04f);
        stageBlend[s] = juce::jlimit (0.0f, 1.0f, stageValue - (float) i);
    }

    // Stages that stop running start from rest when they return.
    for (auto i = (size_t) n; i < (size_t) numStages; ++i)
        integrator1[i] = integrator2[i] = 0.0;

    numStages = n;

    const auto gainPart = (double) g - 1.0;
    const auto& w = outputWeights;
    inputMix = w[inputWeight];
    lowPassMix = w[lowPassWeightIndex] + gainPart * w[lowPassGainWeight];
    bandPassMix = w[bandPassWeightIndex] + gainPart * w[bandPassGainWeight];
    highPassMix = w[highPassWeightIndex] + gainPart * w[highPassGainWeight];
    outputGain = 1.0 + 0.15 * ((double) driveGain - 1.0);

    const auto gd = (double) coefficient;
    const auto g2p1 = gd * gd + 1.0;

    // Only the stages that run: a change of their number comes through here too.
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        auto& c = stageSolve[i];
        c.r = (double) stageInverseQ[i];
        c.kappa = c.r * gd / g2p1;
        c.inverseKappa = 1.0 / c.kappa;
        c.linearRoot = 1.0 / (1.0 + c.kappa);
        c.inverseG2p1 = 1.0 / g2p1;
        c.linearScale = 1.0 / (c.r * gd + g2p1);

        // y = blend (G (mix)) + (1 - blend) y, folded into one mix per stage.
        const auto blend = (double) stageBlend[i];
        c.input = blend * outputGain * inputMix + 1.0 - blend;
        c.lowPass = blend * outputGain * lowPassMix;
        c.bandPass = blend * outputGain * bandPassMix;
        c.highPass = blend * outputGain * highPassMix;

        // h = 0.75 clip; from the equation, u = (h - m0 - (w - v) / kappa) / (g^2 + 1) with
        // w = r s1 + kappa (h - m0) is (v - r s1) / (kappa (g^2 + 1)); bp = g u + s1, lp = g bp + s2.
        c.clipToW = 0.75 * c.kappa;
        c.rootToU = c.inverseKappa * c.inverseG2p1;
        c.fromU = c.highPass + gd * c.bandPass + gd * gd * c.lowPass;
        c.fromS1 = c.bandPass + gd * c.lowPass;
        c.fromS2 = c.lowPass;
    }
}

float OberheimFilter::processSample (float input) noexcept
{
    if (FilterMath::isSilent (input))
    {
        FilterMath::flushTinyStates (integrator1);
        FilterMath::flushTinyStates (integrator2);
    }

    const auto g = (double) coefficient;
    const auto drive = (double) driveGain;
    auto y = (double) input;

    // Stages past the blended last one would leave y as it is: they are not run.
    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto& c = stageSolve[i];
        const auto s1 = integrator1[i];
        const auto s2 = integrator2[i];
        const auto clip = FilterMath::softClip (drive * y);
        const auto m0 = g * s1 + s2;
        const auto rs1 = c.r * s1;

        // (g^2 + 1) u - h + m0 + tanh (R (g u + s1)) = 0 for the high-pass value u, solved
        // through the tanh's argument v = R (g u + s1), which makes it v + kappa tanh (v) = w
        // with kappa = R g / (g^2 + 1): a function rising with a slope of at least 1 and bent
        // one way on each side of 0, so Newton's method from the linear root closes in from
        // one side without overshooting. It stops once a step no longer moves a float output.
        const auto w = (rs1 - c.kappa * m0) + c.clipToW * clip;
        auto v = w * c.linearRoot;

        for (int step = 0; step < 4; ++step)
        {
            // delta = f / f' with tanh (v) = p / q, over one division.
            double p, q;
            FilterMath::tanhApproxFraction (v, p, q);
            const auto q2 = q * q;
            const auto delta = ((v - w) * q + c.kappa * p) * q / (q2 + c.kappa * std::max (q2 - p * p, 1.0e-6 * q2));
            v -= delta;

            // Newton's error after a step is below kappa delta^2 / 2 in v, g delta^2 / 2 in the
            // band-pass: stop once that is far below what a float output holds.
            if (g * delta * delta < 1.0e-10)
                break;
        }

        // tanh (v) = (w - v) / kappa from the equation, without another tanh.
        auto u = (v - rs1) * c.rootToU;

        if (! std::isfinite (u))
            u = (0.75 * clip - m0 - rs1) * c.linearScale;

        const auto bp = g * u + s1;
        integrator1[i] = (2.0 * bp - s1) * 0.999999;
        const auto lp = g * bp + s2;
        integrator2[i] = (2.0 * lp - s2) * 0.999999;

        y = (c.input * y + (c.fromS1 * s1 + c.fromS2 * s2)) + c.fromU * u;
    }

    const auto out = (float) y;

    // A non-finite input would otherwise stay in the integrators for good.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0f;
    }

    return out;
}

void OberheimFilter::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    auto* other = typeid (rightModel) == typeid (*this) ? static_cast<OberheimFilter*> (&rightModel) : nullptr;

    // Two distinct models of this class with the same number of stages run as lanes;
    // anything else model by model.
    if (other == nullptr || other == this || other->numStages != numStages)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;

    // processSample() for both models in the two lanes, operation for operation; each
    // lane leaves the Newton loop after its own step.
    struct StageLanes
    {
        Pair r, kappa, linearRoot, clipToW, rootToU, linearScale, input, fromU, fromS1, fromS2;
    };

    const auto stages = (size_t) numStages;
    // Plain arrays: a std::array of a vector type drops its alignment attribute.
    StageLanes c[maxStages];
    Pair s1[maxStages], s2[maxStages];

    for (size_t i = 0; i < stages; ++i)
    {
        const auto& a = stageSolve[i];
        const auto& b = other->stageSolve[i];
        c[i] = { pair (a.r, b.r), pair (a.kappa, b.kappa), pair (a.linearRoot, b.linearRoot), pair (a.clipToW, b.clipToW),
                 pair (a.rootToU, b.rootToU), pair (a.linearScale, b.linearScale), pair (a.input, b.input),
                 pair (a.fromU, b.fromU), pair (a.fromS1, b.fromS1), pair (a.fromS2, b.fromS2) };
        s1[i] = pair (integrator1[i], other->integrator1[i]);
        s2[i] = pair (integrator2[i], other->integrator2[i]);
    }

    const auto g = pair ((double) coefficient, (double) other->coefficient);
    const auto drive = pair ((double) driveGain, (double) other->driveGain);
    const auto silence = both ((double) 1.0e-15f);
    const auto tiny = both (1.0e-30);
    const auto leak = both (0.999999);
    const auto two = both (2.0);
    const auto allOnes = _mm_castsi128_pd (_mm_set1_epi32 (-1));

    // One stage of one sample: the flush of a silent sample's states, the clipped input,
    // the Newton solve and the integrators.
    const auto runStage = [&] (size_t i, Pair y, Pair silent) noexcept
    {
        if (lanes (silent) != 0)
        {
            s1[i] = select (silent, (s1[i] + tiny) - tiny, s1[i]);
            s2[i] = select (silent, (s2[i] + tiny) - tiny, s2[i]);
        }

        const auto& k = c[i];
        const auto v0 = drive * y;
        const auto v02 = v0 * v0;
        const auto clip = v0 * (v02 + both (27.0)) / (v02 * v02 + both (9.0) * v02 + both (27.0));
        const auto m0 = g * s1[i] + s2[i];
        const auto rs1 = k.r * s1[i];
        const auto w = (rs1 - k.kappa * m0) + k.clipToW * clip;
        auto v = w * k.linearRoot;
        auto active = allOnes;

        for (int step = 0; step < 4; ++step)
        {
            // FilterMath::tanhApproxFraction()
            const auto x2 = v * v;
            const auto q = both (2027025.0) + x2 * (both (945945.0) + x2 * (both (51975.0) + x2 * both (630.0)));
            const auto p = min (max (v * (both (2027025.0) + x2 * (both (270270.0) + x2 * (both (6930.0) + both (36.0) * x2))), negate (q)), q);
            const auto q2 = q * q;
            const auto delta = ((v - w) * q + k.kappa * p) * q / (q2 + k.kappa * max (q2 - p * p, both (1.0e-6) * q2));
            v = select (active, v - delta, v);
            active = _mm_andnot_pd (less (g * delta * delta, both (1.0e-10)), active);

            if (lanes (active) == 0)
                break;
        }

        auto u = (v - rs1) * k.rootToU;
        u = select (isFinite (u), u, (both (0.75) * clip - m0 - rs1) * k.linearScale);

        const auto bp = g * u + s1[i];
        const auto lp = g * bp + s2[i];
        const auto out = (k.input * y + (k.fromS1 * s1[i] + k.fromS2 * s2[i])) + k.fromU * u;
        s1[i] = (two * bp - s1[i]) * leak;
        s2[i] = (two * lp - s2[i]) * leak;
        return out;
    };

    // The float output, or 0 and cleared states for a lane whose output is not finite;
    // false when a lane was not.
    const auto finish = [&] (Pair y, float* l, float* r) noexcept
    {
        const auto out = _mm_cvtpd_ps (y);
        const auto finite = isFiniteFloat (out);
        const auto allFinite = (_mm_movemask_ps (finite) & bothLanes) == bothLanes;

        if (! allFinite)
        {
            const auto keep = _mm_castps_pd (_mm_unpacklo_ps (finite, finite));

            for (size_t i = 0; i < stages; ++i)
            {
                s1[i] = _mm_and_pd (keep, s1[i]);
                s2[i] = _mm_and_pd (keep, s2[i]);
            }
        }

        storeFloats (_mm_and_ps (out, finite), l, r);
        return allFinite;
    };

    const auto runSamples = [&] (float* l, float* r, int count) noexcept
    {
        for (int n = 0; n < count; ++n)
        {
            auto y = load (l + n, r + n);
            const auto silent = less (abs (y), silence);

            for (size_t i = 0; i < stages; ++i)
                y = runStage (i, y, silent);

            finish (y, l + n, r + n);
        }
    };

    // Each stage waits on the one before it within a sample, but only on its own states
    // across samples: with several stages, stage i runs sample t - i at step t, so that the
    // stages of a step are independent of each other. A chunk whose output held a
    // non-finite value, whose reset the stages ahead of it would have missed, runs again
    // from its start sample by sample.
    constexpr int chunkLength = 64, shortestChunk = 4;
    int done = 0;

    if (stages > 1)
    {
        Pair y[maxStages], silent[maxStages], savedS1[maxStages], savedS2[maxStages];
        float savedLeft[chunkLength], savedRight[chunkLength];

        for (int length; (length = std::min (chunkLength, numSamples - done)) >= shortestChunk; done += length)
        {
            auto* l = left + done;
            auto* r = right + done;
            std::copy (s1, s1 + stages, savedS1);
            std::copy (s2, s2 + stages, savedS2);
            std::copy (l, l + length, savedLeft);
            std::copy (r, r + length, savedRight);
            bool allFinite = true;

            for (int t = 0; t < length + (int) stages - 1; ++t)
            {
                for (auto i = stages; i-- > 0;)
                {
                    const auto n = t - (int) i;

                    if (n < 0 || n >= length)
                        continue;

                    if (i == 0)
                    {
                        y[0] = load (l + n, r + n);
                        silent[0] = less (abs (y[0]), silence);
                    }

                    const auto out = runStage (i, y[i], silent[i]);

                    if (i + 1 < stages)
                    {
                        y[i + 1] = out;
                        silent[i + 1] = silent[i];
                    }
                    else
                    {
                        allFinite = finish (out, l + n, r + n) && allFinite;
                    }
                }
            }

            if (! allFinite)
            {
                std::copy (savedS1, savedS1 + stages, s1);
                std::copy (savedS2, savedS2 + stages, s2);
                std::copy (savedLeft, savedLeft + length, l);
                std::copy (savedRight, savedRight + length, r);
                runSamples (l, r, length);
            }
        }
    }

    runSamples (left + done, right + done, numSamples - done);

    for (size_t i = 0; i < stages; ++i)
    {
        integrator1[i] = stereo_lanes::left (s1[i]);
        other->integrator1[i] = stereo_lanes::right (s1[i]);
        integrator2[i] = stereo_lanes::left (s2[i]);
        other->integrator2[i] = stereo_lanes::right (s2[i]);
    }
}

float OberheimFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto e = (double) juce::jmin (FilterMath::warp (fc / rate), 0.97f);

    if (e < 0.001)
        return 1.0f;

    // The stages as the output plays them at small signals: the input clip's slope
    // 0.75 x drive, the output gain, the mix with the gain parts and each stage's blend.
    using Complex = std::complex<double>;
    const auto omega = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate) / e;
    const Complex s (0.0, omega);
    const auto inputSlope = 0.75 * (double) driveGain;
    Complex result (1.0, 0.0);

    for (size_t i = 0; i < (size_t) numStages; ++i)
    {
        const auto d = s * s + (double) stageInverseQ[i] * s + 1.0;

        if (std::norm (d) < 1.0e-20)
            continue;

        const auto stage = outputGain * (inputMix + inputSlope * (lowPassMix + bandPassMix * s + highPassMix * s * s) / d);
        const auto blend = (double) stageBlend[i];
        result *= stage * blend + (1.0 - blend);
    }

    const auto m = (float) std::abs (result);
    return std::isfinite (m) ? m : 0.0f;
}
