#include "GainProcessor.h"

#include "dsp/VectorMaths.h"
#include "parameters/ParameterEdits.h"

#if defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace
{
/** Scales both channels by gain in one pass, sample by sample: left, then right. Channels
    that share samples get each product the two passes would give, as every load follows
    the stores before it. */
void scalePair (float* left, float* right, int n, float gain) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        left[i] *= gain;
        right[i] *= gain;
    }
}

#if defined (__x86_64__)
/** scalePair eight samples a step, for processors with AVX2: the same products. */
__attribute__ ((target ("avx2"))) void scalePairWide (float* left, float* right, int n, float gain) noexcept
{
    const auto g = _mm256_set1_ps (gain);
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        _mm256_storeu_ps (left + i, _mm256_mul_ps (_mm256_loadu_ps (left + i), g));
        _mm256_storeu_ps (right + i, _mm256_mul_ps (_mm256_loadu_ps (right + i), g));
    }

    scalePair (left + i, right + i, n - i, gain);
}

// Read once, before any block.
const bool wideVectors = vector_maths::hasAvx2();
#endif
} // namespace

GainProcessor::GainProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;

    auto& gain = addParam (std::make_unique<MidiParam> ("Gain", juce::NormalisableRange<float> (0.0f, 1.0f)));
    gain.setUnits ("dB");
    gain.setCurrentRange (-100.0f, 24.0f);
    gain.setSkewForCentre (0.0);
    gain.setDefaultValue (0.8064516f, true);
    // The range and skew above moved the value; a new instance plays at its default, 0 dB.
    gain.setValueInternal (gain.getDefaultValue(), false);
}

void GainProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The gain is read again only after some parameter changed, the power taken only when it moved.
    if (const auto edits = ParameterEdits::count(); edits != gainReadAtEdits)
    {
        gainReadAtEdits = edits;

        if (const double g = getGainParam().getModulatedValue(); g != targetDb)
        {
            targetDb = g;
            targetGain = g > -100.0 ? (float) std::pow (10.0, g * 0.05) : 0.0f;
        }
    }

    const float target = targetGain;
    const int n = buffer.getNumSamples();

    if (buffer.hasBeenCleared())
    {
        lastGain = target;
        return;
    }

    // Settled at unity: the ramp below would leave every sample as it is.
    if (lastGain == target && target == 1.0f)
        return;

    // A settled stereo gain scales both channels in one pass: the same products the
    // per-channel multiply forms, without its second call and loop set-up, which
    // a short block feels. Silence keeps the buffer's own shortcut.
    if (lastGain == target && target != 0.0f && buffer.getNumChannels() == 2)
    {
        // Channels that share samples get every product they would in two passes, in the same order.
        auto* const* channels = buffer.getArrayOfWritePointers();

       #if defined (__x86_64__)
        if (wideVectors)
        {
            scalePairWide (channels[0], channels[1], n, target);
            return;
        }
       #endif

        scalePair (channels[0], channels[1], n, target);
        return;
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.applyGainRamp (ch, 0, n, lastGain, target);

    lastGain = target;
}
