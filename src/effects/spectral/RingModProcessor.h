#pragma once

#include "StereoizerProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/WaveGenProcessor.h"

/** The ring modulator: twice the input times a carrier from an embedded
    oscillator, then, each only when switched on and each with its own dry/wet, an
    embedded flanger, chorus and stereoizer. A display queue gets one value per
    5 ms for the editor. */
class RingModProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 35;
    static constexpr int numParameters = 20;

    RingModProcessor();
    ~RingModProcessor() override;

    const juce::String getName() const override { return "RingMod"; }
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusy() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    WaveGenProcessor& getCarrier() noexcept { return carrier; }
    FlangerProcessor& getFlanger() noexcept { return flanger; }
    ChorusProcessor& getChorus() noexcept { return chorus; }
    StereoizerProcessor& getStereoizer() noexcept { return stereoizer; }

    /** 0.25 x the processed signal + 0.75 x the carrier, one value per 5 ms. */
    LockFreeQueue::Ptr displayQueue;
    int getDisplayCounter() const noexcept { return displayCounter; }

    /** Where the flanger's and the chorus's oscillators are stored in the session tree. */
    static const juce::Identifier flangerStateId, chorusStateId;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int n, juce::MidiBuffer& midi);
    void runStage (InternalPlugin& stage, juce::AudioBuffer<float>& work, juce::MidiBuffer& midi);

    WaveGenProcessor carrier;
    StereoizerProcessor stereoizer;
    FlangerProcessor flanger;
    ChorusProcessor chorus;
    juce::AudioBuffer<float> workBuffer { 2, 1000 };
    int displayCounter = 0;
    juce::MidiBuffer memberMidi; // the members take no MIDI of their own

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingModProcessor)
};
