#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "base/AsyncCallback.h"
#include "base/IdentifierText.h"
#include "base/MidiBytes.h"
#include "ParameterEdits.h"

#include <atomic>

/** One learned MIDI trigger of a parameter. */
struct MidiMapping
{
    MidiMapping() = default;

    /** A trigger learned from a message sent by the named input (empty: the host). */
    MidiMapping (const juce::MidiMessage& learnedMessage, const juce::String& sourceDeviceName);

    /** A trigger learned from the last message a MIDI input received. A controller
        resting at 3 or below counts as a value of 0. */
    MidiMapping (const juce::MidiMessage& learnedMessage, const juce::MidiInput* sourceDevice);

    /** True when the message is the same kind of event on the same channel and number. */
    bool matches (const juce::MidiMessage& m) const noexcept { return matches (MidiBytes (m)); }
    bool matches (MidiBytes m) const noexcept;

    /** True when both trigger on the same events and a's device is empty or equals b's. */
    static bool isSameTrigger (const MidiMapping& a, const MidiMapping& b) noexcept;

    /** The 0..1 value a message drives a parameter with (program changes give their number). */
    static float midiValueOf (const juce::MidiMessage& m) noexcept { return midiValueOf (MidiBytes (m)); }
    static float midiValueOf (MidiBytes m) noexcept;

    /** The value stored with a learned message: controller value as a number, velocity / 127, … */
    static float learnedValueOf (const juce::MidiMessage& m) noexcept;

    juce::String deviceName;
    juce::MidiMessage message;
    int32_t deviceMode = 0;
    float midiValueNormalized = 0.0f;
    float lastValue = -1.0f;
    bool fine = false;
};

//==============================================================================
/** Draws a soft coloured glow around the controls of MIDI-mapped parameters. */
class MidiGlowEffect : public juce::GlowEffect
{
public:
    void applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha) override;

    float glowSize = 2.0f;
    juce::Colour glowColour { 0x00000000 };
};

//==============================================================================
/** The MIDI-learn state of a parameter: its identifier and names, learned MIDI
    triggers, one learned computer key, and the part of the per-plug-in settings
    tree that stores them.

    The audio thread passes every block's MIDI to handleIncomingMidi(). Matching
    triggers set the value there; a trigger being learned is only recorded in a
    lock-free slot, and the message thread then stores the mapping, writes the
    settings tree and tells the user. The mapping list is edited on the message
    (or loader) thread under a lock that the audio thread only try-locks: in the
    rare block in which it is busy, mapped MIDI is not applied.
*/
class MidiLearner : public juce::ChangeBroadcaster
{
public:
    MidiLearner();
    ~MidiLearner() override;

    virtual bool hasMappings();
    virtual bool isKeyLearning();
    virtual void setKeyLearning (bool shouldLearn);
    virtual juce::KeyPress getMappedKey();
    virtual void setMappedKey (const juce::KeyPress& key);
    virtual const juce::OwnedArray<MidiMapping>& getMidiMappings();
    virtual void addMidiMapping (const MidiMapping& mapping);
    virtual void setValueFromMidi (float newValue);
    virtual int getMidiValue();
    virtual void clearMappings();

    /** Audio thread: applies mapped MIDI (or records the trigger being learned).
        currentValue is the parameter's normalised value at the start of the block.
        Returns true when a trigger set the value. */
    bool handleIncomingMidi (const juce::MidiBuffer& midi, const juce::String& sourceDeviceName, float currentValue);

    void startMidiLearn();
    bool isMidiLearning() const noexcept { return midiLearning.load(); }

    void setParamName (const juce::String& name);
    juce::String getParamName() const { return displayName; }
    const juce::Identifier& getIdentifier() const noexcept { return identifier; }

    /** The name of this parameter's children in state and settings trees ("invalid" when empty). */
    juce::Identifier getChildName() const { return identifierOrInvalid (identifier); }

    void setInverted (bool shouldBeInverted) noexcept
    {
        // What the value means changes with it: whatever kept a result of it must look again.
        if (inverted.exchange (shouldBeInverted) != shouldBeInverted)
            ParameterEdits::note();
    }

    bool isInverted() const noexcept { return inverted; }

    void setMappingFine (const juce::MidiMessage& m, bool shouldBeFine);
    void loadMappings (juce::ValueTree tree);
    juce::ValueTree getSettingsTree() const
    {
        const juce::SpinLock::ScopedLockType sl (settingsHandleLock);
        return settings;
    }

    juce::PopupMenu createLearnMenu();
    bool showLearnMenu (juce::Component* target);
    void handleLearnMenuResult (int itemId);

    MidiGlowEffect& getGlowEffect() noexcept { return glowEffect; }

    /** Message thread: stores a trigger the audio thread has recorded, if any, now. */
    void dispatchPendingLearnedTrigger();

    enum LearnMenuIds
    {
        addMidiTriggerId = 221,
        clearTriggersId = 222,
        addKeyboardTriggerId = 223,
        mappedKeyItemId = 9999,
        // The mapped MIDI entries are shown, not chosen; their ids stay clear of every
        // other id of the menus the learn menu is part of.
        firstMappedMidiItemId = 70000
    };

protected:
    juce::ValueTree getLearnStateNode();
    juce::ValueTree getMidiMapNode();

    std::atomic<bool> midiLearning { false };
    std::atomic<bool> keyLearning { false };
    juce::KeyPress mappedKey;
    MidiGlowEffect glowEffect;
    juce::OwnedArray<MidiMapping> mappings;
    float lastMidiValue = -1.0f;
    juce::Identifier identifier { "none" };
    juce::ValueTree settings { "settings" };
    mutable juce::SpinLock settingsHandleLock; // the loader replaces the handle while the message thread learns
    juce::String displayName;
    juce::String initialName;
    std::atomic<bool> inverted { false }; // settings load on the loader, reads everywhere

    /** Held by whoever edits `mappings`; the audio thread only try-locks it. */
    juce::CriticalSection mappingsLock;
    std::atomic<int> numMappings { 0 };

private:
    struct LearnedTrigger
    {
        enum State { empty, ready };
        std::atomic<int> state { empty };
        juce::uint8 bytes[3] {};
        int size = 0;
        juce::String deviceName;
    };

    void recordLearnedTrigger (MidiBytes m, const juce::String& sourceDeviceName) noexcept;
    bool applyMappedMessage (MidiBytes m, const juce::String& sourceDeviceName);

    LearnedTrigger learnedTrigger;
    AsyncCallback learnedTriggerCallback { [this] { dispatchPendingLearnedTrigger(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE (MidiLearner)
};

/** Builds the value tree entry that stores one mapping. */
juce::ValueTree createMapEntry (const MidiMapping& mapping);

/** Rebuilds a mapping from its stored entry (fine flag included). */
MidiMapping mappingFromMapEntry (const juce::ValueTree& entry);
