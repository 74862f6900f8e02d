#include "AdvancedComb.h"

#include "FilterMath.h"
#include "SaturatedCascade.h"
#include "StereoLanes.h"

#include <typeinfo>

namespace
{
// The quality the loop filter keeps in the gain modes, where knob 2 is the boost.
constexpr float gainModeQuality = 1.0f;

/** atan2 within 2e-6 rad: a phase of the loop filter, which moves the read by at most
    2e-6 / w samples (a thousandth of a cent). The library's atan2 doubled the cost of a
    cutoff sweep, which sets the knobs every sample. */
double phaseOf (double y, double x) noexcept
{
    const auto ax = std::abs (x), ay = std::abs (y);
    const auto big = juce::jmax (ax, ay);

    if (big == 0.0)
        return 0.0;

    const auto a = juce::jmin (ax, ay) / big, a2 = a * a;
    auto angle = a * (0.9999798340 + a2 * (-0.3326554828 + a2 * (0.1936703165 + a2 * (-0.1166511172 + a2 * (0.0528234887 + a2 * -0.0117705002)))));

    if (ay > ax)
        angle = juce::MathConstants<double>::halfPi - angle;

    if (x < 0.0)
        angle = juce::MathConstants<double>::pi - angle;

    return y < 0.0 ? -angle : angle;
}
} // namespace

AdvancedComb::AdvancedComb()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" };
    parameterInfo[2] = { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, {} };
    parameterInfo[3] = { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, {} };

    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[1] = parameterInfo[1];
    gainParameterInfo[2] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[3] = parameterInfo[3];

    SaturatedCascade::fillPlainModeWeights (outputWeights, filterMode);
    updateLoopMix();
}

void AdvancedComb::prepare (const juce::dsp::ProcessSpec& spec)
{
    comb.prepare (spec.sampleRate);
    integrator1 = integrator2 = 0.0;
}

void AdvancedComb::reset() noexcept
{
    comb.reset();
    integrator1 = integrator2 = 0.0;
}

void AdvancedComb::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    SaturatedCascade::fillPlainModeWeights (outputWeights, mode);
    updateLoopMix();
    updateLoopDelay();
}

void AdvancedComb::updateLoopMix() noexcept
{
    const auto g = (double) loopCoefficient;
    loopGR = g + (double) loopDamping;
    const auto h = 1.0 / (loopGR * g + 1.0);
    twoG = 2.0 * g;
    dToS1 = 2.0 * g * h;
    dToS2 = 2.0 * g * g * h;

    const auto& w = outputWeights;
    const auto t = (double) stageGain[0] - 1.0;
    const auto lowPass = w[lowPassWeightIndex] + t * w[lowPassGainWeight];
    const auto bandPass = w[bandPassWeightIndex] + t * w[bandPassGainWeight];
    const auto highPass = w[highPassWeightIndex] + t * w[highPassGainWeight];

    // hp = d h, bp = g hp + s1, lp = g bp + s2.
    const auto ch = (highPass + g * bandPass + g * g * lowPass) * h;
    mixDirect = w[inputWeight] + ch;
    mixFromS1 = bandPass + g * lowPass - ch * loopGR;
    mixFromS2 = lowPass - ch;
}

void AdvancedComb::setTargetPitch (float frequencyHz) noexcept
{
    if (comb.setPitch (frequencyHz))
        integrator1 = integrator2 = 0.0;

    updateLoopDelay();
}

void AdvancedComb::updateLoopDelay() noexcept
{
    // The loop filter delays the pitch by its phase delay there; the line is read that much
    // earlier, so that one trip round the loop lasts a period of the note. The filter is the
    // analogue prototype at the prewarped frequency, s = j tan (w / 2) / g, its outputs mixed
    // by the mode's weights; this runs whenever the knobs move, so it keeps to real arithmetic.
    const auto rate = comb.getSampleRate();
    const auto g = (double) loopCoefficient;

    if (! (rate > 0.0) || ! (g > 0.0))
    {
        loopDelay = 0.0f;
        return;
    }

    if (comb.getPitch() != tunedPitch || rate != tunedRate)
    {
        tunedPitch = comb.getPitch();
        tunedRate = rate;
        const auto w = juce::MathConstants<double>::twoPi * (double) tunedPitch / rate;
        pitchPeriod = 1.0 / w;
        pitchHalfTan = std::tan (0.5 * w);
    }

    const auto& w = outputWeights;
    const auto t = (double) stageGain[0] - 1.0;
    const auto lowPass = w[lowPassWeightIndex] + t * w[lowPassGainWeight];
    const auto bandPass = w[bandPassWeightIndex] + t * w[bandPassGainWeight];
    const auto highPass = w[highPassWeightIndex] + t * w[highPassGainWeight];
    const auto input = w[inputWeight];

    // response = (lowPass + bandPass s + highPass s^2) / (s^2 + R s + 1) + input = N / D.
    const auto omega = pitchHalfTan / g, omega2 = omega * omega, r = (double) loopDamping;
    const auto dRe = 1.0 - omega2, dIm = r * omega;
    const auto nRe = lowPass - highPass * omega2 + input * dRe;
    const auto nIm = bandPass * omega + input * dIm;
    // The phase of N / D is that of N times D's conjugate.
    const auto re = nRe * dRe + nIm * dIm, im = nIm * dRe - nRe * dIm;

    loopDelay = re * re + im * im > 1.0e-18 ? (float) (-phaseOf (im, re) * pitchPeriod) : 0.0f;
}

void AdvancedComb::setParameters (float cutoff, float tone, float shapeOrBoost, float tuning) noexcept
{
    const auto rate = (float) comb.getSampleRate();
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto w = fc / rate;
    const auto coefficient = FilterMath::warp (w);
    // The loop mix and delay follow the coefficient, damping, gain, mode and pitch only: a
    // sweep of Tone leaves them as they are.
    auto loopMoved = coefficient != loopCoefficient;
    loopCoefficient = coefficient;

    if (shapeOrBoost != shapeKnob || filterMode != shapeMode)
    {
        loopMoved = true;
        shapeKnob = shapeOrBoost;
        shapeMode = filterMode;
        const auto gainMode = FilterMode::isGainMode (filterMode);
        // A quality, always positive: Shape's own value, or its default in the gain modes.
        const auto quality = gainMode ? gainModeQuality : juce::jmax (shapeOrBoost, 0.01f);
        stageGain[0] = gainMode ? (shapeOrBoost <= -100.0f ? 0.0f : FilterMath::pow10 (0.05f * shapeOrBoost)) : 1.0f;
        loopDamping = 1.0f / quality;

        const auto inverseR = 1.0f / loopDamping;
        const auto g = stageGain[0];
        const auto m = gainMode && g > 1.0f ? inverseR * (g - 1.0f) + 1.0f : juce::jmax (inverseR, 1.0f);
        feedbackBound = 0.99f / m;
    }

    const auto taper = juce::jlimit (0.0f, 100.0f, tone) / 100.0f;
    rawFeedback = taper * taper * taper * 0.99f;
    feedback = juce::jmin (feedbackBound, rawFeedback);

    if (tuning != tuningKnob)
    {
        tuningKnob = tuning;
        const auto note = 24.0f + 8.4f * juce::jlimit (0.0f, 10.0f, tuning);
        tuningPitch = 440.0f * std::exp2 ((note - 69.0f) / 12.0f);
    }

    if (loopMoved)
        updateLoopMix();

    if (comb.setPitch (tuningPitch))
        integrator1 = integrator2 = 0.0;

    if (loopMoved || comb.getPitch() != tunedPitch || comb.getSampleRate() != tunedRate)
        updateLoopDelay();
}

float AdvancedComb::processSample (float x) noexcept
{
    const auto a = (double) comb.read (juce::jmax (comb.getDelaySamples() - loopDelay, 3.0f));

    auto s1 = integrator1, s2 = integrator2;
    const auto c = mixDirect * a + (mixFromS1 * s1 + mixFromS2 * s2);
    // s1' = 2 bp - s1, s2' = 2 lp - s2, leaking.
    const auto d = a - s2 - loopGR * s1;
    s2 = ((s2 + twoG * s1) + dToS2 * d) * 0.9999;
    s1 = (s1 + dToS1 * d) * 0.9999;

    // A runaway or non-finite loop starts again from rest.
    if (! (std::abs (s1) <= 10.0))
        s1 = 0.0;

    if (! (std::abs (s2) <= 10.0))
        s2 = 0.0;

    auto b = comb.blockDc ((float) juce::jlimit (-2.0, 2.0, c));

    // The high-pass and the line would otherwise keep a non-finite value for good.
    if (! std::isfinite (b) || ! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    if (FilterMath::isSilent (x))
    {
        if (std::abs (b) < 1.0e-20f)
            b = 0.0f;

        s1 = (s1 + 1.0e-30) - 1.0e-30;
        s2 = (s2 + 1.0e-30) - 1.0e-30;
        comb.flushDcBlocker();
    }

    integrator1 = s1;
    integrator2 = s2;
    comb.write (FilterMath::softClip (x + b * feedback));
    return b;
}

void AdvancedComb::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Two distinct models of this class run as lanes; anything else model by model.
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    auto& other = static_cast<AdvancedComb&> (rightModel);

    // A sample or two (a knob moving every sample) costs less model by model than the
    // vectors' set-up.
    if (numSamples < 4)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = AdvancedComb::processSample (left[i]);
            right[i] = other.AdvancedComb::processSample (right[i]);
        }

        return;
    }

    using namespace stereo_lanes;

    // processSample() for both models, the loop filter in the lanes of a double vector and
    // the high-pass and clipper in lanes 0 and 1 of a float vector, operation for operation;
    // each line is read and written on its own.
    CombDcLanes dc (comb, other.comb);
    const auto fb = CombDcLanes::pair (feedback, other.feedback);
    const auto direct = pair (mixDirect, other.mixDirect);
    const auto fromS1 = pair (mixFromS1, other.mixFromS1);
    const auto fromS2 = pair (mixFromS2, other.mixFromS2);
    const auto gr = pair (loopGR, other.loopGR);
    const auto twoGs = pair (twoG, other.twoG);
    const auto toS1 = pair (dToS1, other.dToS1);
    const auto toS2 = pair (dToS2, other.dToS2);
    const auto readLeft = juce::jmax (comb.getDelaySamples() - loopDelay, 3.0f);
    const auto readRight = juce::jmax (other.comb.getDelaySamples() - other.loopDelay, 3.0f);

    Pair s1, s2;

    const auto loadStates = [&]
    {
        s1 = pair (integrator1, other.integrator1);
        s2 = pair (integrator2, other.integrator2);
        dc.load (comb, other.comb);
    };

    const auto storeStates = [&]
    {
        dc.store (comb, other.comb);
        integrator1 = stereo_lanes::left (s1);
        other.integrator1 = stereo_lanes::right (s1);
        integrator2 = stereo_lanes::left (s2);
        other.integrator2 = stereo_lanes::right (s2);
    };

    loadStates();
    const auto signMask = _mm_set1_ps (-0.0f);
    const auto leak = both (0.9999), bound = both (10.0), tiny = both (1.0e-30);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = loadFloats (left + i, right + i);

        // A non-finite input takes processSample()'s own path (its reset clears the line).
        if ((_mm_movemask_ps (isFiniteFloat (x)) & bothLanes) != bothLanes)
        {
            storeStates();
            left[i] = AdvancedComb::processSample (left[i]);
            right[i] = other.AdvancedComb::processSample (right[i]);
            loadStates();
            continue;
        }

        const auto a = pair ((double) comb.read (readLeft), (double) other.comb.read (readRight));
        const auto c = direct * a + (fromS1 * s1 + fromS2 * s2);
        const auto d = a - s2 - gr * s1;
        s2 = ((s2 + twoGs * s1) + toS2 * d) * leak;
        s1 = (s1 + toS1 * d) * leak;

        // A runaway loop starts again from rest.
        s1 = _mm_and_pd (lessOrEqual (abs (s1), bound), s1);
        s2 = _mm_and_pd (lessOrEqual (abs (s2), bound), s2);

        // CombDelay::blockDc() of the clamped loop value.
        auto b = dc.block (_mm_cvtpd_ps (_mm_max_pd (both (-2.0), _mm_min_pd (both (2.0), c))));

        const auto finite = isFiniteFloat (b);
        const auto silent = _mm_cmplt_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (1.0e-15f));

        if ((_mm_movemask_ps (silent) & bothLanes) != 0)
        {
            b = dc.settleSilent (b, silent);

            const auto silentPair = _mm_castps_pd (_mm_unpacklo_ps (silent, silent));
            s1 = select (silentPair, (s1 + tiny) - tiny, s1);
            s2 = select (silentPair, (s2 + tiny) - tiny, s2);
        }

        // FilterMath::softClip()
        const auto clipped = softClipFloats (_mm_add_ps (x, _mm_mul_ps (b, fb)));

        alignas (16) float writes[4];
        _mm_store_ps (writes, clipped);
        storeFloats (b, left + i, right + i);

        if (const auto finiteBits = _mm_movemask_ps (finite) & bothLanes; finiteBits != bothLanes)
        {
            storeStates();
            writeOrResetLanes (*this, other, comb, other.comb, finiteBits, writes, left + i, right + i);
            loadStates();
            continue;
        }

        comb.write (writes[0]);
        other.comb.write (writes[1]);
    }

    storeStates();
}

float AdvancedComb::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto c = (double) rawFeedback;
    const auto root = std::sqrt (c * c + 1.0 - 2.0 * c * std::cos (juce::MathConstants<double>::twoPi * frequency * (double) comb.getDelaySamples() / rate));
    const auto e = root > 1.0e-10 ? 1.0 / root : 1.0;

    const auto omega = std::tan (juce::MathConstants<double>::pi * frequency / rate) / (double) loopCoefficient;
    const auto r = (double) loopDamping;
    const auto l = std::sqrt (juce::square (1.0 - omega * omega) + juce::square (omega * r));

    if (l < 1.0e-10)
        return (float) e;

    const auto& w = outputWeights;
    const auto t = (double) stageGain[0] - 1.0;
    const auto sum = (w[lowPassWeightIndex] + t * w[lowPassGainWeight]) / l + w[inputWeight]
                     + (w[bandPassWeightIndex] + t * w[bandPassGainWeight]) * omega * r / l
                     + (w[highPassWeightIndex] + t * w[highPassGainWeight]) * omega * omega / l;
    return (float) (sum * e);
}
