#pragma once

#include "ModulatedDelay.h"
#include "WaveGenProcessor.h"

#include <atomic>

/** Vibrato: the signal delayed through a ring whose read position an embedded
    oscillator moves, so the pitch wobbles. Chorus shares its members and its
    block procedure and differs in parameters, ring length and output mix. */
class VibratoProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 38;

    VibratoProcessor();
    ~VibratoProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Vibrato"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    WaveGenProcessor& getOscillator() noexcept { return oscillator; }
    const ModulatedDelay& getDelay() const noexcept { return delay; }

    /** The ring's length, write position and current delay (samples) as the last
        block left them: safe to read on any thread while the audio runs. */
    int getShownRingLength() const noexcept { return shownRingLength.load (std::memory_order_relaxed); }
    float getShownWritePosition() const noexcept { return shownWritePosition.load (std::memory_order_relaxed); }
    float getShownDelay() const noexcept { return shownDelay.load (std::memory_order_relaxed); }

protected:
    /** For the chorus: the same members, another output. */
    struct Tuning
    {
        double ringSeconds;
        int depthParamIndex, delayParamIndex;
        float dryGain, wetGain; // dry 0: the block becomes the delayed signal
    };

    VibratoProcessor (const Tuning& t);

    WaveGenProcessor oscillator;
    ModulatedDelay delay;

private:
    const Tuning tuning;
    std::atomic<int> shownRingLength { 0 };
    std::atomic<float> shownWritePosition { 0.0f }, shownDelay { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VibratoProcessor)
};

/** Chorus: 0.7 x the input plus 0.7 x the modulated delay; the oscillator's
    amplitude is the depth. */
class ChorusProcessor : public VibratoProcessor
{
public:
    static constexpr int effectTypeId = 15;

    ChorusProcessor();

    const juce::String getName() const override { return "Chorus"; }
    void loadExtraState (juce::ValueTree tree) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusProcessor)
};
