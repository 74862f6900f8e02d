/*
 * Modulates the level of a block with the wave of an embedded oscillator. The constructor builds
 * the depth, frequency and skew parameters on those of the oscillator. For each block the
 * oscillator renders first, then its buffer is turned in place into a gain curve that multiplies
 * the audio. The oscillator is a plain member, so this class passes the play configuration and
 * play head on to it.
 */
#include "TremoloProcessor.h"

#include "StartDefaults.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

TremoloProcessor::TremoloProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    auto& generator = oscillator.getGenerator();
    generator.waveType = 0;
    generator.refreshWavetable();
    generator.stereo = false;

    addParam (std::make_unique<MidiParam> ("Mix", getMixParam()));

    // processInternal fetches the depth as getParam (1), so the order of these addParam calls
    // matters.
    auto& depth = addParam (std::make_unique<MidiParam> ("Amp", *oscillator.getParam (WaveGenProcessor::ampIndex)));
    depth.setParamName ("Depth");
    depth.setUnits ("%");
    depth.setRange (0.0f, 100.0f);
    depth.setCurrentRange (0.0f, 100.0f);
    depth.setUnnormalisedValue (8.0f);

    auto& freq = addParam (std::make_unique<MidiParam> ("Freq", *oscillator.getParam (WaveGenProcessor::freqIndex)));
    freq.setParamName ("Freq");
    freq.setBeatQuantisation (0);
    freq.setUnits ("Hz");
    freq.setCurrentRange (0.1f, 10.0f);
    freq.setValueInternal (0.1f);
    juce::NormalisableRange<float> beats (1.0f / 256.0f, 0.5f);
    beats.setSkewForCentre (0.25f);
    freq.setRangeForMode (ParameterValueObject::beatModeIndex, beats, 0, false);
    freq.setBeatQuantisation (5);
    freq.setUnnormalisedValue (0.1f);

    auto& warp = addParam (std::make_unique<MidiParam> ("Warp", *oscillator.getParam (WaveGenProcessor::warpIndex)));
    warp.setParamName ("Skew");

    // Must follow the start values set above, because it copies them into the defaults.
    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

namespace
{
/** gain = wave / 2 + offset, left in wave (the oscillator's buffer) and applied to the
    block when there is one: one pass instead of three, the same operations per sample. */
void applyGain (float* wave, float* block, float offset, int n) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps (0.5f), add = _mm_set1_ps (offset);

    for (; i + 4 <= n; i += 4)
    {
        const __m128 g = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (wave + i), half), add);
        _mm_storeu_ps (wave + i, g);

        if (block != nullptr)
            _mm_storeu_ps (block + i, _mm_mul_ps (_mm_loadu_ps (block + i), g));
    }
#endif

    // Takes the last n % 4 samples after the vector loop, or the whole block without SSE2.
    for (; i < n; ++i)
    {
        wave[i] = wave[i] * 0.5f + offset;

        if (block != nullptr)
            block[i] *= wave[i];
    }
}
} // namespace

void TremoloProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    oscillator.setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    oscillator.prepareToPlay (sampleRate, maxBlock);
}

void TremoloProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    oscillator.setPlayHead (newPlayHead);
}

void TremoloProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = juce::jmin (buffer.getNumSamples(), oscillator.getOutputBuffer().getNumSamples());
    oscillator.renderForOwner (getStoredPlayHead(), n, midi);

    // gain = (a w + 1 - d) / 2, with d the plain depth.
    const float d = getParam (1)->getValue();
    // At 8 % depth d is 0.08 and the offset 0.46, so a wave between -0.08 and 0.08 gives gains
    // from 0.42 to 0.5; at 100 % the offset is 0 and they run from -0.5 to 0.5.
    auto& wave = oscillator.getOutputBuffer();

    // Asking a cleared buffer for its write pointer would drop its cleared mark, so the block is
    // passed as null; the wave still becomes the gain curve.
    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
        applyGain (wave.getWritePointer (ch), buffer.hasBeenCleared() ? nullptr : buffer.getWritePointer (ch), 0.5f * (1.0f - d), n);
}
