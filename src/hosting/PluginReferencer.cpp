/*
 * Keeps what a slot should hold apart from what its node does hold. Choosing, clearing or
 * restoring a plug-in only records a description and sends a change message; the listener callback
 * then compares that description with the node's instance and unloads, loads or refreshes it.
 * Saved state travels beside it: it is put into the node first and applied once an instance with
 * the matching identifier is there. State whose plug-in cannot be found is kept as a placeholder
 * and written back on saving, until another description is recorded or the slot is unloaded.
 */
#include "PluginReferencer.h"

#include "EffectsHost.h"
#include "HostedPluginLoading.h"
#include "MessageThreadGuard.h"
#include "base/BuiltInEffects.h"
#include "base/UiHooks.h"

#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"

std::atomic<int> PluginReferencer::sortMethod { (int) juce::KnownPluginList::sortByManufacturer };

PluginReferencer::PluginReferencer (EffectsHost* owner, int slotNumber)
    : node ([owner]
            {
                // The node is built in the initialiser list, before the body's guard exists, so it
                // needs a guard of its own.
                const MessageThreadGuard guard;
                return PluginEffect::Ptr (new PluginEffect (owner)); }())
    , sharedData (getSharedData())
    , host (owner)
    , number (slotNumber)
{
    const MessageThreadGuard guard;

    if (host != nullptr)
        hostName = host->getTitle();

    // Slot 3 gets FX3.0 to FX3.9. They stay inactive until setMacrosActive finds an instance that
    // is switched on.
    for (int i = 0; i < 10; ++i)
    {
        auto& p = addParam (std::make_unique<MidiParam> ("FX" + juce::String (number) + "." + juce::String (i),
                                                         juce::NormalisableRange<float> (0.0f, 1.0f)));
        p.setParamName ({});
        p.setActive (false);
    }

    descriptionBroadcaster.addChangeListener (this);
    node->addChangeListener (this);
}

PluginReferencer::~PluginReferencer()
{
    const MessageThreadGuard guard;
    descriptionBroadcaster.removeChangeListener (this);
    node->removeChangeListener (this);
    // Weak references read null from here on, before the members they would reach are destroyed.
    masterReference.clear();
}

//==============================================================================
juce::PluginDescription PluginReferencer::getWantedDescription() const
{
    const juce::ScopedLock sl (descriptionLock);
    return description;
}

juce::ValueTree PluginReferencer::getMissingPluginPlaceholder() const
{
    const juce::ScopedLock sl (descriptionLock);
    return missingPlaceholder;
}

// Records the wish only; loadFromDescription acts on it when the message arrives. A description
// without a name is ignored, so clearing a slot goes through unloadPlugin instead.
void PluginReferencer::setDescription (const juce::PluginDescription& wanted, bool reset)
{
    if (wanted.name.isEmpty())
        return;

    // A fresh choice must not inherit the old settings. loadState passes false, because it has
    // just stored the state that the coming load is to apply.
    if (reset)
    {
        node->setStoredState ({});
        node->getEnabledParam().setUnnormalisedValue (1.0f);
    }

    {
        const juce::ScopedLock sl (descriptionLock);
        description = wanted;
        missingPlaceholder = {};
    }

    if (wanted.uniqueId == 0 && wanted.category == "Native")
        sharedData->resetPluginList();

    // Counted before the message goes out, so the count cannot be zero while a recorded change
    // still waits for its load.
    ++pendingChanges;
    descriptionBroadcaster.sendChangeMessage();
}

void PluginReferencer::setPluginFromMenuResult (int menuResult, bool includeEffects, bool includeInstruments)
{
    if (menuResult == -1 || ! (includeEffects || includeInstruments))
        return;

    juce::Array<juce::PluginDescription> list;

    if (includeEffects && includeInstruments)
        list = sharedData->knownPlugins.getTypes();
    else if (includeInstruments)
        list = sharedData->getInstrumentPluginList();
    else
        list = sharedData->getEffectPluginList();

    // The menu result stands for a position in the list, so the list must hold the same types in
    // the same order as the one the menu was built from. A result from elsewhere gives -1 and is
    // dropped below.
    const int index = juce::KnownPluginList::getIndexChosenByMenu (list, menuResult);

    if (juce::isPositiveAndBelow (index, list.size()))
        setDescription (list.getReference (index), true);
}

//==============================================================================
void PluginReferencer::loadFromDescription()
{
    // Counted off once acted on, a built-in module's own load started included; one recorded
    // meanwhile is read below or brings its own message.
    const int handled = pendingChanges.load();
    juce::WeakReference<InternalPlugin> savedParent;
    // Stays set while modules are created below and is put back at the end, so an early return
    // added in between would have to restore it too.
    InternalPlugin::setCurrentParentPlugin (savedParent, host != nullptr ? host->getOwner() : nullptr);

    {
        // Held from the comparison to the refresh, so no other load or release can change the
        // instance in between. descriptionLock is taken inside it, never the other way round here.
        const juce::ScopedLock sl (node->effectLock);
        const auto wanted = getWantedDescription();
        const auto loaded = node->getDescription();
        const auto wantedId = wanted.createIdentifierString();

        // Identifiers, not unique ids, tell plug-ins apart: copies of one binary share an id.
        const bool sameAsLoaded = node->hasInstance()
                                  && (wantedId == node->getIdentifier()
                                      || (wanted.category == "Native" && loaded.category == "Native" && wanted.uniqueId == loaded.uniqueId));

        // The same plug-in wanted again is not created anew, but still takes the stored state, as
        // when another saved state of it is loaded into the slot.
        bool refresh = sameAsLoaded;

        // An emptied description has id 0, which is how unloadPlugin's request arrives here.
        if (wanted.uniqueId == 0)
        {
            unloadInstance();
        }
        else if (! sameAsLoaded)
        {
            if (wanted.category == "Native")
            {
                if (auto module = createInternalPlugin (wanted.uniqueId))
                {
                    module->setSlotModule (true);
                    node->setNativeInstance (std::move (module));
                    refresh = true;
                }
            }
            else if (node->loadPlugin (wantedId))
            {
                // Reached only after a successful load. On failure refresh stays false, so proxies
                // and stored state are left alone.
                node->getEnabledParam().setUnnormalisedValue (1.0f);
                refresh = true;
            }
        }

        if (refresh && node->hasInstance())
        {
            node->rebuildProxies();

            // A stored slot state only reaches the plug-in it was saved from.
            const auto stored = node->getStoredState();
            const bool storedMatches = stored.isValid() && stored["pluginName"].toString() == node->getIdentifier();

            if (auto* module = node->getNativeModule())
            {
                // A matching state without children does not count as saved settings for a
                // built-in module, which then takes its default preset if it uses one.
                if (storedMatches && stored.getNumChildren() > 0)
                    node->loadState (stored.createCopy());
                else if (module->getUsesDefaultPreset())
                    module->loadPreset (module->getDefaultPresetName(), false);
            }
            else if (storedMatches)
            {
                node->loadState (stored.createCopy());
            }

            node->sendChangeMessage();
            // Comes after the restore because it reads the "enabled" value.
            relinkMacros();
            sendChangeMessage();
        }
    }

    InternalPlugin::restoreCurrentParentPlugin (savedParent);
    // Two descriptions recorded before one merged message give handled = 2 and bring the count to
    // 0; a third recorded during the load leaves 1 for its own message.
    pendingChanges -= handled;
}

// The instance is only suspended and switched off here; its release follows in
// loadFromDescription.
void PluginReferencer::unloadPlugin()
{
    if (auto* instance = node->getInstance())
    {
        instance->suspendProcessing (true);
        node->getEnabledParam().setValueInternal (0.0f, true);
        node->setStoredState ({});
    }

    {
        const juce::ScopedLock sl (descriptionLock);
        description = {};
        missingPlaceholder = {};
    }

    setMacrosActive (false);
    ++pendingChanges;
    descriptionBroadcaster.sendChangeMessage();
}

void PluginReferencer::unloadInstance()
{
    if (! node->hasInstance())
        return;

    // Let a running job of the module's loader finish, but never hold the
    // module's own lock while the module itself may be deleted.
    if (auto* module = node->getNativeModule())
        const juce::ScopedLock sl (module->getLoaderLock());

    node->releaseInstance();

    // The parameters outlive the instance, so each returns to a neutral state: index 3 is named
    // p.3 again, over 0 to 1 and without units.
    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);
        p->setParamName ("p." + juce::String (i));
        p->setRange (0.0f, 1.0f);
        p->setCurrentRange (0.0f, 1.0f);
        p->setUnits ({});
        p->setActive (false);
        p->sendChangeMessage();
    }

    sendChangeMessage();
}

void PluginReferencer::relinkMacros()
{
    matchParamCount (node.get());
    setMacrosActive (node->hasInstance() && node->getEnabledParam().getModulatedValue() != 0.0f);
}

void PluginReferencer::setMacrosActive (bool on)
{
    for (auto* p : params)
        p->setActive (on);
}

//==============================================================================
void PluginReferencer::saveState (juce::ValueTree tree)
{
    // With neither an instance nor a placeholder the tree is left as it came.
    if (node->hasInstance())
    {
        node->saveState (tree);
        return;
    }

    // A slot whose plug-in is missing here writes back what it was loaded with.
    if (const auto placeholder = getMissingPluginPlaceholder(); placeholder.isValid())
        tree.copyPropertiesAndChildrenFrom (placeholder, nullptr);
}

void PluginReferencer::loadState (juce::ValueTree tree)
{
    // Must precede setDescription, whose load reads this state later.
    node->setStoredState (tree);
    const auto name = tree["pluginName"].toString();

    if (const int builtInId = builtInEffectIdOf (name); builtInId != 0)
    {
        // A built-in is found by its id: its saved name is the processor's, not the chooser's.
        if (const auto* effect = findBuiltInEffect (builtInId))
        {
            setDescription (describeBuiltInEffect (*effect), false);
        }
        else
        {
            // An effect that was offered once but never made anything: the slot was empty
            // then too, so it stays empty without a word, keeping what it was saved with.
            keepAsPlaceholder (tree);
        }
    }
    else if (name.isNotEmpty())
    {
        if (auto found = sharedData->knownPlugins.getTypeForIdentifierString (name))
        {
            setDescription (*found, false);
        }
        else
        {
            keepAsPlaceholder (tree);

            // Identifier strings read "<format>-<name>-<file hash>-<id>".
            const auto shownName = name.fromFirstOccurrenceOf ("-", false, false)
                                       .upToLastOccurrenceOf ("-", false, false)
                                       .upToLastOccurrenceOf ("-", false, false);
            // "VST3-Some-Synth-1a2b-3c4d" is shown as "Some-Synth": one part is cut from the front
            // and two from the back, so hyphens within the name survive.
            showPluginAlert ("Missing plug-in", "The plug-in " + shownName.quoted() + " is not installed or not scanned; slot " + juce::String (number) + " stays empty and keeps its saved settings.");
        }
    }
    else
    {
        unloadPlugin();
    }

    // A recorded load may still be waiting, so a slot that is empty for now is switched off as
    // well; a hosted plug-in is switched on again once loaded.
    node->switchOffWhileEmpty();
}

void PluginReferencer::keepAsPlaceholder (const juce::ValueTree& tree)
{
    // Has to come first, since unloading clears the placeholder set below.
    unloadPlugin();

    const juce::ScopedLock sl (descriptionLock);
    missingPlaceholder = tree.createCopy();
}

//==============================================================================
void PluginReferencer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A removed slot may be held only by the deferred release, which the unload below
    // can collect from: keep this slot alive until the callback has finished with it.
    const Ptr keepAlive (this);

    // Only a changed description loads; a change of the node merely updates which parameters are
    // active. Both are passed on to this slot's own listeners.
    if (source == &descriptionBroadcaster)
        loadFromDescription();
    else if (source == node.get())
        setMacrosActive (node->hasInstance() && node->getEnabledParam().getModulatedValue() != 0.0f);

    sendChangeMessage();
}
