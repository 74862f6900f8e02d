// The session tree of a processor: writing it, the state blob, handing loads
// to the loader thread and applying a session there.

#include "HostValues.h"
#include "base/Ids.h"
#include "PlugLoadSave.h"
#include "PresetSearcher.h"
#include "Preset_Scanner.h"
#include "library/PresetFiles.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "base/TreeStreams.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace
{
juce::ValueTree decodeHexSession (const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return TreeStreams::readLeadingTree (block.getData(), block.getSize());
}

void writeBlob (juce::MemoryBlock& destData, const juce::ValueTree& state)
{
    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

} // namespace

//==============================================================================

juce::Identifier InternalPlugin::getSessionType() const
{
    const auto text = getIdentifierName();
    return juce::Identifier (text.isNotEmpty() ? text : juce::String ("invalid"));
}

bool InternalPlugin::isSessionValue (const MidiParam& p, bool olderForm) const noexcept
{
    // An embedded processor's switch, which that processor's own session would store, is
    // stored here through its proxy.
    return p.settingsMode == 0 || (p.storedInEverySession && p.getValueObject() != enabledParam.getValueObject())
        || (p.settingsMode == 1 && olderForm);
}

bool InternalPlugin::isRestoringState() const noexcept
{
    return hostValues->isRestoring();
}

int InternalPlugin::findParamIndexForValueObject (const ParameterValueObject* vo)
{
    // Several parameters may share one value object: the lowest index names it.
    for (int i = 0; i < params.size(); ++i)
        if (params.getUnchecked (i)->getValueObject() == vo)
            return i;

    return -1;
}

bool InternalPlugin::describeOwnLinkTarget (const ParameterValueObject* vo, juce::ValueTree& entry)
{
    if (vo == nullptr)
        return false;

    if (const int index = findParamIndexForValueObject (vo); index >= 0)
    {
        entry.setProperty (Ids::paramIndex, index, nullptr);
        return true;
    }

    const auto knobs = getMetaModulators();

    for (int k = 0; k < knobs.size(); ++k)
    {
        if (auto* knob = dynamic_cast<MetaMod*> (knobs[k].get()); knob != nullptr && knob->metaParam.getValueObject() == vo)
        {
            entry.setProperty (Ids::metaKnob, k, nullptr);
            return true;
        }
    }

    return false;
}

MidiParam* InternalPlugin::findOwnLinkTarget (const juce::ValueTree& entry)
{
    if (entry.hasProperty (Ids::metaKnob))
    {
        const auto knobs = getMetaModulators();
        auto* knob = dynamic_cast<MetaMod*> (knobs[(int) entry.getProperty (Ids::metaKnob)].get());
        return knob != nullptr ? &knob->metaParam : nullptr;
    }

    return getParam (ModulatorLists::storedParamIndex (entry));
}

ModulatorLists::FoundTarget InternalPlugin::findLinkTarget (const juce::ValueTree& entry)
{
    // A parameter of another processor this one holds: none here.
    if (entry.hasProperty (Ids::slot))
        return {};

    return ModulatorLists::FoundTarget::of (findOwnLinkTarget (entry));
}

juce::ValueTree InternalPlugin::createSessionTree()
{
    juce::ValueTree session (getSessionType());
    enabledParam.saveState (session);

    for (auto* p : params)
        if (isSessionValue (*p, false))
            p->saveState (session);

    inputStrip.saveState (session.getOrCreateChildWithName ("inNode", nullptr));
    outputStrip.saveState (session.getOrCreateChildWithName ("outNode", nullptr));

    modulatorLists.save (session, [this] (const ParameterValueObject* vo, juce::ValueTree& entry) { return describeLinkTarget (vo, entry); },
                         [this] (const juce::ValueTree& entry) { return findLinkTarget (entry); });

    saveExtraState (session);

    if (metaTree.hasProperty (Ids::name))
        session.setProperty (Ids::loadedPreset, metaTree.getProperty (Ids::name), nullptr);

    sessionStateTree = stateTree.createCopy();
    return session;
}

void InternalPlugin::writeSessionInto (juce::ValueTree parentTree)
{
    const auto session = createSessionTree();
    parentTree.getOrCreateChildWithName (session.getType(), nullptr).copyPropertiesAndChildrenFrom (session, nullptr);

    if (auto asset = metaTree.getChildWithName (Ids::asset); asset.isValid())
        parentTree.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::applySessionNow (const juce::ValueTree& session)
{
    applySessionTree (session, [] { return false; });
}

bool InternalPlugin::isLoadInProgress() const
{
    return loadPending.load() || loadRequested.load() || (pendingWork.load() & loadRequestWork) != 0
        || (loader != nullptr && loader->getRunningMode() == PlugLoadSave::loadMode);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state (Ids::state);
    state.copyPropertiesFrom (metaTree, nullptr);

    // A save never abandons a load: it stores the session being loaded, also while the
    // slots still build what a restored state put in them.
    if (isLoadInProgress() || hostValues->isRestoring())
    {
        if (auto asset = metaTree.getChildWithName (Ids::asset); asset.isValid())
            state.appendChild (asset.createCopy(), nullptr);

        juce::ValueTree target (getSessionType());
        target.copyPropertiesAndChildrenFrom (loader != nullptr && loader->getTree().isValid() ? loader->getTree() : stateTree, nullptr);

        // Not started yet: the loader's tree is still the last load's.
        if (loadPending.load() || loadRequested.load())
            target.copyPropertiesAndChildrenFrom (stateTree, nullptr);

        state.appendChild (target, nullptr);
    }
    else
    {
        writeSessionInto (state);
    }

    if (hostValues->areKeptInState())
        state.appendChild (hostValues->makeRecord(), nullptr);

    writeBlob (destData, state);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto tree = TreeStreams::readLeadingTree (data, (size_t) sizeInBytes);

    // An unreadable blob changes nothing at all; bytes that happen to parse as
    // some other tree are not a state either.
    if (! tree.isValid() || ! (tree.hasType (Ids::state) || tree.hasType ("Preset")))
        return;

    // The host's session is this instance's: the default preset, asked for while an instance
    // has no preset name, must not follow and replace it (a host that plays at once could
    // have it asked for before the load starts, and its load would stop this one).
    presetLoadRequested = true;
    hostValues->hostTookInstance();

    mergeMetaFromState (tree);
    loadSessionTree (tree);
    // A host reads its parameters as soon as this returns; the loader follows with the rest.
    hostValues->applyState (stateTree, hostValues->areKeptInState() ? tree.getChildWithName (Ids::hostValues) : juce::ValueTree());
}

bool InternalPlugin::hasRestoreFinished()
{
    return ! isLoadInProgress() && ! isBusy();
}

void InternalPlugin::settleMetaParameters()
{
    const auto& hostParams = getParameters();

    for (int i = 0; i < hostParams.size(); ++i)
        if (auto* p = dynamic_cast<MidiParam*> (hostParams[i]); p != nullptr && p->isMeta)
            if (const auto kept = hostValues->handedOverValueFor (i, false))
                p->setValueInternal (*kept, true);
}

void InternalPlugin::mergeMetaFromState (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    const juce::ScopedTryLock stl (loaderLock);

    if (! stl.isLocked())
        return;

    metaTree.copyPropertiesFrom (tree, nullptr);

    if (auto asset = tree.getChildWithName (Ids::asset); asset.isValid())
        metaTree.addChild (asset.createCopy(), 0, nullptr);

    if (auto stale = metaTree.getChildWithName (Ids::state); stale.isValid())
        metaTree.removeChild (stale, nullptr);
}

void InternalPlugin::loadSessionTree (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    // Another session (a preset) takes over from a state being restored; a handed-over state
    // starts its restore again once this has taken it.
    hostValues->stopRestoring();

    const auto type = getSessionType();

    if (auto session = tree.getChildWithName (type); session.isValid())
    {
        stateTree = session;
        tree.removeProperty (Ids::state, nullptr);
    }
    else if (type.toString() == "Sweepwell")
    {
        if (auto legacy = tree.getChildWithName ("AutoFilter"); legacy.isValid())
        {
            stateTree = legacy;
            tree.removeProperty (Ids::state, nullptr);
        }
    }

    if (tree.hasProperty (Ids::state))
        if (auto decoded = decodeHexSession (tree.getProperty (Ids::state).toString()); decoded.isValid())
            stateTree = decoded;

    sessionStateTree = stateTree;

    if (stateTree.hasProperty (Ids::loadedPreset))
    {
        const auto file = findPresetFile (getName(), stateTree.getProperty (Ids::loadedPreset).toString());

        if (file.existsAsFile())
        {
            if (const auto preset = readPresetFile (file); preset.isValid())
            {
                if (preset.hasProperty (Ids::state))
                {
                    if (auto decoded = decodeHexSession (preset.getProperty (Ids::state).toString()); decoded.isValid())
                        sessionStateTree = decoded;
                }
                else if (auto presetSession = preset.getChildWithName (type); presetSession.isValid())
                {
                    sessionStateTree = presetSession.createCopy();
                }

                metaTree.copyPropertiesFrom (preset, nullptr);
                metaTree.removeProperty (Ids::state, nullptr);
                auto asset = preset.getChildWithName (Ids::asset);
                metaTree.addChild (asset.isValid() ? asset.createCopy() : juce::ValueTree (Ids::asset), 0, nullptr);
            }
        }
    }

    if (loader != nullptr && juce::Thread::getCurrentThread() == loader.get())
        return;

    // Levels nothing has measured (no meter open) count as sound: the load then fades,
    // which costs a silent output only a short wait.
    const auto outputLevel = outputStrip.measuresLevels() ? (outputStrip.getRmsLevel (0) + outputStrip.getRmsLevel (1)) * 0.5f : 1.0f;

    if (loadFadeLevelDb.load() <= -100.0f || outputLevel <= 0.0001f || ! isAudioRunning())
    {
        loadRequested = true;
        loadRequest.sendChangeMessage();
    }
    else
    {
        loadPending.exchange (true);
        pendingLoadWatchdog.start (50);
    }
}

bool InternalPlugin::isAudioRunning() const
{
    return juce::Time::getMillisecondCounterHiRes() - getLastBlockTimeMs() <= PlugLoadSave::noAudioMs;
}

void InternalPlugin::checkPendingLoad()
{
    if (! loadPending.load())
    {
        pendingLoadWatchdog.stop();
        return;
    }

    if (! isAudioRunning() && loadPending.exchange (false))
    {
        pendingLoadWatchdog.stop();
        loadRequest.sendChangeMessage();
    }
}


void InternalPlugin::clearMetaAndState()
{
    metaTree.removeListener (this);
    stateTree.removeListener (this);
    metaTree = juce::ValueTree ("meta");
    stateTree = juce::ValueTree ("state");
    metaTree.addListener (this);
    stateTree.addListener (this);
    updatePresetNameFlag();
}


void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == Ids::name || property == Ids::loadedPreset)
        updatePresetNameFlag();

    if (isPresetModified() || isBusy() || isSaving())
        return;

    for (auto* p : params)
    {
        if (p->isMeta)
            continue;

        if (p->getParamState() == tree)
        {
            if (metaTree.isValid())
                sendChangeMessage();

            return;
        }
    }
}

//==============================================================================
void InternalPlugin::startLoadJob()
{
    loader->startJob (PlugLoadSave::loadMode, stateTree, 3000);
    loadRequested = false;
}

void InternalPlugin::startSettingsJob()
{
    // The loader cannot stop itself: from its own thread the job follows the current one.
    if (juce::Thread::getCurrentThread() == loader.get())
        loader->queueSettingsJob();
    else
        loader->startJob (PlugLoadSave::settingsMode, {}, 1000);
}

void InternalPlugin::stopWorkerThreads()
{
    // Its work calls the processor's hooks too.
    handOffTimer.stop();

    if (presetScanner != nullptr)
        presetScanner->stopThread (3000);

    if (presetSearcher != nullptr)
        presetSearcher->stop();

    if (loader != nullptr)
        loader->stopThread (6000);
}

void InternalPlugin::beginTeardown()
{
    {
        // Briefly, so that no timer or posted call starts a job the workers then run.
        const auto briefHold = isTornDownOffTheMessageThread() ? std::make_unique<juce::MessageManagerLock>() : nullptr;
        handOffTimer.stop();
        pendingLoadWatchdog.stop();
        settingsSaveRetry.stop();
        hostValues->cancelNotification();
    }

    // Without the message thread held: a worker may be waiting for it.
    stopWorkerThreads();
    holdMessageThreadForTeardown();
}

bool InternalPlugin::waitForLoader (int timeoutMs)
{
    return loader->waitForThreadToExit (timeoutMs);
}


void InternalPlugin::applySessionTree (const juce::ValueTree& tree, const std::function<bool()>& shouldStop)
{
    // A preparation waits for the restore, and the other way round. Not for a processor with a
    // chain: its slots load under the message thread's lock, which a wait here could hold up,
    // and the message thread's lock already keeps a preparation there apart from them.
    std::optional<juce::ScopedLock> preparing;

    if (effectsHost == nullptr)
        preparing.emplace (preparationLock);

    if (! effectsHostMode)
        enabledParam.loadState (tree);

    if (! modulatorLists.restore (tree, [this] (const juce::ValueTree& entry) { return findLinkTarget (entry); }, shouldStop))
        return;

    const bool olderForm = tree.getChildWithName ("session").isValid();

    for (auto* p : params)
        if (isSessionValue (*p, olderForm))
            p->loadState (tree);

    // Older sessions kept link depths per parameter.
    const auto modulators = getModulators();

    for (auto* p : params)
    {
        const auto child = tree.getChildWithName (p->getChildName());
        const auto scalars = child.getProperty ("mod_scalars", juce::String()).toString();

        if (scalars.isEmpty())
            continue;

        const auto parts = juce::StringArray::fromTokens (scalars, " ", {});

        for (int j = 0; j < parts.size() && j < modulators.size(); ++j)
        {
            const float depth = ModLink::limitDepth (parts[j].getDoubleValue());
            auto* m = modulators.getObjectPointerUnchecked (j);

            if (depth == 0.0f)
                continue;

            const auto links = m->getLinks();
            const bool linked = std::any_of (links.begin(), links.end(), [p] (const ModLink& l)
                                             { return l.target != nullptr && l.target->getValueObject() == p->getValueObject(); });

            if (! linked)
                m->addLink (p, depth);
        }
    }

    if (shouldStop())
        return;

    inputStrip.loadState (tree.getChildWithName ("inNode"));
    outputStrip.loadState (tree.getChildWithName ("outNode"));

    if (auto older = tree.getChildWithName ("session"); older.isValid())
        sessionLoaded (older);

    loadExtraState (tree);

    if (shouldStop())
        return;

    if (effectsHostMode)
        loadSettingsOnce();

    // The host display is updated from the message thread once the job is over (notifyHostAfterJobs).
    sendChangeMessage();
}

