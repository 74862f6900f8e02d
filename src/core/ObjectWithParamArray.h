#pragma once

#include "MidiParam.h"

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
*/
class ObjectWithParamArray
{
public:
    ObjectWithParamArray() = default;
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
        without a source every parameter is cut loose and made inactive. */
    void matchParamCount (ObjectWithParamArray* source);

    void addParamGroup (int first, int last, const juce::String& name);
    juce::String getParamGroupName (int index) const;

    /** The menu a control offers for linking itself to a parameter of owner
        (item ids 30000 + index, the current one ticked). */
    static void buildParameterMenu (ObjectWithParamArray* owner, juce::PopupMenu& menu, MidiParam* current);

    /** Empties the array without deleting the parameters (their new owner deletes them). */
    void releaseAllParams() noexcept { params.clearQuick(); }

    static constexpr int parameterMenuBaseId = 30000;

protected:
    juce::Array<ParamGroup> paramGroups;
    juce::Array<MidiParam*> params;

private:
    static void cutLoose (MidiParam& p);

    JUCE_DECLARE_NON_COPYABLE (ObjectWithParamArray)
};
