#pragma once

#include "base/DeferredRelease.h"
#include "base/RealtimePublisher.h"
#include "modulation/AutoMod.h"
#include "modulation/LinkEdits.h"
#include "parameters/ParameterEdits.h"

#include <atomic>
#include <functional>
#include <utility>
#include <vector>

namespace modulator_lists::detail
{
/** The last modulation pass that applied its sums, stored once they are all stored. */
inline std::atomic<uint32_t> lastAppliedPass { 0 };
} // namespace modulator_lists::detail

/** A processor's three modulator lists (modulators, meta knobs, MIDI modulators).
    The message or loader thread edits them under their locks and publishes
    immutable snapshots; the audio thread takes a snapshot over only when its list
    changed and both locks are free, so it never waits, and walks it without
    allocating. Modulators that leave a list are released later, off the audio thread. */
class ModulatorLists
{
public:
    /** Makes the modulator of a kind for the main list; null for codes without one. */
    using KindFactory = std::function<AutoMod::Ptr (int typeCode)>;

    /** changed is told (asynchronously) after every edit. */
    ModulatorLists (KindFactory makeModulator, juce::ChangeBroadcaster& changed);
    ~ModulatorLists();

    //==============================================================================
    // Editing (message or loader thread)
    /** The modulator of a type made for target (or the first of the type), adopting or
        creating one as needed, linked to target with depth 1. */
    AutoMod::Ptr getOrCreate (int type, MidiParam* target);
    void remove (int index);
    /** Removes every link of every list whose target is one of retired. */
    void removeLinksTo (const juce::Array<const MidiParam*>& retired);
    /** Appends a modulator of a kind (null for codes without one). */
    AutoMod::Ptr add (int typeCode);
    juce::ReferenceCountedObjectPtr<MetaMod> addMeta();
    /** Replaces the modulator at index by one of another kind (unless it is locked). */
    void setType (int index, int typeCode);
    void setCount (int n);

    juce::ReferenceCountedArray<AutoMod> getModulators() const;
    juce::ReferenceCountedArray<AutoMod> getMetaModulators() const;
    juce::ReferenceCountedArray<AutoMod> getMidiModulators() const;

    /** Held by editors for a whole edit (then the state list's lock); the audio thread only try-locks it. */
    juce::CriticalSection& getListLock() noexcept { return main.listLock; }

    //==============================================================================
    // Sessions
    /** Writes into a stored link where the parameter of a value object is, so that a later
        load finds it again; false when the owner cannot name it (the link is stored empty). */
    using DescribeTarget = std::function<bool (const ParameterValueObject*, juce::ValueTree& entry)>;

    /** What a stored link names at the moment: a parameter, nothing yet (what holds it is still
        being built, as a slot's effect while a chain loads), or nothing (it is gone). */
    struct FoundTarget
    {
        enum class State { found, notYet, gone };
        State state = State::gone;
        MidiParam* param = nullptr;

        static FoundTarget of (MidiParam* p) noexcept { return { p != nullptr ? State::found : State::gone, p }; }
        static FoundTarget later() noexcept { return { State::notYet, nullptr }; }
    };
    using FindTarget = std::function<FoundTarget (const juce::ValueTree& entry)>;

    /** Writes the three lists, their kinds, states and links into session. */
    void save (juce::ValueTree& session, const DescribeTarget& describe, const FindTarget& find);
    /** Rebuilds the lists from session; false when shouldStop cut it short. Locked
        modulators keep their kind. Links whose targets are not there yet wait
        (resolveWaitingLinks); those whose targets are gone are dropped. */
    bool restore (const juce::ValueTree& session, const FindTarget& find, const std::function<bool()>& shouldStop);
    /** Message thread: makes the waiting links whose targets have come, in their stored
        order among the modulator's others, and drops those whose targets are gone. */
    void resolveWaitingLinks (const FindTarget& find);
    /** The parameter index a stored link names in "paramIndex"; -1 for anything but a whole number. */
    static int storedParamIndex (const juce::ValueTree& entry);
    /** Any thread: whether a restore left links waiting for their targets. */
    bool hasWaitingLinks() const noexcept { return anyWaiting.load (std::memory_order_acquire); }

    //==============================================================================
    // Audio thread
    /** Takes over the edited lists whose locks are free, runs the meta and main
        modulators for a block of n samples (inputLevel feeds the main ones) and adds
        their output into the targets' block sums. */
    void run (int n, float inputLevel) noexcept;
    /** True while the last block found nothing to run and no list or link was edited
        since: a block would then neither read the input level nor run anything. */
    bool isIdle() const noexcept { return (uint32_t) dirtyBits.load (std::memory_order_acquire) == idleMarkFor (LinkEdits::count()); }
    /** Takes over the edited lists whose locks are free; true when the main list, the
        one that reads the input level, has a modulator other than a placeholder. */
    bool hasMainModulators() noexcept;
    /** Applies the block's sums to the target parameters; targets no link feeds any
        more return to their base value. Nothing when no block ran since. */
    void applyToParameters() noexcept
    {
        // A block that summed nothing (loading, or idle) leaves the targets as they are.
        if (std::exchange (ran, false))
            applyRanBlock();
    }
    /** Publishes the modulation the meta knobs show. */
    void publishMetaKnobModulation() noexcept;
    /** True when the modulation the display shows may be out of date: some processor's
        modulation pass applied its sums, or a parameter's value, range or value object
        changed, since this last answered true. The first call answers true. */
    bool takeDisplayChange() noexcept
    {
        // Both read before the caller reads what it publishes: a change stored after
        // this shows in the next block's publication.
        const auto pass = modulator_lists::detail::lastAppliedPass.load (std::memory_order_acquire);
        const auto edits = ParameterEdits::count();

        if (pass == displayedAtPass && edits == displayedAtEdits)
            return false;

        displayedAtPass = pass;
        displayedAtEdits = edits;
        return true;
    }

private:
    /** One list, edited under its locks and published as snapshots. */
    struct Group
    {
        explicit Group (int bit) : dirtyBit (bit) {}

        /** With both locks held: brings the states in line and publishes a snapshot. */
        void publish();
        /** With both locks held: drops the modulators past the first n; the audio thread may still hold them. */
        void trimTo (int n);
        juce::ReferenceCountedArray<AutoMod> copyList() const;

        juce::CriticalSection listLock, stateLock;
        juce::ReferenceCountedArray<AutoMod> list;
        juce::ReferenceCountedArray<AutoMod::ModState> states;
        RealtimePublisher<ModulatorSnapshot> published;
        ModulatorSnapshot* work = nullptr; // audio thread only
        const int dirtyBit;
    };

    void markDirty (Group& group);
    void takeEditedLists() noexcept;
    void saveGroup (juce::ValueTree& session, Group& group, const char* countKey, const char* childPrefix,
                    const DescribeTarget& describe, const FindTarget& find);
    /** Kinds and states of the main list; the modulators whose stored links apply go into linked. */
    bool restoreMain (const juce::ValueTree& session, const std::function<bool()>& shouldStop,
                      juce::Array<std::pair<AutoMod::Ptr, juce::ValueTree>>& linked);
    void restoreGroup (Group& group, const juce::ValueTree& session, const char* countKey, const char* childPrefix,
                       juce::Array<std::pair<AutoMod::Ptr, juce::ValueTree>>& linked);
    /** Gives m the stored links (a "modLinks" tree) whose targets are there; the rest wait. */
    void restoreLinks (AutoMod& m, const juce::ValueTree& stored, const FindTarget& find);

    /** A restored modulator's stored links, some of whose targets were not there yet;
        those entries are marked. */
    struct WaitingLinks
    {
        juce::WeakReference<AutoMod> modulator;
        juce::ValueTree stored;
    };

    juce::CriticalSection waitingLock;
    std::vector<WaitingLinks> waiting; // under waitingLock
    std::atomic<bool> anyWaiting { false };
    void applyRanBlock() noexcept;
    static void applyGroupToParameters (const ModulatorSnapshot* snapshot, uint32_t pass) noexcept;
    static void releaseStaleTargets (const ModulatorSnapshot* snapshot, uint32_t pass) noexcept;

    KindFactory makeModulator;
    juce::ChangeBroadcaster& changed;
    Group main { 1 }, meta { 2 }, midi { 4 };
    // Beside the lists' dirty bits (1, 2, 4), the audio thread keeps in dirtyBits whether the
    // last block that ran found nothing to run, and above that the low bits of the link-edit
    // count it found that at: one load then tells that nothing was edited since.
    static constexpr uint32_t listBits = 7, idleBit = 8;
    static constexpr int idleCountShift = 4;
    static constexpr uint32_t idleCountMask = 0x0fffffffu;

    static uint32_t idleMarkFor (uint64_t linkEdits) noexcept
    {
        return (((uint32_t) linkEdits & idleCountMask) << idleCountShift) | idleBit;
    }

    std::atomic<int32_t> dirtyBits { 7 };
    bool ran = false; // audio thread: this block summed modulation
    // Audio thread: the pass and parameter counts the display was last published at.
    uint32_t displayedAtPass = 0;
    uint64_t displayedAtEdits = ~uint64_t {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulatorLists)
};
