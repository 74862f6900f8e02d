/*
 * Runs a two-pole loop whose positive feedback grows with the level of the input, and blends its
 * low-, band- and high-pass outputs with the input according to the mode. Knob and mode changes
 * end in updateCoefficients(), which stores the constants of the per-sample solve. processStereo()
 * repeats the solve of processSample() in two SIMD lanes and hands single samples over to it, so
 * the two must change together. Both work on the same integrators, envelope and last K. prepare()
 * has to run before audio, since the constructor leaves the mode weights at zero.
 */
#include "SallenKeyFilter.h"

#include "StereoLanes.h"

#include <complex>
#include <typeinfo>

SallenKeyFilter::SallenKeyFilter()
{
    // This knob arrives in setParameters() as newOrder; its default of 50 gives an input gain of
    // 5.5.
    parameterInfo[3] = { "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = parameterInfo[3];
}

void SallenKeyFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // Setting the current mode again refills the weights and recomputes the coefficients, so the
    // new rate must already be stored.
    setFilterMode (mode);
    reset();
}

void SallenKeyFilter::reset() noexcept
{
    integrator1 = 0.0;
    integrator2 = 0.0;
    // The envelope raises the loop gain: after a reset it starts from silence too.
    envelope = 0.0;
}

void SallenKeyFilter::setFilterMode (int newMode) noexcept
{
    // The requested mode is kept as given, so getOwnMode() reports shelf/peak/shelf even while the
    // low-pass weights run.
    mode = newMode;
    // Shelf/peak/shelf has no form here: it runs as the low-pass.
    fillModeWeights (modeWeights, newMode == FilterMode::shelfPeakShelf ? FilterMode::lowPass : newMode);
    updateCoefficients();
}

void SallenKeyFilter::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    resonance = newResonance;
    saturation = 1.0f + 9.0f * newOrder / 100.0f;
    // Used twice: updateMix() takes it as the shelf or bell gain, and half of it scales how far
    // the envelope raises K.
    driveGain = juce::jlimit (0.1f, 20.0f, 1.0f + 9.0f * newDrive / 100.0f);
    updateCoefficients();
}

void SallenKeyFilter::updateMix() noexcept
{
    // The gain weights carry just the surplus over unity: a gain of 1 adds nothing, a gain of 10
    // adds 9 times the weight.
    const auto gainPart = (double) driveGain - 1.0;
    inputMix = modeWeights[inputWeight];
    lowPassMix = modeWeights[lowPassWeightIndex] + gainPart * modeWeights[lowPassGainWeight];
    bandPassMix = modeWeights[bandPassWeightIndex] + gainPart * modeWeights[bandPassGainWeight];
    highPassMix = modeWeights[highPassWeightIndex] + gainPart * modeWeights[highPassGainWeight];
    // A pure high-pass of weight 1 becomes in - lp - bp: mixInput is 1 and the other two are -1.
    mixLowPass = lowPassMix - highPassMix;
    mixInput = inputMix + highPassMix;
    mixBandPass = bandPassMix - highPassMix;
    halfDrive = 0.5 * (double) driveGain;
}

void SallenKeyFilter::updateCoefficients() noexcept
{
    // The mix does not depend on the rate, so it is refreshed even if the check below stops the
    // rest. The negated form of that check also stops a NaN rate.
    updateMix();

    if (! (sampleRate > 0.0))
        return;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * (float) sampleRate);
    coefficient = FilterMath::warp (fc / (float) sampleRate);
    // A resonance of 0.5 or less gives K = 1, 0.707 gives about 1.59, and from 20 up the cap of
    // 2.95 holds. At 3 the damping 3 - K would vanish.
    feedbackGain = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / juce::jmax ((double) resonance, 0.5));
    // Above a resonance of 2 both integrators lose a little per sample: 12 gives 1 - 10 x 0.00015
    // = 0.9985.
    leak = 1.0 - juce::jmax ((double) resonance - 2.0, 0.0) * 0.00015;

    const auto g = (double) coefficient;
    // Solves (3 - K) g + 1 + g^2 = 0.1 for K; with g = 1 the bound is 4.9.
    loopGainBound = (g * g + 0.9) / g + 3.0;
    bandScale = 1.0 / (2.0 * g + 1.0);
    loopBase = 3.0 * g + 1.0 + g * g;
    gSquared = g * g;
    stateWeight = 2.0 * g + 1.0;
    baseFeedback = std::min (2.98, feedbackGain);
}

// K is taken from the stored s2 before the solve, so the equations for u1 and u2 are linear and
// need no iteration.
float SallenKeyFilter::processSample (float x) noexcept
{
    const auto in = (double) FilterMath::softClip (saturation * x);

    // A non-finite input would otherwise stay in the envelope for good and hold the output at 0.
    if (! std::isfinite (in))
    {
        reset();
        return 0.0f;
    }

    // With no input the states decay towards the denormal range, where arithmetic can become very
    // slow.
    if (FilterMath::isSilent (x))
    {
        std::array<double, 3> states { integrator1, integrator2, envelope };
        FilterMath::flushTinyStates (states);
        integrator1 = states[0];
        integrator2 = states[1];
        envelope = states[2];
    }

    auto s1 = integrator1;
    auto s2 = integrator2;

    // Written as a negation so that a NaN state, which fails every comparison, is cleared as well.
    if (! (std::abs (s1) <= 50.0 && std::abs (s2) <= 50.0))
    {
        s1 = s2 = 0.0;
        integrator2 = 0.0;
    }

    const auto level = std::abs (in);
    // Closes 5 % of the gap per sample when rising and 0.1 % when falling, so K rises fast and
    // lets go slowly. The steps are per sample, so the times in seconds depend on the rate.
    envelope += (level - envelope) * (level > envelope ? 0.05 : 0.001);

    const auto g = (double) coefficient;
    // The lift is quadratic up to an envelope of 0.2 and linear above. With halfDrive = 0.5, an
    // envelope of 0.1 adds 0.025 and one of 0.4 adds 0.2.
    const auto k0 = baseFeedback + halfDrive * envelope * std::min (5.0 * envelope, 1.0);

    // The feedback signal K s2 soft-clipped: K = k0 clip (k0 s2) / (k0 s2) = k0 n / d, in double
    // precision, where a decaying s2 never reaches the denormal range of a float. K and u2 are
    // each one division from n and d, so the two run side by side; at the bound on K the
    // loop's denominator (3 - K) g + 1 + g^2 is 0.1.
    const auto fed = k0 * s2;
    const auto fed2 = fed * fed;
    // For a tiny signal n / d is 1 and K = k0; at fed = 3 it is 36 / 189, about 0.19, so strong
    // feedback weakens itself.
    const auto n = fed2 + 27.0;
    const auto d = fed2 * (fed2 + 9.0) + 27.0;
    const auto numerator = gSquared * in + g * s1 + stateWeight * s2;
    double k, u2;

    // Compares K with the bound without dividing, which is valid because d is at least 27.
    if (k0 * n <= loopGainBound * d)
    {
        k = k0 * n / d;
        u2 = numerator * d / (loopBase * d - g * k0 * n);
    }
    else
    {
        k = loopGainBound;
        // The denominator is 0.1 here, hence the factor of 10.
        u2 = numerator * 10.0;
    }

    lastLoopGain = k;
    const auto u1 = ((k + g) * u2 + g * in + s1) * bandScale;

    // Trapezoidal update: twice the new value minus the old state. The first integrator holds u1 -
    // k u2, the difference between its node and the feedback.
    integrator2 = (2.0 * u2 - s2) * leak;
    integrator1 = (2.0 * (u1 - k * u2) - s1) * leak;

    const auto lp = u2;
    const auto bp = (u1 - u2) * (3.0 - k);
    // With hp = in - bp - lp folded into the mix.
    const auto out = (float) (mixLowPass * lp + mixInput * in + mixBandPass * bp);
    return std::isfinite (out) ? out : 0.0f;
}

void SallenKeyFilter::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Two distinct models of this class run as lanes; anything else model by model.
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        // With one object for both channels, the two lanes would start from the same states and
        // the second store would overwrite the first.
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    using namespace stereo_lanes;
    auto& other = static_cast<SallenKeyFilter&> (rightModel);

    // processSample() for both models in the two lanes, operation for operation.
    const auto saturations = _mm_setr_ps (saturation, other.saturation, 0.0f, 0.0f);
    const auto g = pair ((double) coefficient, (double) other.coefficient);
    const auto squared = pair (gSquared, other.gSquared);
    const auto weight = pair (stateWeight, other.stateWeight);
    const auto feedbackBase = pair (baseFeedback, other.baseFeedback);
    const auto drives = pair (halfDrive, other.halfDrive);
    const auto bound = pair (loopGainBound, other.loopGainBound);
    const auto base = pair (loopBase, other.loopBase);
    const auto scale = pair (bandScale, other.bandScale);
    const auto leaks = pair (leak, other.leak);
    const auto mixLp = pair (mixLowPass, other.mixLowPass);
    const auto mixIn = pair (mixInput, other.mixInput);
    const auto mixBp = pair (mixBandPass, other.mixBandPass);

    auto s1 = pair (integrator1, other.integrator1);
    auto s2 = pair (integrator2, other.integrator2);
    auto env = pair (envelope, other.envelope);
    auto k = pair (lastLoopGain, other.lastLoopGain);

    // The helpers are qualified because the parameters left and right hide their names.
    const auto storeStates = [&]
    {
        integrator1 = stereo_lanes::left (s1);
        other.integrator1 = stereo_lanes::right (s1);
        integrator2 = stereo_lanes::left (s2);
        other.integrator2 = stereo_lanes::right (s2);
        envelope = stereo_lanes::left (env);
        other.envelope = stereo_lanes::right (env);
        lastLoopGain = stereo_lanes::left (k);
        other.lastLoopGain = stereo_lanes::right (k);
    };

    const auto fifty = both (50.0);
    const auto silence = both ((double) 1.0e-15f);
    const auto tiny = both (1.0e-30);

    for (int i = 0; i < numSamples; ++i)
    {
        // softClip (saturation x) in float, as processSample() takes it.
        const auto xs = loadFloats (left + i, right + i);
        const auto v = _mm_mul_ps (saturations, xs);
        const auto v2 = _mm_mul_ps (v, v);
        const auto clipped = _mm_div_ps (_mm_mul_ps (v, _mm_add_ps (v2, _mm_set1_ps (27.0f))),
                                         _mm_add_ps (_mm_add_ps (_mm_mul_ps (v2, v2), _mm_mul_ps (_mm_set1_ps (9.0f), v2)), _mm_set1_ps (27.0f)));
        const auto in = _mm_cvtps_pd (clipped);

        // A non-finite input, or a state past the bound, takes processSample()'s own path.
        if (lanes (_mm_and_pd (isFinite (in), _mm_and_pd (lessOrEqual (abs (s1), fifty), lessOrEqual (abs (s2), fifty)))) != bothLanes)
        {
            // processSample() works on the members, so the lanes are stored first and reloaded
            // afterwards. One failing lane sends both channels this way.
            storeStates();
            left[i] = processSample (left[i]);
            right[i] = other.processSample (right[i]);
            s1 = pair (integrator1, other.integrator1);
            s2 = pair (integrator2, other.integrator2);
            env = pair (envelope, other.envelope);
            k = pair (lastLoopGain, other.lastLoopGain);
            continue;
        }

        const auto silent = less (abs (_mm_cvtps_pd (xs)), silence);

        // Adding and subtracting 1e-30 rounds far smaller values to zero. The select leaves a
        // channel that still has input untouched.
        if (lanes (silent) != 0)
        {
            s1 = select (silent, (s1 + tiny) - tiny, s1);
            s2 = select (silent, (s2 + tiny) - tiny, s2);
            env = select (silent, (env + tiny) - tiny, env);
        }

        const auto level = abs (in);
        env = env + (level - env) * select (less (env, level), both (0.05), both (0.001));

        const auto k0 = feedbackBase + drives * env * min (both (5.0) * env, both (1.0));
        const auto fed = k0 * s2;
        const auto fed2 = fed * fed;
        const auto n = fed2 + both (27.0);
        const auto d = fed2 * (fed2 + both (9.0)) + both (27.0);
        const auto numerator = squared * in + g * s1 + weight * s2;

        const auto k0n = k0 * n;
        const auto belowBound = lessOrEqual (k0n, bound * d);
        // Both branches of processSample() are computed and one is picked per lane, so a quotient
        // past the bound is discarded.
        k = select (belowBound, k0n / d, bound);
        const auto u2 = select (belowBound, numerator * d / (base * d - g * k0 * n), numerator * both (10.0));
        const auto u1 = ((k + g) * u2 + g * in + s1) * scale;

        const auto s1Old = s1, s2Old = s2;
        s2 = (both (2.0) * u2 - s2Old) * leaks;
        s1 = (both (2.0) * (u1 - k * u2) - s1Old) * leaks;

        const auto bp = (u1 - u2) * (both (3.0) - k);
        const auto out = _mm_cvtpd_ps (mixLp * u2 + mixIn * in + mixBp * bp);
        // The mask turns a non-finite output into 0 in its own lane only.
        storeFloats (_mm_and_ps (out, isFiniteFloat (out)), left + i, right + i);
    }

    storeStates();
}

float SallenKeyFilter::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (! (rate > 0.0f))
        return 1.0f;

    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto e = (double) FilterMath::warp (fc / rate);

    if (e < 0.001)
        return 1.0f;

    // The loop's small-signal response (the saturating input clip has a slope of
    // `saturation` at 0); the parts are summed with their phases, as the output sums them.
    using Complex = std::complex<double>;
    // Held just under half the rate, where the tangent has its pole.
    const auto omega = std::tan (juce::MathConstants<double>::pi * juce::jmin ((double) frequency, 0.4999 * rate) / rate) / e;
    // Uses the resting K, so the lift from the envelope does not show in the curve.
    const auto c = 3.0 - feedbackGain;
    const Complex s (0.0, omega);
    const auto d = s * s + c * s + 1.0;

    if (std::norm (d) < 1.0e-20)
        return 1.0f;

    // At s = j, d is c s: the band-pass part is exactly 1 and the low-pass part has magnitude 1 /
    // c, which is 2 for a resonance of 2.
    const auto h = inputMix + (lowPassMix + bandPassMix * c * s + highPassMix * s * s) / d;
    return (float) (std::abs (h) * (double) saturation);
}
