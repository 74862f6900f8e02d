#pragma once

#include "ChanceSequence.h"
#include "processor/InternalPlugin.h"
#include "modulation/ADSRMod.h"

#include <vector>

/** The chance gate: on every sixteenth note of the transport a step opens the
    gate with its own chance (restarting the attack) or closes it (releasing),
    on the sample where the sixteenth begins. The envelope, without a decay
    stage, sets the gain sample by sample through the volume law of a strip,
    whose volume shows the level the block ended at. */
class GaterProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 32;

    GaterProcessor();
    ~GaterProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Chance Gate"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override { chances.saveInto (tree); }

    ChanceSequence& getChanceSequence() noexcept { return chances; }
    ADSRMod& getEnvelope() noexcept { return *envelope; }
    ChannelStripParams& getGateStrip() noexcept { return gateStrip; }

private:
    ChannelStripParams gateStrip { "" };
    ChanceSequence chances;
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope { new ADSRMod() };
    /** The strip's volume law, gain against the fourth root of the envelope level (where
        the law is smooth), at evenly spaced roots from 0 to 1: the envelope moves every
        sample, and the law itself takes a log, an exp and a power. */
    std::vector<float> volumeLaw;
    double lastPosition = 0.0; // of the last sample processed, in quarter notes
    float envelopeLevel = -1.0f, targetGain = 0.0f, gain = 0.0f, declick = 1.0f;
    bool wasSilent = false; // the strip's mute as the last block found it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GaterProcessor)
};
