#pragma once

#include "SpectralFramer.h"
#include "base/LockFreeQueue.h"
#include "effects/analysis/FFTProcessor.h"

#include <array>
#include <atomic>
#include <complex>
#include <vector>

/** The stereo widener: the mono sum of the input is resynthesised unchanged on
    the left and, on the right, with the phase of every bin between "Min Freq" and
    "Max Freq" turned by a fixed random offset scaled by "Width" plus a slow
    wobble. Embedded by the bit crusher and the ring modulator. */
class StereoizerProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 54;
    static constexpr int phaseTableSize = 4096;
    static constexpr int scopeDecimation = 10;
    enum ParamIndex { mixIndex, widthIndex, minFreqIndex, maxFreqIndex };

    StereoizerProcessor();
    /** A stereoizer whose phase table comes from a generator with this seed (tests). */
    explicit StereoizerProcessor (juce::int64 phaseSeed);
    ~StereoizerProcessor() override;

    const juce::String getName() const override { return "Stereoizer"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** The frame size N, which the embedded analyser reports too. */
    int getFrameSize() const noexcept { return framer.getFrameSize(); }
    int getHop() const noexcept { return framer.getHop(); }
    const std::vector<float>& getPhaseTable() const noexcept { return phaseTable; }
    FFTProcessor& getAnalyser() noexcept { return analyser; }

    /** Every tenth output sample of each channel, for the goniometer (left, right). */
    std::array<LockFreeQueue::Ptr, 2> scopeQueues;

    /** The right channel's bins for one frame: the left ones, turned inside the band. */
    void widenFrame (const std::complex<float>* spectrum, std::complex<float>* left, std::complex<float>* right) noexcept;

private:
    void buildPhaseTable (juce::Random& random);
    void updateWidthRotations (float width) noexcept;
    void feedScope (const juce::AudioBuffer<float>& buffer, int n) noexcept;

    FFTProcessor analyser;
    SpectralFramer framer;
    std::vector<float> phaseTable;
    float phaseDrift = 0.0f;
    double rate = 44100.0;

    juce::AudioBuffer<float> monoBuffer, wideBuffer;
    // e^(j table[i] w) for the bins below N / 2, rebuilt when "Width" moves.
    std::vector<std::complex<float>> widthRotations;
    float rotationsWidth = -1.0f;
    float blockWidth = 0.0f;
    int scopePhase = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerProcessor)
};
