#pragma once

#include "MidiParam.h"

#include <atomic>
#include <vector>

class InternalPlugin;

/** A named range of parameter indices (first..last inclusive). */
struct ParamGroup
{
    int32_t first = 0;
    int32_t last = 0;
    juce::String name;
};

/** An ordered array of parameters with optional named groups: the base of every
    processor, of the effect chain and of a slot's audio node. A parameter's
    position is its index for the host, for modulation links and in the session.

    The array owns the parameters it holds and deletes them, last to first, when
    it is destroyed; an owner that has handed them to someone else (a processor
    registering them with the host) empties it with releaseAllParams() first.

    The array is edited on one thread at a time (the message thread, or a thread
    holding the owner's lock). The audio thread never reads it: every edit
    publishes an immutable copy of the pointers (getPublishedParams), and the copy
    it replaces is released through DeferredRelease, so a block that walks a
    list keeps it however the array grows meanwhile.
*/
class ObjectWithParamArray
{
public:
    /** An immutable list of the array's parameters, as the audio thread walks it. */
    class ParamList : public juce::ReferenceCountedObject
    {
    public:
        using Ptr = juce::ReferenceCountedObjectPtr<ParamList>;

        explicit ParamList (const juce::Array<MidiParam*>& source) : items (source.begin(), source.end()) {}

        int size() const noexcept { return (int) items.size(); }
        MidiParam* operator[] (int index) const noexcept { return juce::isPositiveAndBelow (index, size()) ? items[(size_t) index] : nullptr; }
        MidiParam* const* begin() const noexcept { return items.data(); }
        MidiParam* const* end() const noexcept { return items.data() + items.size(); }

    private:
        const std::vector<MidiParam*> items;
    };

    ObjectWithParamArray();
    virtual ~ObjectWithParamArray();

    virtual int getNumParams() { return params.size(); }
    virtual MidiParam* getParam (int index);
    virtual juce::String getParamName (int index);
    virtual ParameterValueObject* getParamValueObject (int index);

    /** The processor whose parameter menu shows groups and display names: this object
        when it is a processor; overridden where another object stands for one. */
    virtual InternalPlugin* getProcessorForParameterMenu();

    /** Appends a parameter the array then owns; returns it. */
    MidiParam& addParam (std::unique_ptr<MidiParam> param);

    /** Extends the array with "Parameter<n>" entries (0..1) up to index; null for a negative index. */
    MidiParam* getOrCreateParam (int index);

    /** Mirrors the source's parameters in order, leaving out any named "Enabled";
        without a source every parameter is cut loose and made inactive. Returns how many
        of the first parameters now stand for one of the source's. */
    int matchParamCount (ObjectWithParamArray* source);

    void addParamGroup (int first, int last, const juce::String& name);
    juce::String getParamGroupName (int index) const;

    /** The menu a control offers for linking itself to a parameter of owner
        (item ids 30000 + index, the current one ticked). */
    static void buildParameterMenu (ObjectWithParamArray* owner, juce::PopupMenu& menu, MidiParam* current);

    /** Empties the array without deleting the parameters (their new owner deletes them). */
    void releaseAllParams();

    /** Audio thread: the parameters as last published, without a lock or allocation.
        The list stays valid for the rest of a block that a registered
        AudioBlockCounter brackets, even when the array changes meanwhile. */
    const ParamList& getPublishedParams() const noexcept { return *publishedParams.load(); }

    static constexpr int parameterMenuBaseId = 30000;

protected:
    /** Appends without publishing, for adding several at once; publishParams() afterwards. */
    MidiParam& appendParam (std::unique_ptr<MidiParam> param);

    /** Makes the array as it is now the list the audio thread walks. */
    void publishParams();

    juce::Array<ParamGroup> paramGroups;
    juce::Array<MidiParam*> params; // the editing side; the audio thread uses getPublishedParams()

private:
    static void cutLoose (MidiParam& p);

    ParamList::Ptr currentParams;
    // Sequentially consistent: it is stored before, and loaded after, the block counters' stamps.
    std::atomic<const ParamList*> publishedParams { nullptr };

    JUCE_DECLARE_NON_COPYABLE (ObjectWithParamArray)
};
