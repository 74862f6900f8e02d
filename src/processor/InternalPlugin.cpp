#include "HostValues.h"
#include "WebExchange.h"
#include "library/LibraryManager.h"
#include "LoaderJobs.h"
#include "PlugLoadSave.h"
#include "PresetSearcher.h"
#include "Preset_Scanner.h"
#include "dsp/RmsWindow.h"


#include "base/IdentifierText.h"
#include "base/LevelMetering.h"
#include "base/UiHooks.h"
#include "base/ProductConfig.h"
#include "base/UiHooks.h"
#include "EffectChain.h"

namespace
{
juce::ThreadLocalValue<juce::WeakReference<InternalPlugin>>& currentParentPlugin()
{
    static juce::ThreadLocalValue<juce::WeakReference<InternalPlugin>> value;
    return value;
}

std::atomic<bool> userInfoRequested { false };

bool isRunningInAuval()
{
    const auto exe = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    return exe.contains ("auval") || exe.contains ("auvaltool");
}

} // namespace

InternalPlugin::BusesProperties InternalPlugin::stereoInOut()
{
    return BusesProperties()
        .withInput ("In", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

InternalPlugin::InternalPlugin (const BusesProperties& layout)
    : ProcessorDefaults (layout), ModulatorOwner (modulationChanged)
{
    hostValues = std::make_unique<HostValues> (*this);
    webExchange = std::make_unique<WebExchange> (*this);
    sharedData = getSharedData();
    API_Adaptor::setUserData (sharedData->getUserData());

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
    liveParam.onValueChange = [this] { requestWork (liveModeWork); };

    enabledParam.setIdentifier ("intPlugEnabled");
    enabledParam.getValueObject()->isInteger = true;
    enabledParam.getValueObject()->setColour (juce::Colour (0xff32cd32), true);
    enabledParam.buttonMode = 1;
    enabledParam.setDefaultValue (1.0f, true);
    enabledParam.setUnnormalisedValue (1.0f);
    enabledParam.settingsMode = 1;
    enabledParam.storedInEverySession = true;

    loader = std::make_unique<PlugLoadSave> (*this);
    // The preset records become the library's shared list once the search has run; both are edited under its lock.
    presetCatalogue.useTreeLock (sharedData->getLibraryManager().getLock());
    presetSearcher = std::make_unique<PresetSearcher> (*this);

    // The shared library passes on its client's replies; this works from any thread.
    sharedData->getLibraryManager().addReplyListener (this);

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

    sharedData->registerPlugin (this);
    handOffTimer.startHz (30);
}

InternalPlugin::~InternalPlugin()
{
    // The windows opened for this processor (its preset browser) go before anything of it does.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
        UiHooks::closeDesktopWindowsOf (this);

    // First: a reply handled on the message thread meanwhile must find the processor whole.
    sharedData->getLibraryManager().removeReplyListener (this);
    handOffTimer.stop();
    sharedData->unregisterPlugin (this);
    sharedData->playHead.release (this);
    stopWorkerThreads();
    presetScanner.reset();
    presetSearcher.reset();
    UiHooks::closeLinkViewersOf (this);
    masterReference.clear();

    if (effectsHost != nullptr)
        effectsHost->removeChangeListener (this);

    effectsHost.reset();

    liveParam.onValueChange = nullptr;
    hostValues->cancelNotification();
    liveParam.removeChangeListener (this);
    metaTree.removeListener (this);
    stateTree.removeListener (this);

    // Only a processor that loaded its settings (a top-level one) writes them. The
    // workers have stopped, so this short wait cannot be for a job.
    settingsSaveRetry.stop();

    {
        const juce::ScopedLock ll (loaderLock);
        writeSettings();
    }

    // Registered parameters belong to the framework now; the rest are still ours.
    const auto numRegistered = getParameters().size();

    for (auto* p : getParameters())
        p->removeListener (this);

    for (int i = params.size(); --i >= numRegistered;)
        delete params.getUnchecked (i);

    releaseAllParams();
}

//==============================================================================
void InternalPlugin::setCurrentParentPlugin (juce::WeakReference<InternalPlugin>& saved, InternalPlugin* processor)
{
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

    for (int i = known.size(); i < params.size(); ++i)
    {
        auto* p = params.getUnchecked (i);
        addHostedParameter (std::unique_ptr<HostedParameter> (p));
        p->addListener (this);
    }

    const auto email = sharedData->getUserEmail();

    if (email.isNotEmpty() && email != ProductConfig::get (ProductConfig::Keys::signedOutEmail)
        && ! userInfoRequested.exchange (true))
        fetchUserInfo (false);
}

void InternalPlugin::fetchUserInfo (bool store)
{
    const auto email = sharedData->getUserEmail();

    if (email.isEmpty() || email == ProductConfig::get (ProductConfig::Keys::signedOutEmail)
        || sharedData->getUserData().hasProperty ("userId"))
        return;

    if (store)
    {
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
    auto* p = getParameters()[index];

    if (p == nullptr)
        return {};

    auto name = p->getName (1024);

    if (! effectsHostMode || effectsHost == nullptr)
        return name;

    // A slot macro shows the effect behind it, for the first four slots.
    if (const auto effectName = effectsHost->findMacroEffectName (*p); effectName.isNotEmpty())
        return "(" + effectName + ") " + name;

    return name;
}

//==============================================================================
bool InternalPlugin::isBusy()
{
    // Loading or loading settings, or a slot whose module is loading: each is a loader
    // job, so with none running anywhere the answer is known without asking around.
    if (! LoaderJobs::anyRunning())
        return false;

    return (loader != nullptr && loader->getRunningMode() >= 0) || (effectsHost != nullptr && effectsHost->isBusy());
}

bool InternalPlugin::isSaving()
{
    return false;
}

//==============================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int hostBlock)
{
    {
        // Taken before the callback lock, so a restore in progress finishes while blocks still run.
        const juce::ScopedLock pl (preparationLock);
        const juce::ScopedLock sl (getCallbackLock());
        blockProcedure.prepare (sampleRate, hostBlock);
    }

    hostValues->hostTookInstance();
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const LevelMetering::BlockScope metering;
    blockProcedure.process (buffer, midi);
}

void InternalPlugin::runModulatorsFor (juce::AudioBuffer<float>& work)
{
    const int n = work.getNumSamples();
    float level = 0.0f;

    // Only the main list's modulators read the level: without them it costs no pass over the block.
    if (modulatorLists.hasMainModulators())
    {
        // Without audio input the keyboard drives the modulators that follow the input.
        if (getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone)
        {
            for (int note = 0; note < 128 && level == 0.0f; ++note)
                if (blockProcedure.getKeyboardState().isNoteOnForChannels (0xffff, note))
                    level = 1.0f;
        }
        else if (n > 0 && work.getNumChannels() > 0 && ! work.hasBeenCleared())
        {
            level = RmsWindow::rmsOf (work.getReadPointer (0), n);
        }
    }

    modulatorLists.run (n, level);
}

void InternalPlugin::publishModulation() noexcept
{
    for (auto* p : params)
        if (auto* vo = p->getValueObject())
            vo->publishModulation();

    // Meta knobs show their modulation too.
    modulatorLists.publishMetaKnobModulation();
}

//==============================================================================
void InternalPlugin::removeModLinksForParameters (int first, int count)
{
    juce::Array<const MidiParam*> retired;

    for (int i = first; i < first + count; ++i)
        if (auto* p = getParam (i))
            retired.add (p);

    modulatorLists.removeLinksTo (retired);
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
        createEffectsHost();

    // Settings are read once, right after the processor becomes top-level.
    if (on)
        loadSettingsOnce();
}

void InternalPlugin::unloadEffectSlot (int slot)
{
    if (effectsHost != nullptr)
        effectsHost->unloadSlot (slot);
}

//==============================================================================
//==============================================================================
void InternalPlugin::dispatchHandOffs()
{
    // The parameters' tree writes, change messages and listener calls first, so the
    // processor's own work below sees them.
    AsyncCallback::dispatchPending();

    const auto work = pendingWork.exchange (0);

    if ((work & liveModeWork) != 0)
        applyLiveModeFromParameter();

    if ((work & defaultPresetWork) != 0 && ! presetLoadRequested)
        loadPreset (defaultPresetName, false);

    if ((work & loadRequestWork) != 0)
        loadRequest.sendSynchronousChangeMessage();

    stepPresets();

    // Links a load could not make while what holds their targets was being built.
    if (modulatorLists.hasWaitingLinks())
        modulatorLists.resolveWaitingLinks ([this] (const juce::ValueTree& entry) { return findLinkTarget (entry); });

    hostValues->finishRestoreIfDone();
    ++handOffTicks;
}

void InternalPlugin::stepPresets()
{
    for (int i = pendingNextPresets.exchange (0); --i >= 0;)
        loadNextPreset();

    for (int i = pendingPreviousPresets.exchange (0); --i >= 0;)
        loadPreviousPreset();
}

//==============================================================================

//==============================================================================
void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr)
        return;

    if (storedPlayHead.exchange (newPlayHead) != newPlayHead)
        AudioPluginInstance::setPlayHead (newPlayHead);

    if (effectsHost != nullptr)
        effectsHost->setPlayHead (newPlayHead);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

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
    d.lastFileModTime = juce::Time (0);
    d.lastInfoUpdateTime = juce::Time (0);
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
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
        webExchange->handleApiReply();
    else if (source == &sharedData->getLibraryManager().getApi())
        webExchange->handleLibraryReplies();
}

void InternalPlugin::valueTreeRedirected (juce::ValueTree&)
{
    updatePresetNameFlag();
    sendChangeMessage();
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    // Switching Live itself is no press: it would leave Enabled wherever the click let go.
    if (auto* p = dynamic_cast<const MidiParam*> (getParameters()[parameterIndex]); p != nullptr && p->getValueObject() == liveParam.getValueObject())
        return;

    if (gestureIsStarting)
        gestureIndices.add (parameterIndex);
    else
        gestureIndices.remove (parameterIndex);

    if (! liveModeApplied.load() || liveParam.getModulatedValue() != 1.0f)
        return;

    const bool enabled = enabledParam.getModulatedValue() >= 0.5f;
    const bool touching = ! gestureIndices.isEmpty();

    if (enabled != touching)
    {
        enabledParam.beginGesture();
        enabledParam.setUnnormalisedValue (touching ? 1.0f : 0.0f);
        enabledParam.endGesture();
    }
}
