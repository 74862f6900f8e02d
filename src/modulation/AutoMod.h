#pragma once

#include "base/LockFreeQueue.h"
#include "parameters/MidiParam.h"
#include "base/RealtimePublisher.h"
#include "modulation/ModBuffer.h"

#include <array>
#include <atomic>

class MySharedData;

/** One modulation link: a weak reference to the target parameter and a depth (0 = inactive). */
struct ModLink
{
    juce::WeakReference<MidiParam> target;
    float depth = 1.0f;

    /** The depth range the link editors offer (-100 % .. 100 %); anything not a number is 0. */
    static constexpr float maxDepth = 1.0f;
    static float limitDepth (double depth) noexcept;
};

/** The links that may still hold an offset in their targets. */
using ReleasedLinks = juce::Array<ModLink>;

/** An immutable list of links as the audio thread sees it. */
struct ModLinkList : public RealtimeVersion
{
    using Ptr = juce::ReferenceCountedObjectPtr<ModLinkList>;
    juce::Array<ModLink> links;
    /** Links of the lists this one replaced since the audio thread last took one:
        their targets let go of the offset unless a current link still feeds them. */
    ReleasedLinks released;
    std::atomic<bool> taken { false };
};

/** The base of every modulator: a plain AutoMod (type 0) is an empty slot that
    the modulation UI turns into a kind. A modulator produces one value per
    sample of a block into a ModState; its links carry the block's last value
    into their target parameters with a depth each.

    Links are edited on the message thread as whole new lists that the audio
    thread picks up without locks; replaced lists are freed off the audio thread.
*/
class AutoMod : public juce::ReferenceCountedObject,
                public juce::ChangeBroadcaster
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutoMod>;

    static constexpr int historySize = 70;
    /** Samples of one block that a state's input and output hold. Processors never
        hand modulators a longer block: they cut their blocks to fit. */
    static constexpr int reservedBlockLength = 8192;

    /** The output state of one evaluation of a modulator. */
    struct ModState : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<ModState>;

        ModState();

        uint64_t sampleCounter = 0;
        bool feedsDisplay = true;
        float inputLevel = 0.0f;
        ModBuffer input { reservedBlockLength };
        ModBuffer output { reservedBlockLength };
        int32_t blockLength = 0;
        float stageTime = 0.0f;
        int32_t stage = 0;
        bool active = false;
        float releaseLevel = 0.0f;
        float value = 0.0f;
        float previousLevel = 0.0f;
        float holdCounter = 0.0f;

        /** The last output value, 0 when there is none. */
        float getLastOutput() const noexcept { return output.getLast(); }
    };

    enum TypeCodes
    {
        plainType = 0,
        lfoType = 1,
        envelopeFollowerType = 2,
        adsrType = 3,
        stepSequencerType = 4,
        metaType = 5,
        curveType = 6,
        midiType = 7
    };


    AutoMod();
    ~AutoMod() override;

    //==============================================================================
    virtual void setModState (ModState::Ptr state, bool retrigger);
    virtual void trigger (bool) {}
    virtual void process (ModState::Ptr) {}
    virtual void loadState (juce::ValueTree);
    virtual void saveState (juce::ValueTree) {}
    /** The modulator's editor, owned by the caller: the empty slot's type chooser
        (from the user interface, null without one) unless a kind makes its own. */
    virtual juce::Component* createUI();

    //==============================================================================
    void addModState (ModState::Ptr state);
    void removeModState (ModState::Ptr state);
    int getNumModStates() const;

    void setTypeCode (int32_t code);
    int32_t getTypeCode() const noexcept { return typeCode.load(); }

    /** The icon of the type code from the product's icon set (empty without it). */
    juce::Path getTypeIcon() const;

    /** The last output value the audio side published for display (0 before any). */
    float getCurrentValue() const noexcept { return displayedOutput.load (std::memory_order_relaxed); }

    /** The name when one is set, else the kind's name ("Mod" for the empty slot). */
    juce::String getDisplayName() const;

    /** Message thread, the display queue's one reader: the last historySize outputs,
        oldest first. Queued values move into the history once more than two wait. */
    juce::Array<float> getValueHistory();

    /** Audio thread, at the end of process(): feeds the display. */
    void pushDisplayValue (ModState& state) noexcept;

    //==============================================================================
    // Links, edited on the message thread. Each edit keeps the targets' link counts.
    void addLink (MidiParam* target, float depth);
    void setLinkDepth (int index, float depth);
    void removeLink (int index);
    /** Removes every link whose target satisfies the predicate. */
    void removeLinksWhere (const std::function<bool (const MidiParam*)>& predicate);
    void clearLinks();
    /** Replaces every link in one edit (the audio thread sees the old or the new list, never a mix). */
    void setLinks (const juce::Array<ModLink>& newLinks);
    /** The links as last published (message thread). */
    juce::Array<ModLink> getLinks() const;
    int getNumLinks() const;
    /** Message thread: every link whose target may still carry this modulator's offset;
        handed on when the modulator leaves its list. */
    ReleasedLinks getLinksToRelease() const;

    /** Audio thread: takes the current link list for the block; every pass of the
        block then uses this same list (getBlockLinks). */
    const ModLinkList* acquireLinks() noexcept;
    const ModLinkList* getBlockLinks() const noexcept { return blockLinks; }

    //==============================================================================
    std::atomic<bool> enabled { true };
    juce::Colour colour;
    LockFreeQueue::Ptr displayQueue;
    std::array<float, historySize> history {};
    int32_t historyWriteIndex = 0;
    bool locked = false;
    juce::String name;
    std::shared_ptr<MySharedData> sharedData;
    MidiParam syncParam { "Sync", { 0.0f, 1.0f } };
    MidiParam rangeParam { "Range", { 0.0f, 1.0f } };
    MidiParam loopModeParam { "Loop Mode", { 0.0f, 1.0f } };
    juce::WeakReference<MidiParam> ownerParam;

protected:
    /** Kinds give themselves a state of their own for the display. */
    void setOwnState (ModState::Ptr state);

    std::atomic<int32_t> typeCode { plainType };

private:
    void publishLinks (juce::Array<ModLink> newLinks);
    static void changeLinkCount (const ModLink& link, int delta);

    juce::CriticalSection stateLock;
    juce::ReferenceCountedArray<ModState> states;
    std::atomic<ModState*> currentState { nullptr };
    ModState::Ptr ownState;
    // Written once per block by the audio side, so readers never touch a state it is filling.
    std::atomic<float> displayedOutput { 0.0f };

    juce::CriticalSection linkEditLock;
    RealtimePublisher<ModLinkList> linkPublisher;
    const ModLinkList* blockLinks = nullptr; // audio thread only

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutoMod)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoMod)
};

//==============================================================================
/** A knob as a modulator: its output is the "Meta" knob's value (-100..100 %) / 100. */
class MetaMod : public AutoMod,
                public juce::ChangeListener
{
public:
    MetaMod();

    void process (ModState::Ptr state) override;
    juce::Component* createUI() override { return nullptr; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    MidiParam metaParam { "Meta", { 0.0f, 1.0f } };
};

//==============================================================================
/** An immutable pairing of a modulator list with its states, as the audio thread walks it. */
struct ModulatorSnapshot : public RealtimeVersion
{
    using Ptr = juce::ReferenceCountedObjectPtr<ModulatorSnapshot>;
    juce::ReferenceCountedArray<AutoMod> modulators;
    juce::ReferenceCountedArray<AutoMod::ModState> states;
    /** Links of modulators that left the list since the audio thread last took a snapshot. */
    ReleasedLinks released;
    std::atomic<bool> taken { false };
};

/** Adds links to a release list, once per live target. */
void addReleasedLinks (ReleasedLinks& list, const juce::Array<ModLink>& links);

/** Audio thread: adds every enabled modulator's last output times each link's
    depth into the targets' block sums, tinting them toward the modulator's colour. */
void applyModulation (const ModulatorSnapshot& snapshot, int blockLength) noexcept;

/** Makes the state list match the modulator list: a new registered state for
    each modulator without one, surplus states dropped. Not for the audio thread. */
void syncModStates (juce::ReferenceCountedArray<AutoMod::ModState>& states, const juce::ReferenceCountedArray<AutoMod>& modulators);
