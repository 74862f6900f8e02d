#pragma once

#include "SpectralFramer.h"
#include "base/AsyncCallback.h"
#include "effects/analysis/FFTProcessor.h"

#include <array>
#include <complex>
#include <vector>

/** What the pitch shifter carries from frame to frame for one channel, per bin.
    The frame, its windowed copy, the two spectra and the overlap-add accumulator
    are the framer's buffers for the channel. */
struct VocoderChannelState
{
    /** Sizes every array for frame size n and zeroes it. */
    void resize (int n);

    std::vector<float> previousPhase, magnitude, phase, trueFrequency;
    std::vector<float> synthesisMagnitude, synthesisFrequency, summedPhase;
    std::vector<int> peaks; // the spectral peaks of the frame being shifted
};

/** The phase-vocoder pitch shifter: each channel is framed, each spectral peak moves
    with its neighbouring bins to its frequency scaled by the pitch ratio, with phases
    rebuilt from its true frequency, and the frames are overlap-added again. Made only
    from a stored effect type id. */
class Vocoder : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 31;
    enum ParamIndex { mixIndex, pitchShiftIndex, pitchShift2Index };

    Vocoder();
    ~Vocoder() override;

    const juce::String getName() const override { return "Vocoder"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    int getFrameSize() const noexcept { return framer.getFrameSize(); }
    FFTProcessor& getFFTProcessor() noexcept { return fftProcessor; }

    /** One frame of one channel: moves each spectral peak, with the bins around it, to
        the bin of its true frequency times ratio, its phase running on at that frequency
        and the bins around it keeping their phases relative to it; drops what lands past
        N / 2 and writes bins 0 .. N / 2 of out. A ratio within 0.001 of 1 passes the bins
        and re-synchronises the summed phases. */
    static void shiftSpectrum (VocoderChannelState& state, const std::complex<float>* in, std::complex<float>* out, int frameSize,
                               int hop, float ratio) noexcept;

private:
    FFTProcessor fftProcessor;
    SpectralFramer framer;
    std::array<VocoderChannelState, 2> channels;
    juce::AudioBuffer<float> silence, discard; // the absent second channel of a mono block
    AsyncCallback changeMessage { [this] { sendChangeMessage(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vocoder)
};
