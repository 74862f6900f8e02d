#pragma once

#include "processor/ControlPoint.h"
#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"

#include <array>
#include <atomic>

class EffectsHost;

/** The product's top-level processor: an InternalPlugin whose slot chain holds
    the effects, with an XY pad that morphs eight Control parameters bound to
    slot parameters, "Engage" switching the "Live" slots, a makeup gain before
    the chain and a waveform history for the pad display. */
class BrindlexProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 51;
    static constexpr int numControlPoints = 8;
    /** How close, in pad units, the pad must be to a point whose start and end coincide to turn it fully on. */
    static constexpr float coincidenceTolerance = 1.0e-5f;

    // Other code addresses the parameters by these fixed indices.
    enum ParamIndex
    {
        mixIndex = 0,
        fadeSpeedIndex = 1,
        makeupIndex = 2,
        engageIndex = 3,
        xIndex = 4,
        yIndex = 5,
        firstControlIndex = 6,
        recAutoIndex = 14,
        numParameters = 15
    };

    BrindlexProcessor();
    ~BrindlexProcessor() override;

    const juce::String getName() const override { return "Brindlex"; }
    /** Seeds the look in steel blue and shows the input meter in the bar (defined with the editor). */
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createUI() override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override {}
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    bool isBusy() override;
    void prepareInternal (double sampleRate, int samplesPerBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;

    bool hasRestoreFinished() override;
    void settleMetaParameters() override;
    /** Names the parameters and meta knobs of the slots' built-in effects too: slot index and the
        effect's own address of it, with the parameter's stored name to check it by. */
    bool describeLinkTarget (const ParameterValueObject* vo, juce::ValueTree& entry) override;
    ModulatorLists::FoundTarget findLinkTarget (const juce::ValueTree& entry) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    //==============================================================================
    /** The normalised morph value of Control j + 1 for the current pad position. */
    float getControlPointValue (int j);
    int getControlPointParamIndex (int p) const;
    int getControlPointPlugIndex (int p) const;
    /** The stored name of the parameter Control p (6..13) is bound to; empty for another p. */
    juce::String getControlPointParamName (int p) const;
    void setControlPointPlugIndex (int p, int slot);
    /** Binds Control p (6..13) to parameter index of its point's slot. */
    void setControlPointParamIndex (int p, int index);
    /** Binds every Control whose slot exists again, by its stored name, else its index;
        runs whenever the chain changes (a loaded session or preset rebuilds it). */
    void rebindControls();
    /** Gives every slot's effect the ramp length of "Fade Speeed". */
    void applyFadeSpeed();

    /** Point j's geometry, for the editor on the message thread. Its binding (slot, index,
        name) is written by the loader and by re-binding: use the operations above for it. */
    ControlPoint& getControlPoint (int j) { return controlPoints[(size_t) j]; }
    MidiParam& getControl (int j) { return *getParam (firstControlIndex + j); }

    LockFreeQueue::Ptr getHistoryQueue() const { return historyQueue; }
    int getHistoryPhase() const noexcept { return historyPhase; }

private:
    /** The slot chain; null until top-level mode is switched on. */
    EffectsHost* chain() const noexcept { return getEffectsHost(); }
    bool isValidControlIndex (int p) const noexcept { return p >= firstControlIndex && p < firstControlIndex + numControlPoints; }
    /** Gives Control p a value object of its own again (its colour kept), once its slot has gone. */
    void unlinkControl (int p);
    /** Gives Control p a value object of its own, as unlinkControl, holding the value it has. */
    void keepOwnValue (int p);
    /** Whether Control p shares the value of a parameter of an effect in its point's slot. */
    bool drivesSlotParameter (int p);
    /** The value of a Control that drives nothing: its middle, or during a restore what the
        state (or the host since) gave it, which the host hears once the restore is over. */
    void setUnboundControlValue (int p);

    std::array<ControlPoint, numControlPoints> controlPoints;
    // Held by the loader and by re-binding (never the audio thread) while they read or write
    // the points and the Controls' colours, and while a Control changes its value object.
    mutable juce::CriticalSection controlPointLock;
    std::array<bool, numControlPoints> controlLinked {}; // shares a slot parameter's value object; under the lock
    std::array<bool, numControlPoints> controlDrives {}; // and that is an effect's parameter, not a placeholder; under the lock
    juce::AudioBuffer<float> copyBuffer;
    LockFreeQueue::Ptr historyQueue;
    int historyPhase = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlexProcessor)
};
