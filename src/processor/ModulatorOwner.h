#pragma once

#include "ModulatorLists.h"

/** A processor's modulators: its three lists and the operations editors run on
    them, on the message (or loader) thread. */
class ModulatorOwner
{
public:
    explicit ModulatorOwner (juce::ChangeBroadcaster& changed);
    virtual ~ModulatorOwner() = default;

    /** The modulator of a type made for target (or the first of the type), adopting or
        creating one as needed, linked to target with depth 1. */
    AutoMod::Ptr getOrCreateModulator (int type, MidiParam* target) { return modulatorLists.getOrCreate (type, target); }
    void removeModulator (int index) { modulatorLists.remove (index); }
    /** Appends a modulator of a kind (null for codes without one). */
    AutoMod::Ptr addModulator (int typeCode) { return modulatorLists.add (typeCode); }
    juce::ReferenceCountedObjectPtr<MetaMod> addMetaModulator() { return modulatorLists.addMeta(); }
    /** Replaces the modulator at index by one of another kind (unless it is locked). */
    void setModulatorType (int index, int typeCode) { modulatorLists.setType (index, typeCode); }
    void setNumModulators (int n) { modulatorLists.setCount (n); }
    /** The modulator's position in the main list; -1 when it is not there. */
    int indexOfModulator (const AutoMod* modulator) const { return getModulators().indexOf (modulator); }

    juce::ReferenceCountedArray<AutoMod> getModulators() const { return modulatorLists.getModulators(); }
    juce::ReferenceCountedArray<AutoMod> getMetaModulators() const { return modulatorLists.getMetaModulators(); }
    juce::ReferenceCountedArray<AutoMod> getMidiModulators() const { return modulatorLists.getMidiModulators(); }

    /** Held by editors for a whole edit (then the state list's lock); the audio thread only try-locks it. */
    juce::CriticalSection& getModulatorListLock() noexcept { return modulatorLists.getListLock(); }

    /** Applies the summed modulation of the block to the target parameters; targets
        no link feeds any more return to their base value. */
    void applyModulationToParameters() { modulatorLists.applyToParameters(); }

protected:
    /** The kind a type code makes in this processor's lists. */
    virtual AutoMod::Ptr makeModulator (int typeCode);

    ModulatorLists modulatorLists;

    JUCE_DECLARE_NON_COPYABLE (ModulatorOwner)
};
