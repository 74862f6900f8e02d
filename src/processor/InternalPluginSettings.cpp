// The settings a processor class keeps per installation rather than per session:
// "Live", arm-to-record, the quick-launch names and the parameters kept outside the
// session. Processors of one name share them through the shared state's settings
// tree of that name, which is stored in "Settings/<name>.settings".
//
// Each processor works on its own copy: a settings job (loader thread, under the
// loader lock) copies the shared tree and reads it, and saveSettings hands back only
// what changed since then. The shared tree itself is only touched under the shared
// state's lock, so instances loading and saving at the same time cannot corrupt it.

#include "HostValues.h"
#include "base/Ids.h"
#include "PlugLoadSave.h"
#include "base/StopRequests.h"

namespace
{
constexpr int numQuickLaunchNames = 10;

const juce::Colour liveColour (0xffadd8e6);
const juce::Colour notLiveColour (0xffffd700);

juce::Identifier favouriteKey (int index)
{
    return juce::Identifier ("favorite" + juce::String (index));
}

/** The value a parameter's stored settings give it, as its own load reads it (once the rest
    of them is loaded): the default where none is stored, nothing where it is not a number. */
std::optional<float> storedSettingsValue (MidiParam& p, const juce::ValueTree& settings)
{
    // Settings hold each parameter's state one level down, under its own name again.
    const auto child = settings.getChildWithName (p.getChildName()).getChildWithName (p.getChildName());

    if (! child.hasProperty ("value"))
        return p.getDefaultValue();

    const auto stored = (double) child.getProperty ("value");

    if (! std::isfinite (stored))
        return {};

    const auto& full = p.getNormalisableRange();
    const auto lo = (double) juce::jmin (full.start, full.end), hi = (double) juce::jmax (full.start, full.end);
    return p.convertTo0to1 ((float) juce::jlimit (lo, hi, stored));
}

bool isOffTheMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && ! mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
void InternalPlugin::loadSettings()
{
    // A job cut short (closing, or replaced by a load) lets the next loadSettingsOnce() try again.
    const auto forgetRequest = [this]
    {
        const juce::ScopedLock sl (settingsLock);

        if (settingsTree.getNumProperties() == 1 && settingsTree.hasProperty (Ids::loaded))
            settingsTree.removeProperty (Ids::loaded, nullptr);
    };

    if (currentThreadAskedToStop())
    {
        forgetRequest();
        return;
    }

    const auto name = getName();
    auto working = sharedData->copySettingsTree (name);
    working.setProperty (Ids::pluginName, name, nullptr);

    // A first start keeps the constructed "Live"; only a stored one replaces it.
    if (working.getChildWithName (liveParam.getChildName()).hasProperty (Ids::value))
        liveParam.loadState (working);

    setLiveMode (liveParam.getModulatedValue() != 0.0f);

    const bool storedArmToRec = working.getProperty (Ids::armToRec, armToRec.load());
    juce::StringArray names;

    for (int i = 0; i < numQuickLaunchNames; ++i)
        names.add (working.getProperty (favouriteKey (i), getProgramName (i)).toString());

    for (auto* p : params)
    {
        // The user's own values never replace what a host set or a handed-over state gave.
        const juce::ScopedLock handOver (hostValues->getHandOverLock());
        const auto index = p->getParameterIndex();

        if (p->settingsMode == 0 || index < 0)
        {
            p->loadSettings (working);
            continue;
        }

        // Everything but the value first, so that deciding on the value and setting it lie as
        // close together as they can: a host sets its values from threads of its own.
        p->loadSettings (working, false);

        if (currentThreadAskedToStop())
            continue;

        const auto writes = p->getHostWriteCount();
        auto kept = hostValues->handedOverValueFor (index, true);

        if (! kept.has_value() && ! p->isMeta && (p->settingsMode == 1 || p->settingsMode == 2))
            kept = storedSettingsValue (*p, working);

        if (kept.has_value() && p->getValue() != *kept)
            p->setValueInternal (*kept, true);

        // A value the host set meanwhile outlives what was decided before it.
        if (p->getHostWriteCount() != writes)
            p->setValueInternal (p->getLastHostValue(), true);
    }

    // A job cut short (closing, or replaced) publishes nothing, so a later save cannot
    // store parameter values that were never read over the stored ones.
    if (currentThreadAskedToStop())
    {
        forgetRequest();
        return;
    }

    armToRec = storedArmToRec;

    // What a save without any change would store: the base that later saves compare with.
    auto base = working.createCopy();
    writeSettingsInto (base, names);

    {
        const juce::ScopedLock sl (settingsLock);
        settingsTree = working;
        settingsBase = base;

        for (int i = 0; i < names.size(); ++i)
            quickLaunchNames.set (i, names[i]);
    }

    settingsLoaded (working);
}

void InternalPlugin::saveSettings()
{
    // Not while a job is reading into the parameters or about to replace the tree,
    // and the message thread never waits for a job: the save is tried again later.
    const juce::ScopedTryLock ll (loaderLock);

    if (! ll.isLocked())
    {
        settingsSaveRetry.start (50);
        return;
    }

    settingsSaveRetry.stop();
    writeSettings();
}

void InternalPlugin::retrySettingsSave()
{
    settingsSaveRetry.stop();
    saveSettings();
}

void InternalPlugin::writeSettings()
{
    juce::ValueTree working, base;
    juce::StringArray names;

    {
        const juce::ScopedLock sl (settingsLock);
        working = settingsTree;
        base = settingsBase;
        names = quickLaunchNames;
    }

    writeSettingsInto (working, names);

    // Never loaded (a built-in effect, or a job cut short): nothing to store.
    if (! working.hasProperty (Ids::pluginName))
        return;

    const auto name = working.getProperty (Ids::pluginName).toString();

    sharedData->updateSettingsTree (name, [&base, &working] (juce::ValueTree& shared)
    {
        MySharedData::applySettingsChanges (shared, base, working);
    });

    if (const auto written = sharedData->saveSettingsTree (name); written.failed())
        juce::Logger::writeToLog ("Saving the settings of " + name + " failed: " + written.getErrorMessage());

    // A later save hands on only what changes from here.
    const juce::ScopedLock sl (settingsLock);
    settingsBase = working.createCopy();
}

void InternalPlugin::writeSettingsInto (juce::ValueTree tree, const juce::StringArray& names)
{
    for (int i = 0; i < numQuickLaunchNames; ++i)
        tree.setProperty (favouriteKey (i), names[i], nullptr);

    liveParam.saveState (tree);
    tree.setProperty (Ids::armToRec, armToRec.load(), nullptr);

    for (auto* p : params)
        p->saveSettings (tree);
}

void InternalPlugin::loadSettingsOnce()
{
    if (! effectsHostMode)
        return;

    {
        const juce::ScopedLock sl (settingsLock);

        if (settingsTree.getNumProperties() > 0)
            return;

        // Set on the processor's own tree, which the loaded settings replace, so the
        // marker is never stored; it keeps a second call from loading again.
        settingsTree.setProperty (Ids::loaded, true, nullptr);
    }

    startSettingsJob();
}

//==============================================================================
juce::String InternalPlugin::getQuickLaunchName (int index)
{
    juce::String name;

    {
        const juce::ScopedLock sl (settingsLock);

        if (! juce::isPositiveAndBelow (index, quickLaunchNames.size()))
            return {};

        name = quickLaunchNames[index];
    }

    return name.isNotEmpty() ? name : getProgramName (index);
}

void InternalPlugin::setQuickLaunchName (int index, const juce::String& name)
{
    const juce::ScopedLock sl (settingsLock);
    quickLaunchNames.set (index, name);
}

//==============================================================================
void InternalPlugin::setLiveMode (bool shouldBeLive)
{
    if (isOffTheMessageThread())
    {
        // Colour, button mode and range belong to the message thread and follow there.
        liveParam.setValueInternal (shouldBeLive ? 1.0f : 0.0f, true);
        liveModePending = true;
        requestWork (liveModeWork);
        return;
    }

    if (auto* vo = enabledParam.getValueObject())
        vo->setColour (shouldBeLive ? liveColour : notLiveColour, true);

    liveParam.setValueInternal (shouldBeLive ? 1.0f : 0.0f, true);
    enabledParam.buttonMode = shouldBeLive ? 2 : 1;

    // A switch to the host, whatever range it was given.
    enabledParam.setRange (0.0f, 1.0f);
    enabledParam.setCurrentRange (0.0f, 1.0f);

    if (auto* vo = enabledParam.getValueObject())
        vo->isInteger = true;

    const bool wasLive = liveModeApplied.exchange (shouldBeLive);

    if (wasLive == shouldBeLive)
        return;

    // Entering, the processor sounds only while something is touched; leaving, it is
    // again as it was before, whatever the presses in between left it at.
    if (shouldBeLive)
        enabledBeforeLive = enabledParam.getModulatedValue() >= 0.5f ? 1.0f : 0.0f;

    const float enabled = shouldBeLive ? (gestureIndices.isEmpty() ? 0.0f : 1.0f) : enabledBeforeLive;

    if (! juce::approximatelyEqual (enabledParam.getModulatedValue(), enabled))
    {
        enabledParam.beginGesture();
        enabledParam.setUnnormalisedValue (enabled);
        enabledParam.endGesture();
    }
}

void InternalPlugin::applyLiveModeFromParameter()
{
    // Checked after raising the flag, and the loader checks the flag after its job has
    // ended, so one of the two always applies the change.
    liveModePending = true;

    if (loader != nullptr && loader->getRunningMode() >= 0)
        return;

    liveModePending = false;
    setLiveMode (liveParam.getModulatedValue() != 0.0f);
}
