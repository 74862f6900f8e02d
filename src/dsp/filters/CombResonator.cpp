#include "CombResonator.h"

#include "FilterMath.h"
#include "StereoLanes.h"

#include <typeinfo>

CombResonator::CombResonator()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Res", 0.1f, 20.0f, 1.0f, 2.0f, {} };
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    parameterInfo[3] = { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" };

    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = parameterInfo[3];
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& spec)
{
    comb.prepare (spec.sampleRate);
    dampingState = 0.0f;
}

void CombResonator::reset() noexcept
{
    comb.reset();
    dampingState = 0.0f;
}

void CombResonator::setTargetPitch (float frequencyHz) noexcept
{
    if (comb.setPitch (frequencyHz))
        dampingState = 0.0f;
}

void CombResonator::setParameters (float cutoff, float newResonance, float drive, float order) noexcept
{
    CombResonator::setTargetPitch (cutoff);

    if (newResonance != resonanceKnob)
    {
        resonanceKnob = resonance = newResonance;
        feedback = (juce::jlimit (0.1f, 20.0f, newResonance) - 0.1f) * 0.999f / 19.9f;
    }

    // The knobs are percentages: drive 0.1..10 with unity at mid travel, brightness 0..10.
    if (drive != driveKnob)
    {
        driveKnob = drive;
        inputDrive = juce::jlimit (0.1f, 10.0f, FilterMath::pow10 ((drive - 50.0f) / 50.0f));
    }

    const auto rate = (float) comb.getSampleRate();

    if (order != brightnessKnob || rate != dampingRate)
    {
        brightnessKnob = order;
        dampingRate = rate;
        const auto b = juce::jlimit (0.0f, 10.0f, order / 10.0f);
        dampingCutoff = juce::jlimit (20.0f, 0.45f * rate, 20.0f * FilterMath::pow10 (0.3f * b));
        const auto w = juce::MathConstants<float>::twoPi * dampingCutoff / rate;
        dampingCoefficient = w / (w + 1.0f);
        dampingDelay = (1.0f - dampingCoefficient) / dampingCoefficient;
    }
}

float CombResonator::processSample (float x) noexcept
{
    const auto r = dampingCoefficient;
    const auto a = comb.read (juce::jmax (comb.getDelaySamples() - dampingDelay, 1.0f));

    const auto l = dampingState + (a - dampingState) * r;
    auto b = comb.blockDc (l);

    // A non-finite value would otherwise circle in the loop for good.
    if (! std::isfinite (b) || ! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    if (FilterMath::isSilent (x))
    {
        // A decaying loop would otherwise end up denormal.
        if (std::abs (b) < 1.0e-20f)
            b = 0.0f;

        comb.flushDcBlocker();
    }

    dampingState = b;
    const auto y = feedback * b + x * inputDrive;
    comb.write (y);
    // Held at its peak: more drive never plays quieter.
    return FilterMath::softClipHeld (y);
}

// Flattened: a sample at a time, both models' processSample() inline.
[[gnu::flatten]] void CombResonator::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Two distinct models of this class run as lanes; anything else model by model.
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    auto& other = static_cast<CombResonator&> (rightModel);

    // A sample or two (a knob moving every sample) costs less model by model than the
    // vectors' set-up.
    if (numSamples < 4)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = CombResonator::processSample (left[i]);
            right[i] = other.CombResonator::processSample (right[i]);
        }

        return;
    }

    processLanes (other, left, right, numSamples);
}

void CombResonator::processLanes (CombResonator& other, float* left, float* right, int numSamples) noexcept
{
    using namespace stereo_lanes;

    // processSample() for both models in lanes 0 and 1 of a float vector, operation for
    // operation; each line is read and written on its own.
    const auto lanePair = CombDcLanes::pair;
    CombDcLanes dc (comb, other.comb);
    const auto r = lanePair (dampingCoefficient, other.dampingCoefficient);
    const auto fb = lanePair (feedback, other.feedback);
    const auto drive = lanePair (inputDrive, other.inputDrive);
    const auto readLeft = juce::jmax (comb.getDelaySamples() - dampingDelay, 1.0f);
    const auto readRight = juce::jmax (other.comb.getDelaySamples() - other.dampingDelay, 1.0f);

    auto damping = lanePair (dampingState, other.dampingState);

    const auto storeStates = [&]
    {
        alignas (16) float dampings[4];
        _mm_store_ps (dampings, damping);
        dc.store (comb, other.comb);
        dampingState = dampings[0];
        other.dampingState = dampings[1];
    };

    const auto loadStates = [&]
    {
        dc.load (comb, other.comb);
        damping = lanePair (dampingState, other.dampingState);
    };

    const auto signMask = _mm_set1_ps (-0.0f);
    const auto peak = _mm_set1_ps (1.4933f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = loadFloats (left + i, right + i);

        // A non-finite input takes processSample()'s own path (its reset clears the line).
        if ((_mm_movemask_ps (isFiniteFloat (x)) & bothLanes) != bothLanes)
        {
            storeStates();
            left[i] = processSample (left[i]);
            right[i] = other.processSample (right[i]);
            loadStates();
            continue;
        }

        const auto a = lanePair (comb.read (readLeft), other.comb.read (readRight));
        const auto l = _mm_add_ps (damping, _mm_mul_ps (_mm_sub_ps (a, damping), r));
        auto b = dc.block (l);

        const auto finite = isFiniteFloat (b);
        const auto silent = _mm_cmplt_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (1.0e-15f));

        if ((_mm_movemask_ps (silent) & bothLanes) != 0)
            b = dc.settleSilent (b, silent);

        damping = b;
        const auto y = _mm_add_ps (_mm_mul_ps (fb, b), _mm_mul_ps (x, drive));

        // FilterMath::softClipHeld()
        const auto clipped = softClipFloats (_mm_min_ps (peak, _mm_max_ps (_mm_xor_ps (peak, signMask), y)));

        alignas (16) float ys[4];
        _mm_store_ps (ys, y);
        storeFloats (clipped, left + i, right + i);

        if (const auto finiteBits = _mm_movemask_ps (finite) & bothLanes; finiteBits != bothLanes)
        {
            storeStates();
            writeOrResetLanes (*this, other, comb, other.comb, finiteBits, ys, left + i, right + i);
            loadStates();
            continue;
        }

        comb.write (ys[0]);
        other.comb.write (ys[1]);
    }

    storeStates();
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto w = juce::MathConstants<double>::twoPi * (double) frequency;
    const auto c = (double) feedback;
    const auto combTerm = std::sqrt (c * c + 1.0 - 2.0 * c * std::cos (w * (double) comb.getDelaySamples() / (double) rate));
    const auto q = 1.0 - (double) dampingCoefficient;
    const auto damping = std::sqrt (q * q + 1.0 - 2.0 * q * std::cos (w / (double) rate));

    return (float) ((damping > 1.0e-10 ? (double) dampingCoefficient / damping : 1.0) * (combTerm > 1.0e-10 ? 1.0 / combTerm : 1.0));
}
