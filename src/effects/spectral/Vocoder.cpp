#include "Vocoder.h"

#include "base/AsyncCallback.h"

#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;
constexpr float silentBin = 0.00001f;

// The phase loop runs for every bin of every frame: these stand in for the library
// calls there (a floor without a call, atan2 within 1e-7 rad, e^(jp) within 1e-7).
inline float floorOf (float x) noexcept
{
    const auto t = (float) (int) x;
    return t > x ? t - 1.0f : t;
}

inline float wrapPhase (float x) noexcept
{
    return x - twoPi * floorOf (x / twoPi + 0.5f);
}

inline float arcTangent2 (float y, float x) noexcept
{
    const float ax = std::abs (x), ay = std::abs (y);
    const bool steep = ay > ax;
    const float a = steep ? ax / ay : ay / ax; // 0 .. 1; never 0 / 0 for a bin that is not silent
    const float s = a * a;
    float r = a * (0.99999934f + s * (-0.33329856f + s * (0.19946536f + s * (-0.13908534f + s * (0.09642004f + s * (-0.05590988f + s * (0.02186124f + s * -0.00405404f)))))));

    if (steep)
        r = halfPi - r;

    if (x < 0.0f)
        r = juce::MathConstants<float>::pi - r;

    return y < 0.0f ? -r : r;
}

/** m e^(jp) for a phase p of at most a few turns. */
inline std::complex<float> polarOf (float m, float p) noexcept
{
    const float q = floorOf (p / halfPi + 0.5f);
    const float r = p - q * halfPi; // -pi/4 .. pi/4
    const float r2 = r * r;
    const float sine = r * (1.0f + r2 * (-1.0f / 6.0f + r2 * (1.0f / 120.0f + r2 * (-1.0f / 5040.0f + r2 * (1.0f / 362880.0f)))));
    const float cosine = 1.0f + r2 * (-0.5f + r2 * (1.0f / 24.0f + r2 * (-1.0f / 720.0f + r2 * (1.0f / 40320.0f))));

    switch (((int) q) & 3)
    {
        case 0: return { m * cosine, m * sine };
        case 1: return { -m * sine, m * cosine };
        case 2: return { -m * cosine, -m * sine };
        default: return { m * sine, -m * cosine };
    }
}
} // namespace

void VocoderChannelState::resize (int n)
{
    for (auto* v : { &previousPhase, &magnitude, &phase, &trueFrequency, &synthesisMagnitude, &synthesisFrequency, &summedPhase })
        v->assign ((size_t) n, 0.0f);

    peaks.assign ((size_t) n, 0);
}

//==============================================================================
Vocoder::Vocoder()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    addParam (std::make_unique<MidiParam> (getMixParam()));

    for (const char* name : { "Pitch Shift", "Pitch Shift 2" })
    {
        auto& shift = addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (-24.0f, 24.0f)));
        shift.setUnits ("semis");
        shift.setDefaultValue (0.5f, true);
        shift.setUnnormalisedValue (0.0f);
    }

    registerParameters();
}

Vocoder::~Vocoder()
{
    stopWorkerThreads();
}

void Vocoder::parameterValueChanged (int, float)
{
    // May come from the audio thread (learned MIDI): the message is sent from the message thread.
    if (sharedState().deviceSetup.sampleRate.get() != 0.0)
        changeMessage.trigger();
}

void Vocoder::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    fftProcessor.setPlayHead (newPlayHead);
}

void Vocoder::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    framer.prepare (sampleRate, 2, 2);
    fftProcessor.setFFTSize (framer.getFrameSize());
    setLatencySamples (framer.getLatency());

    for (auto& c : channels)
        c.resize (framer.getFrameSize());

    silence.setSize (1, maxBlock);
    discard.setSize (1, maxBlock);
    silence.clear();
}

void Vocoder::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int total = buffer.getNumSamples();
    const int numChannels = juce::jmin (2, buffer.getNumChannels());

    if (total <= 0 || numChannels <= 0 || framer.getFrameSize() == 0)
        return;

    const int n = framer.getFrameSize();
    const int hop = framer.getHop();
    auto& shift = *getParam (pitchShiftIndex);
    const int capacity = silence.getNumSamples();

    for (int start = 0; start < total; start += capacity)
    {
        const int length = juce::jmin (capacity, total - start);
        float* ch0 = buffer.getWritePointer (0, start);
        float* ch1 = numChannels > 1 ? buffer.getWritePointer (1, start) : nullptr;
        const float* inputs[] { ch0, ch1 != nullptr ? ch1 : silence.getReadPointer (0) };
        float* outputs[] { ch0, ch1 != nullptr ? ch1 : discard.getWritePointer (0) };

        framer.process (inputs, outputs, length,
                        [&] (const SpectralFramer::Spectrum* const* in, SpectralFramer::Spectrum* const* out)
                        {
                            const float ratio = std::exp2 (shift.getModulatedValue() / 12.0f);

                            for (int c = 0; c < 2; ++c)
                                shiftSpectrum (channels[(size_t) c], in[c], out[c], n, hop, ratio);
                        });
    }
}

void Vocoder::shiftSpectrum (VocoderChannelState& s, const std::complex<float>* in, std::complex<float>* out, int frameSize, int hop,
                             float ratio) noexcept
{
    const int half = frameSize / 2;
    const float expectedStep = twoPi * (float) hop / (float) frameSize;
    const float toBins = (float) frameSize / (float) hop / twoPi;

    std::fill (s.synthesisMagnitude.begin(), s.synthesisMagnitude.begin() + half, 0.0f);
    std::fill (s.synthesisFrequency.begin(), s.synthesisFrequency.begin() + half, 0.0f);
    std::fill (out, out + half + 1, std::complex<float>());

    for (int k = 0; k < half; ++k)
    {
        const float m = std::sqrt (in[k].real() * in[k].real() + in[k].imag() * in[k].imag());

        if (m < silentBin)
        {
            s.magnitude[(size_t) k] = 0.0f;
            s.phase[(size_t) k] = 0.0f;
            s.trueFrequency[(size_t) k] = (float) k;
            s.previousPhase[(size_t) k] = 0.0f;
            continue;
        }

        const float phi = arcTangent2 (in[k].imag(), in[k].real());
        const float d = wrapPhase (phi - s.previousPhase[(size_t) k] - expectedStep * (float) k);
        s.magnitude[(size_t) k] = m;
        s.phase[(size_t) k] = phi;
        s.trueFrequency[(size_t) k] = d * toBins + (float) k;
        s.previousPhase[(size_t) k] = phi;
    }

    if (std::abs (ratio - 1.0f) < 0.001f)
    {
        for (int k = 0; k < half; ++k)
        {
            if (s.magnitude[(size_t) k] == 0.0f)
                continue;

            s.synthesisMagnitude[(size_t) k] = s.magnitude[(size_t) k];
            s.synthesisFrequency[(size_t) k] = s.trueFrequency[(size_t) k];
            s.summedPhase[(size_t) k] = s.phase[(size_t) k];
            out[k] = in[k];
        }

        return;
    }

    // Each spectral peak moves with the bins around it, down to the lowest bin on the
    // way to the next peak, as one piece: the shape and phase relations of its main lobe
    // stay whole. Moving single bins apart to round (k ratio) would spread a lobe over
    // every ratio-th bin, losing level and leaving stray lines between them.
    const float* mag = s.magnitude.data();
    int numPeaks = 0;

    for (int k = 0; k < half; ++k)
        if (mag[k] > 0.0f && (k == 0 || mag[k] > mag[k - 1]) && (k + 1 == half || mag[k] >= mag[k + 1]))
            s.peaks[(size_t) numPeaks++] = k;

    int regionStart = 0;

    for (int q = 0; q < numPeaks; ++q)
    {
        const int peak = s.peaks[(size_t) q];
        int regionEnd = half - 1;

        if (q + 1 < numPeaks)
        {
            regionEnd = peak;

            for (int k = peak + 1; k < s.peaks[(size_t) q + 1]; ++k)
                if (mag[k] < mag[regionEnd])
                    regionEnd = k;

            if (regionEnd == peak)
                regionEnd = s.peaks[(size_t) q + 1] - 1;
        }

        // The lobe moves by the whole number of bins nearest to the frequency's move, so
        // it stays as close as it can to the shape of a line at the new frequency; the
        // peak's phase runs on from the phase last made at its new bin, at that frequency.
        const float frequency = s.trueFrequency[(size_t) peak] * ratio;
        const int move = (int) floorOf (frequency - s.trueFrequency[(size_t) peak] + 0.5f);
        const int target = peak + move;

        if (target >= 0 && target < half)
        {
            const float p = wrapPhase (s.summedPhase[(size_t) target] + expectedStep * frequency);
            s.synthesisFrequency[(size_t) target] = frequency;
            const float turn = p - s.phase[(size_t) peak];

            // Bins moved to N / 2 or beyond, or below 0, are dropped.
            for (int k = juce::jmax (regionStart, -move); k <= juce::jmin (regionEnd, half - 1 - move); ++k)
            {
                if (mag[k] == 0.0f)
                    continue;

                const int j = k + move;
                s.synthesisMagnitude[(size_t) j] += mag[k];
                out[j] += polarOf (mag[k], s.phase[(size_t) k] + turn);
            }

            s.summedPhase[(size_t) target] = p;
        }

        regionStart = regionEnd + 1;
    }

}
