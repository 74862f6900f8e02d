#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "online/ApiResult.h"

#include <memory>

/** Keeps the message thread held from the moment a processor asks for it until
    the last of the processor is gone: as the first base it is destroyed last. */
class MessageThreadHold
{
protected:
    MessageThreadHold() = default;
    ~MessageThreadHold() = default;

    void hold() { held = std::make_unique<juce::MessageManagerLock>(); }

private:
    std::unique_ptr<juce::MessageManagerLock> held;
};

/** What every processor of the product answers alike to the framework: buses
    that cannot be added or removed, single precision, MIDI in but none out,
    an editor, a one-second tail, no bypass parameter, one unnamed program and
    channels named by number; and the hooks of a processor of the product that do
    nothing until it fills them in. */
class ProcessorDefaults : private MessageThreadHold,
                          public juce::AudioPluginInstance
{
public:
    using juce::AudioPluginInstance::AudioPluginInstance;

    /** True on a thread other than the message thread, while it is not held, in
        a processor a plug-in host owns: a host may let go of its last reference on
        its own thread. Processors the product makes for itself are deleted where
        they are used. */
    bool isTornDownOffTheMessageThread() const
    {
        if (wrapperType == wrapperType_Undefined)
            return false;

        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && ! mm->isThisTheMessageThread() && ! mm->currentThreadHasLockedMessageManager();
    }

    /** Holds the message thread from here to the end of the processor's teardown
        when that runs off the message thread, so that none of the processor's
        timers, posted calls or change messages runs while its parts go. */
    void holdMessageThreadForTeardown()
    {
        if (isTornDownOffTheMessageThread())
            hold();
    }

    void releaseResources() override {}
    void memoryWarningReceived() override {}
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlockBypassed;
    void reset() override {}
    void refreshParameterList() override {}
    void numChannelsChanged() override {}
    void numBusesChanged() override {}
    void processorLayoutsChanged() override {}

    bool canAddBus (bool) const override { return false; }
    bool canRemoveBus (bool) const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool acceptsMidi() const override { return true; }
    bool hasEditor() const override { return true; }
    double getTailLengthSeconds() const override { return 1.0; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 1; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    const juce::String getInputChannelName (int channelIndex) const override { return juce::String (channelIndex + 1); }
    const juce::String getOutputChannelName (int channelIndex) const override { return juce::String (channelIndex + 1); }

    //==============================================================================
    virtual void prepareInternal (double sampleRate, int blockSize) = 0;
    virtual void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual void uploadAsset() {}
    /** The processor's panel; its user interface defines it (null: the generic editor). */
    virtual juce::Component* createUI() { return nullptr; }
    virtual juce::Component* createDebugComponent() { return nullptr; }
    virtual void audioFileSelected (juce::String) {}
    virtual void settingsLoaded (juce::ValueTree) {}
    virtual void loadExtraState (juce::ValueTree) {}
    virtual void saveExtraState (juce::ValueTree) {}
    virtual void sessionLoaded (juce::ValueTree) {}
    virtual void writeSessionExtras (juce::ValueTree) {}
    /** Receives replies to pack, preset and clip requests and finished downloads. */
    virtual void apiResultReceived (const ApiResult&) {}
};
