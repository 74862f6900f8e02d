/*
 * Keeps an editable array of parameters and a separate read-only list of the same pointers for the
 * audio thread. Edits change the array first and then publish a fresh list, so several additions
 * can share one publication. Mirroring another object fills the array up to the source's size,
 * links entries to the source's parameters and detaches the surplus.
 */
#include "ObjectWithParamArray.h"

#include "base/DeferredRelease.h"

#include <utility>

ObjectWithParamArray::ObjectWithParamArray()
{
    // Publishes an empty list at once, because getPublishedParams() dereferences the pointer
    // without a null check.
    publishParams();
}

ObjectWithParamArray::~ObjectWithParamArray()
{
    for (int i = params.size(); --i >= 0;)
        delete params.getUnchecked (i);

    params.clearQuick();
}

MidiParam* ObjectWithParamArray::getParam (int index)
{
    return juce::isPositiveAndBelow (index, params.size()) ? params.getUnchecked (index) : nullptr;
}

juce::String ObjectWithParamArray::getParamName (int)
{
    return "gah"; // placeholder; the effect chain names its proxies itself
}

ParameterValueObject* ObjectWithParamArray::getParamValueObject (int index)
{
    auto* p = getParam (index);
    return p != nullptr ? p->getValueObject() : nullptr;
}

MidiParam& ObjectWithParamArray::addParam (std::unique_ptr<MidiParam> param)
{
    auto& added = appendParam (std::move (param));
    publishParams();
    return added;
}

MidiParam& ObjectWithParamArray::appendParam (std::unique_ptr<MidiParam> param)
{
    jassert (param != nullptr);
    auto* raw = param.release();
    params.add (raw);
    return *raw;
}

void ObjectWithParamArray::releaseAllParams()
{
    // Published lists hold plain pointers, so the new owner must keep the parameters alive while a
    // block may still walk the previous list.
    params.clearQuick();
    publishParams();
}

void ObjectWithParamArray::publishParams()
{
    ParamList::Ptr next (new ParamList (params));
    // currentParams holds the counted reference behind the raw published pointer; previous keeps
    // the old list alive until it is handed on, after the store.
    ParamList::Ptr previous = std::exchange (currentParams, next);
    publishedParams.store (next.get());

    // A block that read the previous list may still be walking it.
    if (previous != nullptr)
        DeferredRelease::retain (previous.get());
}

MidiParam* ObjectWithParamArray::getOrCreateParam (int index)
{
    if (index < 0)
        return nullptr;

    if (params.size() <= index)
    {
        // Names count from zero here: with two entries, index 3 adds "Parameter2" and
        // "Parameter3".
        while (params.size() <= index)
        {
            auto p = std::make_unique<MidiParam> ("Parameter" + juce::String (params.size()), juce::NormalisableRange<float> (0.0f, 1.0f));
            p->setParamName ({});
            appendParam (std::move (p));
        }

        publishParams();
    }

    return params.getUnchecked (index);
}

void ObjectWithParamArray::cutLoose (MidiParam& p)
{
    p.setValueObject (new ParameterValueObject());
    p.setActive (false);
    p.setParamName ({});
    p.sendChangeMessage();
}

int ObjectWithParamArray::matchParamCount (ObjectWithParamArray* source)
{
    if (source == nullptr)
    {
        for (auto* p : params)
            cutLoose (*p);

        return 0;
    }

    const int sourceCount = source->getNumParams();
    const int countBefore = params.size();

    while (params.size() < sourceCount)
    {
        auto p = std::make_unique<MidiParam> ("Parameter" + juce::String (params.size() + 1), juce::NormalisableRange<float> (0.0f, 1.0f));
        p->setParamName ({});
        appendParam (std::move (p));
    }

    // j trails i once a source entry is skipped: for "Enabled", "Gain", "Mix", entry 0 links to
    // "Gain", entry 1 to "Mix", and 2 is returned.
    int j = 0;

    for (int i = 0; i < params.size(); ++i)
    {
        if (i < sourceCount)
        {
            auto* sourceParam = source->getParam (i);

            if (sourceParam == nullptr || sourceParam->getParamName() == "Enabled")
                continue;

            params.getUnchecked (j++)->linkTo (sourceParam, true);
        }
        else
        {
            cutLoose (*params.getUnchecked (i));
        }
    }

    // Added parameters reach the audio thread linked.
    if (params.size() != countBefore)
        publishParams();

    return j;
}

void ObjectWithParamArray::addParamGroup (int first, int last, const juce::String& name)
{
    paramGroups.add ({ first, last, name });
}

juce::String ObjectWithParamArray::getParamGroupName (int index) const
{
    // Searches backwards so the group added last wins an overlap: with 0..7 "A" then 4..5 "B",
    // index 4 gives "B".
    for (int i = paramGroups.size(); --i >= 0;)
    {
        const auto& g = paramGroups.getReference (i);

        if (g.first <= index && index <= g.last)
            return g.name;
    }

    return {};
}

