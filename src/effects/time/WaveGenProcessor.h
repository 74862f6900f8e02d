#pragma once

#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"
#include "modulation/ModulatorSupport.h"
#include "modulation/WaveGenerator.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

/** The low-frequency oscillator inside the modulation effects (never offered in
    the effect list). It renders its waveform into its own two-channel output
    buffer: tempo-synced or free rate, smoothed amplitude, phase offset and rate,
    and a hard-synced slave phase ("Tear") whose resets are smoothed with
    band-limited steps. Owners run its processBlock on getOutputBuffer() and read
    channel 0. */
class WaveGeneratorGraph;

class WaveGenProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 9;

    WaveGenProcessor();
    ~WaveGenProcessor() override;

    const juce::String getName() const override { return "LFO"; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    juce::Component* createUI() override { return nullptr; }

    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    /** Renders numSamples (at most the prepared block) into the output buffer. */
    void renderBlock (int numSamples) noexcept;
    /** Recomputes the phase increment from "Freq" and the transport; any thread. */
    void updateFrequency() noexcept;
    /** Adds the pending and running step corrections into the two channels. */
    void applyBandLimitedSteps (float* left, float* right, int numSamples) noexcept;
    void refreshWavetable (bool) { generator->refreshWavetable(); }

    /** The output of the last block; owners process it in place with processBlock. */
    juce::AudioBuffer<float>& getOutputBuffer() noexcept { return outputBuffer; }
    /** Owner side, audio thread: gives the oscillator the owner's play head when it
        has none, renders the first numSamples of its output buffer as its processBlock
        would (the base's procedure only where it changes them) and returns channel 0
        (the modulation signal). */
    const float* renderForOwner (juce::AudioPlayHead* ownerPlayHead, int numSamples, juce::MidiBuffer& midi) noexcept;
    /** A view of the first numSamples of the output buffer. */
    juce::AudioBuffer<float> outputView (int numSamples) noexcept;

    WaveGenerator& getGenerator() noexcept { return *generator; }
    std::shared_ptr<WaveGenerator> getSharedGenerator() const { return generator; }
    LockFreeQueue::Ptr getValueQueue() const { return valueQueue; }
    /** A new graph of the shared generator: x on "Freq", y on "Amp", the value queue
        as its trail. The caller owns it; it may outlive this processor. */
    std::unique_ptr<WaveGeneratorGraph> createWaveGraph();
    int getQueueDecimation() const noexcept { return queueDecimation; }
    float getPhaseIncrement() const noexcept { return incrementTarget.load(); }
    float getMasterPhase() const noexcept { return masterPhase; }

    /** The rate in Hz "Freq" asks for now (mode decides: measures, semitones or Hz). */
    double getFrequencyHz() const noexcept;

    enum ParamIndex { freqIndex, ampIndex, warpIndex, phaseIndex, toneIndex, toneDepthIndex, pitchOffsetIndex };

private:
    struct StepSlot
    {
        double delay = -1.0, position = -1.0;
        float gainLeft = 0.0f, gainRight = 0.0f, tableIndex = 0.0f;
        void clear() noexcept { delay = position = -1.0; }
    };

    /** What "Freq" and the transport give the rate from. */
    struct RateInputs
    {
        bool deviceRunning = false;
        float value = 0.0f, rangeStart = 0.0f, rangeEnd = 0.0f;
        int mode = 0;
        double bpm = 0.0, beatsPerBar = 0.0, sampleRate = 0.0;
        bool operator== (const RateInputs&) const = default;
    };

    void scheduleStep (double time, float height, float tableIndex) noexcept;
    RateInputs rateInputsAt (const ModulatorSupport::Transport& t) const noexcept;
    static double frequencyHzOf (const RateInputs& in) noexcept;
    /** The phase increment the inputs give; none without a running device or a rate. */
    static std::optional<float> incrementFor (const RateInputs& in) noexcept;
    double frequencyHzAt (const ModulatorSupport::Transport& t) const noexcept;
    void updateFrequencyAt (const ModulatorSupport::Transport& t) noexcept;
    /** Audio thread: updateFrequencyAt, worked out again only when its inputs moved. */
    void takeFrequencyAt (const ModulatorSupport::Transport& t) noexcept;
    void storeIncrement (std::optional<float> increment) noexcept;
    /** Message thread: units that no range mode knows become the mode's own. */
    void correctFreqUnits();
    void updateAmpUnits();

    const std::shared_ptr<MySharedData> shared { getSharedData() };
    std::shared_ptr<WaveGenerator> generator;
    juce::AudioBuffer<float> outputBuffer { 2, 1024 };
    LockFreeQueue::Ptr valueQueue;
    int queueDecimation = 32;
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    std::array<Smoother, 2> ampSmoothers;
    Smoother incrementSmoother, phaseOffsetSmoother;
    float masterPhase = 0.0f;
    double slavePhase = 0.0;
    bool lastPlaying = false;
    double tableIncrement = 1.0;
    std::array<StepSlot, 2> slots;
    // The block's settings as last worked out, reused while what they come from stands.
    WaveGenerator::LookupCache lookupCache;
    std::optional<std::pair<RateInputs, std::optional<float>>> blockRate;
    float lastToneSemitones = 0.0f;
    double syncRatio = 1.0;
    std::array<float, 4096> stepWork {};

    // Written by the message thread, taken by the audio thread at block start.
    std::atomic<float> incrementTarget { 0.0f };
    std::atomic<bool> ampInDecibels { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenProcessor)
};
