#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MidiLearner.h"
#include "ParameterValueObject.h"

#include <atomic>

/** The product's parameter: automated by the host, driven by learned MIDI and
    keys, moved by modulators, shown by the controls and stored in session and
    settings trees.

    Its value lives in a shared ParameterValueObject. The normalised base value
    (0..1) is what the host and presets see; the effective value in units (base
    plus modulation offset, clamped to the current range and quantised) is what
    signal processing reads through getModulatedValue().
*/
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Value::Listener,
                  private juce::Timer
{
public:
    MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range);
    MidiParam (const juce::String& paramName, MidiParam& source);
    explicit MidiParam (MidiParam& source);
    ~MidiParam() override;

    /** How gestures reach the host: at once (true), or from the message thread ending
        100 ms after the last change (false, for hosts that need it). */
    static std::atomic<bool> hostGestures;

    /** While one lives on a thread, values set there are not sent to the host's listeners:
        a loader applying a whole state tells the host afterwards, from the message thread. */
    struct ScopedHostNotificationDeferral
    {
        ScopedHostNotificationDeferral();
        ~ScopedHostNotificationDeferral();

    private:
        bool previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedHostNotificationDeferral)
    };

    //==============================================================================
    void setIdentifier (const juce::String& newName);
    void linkTo (MidiParam* source, bool copyName);
    void setValueObject (ParameterValueObject* newValueObject);
    /** Safe from the audio thread: a replaced value object stays alive until every
        audio thread has finished the block it was in. */
    ParameterValueObject* getValueObject() const noexcept { return liveValueObject.load (std::memory_order_acquire); }
    MidiParam* getMaster() const noexcept { return nullptr; }

    //==============================================================================
    float getValue() const override;
    void setValue (float newValue) override;
    /** How many values were set through setValue (a host's or a control's, not a
        loader's), and the last of them: a load in progress must not overwrite them. */
    juce::uint32 getHostWriteCount() const noexcept { return hostWrites.load (std::memory_order_acquire); }
    float getLastHostValue() const noexcept { return lastHostValue.load (std::memory_order_relaxed); }
    /** The default on the same normalised scale as getValue(), as hosts and resets use it. */
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override;
    bool isAutomatable() const override { return true; }
    bool isMetaParameter() const override { return isMeta; }
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    //==============================================================================
    void setValueInternal (float x, bool notify = true);
    void setUnnormalisedValue (float v);
    float getModulatedValue() const noexcept;
    float getModulatedValueNormalised() const;
    void setModulationOffset (float offset) noexcept;
    /** Audio thread: forms the effective value from the base value plus a block's
        modulation sum, without notifications; top-level parameters keep the sum as offset. */
    void applyModulationSum (float sum) noexcept;
    bool isModulated() const noexcept;
    float getModDisplayValue() const noexcept;
    float applySkew (float d) const;

    void setRange (float min, float max);
    void setCurrentRange (float lo, float hi);
    const juce::NormalisableRange<float>& getFullRange() const { return getNormalisableRange(); }
    const juce::NormalisableRange<float>& getCurrentRange() const;
    void setSkew (double skew);
    void setSkewForCentre (double centre);
    void setUnits (const juce::String& units);
    juce::String getUnits() const;
    void setDefaultValue (float x, bool isNormalised);
    void setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable);
    void setBeatQuantisation (int index);
    void setPitchQuantisation (int mask);
    void setBaseKey (int key);
    void setChoices (const juce::StringArray& newChoices, bool shouldShowFractions);

    //==============================================================================
    void beginGesture();
    void endGesture();
    bool isChanging() const;
    void setActive (bool shouldBeActive);
    bool isActiveOrChanging() const;

    void valueChanged (juce::Value& value) override;
    void valueObjectChanged (ParameterValueObject* source) override;

    //==============================================================================
    void setValueFromMidi (float v) override;
    int getMidiValue() override;
    bool handleKeyPress (const juce::KeyPress& key, bool isKeyDown);

    //==============================================================================
    void saveState (juce::ValueTree tree);
    /** withValue false: everything of the state but the value, which stays as it is. */
    void loadState (juce::ValueTree tree, bool withValue = true);
    void saveSettings (juce::ValueTree settingsTree);
    void loadSettings (juce::ValueTree settingsTree, bool withValue = true);

    /** The parameter's own state tree; "value" follows every change of the base value. */
    juce::ValueTree getParamState() const;

    /** Message thread: writes a value set on another thread into the parameter's state tree now. */
    void flushParamState();

    //==============================================================================
    bool isMeta = false;
    juce::StringArray choices;
    bool showFractions = false;
    juce::Colour modulationColour { 0xffffffff };
    bool inTopLevelProcessor = false;
    int32_t settingsMode = 0;
    /** Every session stores this parameter although its settingsMode says otherwise (a
        processor's "Enabled"): a proxy of it is a session value, not a per-user one. */
    bool storedInEverySession = false;
    std::atomic<juce::uint32> lastChangeTime { 0 }; // set wherever values are set: message, loader and audio threads
    std::atomic<int32_t> buttonMode { 0 }; // set on the message or loader thread, read where MIDI arrives (audio)
    std::function<void()> onValueChange;
    /** Shown before the value: "1/" for note lengths, "1:" or ":1" for ratios. */
    juce::String displayPrefix;
    /** A button draws this parameter in its highlight colour while off. */
    bool highlightWhenOff = false;

private:
    void registerWithValueObject();
    void unregisterFromValueObject();
    void writeParamStateValue();
    /** The value a normalised base value plus modulation offset shows: clamped to the
        current and full ranges, quantised, and whole for integer parameters. */
    float formEffectiveValue (const ParameterValueObject& vo, float normalised) const noexcept;
    /** Forms the effective value from the stored base value and modulation offset. */
    void updateEffectiveValue (bool notify, bool hostChanged);
    void beginHostGestureIfAllowed();
    void endHostGestureIfAllowed();
    bool hasHostIndex() const noexcept { return getParameterIndex() != -1; }
    void timerCallback() override;

    juce::ValueTree paramState { "paramState" };
    juce::SpinLock paramStateLock;
    std::atomic<float> lastHostValue { 0.0f };
    std::atomic<juce::uint32> hostWrites { 0 };
    ParameterValueObject::Ptr valueObject;                        // ownership, message thread
    std::atomic<ParameterValueObject*> liveValueObject { nullptr }; // what every reader uses

    // The state tree is only written on the message thread, and change messages
    // leave from there; a value set elsewhere (audio, loader) follows from there.
    AsyncCallback paramStateWriter { [this] { writeParamStateValue(); } };
    AsyncCallback changeNotifier { [this] { sendSynchronousChangeMessage(); } };
    // A host's value the parameter cannot hold snaps; the host hears what it holds from here.
    AsyncCallback snappedValueNotifier { [this] { sendValueChangedMessageToListeners (getValue()); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiParam)
};
