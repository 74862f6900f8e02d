#pragma once

#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"
#include "dsp/GaussianNoise.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"

#include <array>
#include <vector>

class WaveGenMod;

/** The bit crusher: the amplitude reduced to a number of bits, samples held to
    lower the effective rate, Gaussian noise (optionally following the signal)
    added through a Sweepwell filter that an LFO of the effect's own sweeps, and
    the stereo image narrowed or, through a stereoizer, widened.

    Threads: the audio thread runs the blocks on buffers sized in prepare and draws
    its noise from a generator of this instance, seeded at construction; the editor
    drains scopeQueues. Sessions keep the filter's session in the child "filter". */
class BitCrusherProcessor : public InternalPlugin
{
public:
    BitCrusherProcessor();
    ~BitCrusherProcessor() override;

    static constexpr int effectTypeId = 17;

    enum Param
    {
        enabledIndex = 0, mixIndex, noiseIndex, bitsIndex, rateReductionIndex, noiseModeIndex, spreadIndex, firstFilterIndex,
        filterFreqIndex = firstFilterIndex + SweepwellProcessor::freqIndex,
        lfoFreqIndex = firstFilterIndex + SweepwellProcessor::slopeIndex,
        lfoAmpIndex, lfoSkewIndex, lfoPhaseIndex,
        numParams = firstFilterIndex + SweepwellProcessor::numParameters
    };

    const juce::String getName() const override { return "BitCrusher"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    SweepwellProcessor& getFilter() noexcept { return filter; }
    StereoizerProcessor& getStereoizer() noexcept { return stereoizer; }
    /** The LFO that sweeps the filter. Any thread but the audio thread: a preset load
        replaces it on the loader thread while an editor may ask for it. */
    juce::ReferenceCountedObjectPtr<WaveGenMod> getFilterLfo() const;

    /** Every tenth output sample, left and right, for the goniometer. */
    std::array<LockFreeQueue::Ptr, 2> scopeQueues;

private:
    /** Links the LFO to the filter frequency (depth 1, then 0.5) unless it already is. */
    void linkLfoToFilterFrequency();
    /** Makes the list's LFO for the filter frequency the effect's own: locked, with the
        four LFO knobs bound to its parameters. */
    void adoptFilterLfo();
    void processPiece (juce::AudioBuffer<float>& buffer, int start, int n, int channels, juce::MidiBuffer& midi);
    /** Delays the block by the widener's latency. */
    void alignDry (juce::AudioBuffer<float>& block, int n) noexcept;
    /** Tells the cutoff LFO whether the filter it sweeps will be heard in the next block. */
    void markLfoTargetHeard (bool heard) noexcept;

    SweepwellProcessor filter;
    StereoizerProcessor stereoizer;
    juce::ReferenceCountedObjectPtr<WaveGenMod> filterLfo; // written by adoptFilterLfo under filterLfoLock
    mutable juce::SpinLock filterLfoLock;
    juce::AudioBuffer<float> noiseBuffer, crushBuffer, wideBuffer, alignRing;
    int alignPosition = 0;
    juce::LinearSmoothedValue<float> wideMix { 0.0f };
    std::vector<float> noiseSamples;
    GaussianNoise noise;
    int scopePhase = 0;
    int preparedBlock = 0;
    // Rate reduction: samples given of the group in progress, and its held value, per channel.
    std::array<int, 2> holdPhase {};
    std::array<float, 2> heldSample {};
    bool filterQuiet = true; // audio thread: the noise filter holds no tail

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCrusherProcessor)
};
