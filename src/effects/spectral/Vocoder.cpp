#include "Vocoder.h"

#include "core/AsyncCallback.h"
#include "core/ParameterKnobPanel.h"

#include <cmath>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float silentBin = 0.00001f;

inline float wrapPhase (float x) noexcept
{
    return x - twoPi * std::floor (x / twoPi + 0.5f);
}
} // namespace

void VocoderChannelState::resize (int n)
{
    for (auto* v : { &previousPhase, &magnitude, &phase, &trueFrequency, &synthesisMagnitude, &synthesisFrequency, &summedPhase })
        v->assign ((size_t) n, 0.0f);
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

    std::fill (s.synthesisMagnitude.begin(), s.synthesisMagnitude.end(), 0.0f);
    std::fill (s.synthesisFrequency.begin(), s.synthesisFrequency.end(), 0.0f);
    std::fill (out, out + half + 1, std::complex<float>());

    for (int k = 0; k < half; ++k)
    {
        const float m = std::hypot (in[k].real(), in[k].imag());

        if (m < silentBin)
        {
            s.magnitude[(size_t) k] = 0.0f;
            s.phase[(size_t) k] = 0.0f;
            s.trueFrequency[(size_t) k] = (float) k;
            s.previousPhase[(size_t) k] = 0.0f;
            continue;
        }

        const float phi = std::atan2 (in[k].imag(), in[k].real());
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

    for (int k = 0; k < half; ++k)
    {
        if (s.magnitude[(size_t) k] == 0.0f)
            continue;

        const int j = (int) std::floor ((float) k * ratio + 0.5f);

        if (j >= 0 && j < frameSize)
        {
            s.synthesisMagnitude[(size_t) j] += s.magnitude[(size_t) k];
            s.synthesisFrequency[(size_t) j] = s.trueFrequency[(size_t) k] * ratio;
        }
    }

    // Bins moved to N / 2 or beyond are dropped.
    for (int i = 0; i < half; ++i)
    {
        const float m = s.synthesisMagnitude[(size_t) i];

        if (m == 0.0f)
            continue;

        const float p = wrapPhase (s.summedPhase[(size_t) i] + expectedStep * s.synthesisFrequency[(size_t) i]);
        s.summedPhase[(size_t) i] = p;
        out[i] = std::polar (m, p);
    }

}

juce::Component* Vocoder::createUI()
{
    return new ParameterKnobPanel (*this);
}
