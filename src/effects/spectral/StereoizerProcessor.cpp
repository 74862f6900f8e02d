/*
 * Turns any input into a mono sum and rebuilds it as two channels whose difference lies only in
 * the phase of the right one. Each block is averaged to mono and pushed through the framer, which
 * calls back into widenFrame once per full hop; the result is copied over the block and thinned
 * out for the scope queues. The random phase table is fixed at construction, while its rotations
 * at the current width are cached and rebuilt only when the width changes. Preparation must come
 * before processing, since it sizes the buffers and the rotation cache.
 */
#include "StereoizerProcessor.h"

#include "base/SharedConstants.h"

#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// The frequency edges stay this far apart on the normalised (mel) axis.
constexpr float minimumGap = 0.1f;
// Quantised frequencies land a little off the exact gap; within this they count as apart.
constexpr float gapTolerance = 1.0e-3f;

/** e^(jx) for |x| <= 0.15: a short series is exact to float precision there. */
inline std::complex<float> smallRotation (float x) noexcept
{
    // The first term dropped from the cosine is x^6 / 720, about 1.6e-8 at x = 0.15, which is
    // below float resolution near 1.
    const float x2 = x * x;
    return { 1.0f - x2 * (0.5f - x2 * (1.0f / 24.0f)), x * (1.0f - x2 * ((1.0f / 6.0f) - x2 * (1.0f / 120.0f))) };
}
} // namespace

StereoizerProcessor::StereoizerProcessor()
    : StereoizerProcessor (juce::Random().nextInt64())
{
}

StereoizerProcessor::StereoizerProcessor (juce::int64 phaseSeed)
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    juce::Random random (phaseSeed);
    buildPhaseTable (random);

    // The parameters are added in the order of ParamIndex, which is how getParam finds them later.
    auto& mix = addParam (std::make_unique<MidiParam> (getMixParam()));
    mix.setDefaultValue (1.0f, true);

    auto& width = addParam (std::make_unique<MidiParam> ("Width", juce::NormalisableRange<float> (0.0f, 1.0f)));
    width.setCurrentRange (0.0f, 1.0f);
    width.setDefaultValue (0.5f, true);
    width.setUnnormalisedValue (0.5f);

    auto& minFreq = addParam (std::make_unique<MidiParam> ("Min Freq", SharedConstants::melFrequencyRange()));
    auto& maxFreq = addParam (std::make_unique<MidiParam> ("Max Freq", SharedConstants::melFrequencyRange()));

    for (auto* edge : { &minFreq, &maxFreq })
        edge->setUnits ("Hz");

    minFreq.setUnnormalisedValue (20.0f);
    maxFreq.setUnnormalisedValue (20000.0f);
    // Given normalised: the value object reads a default in units on a linear scale, not on the mel axis.
    const auto& axis = SharedConstants::melFrequencyRange();
    minFreq.setDefaultValue (axis.convertTo0to1 (200.0f), true);
    maxFreq.setDefaultValue (axis.convertTo0to1 (8000.0f), true);

    for (auto& q : scopeQueues)
    {
        q = new LockFreeQueue();
        q->setSize (1000);
    }

    registerParameters();
}

StereoizerProcessor::~StereoizerProcessor()
{
    stopWorkerThreads();
}

void StereoizerProcessor::buildPhaseTable (juce::Random& random)
{
    phaseTable.resize (phaseTableSize);

    // nextFloat lies in 0 .. 1, so a draw of 0.75 becomes a quarter turn, pi / 2. Bin i takes
    // entry i at every frame size.
    for (auto& p : phaseTable)
        p = random.nextFloat() * twoPi - juce::MathConstants<float>::pi;
}

//==============================================================================
void StereoizerProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex != minFreqIndex && parameterIndex != maxFreqIndex)
        return;

    auto& minFreq = *getParam (minFreqIndex);
    auto& maxFreq = *getParam (maxFreqIndex);

    // The edge being moved wins and pushes the other along. With Max at 0.6, moving Min to 0.55
    // passes the limit of 0.501, so Max goes to 0.65.
    if (parameterIndex == minFreqIndex && newValue > maxFreq.getModulatedValueNormalised() - minimumGap + gapTolerance)
        maxFreq.setValueInternal (juce::jlimit (0.0f, 1.0f, newValue + minimumGap), true);
    else if (parameterIndex == maxFreqIndex && newValue < minFreq.getModulatedValueNormalised() + minimumGap - gapTolerance)
        minFreq.setValueInternal (juce::jlimit (0.0f, 1.0f, newValue - minimumGap), true);
}

//==============================================================================
void StereoizerProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    maxBlock = juce::jmax (1, maxBlock);
    framer.prepare (rate, 1, 2);
    analyser.setFFTSize (framer.getFrameSize());
    setLatencySamples (framer.getLatency());

    monoBuffer.setSize (1, maxBlock);
    wideBuffer.setSize (2, maxBlock);
    monoBuffer.clear();
    wideBuffer.clear();
    widthRotations.assign ((size_t) framer.getFrameSize() / 2, std::complex<float> (1.0f, 0.0f));
    // No width in 0 .. 1 equals -1, so the next block must rebuild the rotations just reset to 1.
    rotationsWidth = -1.0f;
}

void StereoizerProcessor::updateWidthRotations (float width) noexcept
{
    if (width == rotationsWidth)
        return;

    rotationsWidth = width;

    for (size_t i = 0; i < widthRotations.size(); ++i)
    {
        // Bins past the table turn by nothing.
        const float offset = i < phaseTable.size() ? phaseTable[i] * width : 0.0f;
        // A table entry of 2 rad at width 0.5 gives a turn of 1 rad; the magnitude stays 1, so
        // only phase changes.
        widthRotations[i] = std::polar (1.0f, offset);
    }
}

void StereoizerProcessor::widenFrame (const std::complex<float>* spectrum, std::complex<float>* left, std::complex<float>* right) noexcept
{
    const int n = framer.getFrameSize();
    const int half = n / 2;

    std::copy (spectrum, spectrum + half, left);
    std::copy (spectrum, spectrum + half, right);
    // The copies stop below N / 2, yet the framer expects that bin to be filled too, so it is
    // zeroed on both sides.
    left[half] = right[half] = {};

    const double binHz = rate / n;
    const double minF = getParam (minFreqIndex)->getModulatedValue();
    const double maxF = getParam (maxFreqIndex)->getModulatedValue();
    // Only bins centred inside the band turn. At 48 kHz a bin is 93.75 Hz wide, so 200 to 8000 Hz
    // gives bins 3 to 85. The upper cap also keeps the index inside widthRotations.
    const int first = juce::jmax (0, (int) std::ceil (minF / binHz));
    const int last = juce::jmin (half - 1, (int) std::floor (maxF / binHz));
    const float w = blockWidth;

    if (first <= last && w != 0.0f)
    {
        // sin (0.02 i + drift), stepped by a rotating phasor.
        std::complex<float> wobble = std::polar (1.0f, 0.02f * (float) first + phaseDrift);
        // One complex multiplication per bin replaces a sine call. The phasor starts afresh from
        // the absolute bin number in each frame, so rounding errors do not build up and moving Min
        // Freq does not shift the pattern.
        const std::complex<float> step = std::polar (1.0f, 0.02f);
        // At full width the wobble peaks at 0.15 rad, the limit smallRotation is made for.
        const float wobbleDepth = 0.15f * w;

        for (int i = first; i <= last; ++i)
        {
            right[i] *= widthRotations[(size_t) i] * smallRotation (wobble.imag() * wobbleDepth);
            wobble *= step;
        }
    }

    // Only its sine is used, so the drift wraps instead of losing precision as it grows.
    phaseDrift = std::fmod (phaseDrift + 0.002f, twoPi);
}

void StereoizerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (getEnabledParam().getValue() == 0.0f)
        return;

    const int total = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // A frame size of 0 means not yet prepared; the capacity below would then be 0 and the loop
    // would never advance.
    if (total <= 0 || channels <= 0 || framer.getFrameSize() == 0)
        return;

    // Read once per block, so the cached rotations and the wobble depth in widenFrame use the same
    // width.
    blockWidth = getParam (widthIndex)->getModulatedValue();
    updateWidthRotations (blockWidth);

    const int capacity = monoBuffer.getNumSamples();

    // Blocks longer than the prepared size go through in pieces: 1200 samples at a capacity of 512
    // run as 512, 512 and 176.
    for (int start = 0; start < total; start += capacity)
    {
        const int n = juce::jmin (capacity, total - start);
        float* mono = monoBuffer.getWritePointer (0);

        if (channels >= 2)
        {
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (0, start), buffer.getReadPointer (1, start), n);
            juce::FloatVectorOperations::multiply (mono, 0.5f, n);
        }
        else
        {
            juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, start), n);
        }

        const float* inputs[] { mono };
        float* outputs[] { wideBuffer.getWritePointer (0), wideBuffer.getWritePointer (1) };
        framer.process (inputs, outputs, n,
                        [this] (const SpectralFramer::Spectrum* const* in, SpectralFramer::Spectrum* const* out)
                        { widenFrame (in[0], out[0], out[1]); });

        // A mono block receives just the left result; channels beyond the second are left as they
        // came.
        for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
            buffer.copyFrom (ch, start, wideBuffer, ch, 0, n);

        feedScope (wideBuffer, n);
    }
}

void StereoizerProcessor::feedScope (const juce::AudioBuffer<float>& wide, int n) noexcept
{
    const float* l = wide.getReadPointer (0);
    const float* r = wide.getReadPointer (1);

    // With n = 512 and a phase of 0 the last pick is sample 510, so the next phase is 8, ten
    // samples on. A block shorter than the phase pushes nothing and just lowers it.
    for (int i = scopePhase; i < n; i += scopeDecimation)
    {
        scopeQueues[0]->pushSingle (l[i]);
        scopeQueues[1]->pushSingle (r[i]);
    }

    // The decimation carries on where this block stopped.
    scopePhase = (scopePhase + scopeDecimation - n % scopeDecimation) % scopeDecimation;
}
