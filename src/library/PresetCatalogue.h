#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The presets a processor knows of: their display names in natural order, guarded
    by a lock of their own (held only to copy or change the names, never across a
    job), and the trees of preset and pack records. Once the preset search has run,
    the preset records are the content library's list of the processor, which the
    search thread edits too: every edit of the preset records holds the tree lock
    (the library's lock, see useTreeLock). The pack records belong to the message
    and loader threads, which take turns through the processor's loader lock. */
class PresetCatalogue
{
public:
    PresetCatalogue() = default;

    juce::StringArray getNames() const;
    void setNames (const juce::StringArray& newNames);
    /** Adds a display name unless it is there; sorted keeps the list in natural order. */
    void addName (const juce::String& displayName, bool sorted);
    /** Natural order: "Preset 2" before "Preset 10", letter case ignored. */
    void sortNames();

    /** Without waiting for the names lock: adds each name of toAdd that is missing (letter
        case ignored), keeping natural order, then copies the names into out. Returns false,
        changing nothing, while another thread holds the lock. */
    bool tryAddNamesAndCopy (const juce::StringArray& toAdd, juce::StringArray& out);

    /** The lock of the names; held only to copy or change them. */
    juce::CriticalSection& getNamesLock() const noexcept { return namesLock; }

    /** Makes the preset records share lock; call before any other thread can reach them. */
    void useTreeLock (juce::CriticalSection& lock) noexcept { treeLock = &lock; }
    /** Held by every edit of the preset records; callers walking them hold it too. */
    juce::CriticalSection& getTreeLock() const noexcept { return *treeLock; }

    /** One "Preset" child per known preset, keyed by its display name. */
    juce::ValueTree getPresetsTree() const;
    /** The preset records become list itself (shared, not copied). */
    void adoptPresetsTree (const juce::ValueTree& list);
    /** One child per pack the web service described, keyed by the pack's type. */
    juce::ValueTree getPacksTree() const { return packsTree; }

    /** The record of a preset by name (display form; the current preset's spelling when
        the two differ only in letter case), made when missing. */
    juce::ValueTree getOrCreateEntry (const juce::String& presetName, const juce::String& currentPresetName);
    /** Reads a preset file into its record and name; a file in the processor's own presets
        folder (processorDir) moves into its pack's folder. An unreadable file stays where
        it is and its record goes. */
    void addFromFile (const juce::File& file, const juce::File& processorDir, const juce::String& currentPresetName);
    /** Merges a web record of a preset of processorName into its record; true when the
        record's properties were merged (not when it was ignored or replaced whole). */
    bool mergeRecord (const juce::ValueTree& record, bool force, const juce::String& processorName,
                      const juce::String& currentPresetName);
    /** Drops the records of a preset: by library type or, in any letter case, by display name. */
    void removeEntries (const juce::String& type, const juce::String& displayName);

private:
    mutable juce::CriticalSection namesLock;
    juce::CriticalSection ownTreeLock;
    juce::CriticalSection* treeLock = &ownTreeLock;
    juce::StringArray names;
    juce::ValueTree presetsTree { "presets" }, packsTree { "packs" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetCatalogue)
};
