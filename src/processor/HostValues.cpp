// The host parameters' values around loads and the restore of a handed-over state.

#include "HostValues.h"
#include "base/Ids.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
/** The name a host parameter goes by in a state's record of host values. */
juce::String hostParameterId (const juce::AudioProcessorParameter& p, int index)
{
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p))
        return hosted->getParameterID();

    return juce::String (index);
}

/** The values a state's record gives the host parameters, by index; NaN where it gives none.
    A state is outside input: a value that is not a number is none, others are clamped. */
std::vector<float> readHostValuesRecord (const juce::ValueTree& record, const juce::Array<juce::AudioProcessorParameter*>& hostParams)
{
    std::vector<float> values ((size_t) hostParams.size(), std::numeric_limits<float>::quiet_NaN());

    for (int i = 0; i < hostParams.size(); ++i)
    {
        const auto entry = record.getChildWithProperty (Ids::id, hostParameterId (*hostParams[i], i));
        const auto value = (double) entry.getProperty (Ids::value, std::numeric_limits<double>::quiet_NaN());

        if (entry.hasType (Ids::hostValue) && std::isfinite (value))
            values[(size_t) i] = (float) juce::jlimit (0.0, 1.0, value);
    }

    return values;
}
} // namespace

bool InternalPlugin::HostValues::areKeptInState() const noexcept
{
    // The standalone program and the product's own processors keep the user's values as settings.
    return owner.wrapperType != wrapperType_Undefined && owner.wrapperType != wrapperType_Standalone && ! owner.slotModule;
}

juce::ValueTree InternalPlugin::HostValues::makeRecord()
{
    juce::ValueTree record (Ids::hostValues);
    const auto& hostParams = owner.getParameters();

    for (int i = 0; i < hostParams.size(); ++i)
    {
        auto value = hostParams[i]->getValue();

        // During a restore: what it will leave, not what it passes through.
        if (restoring.load())
            value = handedOverValueFor (i, false).value_or (value);

        record.appendChild (juce::ValueTree (Ids::hostValue, { { Ids::id, hostParameterId (*hostParams[i], i) }, { Ids::value, (double) value } }), nullptr);
    }

    return record;
}

void InternalPlugin::HostValues::applyState (const juce::ValueTree& session, const juce::ValueTree& record)
{
    if (! session.isValid())
        return;

    const bool olderForm = session.getChildWithName ("session").isValid();
    rememberBeforeJob();

    const auto& hostParams = owner.getParameters();
    const auto given = readHostValuesRecord (record, hostParams);
    std::vector<juce::uint32> writes;
    std::vector<float> before;

    for (auto* hostParam : hostParams)
    {
        writes.push_back (dynamic_cast<MidiParam*> (hostParam) != nullptr ? static_cast<MidiParam*> (hostParam)->getHostWriteCount() : 0u);
        before.push_back (hostParam->getValue());
    }

    // A settings job running meanwhile keeps what is handed over from here on.
    const juce::ScopedLock handOver (handOverLock);

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        writesAtStateLoad = std::move (writes);
        valuesAtStateLoad = std::move (before);
        handedOverValues = given;
        restoring = true;
    }

    {
        const MidiParam::ScopedHostNotificationDeferral deferred;

        // The values as the loader reads them (MidiParam::loadState), nothing else of their state.
        for (auto* p : owner.params)
        {
            if (p->isMeta || ! owner.isSessionValue (*p, olderForm))
                continue;

            const auto child = session.getChildWithName (p->getChildName());

            if (! child.hasProperty ("value"))
            {
                p->setValueInternal (p->getDefaultValue(), true);
                continue;
            }

            if (const auto stored = (double) child.getProperty ("value"); std::isfinite (stored))
            {
                const auto& full = p->getNormalisableRange();
                const auto lo = (double) juce::jmin (full.start, full.end), hi = (double) juce::jmax (full.start, full.end);
                p->setValueInternal (p->convertTo0to1 ((float) juce::jlimit (lo, hi, stored)), true);
            }
        }

        // What the host saw when it saved, exactly; the user's own values and the Controls too.
        for (int i = 0; i < hostParams.size() && i < (int) given.size(); ++i)
            if (auto* p = dynamic_cast<MidiParam*> (hostParams[i]); p != nullptr && ! std::isnan (given[(size_t) i]))
                p->setValueInternal (given[(size_t) i], true);
    }

    queueNotificationAfterJob (false);
}

std::optional<float> InternalPlugin::HostValues::handedOverValueFor (int hostIndex, bool overUserSettings)
{
    auto* p = dynamic_cast<MidiParam*> (owner.getParameters()[hostIndex]);

    if (p == nullptr)
        return {};

    const auto writes = p->getHostWriteCount();
    const auto i = (size_t) hostIndex;
    const juce::SpinLock::ScopedLockType sl (lock);

    const bool given = i < handedOverValues.size() && ! std::isnan (handedOverValues[i]);

    if (writes != (i < writesAtStateLoad.size() ? writesAtStateLoad[i] : 0u)
        && ! (given && i < valuesAtStateLoad.size() && p->getLastHostValue() == valuesAtStateLoad[i]))
        return p->getLastHostValue();

    if (i < handedOverValues.size() && ! std::isnan (handedOverValues[i]))
        return handedOverValues[i];

    if (overUserSettings && writes != 0)
        return p->getLastHostValue();

    return {};
}

void InternalPlugin::HostValues::keepHandedOverValues()
{
    if (! restoring.load())
        return;

    const auto& hostParams = owner.getParameters();

    for (int i = 0; i < hostParams.size(); ++i)
    {
        auto* p = dynamic_cast<MidiParam*> (hostParams[i]);

        // The meta parameters follow what the restore binds them to (settleMetaParameters).
        if (p == nullptr || p->isMeta)
            continue;

        const auto writes = p->getHostWriteCount();

        if (const auto kept = handedOverValueFor (i, false); kept.has_value() && p->getValue() != *kept)
        {
            p->setValueInternal (*kept, true);

            // A value the host set meanwhile, from its own thread, outlives what was decided before it.
            if (p->getHostWriteCount() != writes)
                p->setValueInternal (p->getLastHostValue(), true);
        }
    }
}

void InternalPlugin::HostValues::finishRestoreIfDone()
{
    if (! restoring.load() || ! owner.hasRestoreFinished())
        return;

    // On the message thread a value the jobs moved reaches the host at once.
    keepHandedOverValues();

    {
        const MidiParam::ScopedHostNotificationDeferral deferred;
        owner.settleMetaParameters();
    }

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        restoring = false;
    }

    // The host read the meta parameters somewhere around the hand-over and heard nothing of
    // them since. Each is told where it ended, changed or not: the blocks that ran beside the
    // hand-over may have moved one after the host read it, and a value the host already
    // shows is one it takes as it is.
    for (auto* param : owner.getParameters())
        if (param->isMetaParameter())
            param->sendValueChangedMessageToListeners (param->getValue());
}

void InternalPlugin::HostValues::rememberBeforeJob()
{
    std::vector<float> values;

    for (auto* p : owner.getParameters())
        values.push_back (p->getValue());

    const juce::SpinLock::ScopedLockType sl (lock);

    // Jobs the message thread has not caught up with yet keep the first job's values.
    if (! remembered)
    {
        beforeJobs = std::move (values);
        remembered = true;
    }
}

void InternalPlugin::HostValues::queueNotificationAfterJob (bool stateApplied)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        stateAppliedSinceNotify = stateAppliedSinceNotify || stateApplied;
    }

    notifier.trigger();
}

void InternalPlugin::HostValues::hostTookInstance()
{
    if (! hostHasInstance.exchange (true))
        notifier.trigger();
}

void InternalPlugin::HostValues::notifyHostAfterJobs()
{
    // A plug-in host that is still setting the instance up reads every value itself and
    // may not take a change yet: inside a host the plug-in's own message thread (Linux)
    // runs this beside the host's, and a host's parameter list may not be built. The
    // changes wait, with the values from before them, until the host has taken the instance.
    if (owner.wrapperType != wrapperType_Undefined && ! owner.slotModule && ! hostHasInstance.load())
        return;

    std::vector<float> before;
    bool stateApplied = false;

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        before = std::move (beforeJobs);
        beforeJobs.clear();
        remembered = false;
        stateApplied = std::exchange (stateAppliedSinceNotify, false);
    }

    if (stateApplied)
        keepHandedOverValues();

    const auto& hostParams = owner.getParameters();
    const bool restoringNow = restoring.load();

    for (int i = 0; i < hostParams.size() && i < (int) before.size(); ++i)
    {
        // During a restore the meta parameters pass through what the slots hold on the way:
        // the host hears where they end (finishRestoreIfDone), never a value it would send back.
        if (restoringNow && hostParams[i]->isMetaParameter())
            continue;

        if (const auto value = hostParams[i]->getValue(); value != before[(size_t) i])
            hostParams[i]->sendValueChangedMessageToListeners (value);
    }

    if (stateApplied)
        owner.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails()
                               .withLatencyChanged (true)
                               .withParameterInfoChanged (true)
                               .withProgramChanged (true)
                               .withNonParameterStateChanged (false));
}

