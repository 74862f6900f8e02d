/*
 * Carries what the built-in processors have in common: setup and teardown, modulators, the effect
 * chain, and work passed to the message thread. An edit of the modulators changes a group's list
 * under listLock and then stateLock, publishes a snapshot and sets the group's dirty bit.
 * runModulators() takes the snapshot over and runs it, and applyModulationToParameters()
 * afterwards moves the sums to the target parameters. Requests from elsewhere are left as bits and
 * counters, which dispatchHandOffs() collects.
 */
#include "InternalPlugin.h"
#include "PlugLoadSave.h"
#include "PresetSearcher.h"

#include "modulation/ADSRMod.h"
#include "modulation/CurveMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/SeqMod.h"
#include "modulation/WaveGenMod.h"

#include "IdentifierText.h"
#include "ProductConfig.h"
#include "hosting/EffectsHost.h"

namespace
{
// One value per thread, so processors built at the same time on different threads do not get each
// other's parent. The reference is weak: a parent that has been deleted reads as null.
juce::ThreadLocalValue<juce::WeakReference<InternalPlugin>>& currentParentPlugin()
{
    static juce::ThreadLocalValue<juce::WeakReference<InternalPlugin>> value;
    return value;
}

// Shared by all processors in the program, so registerParameters() asks for the user info at most
// once, however many are built.
std::atomic<bool> userInfoRequested { false };

bool isRunningInAuval()
{
    const auto exe = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    return exe.contains ("auval") || exe.contains ("auvaltool");
}

/** Wraps a processor's panel until the product's editor shell exists. */
class PanelEditor : public juce::AudioProcessorEditor
{
public:
    // Takes ownership of the panel, which must not be null. It is stored before setSize(), because
    // that calls resized(), which uses it. A panel of 150 by 300 opens at 200 by 300, as the width
    // has a minimum of 200 and the height one of 100.
    PanelEditor (juce::AudioProcessor& owner, std::unique_ptr<juce::Component> panelToShow)
        : AudioProcessorEditor (owner), panel (std::move (panelToShow))
    {
        addAndMakeVisible (*panel);
        setResizable (true, false);
        setSize (juce::jmax (200, panel->getWidth()), juce::jmax (100, panel->getHeight()));
    }

    void resized() override { panel->setBounds (getLocalBounds()); }

private:
    std::unique_ptr<juce::Component> panel;
};
} // namespace

InternalPlugin::BusesProperties InternalPlugin::stereoInOut()
{
    return BusesProperties()
        .withInput ("In", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

InternalPlugin::InternalPlugin (const BusesProperties& layout)
    : AudioPluginInstance (layout)
{
    sharedData = getSharedData();
    API_Adaptor::setUserData (sharedData->getUserData());

    // The parent is whichever processor setCurrentParentPlugin() has set on this thread, so the
    // caller must set it before it starts the construction.
    if (auto* current = currentParentPlugin().get().get())
        parent = current;

    if (! isRunningInAuval())
        sharedData->ensureDefaultStyleSheet();

    inputStrip.setGroupName ("Plugin");
    outputStrip.setGroupName ("Plugin");

    mixParam.setUnits ("%");
    mixParam.setCurrentRange (0.0f, 100.0f);
    mixParam.setDefaultValue (100.0f, false);
    mixParam.setUnnormalisedValue (100.0f);

    liveParam.buttonMode = 1;
    liveParam.getValueObject()->isInteger = true;
    liveParam.getValueObject()->setColour (juce::Colour (0xffff8c00), true);
    liveParam.setDefaultValue (0.0f, true);
    // Only leaves a bit behind; dispatchHandOffs() applies the change later.
    liveParam.onValueChange = [this] { requestWork (liveModeWork); };

    enabledParam.setIdentifier ("intPlugEnabled");
    enabledParam.getValueObject()->isInteger = true;
    enabledParam.getValueObject()->setColour (juce::Colour (0xff32cd32), true);
    enabledParam.buttonMode = 1;
    enabledParam.setDefaultValue (1.0f, true);
    enabledParam.setUnnormalisedValue (1.0f);
    enabledParam.settingsMode = 1;

    loader = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);

    // Processors are also built on worker threads (preset loads); change listeners
    // may only be added on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        loadRequest.addChangeListener (this);
        api.addChangeListener (this);
        liveParam.addChangeListener (this);
    }
    else
    {
        // The processor may be gone before the message loop gets to this call, hence the weak
        // reference.
        juce::WeakReference<InternalPlugin> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            if (auto* p = weakThis.get())
            {
                p->loadRequest.addChangeListener (p);
                p->api.addChangeListener (p);
                p->liveParam.addChangeListener (p);
            }
        });
    }

    metaTree.addListener (this);
    stateTree.addListener (this);

    // The placeholder that getOrCreateModulator fills first.
    for (auto* group : { &modulatorGroup, &metaModulatorGroup, &midiModulatorGroup })
    {
        // Both locks are taken in this order wherever they are held together here; the reverse
        // order in one place could deadlock.
        const juce::ScopedLock l1 (group->listLock);
        const juce::ScopedLock l2 (group->stateLock);

        // Only the main group starts with an entry. The other two publish an empty snapshot.
        if (group == &modulatorGroup)
            group->list.add (new AutoMod());

        group->publish();
    }

    // These come last, so that nothing reaches the processor through the shared data or the timer
    // before the groups above have their first snapshot.
    sharedData->registerPlugin (this);
    handOffTimer.start();
}

InternalPlugin::~InternalPlugin()
{
    // The timer goes first, so that no hand-off starts work on a processor that is being taken
    // down.
    handOffTimer.stop();
    sharedData->unregisterPlugin (this);
    sharedData->playHead.release (this);
    // The workers have to end before the objects they may use are released below.
    stopWorkerThreads();
    presetSearcher.reset();
    // From here on weak references to this processor read as null, so a listener call still queued
    // by the constructor does nothing.
    masterReference.clear();

    if (effectsHost != nullptr)
        effectsHost->removeChangeListener (this);

    effectsHost.reset();

    liveParam.onValueChange = nullptr;
    hostNotifier.cancel();
    liveParam.removeChangeListener (this);
    metaTree.removeListener (this);
    stateTree.removeListener (this);

    // Only a processor that loaded its settings (a top-level one) writes them. The
    // workers have stopped, so this short wait cannot be for a job.
    settingsSaveRetry.cancel();

    {
        const juce::ScopedLock ll (loaderLock);
        writeSettings();
    }

    // Registered parameters belong to the framework now; the rest are still ours.
    const auto numRegistered = getParameters().size();

    // Unregistered as a listener while the parameters still exist; the framework deletes them only
    // after this destructor has run.
    for (auto* p : getParameters())
        p->removeListener (this);

    // registerParameters() works from the front, so the registered parameters are the first
    // entries of params. With 12 parameters of which 10 are registered, this deletes numbers 11
    // and 10 and stops.
    for (int i = params.size(); --i >= numRegistered;)
        delete params.getUnchecked (i);

    releaseAllParams();
}

//==============================================================================
void InternalPlugin::setCurrentParentPlugin (juce::WeakReference<InternalPlugin>& saved, InternalPlugin* processor)
{
    // The caller keeps saved and hands it to restoreCurrentParentPlugin() on the same thread, so
    // nested constructions each get back the parent that was set before them.
    saved = currentParentPlugin().get();
    currentParentPlugin() = processor;
}

void InternalPlugin::restoreCurrentParentPlugin (juce::WeakReference<InternalPlugin>& saved)
{
    currentParentPlugin() = saved;
    saved = nullptr;
}

//==============================================================================
void InternalPlugin::registerParameters()
{
    const auto& known = getParameters();

    // Starts where the framework's list ends, so a later call adds only new parameters: with 3
    // registered out of 5 it adds numbers 3 and 4. This keeps the indices of both lists equal,
    // which the destructor relies on.
    for (int i = known.size(); i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);
        addHostedParameter (std::unique_ptr<HostedParameter> (p));
        p->addListener (this);
    }

    const auto email = sharedData->getUserEmail();

    // The exchange stands last, so the flag is used up only when there is a signed-in email to ask
    // about.
    if (email.isNotEmpty() && email != ProductConfig::get (ProductConfig::Keys::signedOutEmail)
        && ! userInfoRequested.exchange (true))
        fetchUserInfo (false);
}

void InternalPlugin::fetchUserInfo (bool store)
{
    const auto email = sharedData->getUserEmail();

    // A userId in the shared data means that the details have already arrived.
    if (email.isEmpty() || email == ProductConfig::get (ProductConfig::Keys::signedOutEmail)
        || sharedData->getUserData().hasProperty ("userId"))
        return;

    if (store)
    {
        // This reply is used as soon as the call returns. The other branch ignores the returned
        // value; changes that api announces reach handleApiReply() through
        // changeListenerCallback().
        const auto reply = api.getUserInfoByEmail (email, true);

        if (reply.isValid())
            sharedData->mergeUserData (reply);
    }
    else
    {
        api.getUserInfoByEmail (email, false);
    }
}

juce::String InternalPlugin::getIdentifierName() const
{
    return makeIdentifierText (getName());
}

juce::String InternalPlugin::getHostParameterName (int index)
{
    // An index outside the list gives null here, and so an empty name.
    auto* p = getParameters()[index];

    if (p == nullptr)
        return {};

    auto name = p->getName (1024);

    if (! effectsHostMode || effectsHost == nullptr)
        return name;

    // A slot macro shows the effect behind it, for the first four slots.
    const auto* ranged = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p);

    for (int s = 0; s < juce::jmin (4, effectsHost->getNumSlots()); ++s)
    {
        auto slot = effectsHost->getSlot (s);

        if (slot == nullptr || ! slot->hasPluginLoaded())
            continue;

        for (int m = 0; m < slot->getNumParams(); ++m)
        {
            auto* macro = slot->ObjectWithParamArray::getParam (m);

            // Compares the parameter itself first and then its ID, so a different object with the
            // same ID also counts as the macro. The result puts the effect's name in brackets
            // before the parameter's own.
            if (macro == p || (ranged != nullptr && macro != nullptr && macro->getParameterID() == ranged->getParameterID()))
                return "(" + slot->getEffect()->getEffectName() + ") " + name;
        }
    }

    return name;
}

//==============================================================================
bool InternalPlugin::loadHostedPlugin (std::unique_ptr<juce::PluginDescription> description)
{
    // Only a processor with an effect chain can host a plug-in.
    if (description == nullptr || effectsHost == nullptr)
        return false;

    return effectsHost->loadIntoFreeSlot (*description);
}

bool InternalPlugin::isBusy()
{
    // Loading or loading settings, or a slot whose module is loading.
    return (loader != nullptr && loader->getRunningMode() >= 0) || (effectsHost != nullptr && effectsHost->isBusy());
}

bool InternalPlugin::isSaving()
{
    return false;
}

juce::String InternalPlugin::getPresetVersionText()
{
    // Adds an empty "asset" child when there is none, so this getter can change metaTree. A
    // version that is missing reads as 0, so with neither present the text is "0 0".
    auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
    return metaTree.getProperty ("plugin_version", 0).toString() + " " + asset.getProperty ("plugin_version", 0).toString();
}

//==============================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int hostBlock)
{
    // The framework's plug-in wrappers hold this lock around processBlock(), so a block cannot run
    // while the buffers are being prepared.
    const juce::ScopedLock sl (getCallbackLock());
    blockProcedure.prepare (sampleRate, hostBlock);
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    blockProcedure.process (buffer, midi);
}

void InternalPlugin::runModulators (juce::AudioBuffer<float>& work, const juce::MidiBuffer&)
{
    if (! (effectsHostMode || isSlotModule))
        return;

    // Take over edited lists only when their locks are free; otherwise keep the last ones.
    for (auto* group : { &modulatorGroup, &metaModulatorGroup, &midiModulatorGroup })
    {
        // A group is skipped only when it is unchanged and has a snapshot already. Before the
        // first takeover work is null, so the dirty bit does not matter then.
        if ((listDirtyBits.load() & group->dirtyBit) == 0 && group->work != nullptr)
            continue;

        // Tries without waiting, since a wait for an editing thread would hold up the block. The
        // dirty bit stays set after a failed try, so the next block tries again.
        const juce::ScopedTryLock listLock (group->listLock);

        if (! listLock.isLocked())
            continue;

        const juce::ScopedTryLock stateLock (group->stateLock);

        if (! stateLock.isLocked())
            continue;

        group->work = group->published.acquire();

        // Tells publish() that the released links in this snapshot have arrived and need not be
        // passed on again.
        if (group->work != nullptr)
            group->work->taken.store (true);

        // Cleared while both locks are still held. The editing methods that take both set the bit
        // under them too, so no such edit can fall between the takeover and this line and get
        // lost.
        listDirtyBits.fetch_and (~group->dirtyBit);
    }

    const int n = work.getNumSamples();

    if (auto* meta = metaModulatorGroup.work)
    {
        // Modulator and state belong together by index; the smaller size guards against a list
        // that is longer than the other.
        for (int i = 0; i < juce::jmin (meta->modulators.size(), meta->states.size()); ++i)
        {
            auto* state = meta->states.getObjectPointerUnchecked (i);
            state->blockLength = n;
            meta->modulators.getObjectPointerUnchecked (i)->process (state);
        }
    }

    if (auto* mods = modulatorGroup.work)
    {
        float level = 0.0f;

        // Measures the first channel only. An empty or cleared buffer leaves the level at 0.
        if (n > 0 && work.getNumChannels() > 0 && ! work.hasBeenCleared())
            level = RmsWindow::rmsOf (work.getReadPointer (0), n);

        // With no input to follow, the level is 1 while a key is held on one of the 16 channels
        // and 0 otherwise; it replaces the level measured above.
        if (getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone)
        {
            level = 0.0f;

            for (int note = 0; note < 128 && level == 0.0f; ++note)
                if (blockProcedure.getKeyboardState().isNoteOnForChannels (0xffff, note))
                    level = 1.0f;
        }

        for (int i = 0; i < juce::jmin (mods->modulators.size(), mods->states.size()); ++i)
        {
            auto* state = mods->states.getObjectPointerUnchecked (i);
            state->blockLength = n;
            state->inputLevel = level;
            mods->modulators.getObjectPointerUnchecked (i)->process (state);
        }
    }

    // Comes after both loops, so the links of all groups are summed from values of this same
    // block.
    for (auto* group : { &modulatorGroup, &metaModulatorGroup, &midiModulatorGroup })
        if (group->work != nullptr && (group != &midiModulatorGroup || ! group->work->modulators.isEmpty()))
            applyModulation (*group->work, n);

    // Lets applyModulationToParameters() tell a block that summed modulation from one that
    // returned early above.
    modulatorsRan = true;
}

void InternalPlugin::publishModulationForDisplay() noexcept
{
    // Not every parameter has a value object yet, so each one is tested.
    for (auto* p : params)
        if (auto* vo = p->getValueObject())
            vo->publishModulation();

    // Meta knobs show their modulation too.
    if (const auto* meta = metaModulatorGroup.work)
        for (auto* m : meta->modulators)
            if (auto* knob = dynamic_cast<MetaMod*> (m))
                if (auto* vo = knob->metaParam.getValueObject())
                    vo->publishModulation();
}

void InternalPlugin::applyModulationToParameters()
{
    // A block that summed nothing (loading) leaves the targets as they are.
    if (! std::exchange (modulatorsRan, false))
        return;

    // Unique across processors, so a target shared with another processor is not mistaken as done.
    static std::atomic<uint32_t> passCounter { 0 };
    uint32_t pass = 0;

    // Adding 1 to the highest 32-bit value gives 0, so at that point the loop takes another number
    // and goes on with 1.
    while (pass == 0) // 0 marks a target no pass holds
        pass = passCounter.fetch_add (1) + 1;

    for (auto* group : { &modulatorGroup, &metaModulatorGroup, &midiModulatorGroup })
        applyGroupToParameters (group->work, pass);

    // Needs its own loop after all groups have been applied: a target that one group dropped may
    // have been fed by another, and releasing it earlier would undo that.
    for (auto* group : { &modulatorGroup, &metaModulatorGroup, &midiModulatorGroup })
        releaseStaleTargets (group->work, pass);
}

void InternalPlugin::applyGroupToParameters (const ModulatorSnapshot* snapshot, uint32_t pass) noexcept
{
    if (snapshot == nullptr)
        return;

    for (int i = 0; i < snapshot->modulators.size(); ++i)
    {
        auto* m = snapshot->modulators.getObjectPointerUnchecked (i);

        // Skips modulators that are switched off, plain or without a state. Targets that only they
        // fed are not marked with this pass, and releaseStaleTargets() sets them back.
        if (! m->enabled.load() || m->getTypeCode() == AutoMod::plainType || i >= snapshot->states.size())
            continue;

        // The list the block's sums came from, not one published since.
        const auto* links = m->getBlockLinks();

        if (links == nullptr)
            continue;

        for (const auto& link : links->links)
        {
            auto* target = link.target.get();

            // A link at depth 0 does not mark its target, so the target returns to its base value
            // unless another link feeds it.
            if (link.depth == 0.0f || target == nullptr)
                continue;

            auto* vo = target->getValueObject();

            // Several links to one parameter: the first applies the total, even when it is 0.
            if (vo == nullptr || vo->modulationPass == pass)
                continue;

            // The sum covers all links to this parameter. With links adding 0.2 and 0.3, the first
            // one met applies 0.5, and the second finds the pass number already set. Zeroing the
            // sum keeps it out of the next block.
            target->applyModulationSum (vo->blockModulationSum);
            vo->blockModulationSum = 0.0f;
            vo->modulationPass = pass;
        }
    }
}

void InternalPlugin::releaseStaleTargets (const ModulatorSnapshot* snapshot, uint32_t pass) noexcept
{
    if (snapshot == nullptr)
        return;

    // Targets that modulation formed before but no link fed in this pass go back to their base value.
    auto release = [pass] (const juce::Array<ModLink>& links)
    {
        for (const auto& link : links)
        {
            auto* target = link.target.get();
            auto* vo = target != nullptr ? target->getValueObject() : nullptr;

            // Pass 0 means that no modulation is in force, and the current pass that the target
            // has just been fed. Setting 0 below keeps a target from being released twice.
            if (vo == nullptr || vo->modulationPass == 0 || vo->modulationPass == pass)
                continue;

            target->applyModulationSum (0.0f);
            vo->blockModulationSum = 0.0f;
            vo->modulationPass = 0;
        }
    };

    for (auto* m : snapshot->modulators)
    {
        if (const auto* links = m->getBlockLinks())
        {
            // The current links are included because some may now be at depth 0 or belong to a
            // modulator that is switched off.
            release (links->links);
            release (links->released);
        }
    }

    // These come from modulators that are no longer in the list, so the loop above cannot reach
    // their targets.
    release (snapshot->released);
}

//==============================================================================
void InternalPlugin::ModulatorGroup::trimTo (int n)
{
    // A negative n counts as 0 and empties the list. The caller must hold the group's locks and
    // publish afterwards.
    while (list.size() > juce::jmax (0, n))
    {
        auto removed = list.getLast();
        removed->clearLinks();
        list.removeLast();
        // A block may still be running an older snapshot with this modulator, so the last
        // reference must not be dropped there.
        DeferredRelease::retain (removed.get());
    }
}

// Call with both locks held. The snapshot has its own copies of the two arrays, so later edits of
// the group do not change what a running block iterates over.
void InternalPlugin::ModulatorGroup::publish()
{
    syncModStates (states, list);
    ModulatorSnapshot::Ptr snapshot (new ModulatorSnapshot());
    snapshot->modulators.addArray (list);
    snapshot->states.addArray (states);

    // Modulators that leave the list hand their targets on, so that those let go of the offset.
    if (auto previous = published.getLatest())
    {
        // A snapshot replaced before a block took it never released its links. If A is removed and
        // then B before the next block, the second snapshot carries the links of both; had the
        // first been taken, it would carry only B's.
        if (! previous->taken.load())
            addReleasedLinks (snapshot->released, previous->released);

        for (auto* m : previous->modulators)
            if (! list.contains (m))
                addReleasedLinks (snapshot->released, m->getLinksToRelease());
    }

    published.publish (snapshot);
}

void InternalPlugin::markDirty (ModulatorGroup& group)
{
    // The callers publish first, so whoever sees this bit finds the new snapshot.
    listDirtyBits.fetch_or (group.dirtyBit);
    modulationChanged.sendChangeMessage();
}

juce::ReferenceCountedArray<AutoMod> InternalPlugin::copyList (const ModulatorGroup& group) const
{
    // The lock covers just the copy. The returned array holds references, so the caller can go
    // through it while the group is being edited.
    const juce::ScopedLock sl (group.listLock);
    return group.list;
}

juce::ReferenceCountedArray<AutoMod> InternalPlugin::getModulators() const { return copyList (modulatorGroup); }
juce::ReferenceCountedArray<AutoMod> InternalPlugin::getMetaModulators() const { return copyList (metaModulatorGroup); }
juce::ReferenceCountedArray<AutoMod> InternalPlugin::getMidiModulators() const { return copyList (midiModulatorGroup); }

AutoMod::Ptr InternalPlugin::createModulator (int typeCode)
{
    switch (typeCode)
    {
        case AutoMod::plainType:
            return new AutoMod();

        case AutoMod::lfoType:
            return new WaveGenMod();

        case AutoMod::envelopeFollowerType:
            return new EnvFollMod();

        case AutoMod::adsrType:
            return new ADSRMod();

        case AutoMod::stepSequencerType:
            return new SeqMod();

        case AutoMod::curveType:
            return new CurveMod();

        // A code without a case gives null, and the callers have to handle that.
        default:
            return nullptr;
    }
}

AutoMod::Ptr InternalPlugin::addModulator (int typeCode)
{
    auto& group = modulatorGroup;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    auto modulator = makeModulator (typeCode);

    if (modulator == nullptr)
        return nullptr;

    group.list.add (modulator);
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    modulator->addModState (state);
    // The new state goes to the same index as its modulator: with two modulators before, both end
    // up at 2.
    group.states.insert (group.list.size() - 1, state);
    group.publish();
    markDirty (group);
    return modulator;
}

juce::ReferenceCountedObjectPtr<MetaMod> InternalPlugin::addMetaModulator()
{
    auto& group = metaModulatorGroup;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    // No state is made here, unlike in addModulator(); publish() brings the states in line with
    // the list.
    juce::ReferenceCountedObjectPtr<MetaMod> meta (new MetaMod());
    group.list.add (meta.get());
    group.publish();
    markDirty (group);
    return meta;
}

void InternalPlugin::setModulatorType (int index, int typeCode)
{
    auto& group = modulatorGroup;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    auto old = group.list[index];

    // A locked modulator keeps its type, and one that already has the wanted type keeps its
    // settings and links.
    if (old != nullptr && (old->locked || old->getTypeCode() == typeCode))
        return;

    if (old != nullptr)
        old->clearLinks(); // releases the targets' link counts

    auto modulator = makeModulator (typeCode);

    // Falls back to a plain modulator for the two kinds that are not made this way and for unknown
    // codes, so the slot is never left empty.
    if (modulator == nullptr || typeCode == AutoMod::metaType || typeCode == AutoMod::midiType)
        modulator = new AutoMod();

    // The state stays at its index and passes from the old modulator to the new one.
    if (auto state = group.states[index])
    {
        if (old != nullptr)
            old->removeModState (state);

        modulator->addModState (state);
    }

    if (juce::isPositiveAndBelow (index, group.list.size()))
        group.list.set (index, modulator);
    else
        group.list.add (modulator);

    // A modulator of the reserved MIDI kind always stays last.
    auto moveToEnd = [&group] (int i)
    {
        // List and states move alike, so that each modulator keeps its own state.
        group.list.move (i, group.list.size() - 1);

        if (i < group.states.size())
            group.states.move (i, group.states.size() - 1);
    };

    // An index outside the list means that the modulator was appended above: index 5 in a list of
    // 3 ends up at 3.
    const int placed = juce::isPositiveAndBelow (index, group.list.size()) ? index : group.list.size() - 1;

    if (typeCode == AutoMod::midiType)
    {
        if (placed != group.list.size() - 1)
            moveToEnd (placed);
    }
    else
    {
        // Leaves out the last place, where a modulator of that kind is already right.
        for (int i = 0; i < group.list.size() - 1; ++i)
        {
            if (group.list.getObjectPointerUnchecked (i)->getTypeCode() == AutoMod::midiType)
            {
                moveToEnd (i);
                break;
            }
        }
    }

    // Held on to until running blocks have finished, since the snapshot they use may still contain
    // it.
    if (old != nullptr)
        DeferredRelease::retain (old.get());

    group.publish();
    markDirty (group);
}

void InternalPlugin::setNumModulators (int n)
{
    auto& group = modulatorGroup;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    group.trimTo (n);

    // New places are plain ones, which getOrCreateModulator() later converts. A negative n leaves
    // the list empty.
    while (group.list.size() < n)
        group.list.add (new AutoMod());

    group.publish();
    markDirty (group);
}

void InternalPlugin::removeModulator (int index)
{
    auto& group = modulatorGroup;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    // The last modulator is not removed but made plain, so the list keeps one place for
    // getOrCreateModulator() to fill.
    if (group.list.size() == 1)
    {
        auto* only = group.list.getObjectPointerUnchecked (0);
        only->clearLinks();
        only->setTypeCode (AutoMod::plainType);
    }
    else if (juce::isPositiveAndBelow (index, group.list.size()))
    {
        auto removed = group.list[index];
        removed->clearLinks();

        if (index < group.states.size())
        {
            // The state goes together with its modulator; otherwise all later states would belong
            // to the wrong neighbour.
            removed->removeModState (group.states[index]);
            group.states.remove (index);
        }

        group.list.remove (index);
        DeferredRelease::retain (removed.get());
    }

    group.publish();
    markDirty (group);
}

void InternalPlugin::removeModLinksForParameters (int first, int count)
{
    juce::Array<const MidiParam*> retired;

    // Collects the parameters first, so that each modulator is gone through once for the whole
    // range. Indices without a parameter are passed over.
    for (int i = first; i < first + count; ++i)
        if (auto* p = getParam (i))
            retired.add (p);

    for (auto* group : { &modulatorGroup, &metaModulatorGroup, &midiModulatorGroup })
    {
        const juce::ScopedLock sl (group->listLock);

        for (auto* m : group->list)
            m->removeLinksWhere ([&retired] (const MidiParam* target) { return retired.contains (target); });
    }

    modulationChanged.sendChangeMessage();
}

// Looks first for a modulator of this type that target already owns. It then goes through the list
// in order and takes the first fitting place: a plain one to convert, one without active links, or
// one that already drives target. Only when none fits is a new one added. An earlier plain place
// therefore wins over a later idle modulator of the right type.
AutoMod::Ptr InternalPlugin::getOrCreateModulator (int type, MidiParam* target)
{
    auto& group = modulatorGroup;
    // The lock is re-entrant, so setModulatorType() and addModulator() can take it again below;
    // they add stateLock after it, which keeps the usual order.
    const juce::ScopedLock l1 (group.listLock);

    auto linksTo = [target] (const AutoMod& m, bool activeOnly)
    {
        // Compares value objects rather than parameters, so a link to another parameter that
        // shares the same value counts too. Without a target the answer is false.
        for (const auto& link : m.getLinks())
            if ((! activeOnly || link.depth != 0.0f) && link.target != nullptr && target != nullptr
                && link.target->getValueObject() == target->getValueObject())
                return true;

        return false;
    };

    auto adopt = [target] (AutoMod& m)
    {
        m.ownerParam = target;

        if (target == nullptr)
            return;

        const auto links = m.getLinks();

        // GCC 12 flags the atomic load in getValueObject() as an overflow once inlined here; it is not.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wstringop-overflow")
        for (int i = 0; i < links.size(); ++i)
        {
            if (links[i].target != nullptr && links[i].target->getValueObject() == target->getValueObject())
            {
                // Revives a link that is there at depth 0 instead of adding a second one to the
                // same value.
                m.setLinkDepth (i, 1.0f);
                return;
            }
        }
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        m.addLink (target, 1.0f);
    };

    if (target != nullptr)
        for (auto* m : group.list)
            if (m->getTypeCode() == type && m->ownerParam.get() == target)
                return m;

    for (int i = 0; i < group.list.size(); ++i)
    {
        auto m = group.list[i];

        if (m->getTypeCode() == AutoMod::plainType)
        {
            setModulatorType (i, type);
            // Read again from the list, because setModulatorType() put a new object in this place
            // and m is still the old one.
            auto converted = group.list[i];

            if (target != nullptr)
            {
                converted->addLink (target, 1.0f);
                converted->ownerParam = target;
            }

            return converted;
        }

        if (m->getTypeCode() != type)
            continue;

        // A modulator that belongs to another parameter is left alone; without a target, one that
        // has an owner is left alone.
        if (auto* owner = m->ownerParam.get(); owner != nullptr && owner != target)
            continue;

        if (target == nullptr)
            return m;

        const auto links = m->getLinks();
        // Links at depth 0 do not count as use, so a modulator that has only such links can be
        // taken over.
        const bool hasActiveLinks = std::any_of (links.begin(), links.end(), [] (const ModLink& l) { return l.depth != 0.0f; });

        if (! hasActiveLinks)
        {
            // A locked modulator gets no new links.
            if (m->locked)
                continue;

            adopt (*m);
            return m;
        }

        if (linksTo (*m, true))
        {
            m->ownerParam = target;
            return m;
        }
    }

    auto created = addModulator (type);

    if (created != nullptr && target != nullptr)
    {
        created->addLink (target, 1.0f);
        created->ownerParam = target;
    }

    return created;
}

//==============================================================================
void InternalPlugin::setEffectsHostMode (bool on)
{
    effectsHostMode = on;

    if (on)
        sharedData->registerPlugin (this);

    for (auto* p : params)
        p->inTopLevelProcessor = true;

    if (on && effectsHost == nullptr)
    {
        // Needs effectsHostMode to be set already, as it is above; otherwise getEffectsHost()
        // would create nothing and the next line would use a null pointer.
        getEffectsHost();
        effectsHost->setName ("FXHost");
        effectsHost->setTitle ("Effects Host");

        while (effectsHost->getNumSlots() < 4)
            if (! effectsHost->addSlot())
                break;
    }

    // Settings are read once, right after the processor becomes top-level.
    if (on)
        loadSettingsOnce();
}

// Creates the chain at the first call in effects host mode. Outside that mode it returns null
// unless a chain exists already, so callers have to test the result.
EffectsHost* InternalPlugin::getEffectsHost()
{
    if (effectsHost == nullptr && effectsHostMode)
    {
        effectsHost = std::make_unique<EffectsHost> (this);

        // Change listeners are added with the message thread held.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            effectsHost->addChangeListener (this);
        }
        else
        {
            // Never wait for the message thread here: it may be waiting for us.
            juce::WeakReference<InternalPlugin> weakThis (this);
            juce::MessageManager::callAsync ([weakThis]
            {
                // The chain may have been released by the time this runs, so it is tested as well
                // as the processor.
                if (auto* p = weakThis.get(); p != nullptr && p->effectsHost != nullptr)
                    p->effectsHost->addChangeListener (p);
            });
        }

        // A play head that arrived before the chain existed is passed on now.
        if (auto* ph = storedPlayHead.load())
            effectsHost->setPlayHead (ph);
    }

    return effectsHost.get();
}

void InternalPlugin::unloadEffectSlot (int slot)
{
    if (effectsHost != nullptr)
        effectsHost->unloadEffect (effectsHost->getEffect (slot));
}

//==============================================================================
//==============================================================================
void InternalPlugin::dispatchHandOffs()
{
    // The parameters' tree writes, change messages and listener calls first, so the
    // processor's own work below sees them.
    AsyncCallback::dispatchPending();

    // Takes all bits at once. Work requested while this runs sets them anew and waits for the next
    // call.
    const auto work = pendingWork.exchange (0);

    if ((work & liveModeWork) != 0)
        applyLiveModeFromParameter();

    // A preset asked for in the meantime takes precedence, as the default one would overwrite it.
    if ((work & defaultPresetWork) != 0 && ! presetLoadRequested)
        loadPreset (defaultPresetName, false);

    // Calls the listeners before it returns, so changeListenerCallback() starts the load job from
    // here.
    if ((work & loadRequestWork) != 0)
        loadRequest.sendSynchronousChangeMessage();

    stepPresets();
}

void InternalPlugin::stepPresets()
{
    // Each request counts: three waiting steps load three presets one after the other. Steps
    // forward are done before steps back.
    for (int i = pendingNextPresets.exchange (0); --i >= 0;)
        loadNextPreset();

    for (int i = pendingPreviousPresets.exchange (0); --i >= 0;)
        loadPreviousPreset();
}

//==============================================================================
juce::String InternalPlugin::getPresetName() const
{
    const auto name = metaTree.getProperty ("name", juce::String()).toString();
    // Falls back to the name stored in the state when the meta data has none.
    return name.isNotEmpty() ? name : stateTree.getProperty ("loaded_preset", juce::String()).toString();
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    // createUI() may give null, and the framework's generic editor is used then.
    if (std::unique_ptr<juce::Component> panel { createUI() })
        return new PanelEditor (*this, std::move (panel));

    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    // A null play head is ignored, so the last one given stays in use.
    if (newPlayHead == nullptr)
        return;

    if (storedPlayHead.exchange (newPlayHead) != newPlayHead)
        AudioPluginInstance::setPlayHead (newPlayHead);

    // Passed on even when unchanged, because the chain may have been created or filled since the
    // last call.
    if (effectsHost != nullptr)
        effectsHost->setPlayHead (newPlayHead);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    // Accepts mono to mono and stereo to stereo. Mono to stereo fails because the sets differ, and
    // a layout without inputs fails on the lower limit.
    return in.size() <= 2 && out.size() <= 2 && in == out && in.size() >= 1;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = d.descriptiveName = d.fileOrIdentifier = getName();
    d.pluginFormatName = "custom";
    d.category = "Native";
    d.manufacturerName = "Quillmarsh Software";
    d.version = "9.33";
    d.uniqueId = d.deprecatedUid = uniqueId;
    // Fixed times keep the description the same from one call to the next.
    d.lastFileModTime = juce::Time (0);
    d.lastInfoUpdateTime = juce::Time (0);
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
    // The same test by which runModulators() follows held keys instead of the input level.
    d.isInstrument = getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;
}

//==============================================================================
void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loadRequest)
        startLoadJob();

    // "Live" moved through a parameter sharing its value (the host's copy, learned MIDI).
    if (source == &liveParam)
        applyLiveModeFromParameter();

    // Slots loaded since get the processor's play head.
    if (effectsHost != nullptr && source == effectsHost.get())
        if (auto* ph = storedPlayHead.load())
            effectsHost->setPlayHead (ph);

    if (source == &api)
        handleApiReply();
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        gestureIndices.add (parameterIndex);
    else
        gestureIndices.remove (parameterIndex);

    // Touching a parameter switches the processor on and off only while Live is at 1.
    if (liveParam.getModulatedValue() != 1.0f)
        return;

    const bool enabled = enabledParam.getModulatedValue() >= 0.5f;
    const bool touching = ! gestureIndices.isEmpty();

    // Writes only when the state really changes, so repeated gestures send the host nothing new.
    // The gesture around the write lets the host record it as one move.
    if (enabled != touching)
    {
        enabledParam.beginGesture();
        enabledParam.setUnnormalisedValue (touching ? 1.0f : 0.0f);
        enabledParam.endGesture();
    }
}
