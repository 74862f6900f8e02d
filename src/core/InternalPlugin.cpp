#include "InternalPlugin.h"
#include "PlugLoadSave.h"
#include "PresetSearcher.h"

#include "modulation/ModulatorFactory.h"

#include "IdentifierText.h"
#include "ProductConfig.h"
#include "hosting/EffectsHost.h"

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

/** Wraps a processor's panel until the product's editor shell exists. */
class PanelEditor : public juce::AudioProcessorEditor
{
public:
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
    loadFade.setCurrentAndTargetValue (-100.0f);
    sharedData = getSharedData();
    API_Adaptor::setUserData (sharedData->getUserData());

    limiter = std::make_unique<SimpleLimiter>();
    limiter->setThreshold (0.0f);
    limiter->setAttack (44.1f);
    limiter->setRelease (4410.0f);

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
    keyboardState.addListener (&screenKeyboardNotes);

    sharedData->registerPlugin (this);
    handOffTimer.start();
}

InternalPlugin::~InternalPlugin()
{
    handOffTimer.stop();
    sharedData->unregisterPlugin (this);
    sharedData->playHead.release (this);
    stopWorkerThreads();
    presetSearcher.reset();
    masterReference.clear();

    if (effectsHost != nullptr)
        effectsHost->removeChangeListener (this);

    effectsHost.reset();

    liveParam.onValueChange = nullptr;
    hostNotifier.cancel();
    liveParam.removeChangeListener (this);
    keyboardState.removeListener (&screenKeyboardNotes);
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
    const auto* ranged = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p);

    for (int s = 0; s < juce::jmin (4, effectsHost->getNumSlots()); ++s)
    {
        auto slot = effectsHost->getSlot (s);

        if (slot == nullptr || ! slot->hasPluginLoaded())
            continue;

        for (int m = 0; m < slot->getNumParams(); ++m)
        {
            auto* macro = slot->ObjectWithParamArray::getParam (m);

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
    auto asset = metaTree.getOrCreateChildWithName ("asset", nullptr);
    return metaTree.getProperty ("plugin_version", 0).toString() + " " + asset.getProperty ("plugin_version", 0).toString();
}

//==============================================================================
void InternalPlugin::prepareToPlay (double sampleRate, int hostBlock)
{
    const juce::ScopedLock sl (getCallbackLock());

    if (effectsHostMode && sampleRate < (double) oversamplingThresholdRate)
        oversamplingFactor = juce::jmax (oversamplingFactor, 2);

    const int factor = effectsHostMode ? oversamplingFactor : 1;
    effectiveRate = factor * sampleRate;
    effectiveBlockSize = factor * hostBlock;
    hostBlockSize = hostBlock;

    baseSampleRate = (float) sampleRate;
    // Room for the largest layout, so a channel-count change never reallocates on the audio thread.
    const int channels = getLargestLayoutChannels();
    workStorage.setSize (channels, 4 * hostBlock, false, false, true);
    setRateAndBufferSizeDetails (sampleRate, hostBlock);

    loadFade.reset ((int) std::floor (0.05 * effectiveRate));
    loadFade.setCurrentAndTargetValue (-100.0f);
    loadFadeLevelDb = -100.0f;

    dryBuffer.setSize (channels, 2 * effectiveBlockSize, false, false, true);

    // 5 ms of host samples, advanced by work-buffer samples: when oversampled it runs twice as fast.
    mixSmoother.reset ((int) std::floor (0.005 * sampleRate));
    mixSmoother.setCurrentAndTargetValue (mixSmoother.getTargetValue());

    // MIDI buffers keep room for a busy block so the audio thread does not grow them.
    for (auto* m : { &localMidi, &chunkMidi, &chunkOutput })
        m->ensureSize (4096);

    if (effectsHostMode && oversamplingFactor > 1)
        rebuildOversampler (channels, hostBlock);

    // Hosts compensate for the oversampler's delay, reported in host samples; told
    // once, and only when it changed, since hosts treat every report as a change.
    const int latency = oversampler != nullptr ? juce::roundToInt (oversampler->getLatencyInSamples()) : 0;

    if (latency != getLatencySamples())
        setLatencySamples (latency);

    if (effectsHostMode)
    {
        if (juce::PluginHostType().isBitwigStudio())
            MidiParam::hostGestures = false;

        sharedData->deviceSetup.sampleRate = effectiveRate;
        sharedData->deviceSetup.bufferSize = effectiveBlockSize;
    }

    if (effectsHost != nullptr)
        effectsHost->prepareToPlay (effectiveRate, effectiveBlockSize);

    inputStrip.prepare (sampleRate, hostBlock);
    outputStrip.prepare (effectiveRate, effectiveBlockSize);

    prepareInternal (effectiveRate, effectiveBlockSize);
    keyboardState.reset();
    prepared = true;
}

void InternalPlugin::rebuildOversampler (int channels, int hostBlock)
{
    oversamplingFactor = juce::jmax (oversamplingFactor, 2);
    oversamplerChannels = channels;
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels, (size_t) std::log2 (oversamplingFactor),
                                                                    juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing ((size_t) hostBlock);
}

int InternalPlugin::getLargestLayoutChannels() const
{
    // The main buses take up to two channels (isBusesLayoutSupported); other buses keep theirs.
    auto sum = [this] (bool isInput)
    {
        int total = 0;

        for (int i = 0; i < getBusCount (isInput); ++i)
            total += i == 0 ? juce::jmax (2, getChannelCountOfBus (isInput, i)) : getChannelCountOfBus (isInput, i);

        return total;
    };

    return juce::jlimit (1, 32, juce::jmax (sum (true), sum (false), getTotalNumInputChannels(), getTotalNumOutputChannels()));
}

int InternalPlugin::getMaxChunkLength() const noexcept
{
    // Modulators hold one work block each; an oversampled block is twice the host's.
    const int factor = isOversampling() ? oversamplingFactor : 1;
    return juce::jmax (1, juce::jmin (hostBlockSize, AutoMod::reservedBlockLength / factor));
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (sharedData->noAudioProcessing.load())
    {
        midi.clear();

        if (! buffer.hasBeenCleared())
            buffer.clear();

        return;
    }

    if (getSampleRate() == 0.0 || ! prepared)
        return;

    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int maxChunk = getMaxChunkLength();

    if (numSamples <= maxChunk)
    {
        processChunk (buffer, midi);
        return;
    }

    // A block larger than prepared, or than the modulators hold, is processed in
    // pieces, so no buffer has to grow on the audio thread.
    chunkOutput.clear();

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int length = juce::jmin (maxChunk, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        chunkMidi.clear();
        chunkMidi.addEvents (midi, start, length, -start);
        processChunk (piece, chunkMidi);
        chunkOutput.addEvents (chunkMidi, 0, length, start);
    }

    midi.clear();
    midi.addEvents (chunkOutput, 0, numSamples, 0);
}

void InternalPlugin::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    blockCounter.blockStarted();
    lastBlockTimeMs.store (juce::Time::getMillisecondCounterHiRes());
    const struct Finish { AudioBlockCounter& c; ~Finish() { c.blockFinished(); } } finish { blockCounter };

    const int n = buffer.getNumSamples();
    const bool oversampled = isOversampling();
    const double hostRate = getSampleRate();

    // The oversampler is built for the largest layout; a block with fewer channels uses
    // the first ones, one with more (never a layout the buses allow) repeats them.
    const int oversampledChannels = oversampled ? juce::jmin (buffer.getNumChannels(), oversamplerChannels) : 0;

    updateKeyboardState (midi);
    inputStrip.process (buffer);

    if (oversampled)
    {
        upsampledBlock = oversampler->processSamplesUp (
            juce::dsp::AudioBlock<const float> (buffer).getSubsetChannelBlock (0, (size_t) oversampledChannels));
        float* channels[32] {};
        const int numChannels = juce::jmin (32, oversampledChannels, (int) upsampledBlock.getNumChannels());

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch] = upsampledBlock.getChannelPointer ((size_t) ch);

        workBuffer.setDataToReferTo (channels, numChannels, (int) upsampledBlock.getNumSamples());
    }
    else
    {
        float* channels[32] {};
        const int numChannels = std::min ({ 32, buffer.getNumChannels(), workStorage.getNumChannels() });

        for (int ch = 0; ch < numChannels; ++ch)
        {
            channels[ch] = workStorage.getWritePointer (ch);

            if (buffer.hasBeenCleared())
                juce::FloatVectorOperations::clear (channels[ch], n);
            else
                juce::FloatVectorOperations::copy (channels[ch], buffer.getReadPointer (ch), n);
        }

        workBuffer.setDataToReferTo (channels, numChannels, n);
    }

    const auto startTicks = juce::Time::getHighResolutionTicks();
    const int workSamples = workBuffer.getNumSamples();

    if (workSamples > 0)
    {
        if (effectsHostMode)
        {
            if (usesDefaultPreset && ! hasPresetName && ! presetLoadRequested && ! isBusy() && ! isSaving())
                requestWork (defaultPresetWork);

            // Several top-level processors share the transport: only its holder moves it.
            if (auto* host = getPlayHead(); host != nullptr && sharedData->playHead.claim (this))
            {
                if (wrapperType == wrapperType_Standalone || ! followHostTransport)
                    sharedData->playHead.advance (n, (float) hostRate);
                else
                    sharedData->playHead.copyPositionFrom (host);
            }
        }

        localMidi.clear();
        localMidi.addEvents (midi, 0, -1, 0);
        handleMidiInput (midi);

        for (int ch = 0; ch < juce::jmin (workBuffer.getNumChannels(), dryBuffer.getNumChannels()); ++ch)
            dryBuffer.copyFrom (ch, 0, workBuffer, ch, 0, workSamples);

        if (loadPending.load())
        {
            loadFade.setTargetValue (-100.0f);
            localMidi.clear();
            localMidi.addEvents (midi, 0, -1, 0);
            processInternal (workBuffer, localMidi);

            if (mixAlways || effectsHostMode)
                applyDryWetMix (workBuffer);

            if (loadFade.getCurrentValue() <= -100.0f && loadPending.exchange (false))
                requestWork (loadRequestWork);
        }
        else if (isBusy())
        {
            loadFade.setTargetValue (-100.0f);
        }
        else
        {
            loadFade.setTargetValue (0.0f);
            runModulators (workBuffer, midi);
            localMidi.clear();
            localMidi.addEvents (midi, 0, -1, 0);
            processInternal (workBuffer, localMidi);

            if (mixAlways || effectsHostMode)
                applyDryWetMix (workBuffer);
        }

        // Crossfade processed against dry around loads.
        auto gainOf = [] (float dB) { return dB <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (dB, -100.0f); };
        const float g0 = gainOf (loadFade.getCurrentValue());
        const float level = loadFade.skip (workSamples);
        loadFadeLevelDb.store (level);
        const float g1 = gainOf (level);

        if (g0 != 1.0f || g1 != 1.0f)
        {
            for (int ch = 0; ch < workBuffer.getNumChannels(); ++ch)
            {
                workBuffer.applyGainRamp (ch, 0, workSamples, g0, g1);

                if (ch < dryBuffer.getNumChannels())
                    workBuffer.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), workSamples, 1.0f - g0, 1.0f - g1);
            }
        }

        if (effectsHost != nullptr)
        {
            effectsHost->updateParams (midi);
            effectsHost->processBlock (workBuffer, midi);
        }

        if (effectsHostMode || slotModule)
            applyModulationToParameters();

        if (effectsHostMode)
        {
            for (auto* p : params)
                if (auto* vo = p->getValueObject())
                    vo->publishModulation();

            // Meta knobs show their modulation too.
            modulatorLists.publishMetaKnobModulation();
        }

        outputStrip.process (workBuffer);

        if (effectsHostMode)
        {
            limiter->process (workBuffer);
            updateMidiOutput (midi, localMidi, n);
        }

        if (workSamples > 64 && hostRate > 0.0)
        {
            const auto elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
            cpuLoad.store ((float) (elapsed / ((double) n / hostRate)));
        }
    }

    if (oversampled)
    {
        auto output = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) oversampledChannels);
        oversampler->processSamplesDown (output);

        if (oversampledChannels > 0)
            for (int ch = oversampledChannels; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom (ch, 0, buffer, ch % juce::jmin (2, oversampledChannels), 0, n);
    }
    else if (workSamples > 0)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, workBuffer, ch % juce::jmax (1, juce::jmin (2, workBuffer.getNumChannels())), 0, n);
    }
}

void InternalPlugin::applyDryWetMix (juce::AudioBuffer<float>& work)
{
    if (isBusy() || isSaving() || dryBuffer.getNumChannels() == 0)
        return;

    float wet = mixParam.getModulatedValue() / 100.0f;

    if (enabledParam.getModulatedValue() == 0.0f)
        wet = 0.0f;

    const int n = work.getNumSamples();
    mixSmoother.setTargetValue (wet);
    const float f = mixSmoother.getCurrentValue();
    const float h = mixSmoother.skip (n);

    for (int ch = 0; ch < work.getNumChannels(); ++ch)
    {
        if (! work.hasBeenCleared())
            work.applyGainRamp (ch, 0, n, f, h);

        if (ch < dryBuffer.getNumChannels())
            work.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch), n, 1.0f - f, 1.0f - h);
    }
}

void InternalPlugin::runModulators (juce::AudioBuffer<float>& work, const juce::MidiBuffer&)
{
    if (! (effectsHostMode || slotModule))
        return;

    const int n = work.getNumSamples();
    float level = 0.0f;

    if (n > 0 && work.getNumChannels() > 0 && ! work.hasBeenCleared())
        level = work.getRMSLevel (0, 0, n);

    // Without audio input the keyboard drives the modulators that follow the input.
    if (getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone)
    {
        level = 0.0f;

        for (int note = 0; note < 128 && level == 0.0f; ++note)
            if (keyboardState.isNoteOnForChannels (0xffff, note))
                level = 1.0f;
    }

    modulatorLists.run (n, level);
}

void InternalPlugin::applyModulationToParameters()
{
    modulatorLists.applyToParameters();
}

//==============================================================================
AutoMod::Ptr InternalPlugin::getOrCreateModulator (int type, MidiParam* target) { return modulatorLists.getOrCreate (type, target); }
void InternalPlugin::removeModulator (int index) { modulatorLists.remove (index); }
AutoMod::Ptr InternalPlugin::addModulator (int typeCode) { return modulatorLists.add (typeCode); }
juce::ReferenceCountedObjectPtr<MetaMod> InternalPlugin::addMetaModulator() { return modulatorLists.addMeta(); }
void InternalPlugin::setModulatorType (int index, int typeCode) { modulatorLists.setType (index, typeCode); }
void InternalPlugin::setNumModulators (int n) { modulatorLists.setCount (n); }

juce::ReferenceCountedArray<AutoMod> InternalPlugin::getModulators() const { return modulatorLists.getModulators(); }
juce::ReferenceCountedArray<AutoMod> InternalPlugin::getMetaModulators() const { return modulatorLists.getMetaModulators(); }
juce::ReferenceCountedArray<AutoMod> InternalPlugin::getMidiModulators() const { return modulatorLists.getMidiModulators(); }

AutoMod::Ptr InternalPlugin::makeModulator (int typeCode)
{
    return ModulatorFactory::create (typeCode);
}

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

void InternalPlugin::createEffectsHost()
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
            if (auto* p = weakThis.get(); p != nullptr && p->effectsHost != nullptr)
                p->effectsHost->addChangeListener (p);
        });
    }

    if (auto* ph = storedPlayHead.load())
        effectsHost->setPlayHead (ph);

    effectsHost->setName ("FXHost");
    effectsHost->setTitle ("Effects Host");

    while (effectsHost->getNumSlots() < 4)
        if (! effectsHost->addSlot())
            break;
}

void InternalPlugin::unloadEffectSlot (int slot)
{
    if (effectsHost != nullptr)
        effectsHost->unloadEffect (effectsHost->getEffect (slot));
}

//==============================================================================
float InternalPlugin::midiLevelOf (MidiBytes m, float previous) noexcept
{
    if (m.isNoteOn() || m.isController() || m.isAftertouch())
        return (float) m.byte (2) / 127.0f;

    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;

    return previous;
}

float InternalPlugin::nextActivity (float activity, bool hadEvents, float lastLevel) noexcept
{
    if (! hadEvents)
    {
        if (activity > 0.0f)
        {
            activity *= 0.9f;

            if (activity < 0.1f)
                activity = 0.0f;
        }

        return activity;
    }

    activity = lastLevel > activity ? lastLevel : 0.9f * activity + 0.1f * lastLevel;
    return activity < 0.05f ? 0.0f : activity;
}

void InternalPlugin::handleMidiInput (const juce::MidiBuffer& midi)
{
    outputStrip.handleMidiLearn (midi);

    float level = 0.0f;

    // Events are read in place: a juce::MidiMessage copy of a long SysEx would allocate.
    for (const auto metadata : midi)
    {
        const MidiBytes message (metadata);
        level = midiLevelOf (message, level);

        if (! effectsHostMode)
            continue;

        if (message.isProgramChange())
        {
            const int p = message.byte (1);
            const int last = lastProgramNumber;

            // The first Program Change only sets the reference; jumps over ten do nothing.
            // The steps are taken on the message thread (dispatchHandOffs).
            if (last != -1 && last < p && p <= last + 10)
                ++pendingNextPresets;
            else if (last != -1 && last - 10 <= p && p < last)
                ++pendingPreviousPresets;

            lastProgramNumber = p;
        }

        sharedData->recentMidi.push (message.data, message.size);
    }

    midiInActivity = nextActivity (midiInActivity, ! midi.isEmpty(), level);

    if (! midi.isEmpty())
        for (auto* p : params)
            p->handleIncomingMidi (midi, {}, p->getValue());
}

void InternalPlugin::updateMidiOutput (juce::MidiBuffer& midi, const juce::MidiBuffer& local, int numSamples)
{
    midi.clear();
    midi.addEvents (local, 0, numSamples, 0);

    float level = 0.0f;

    for (const auto metadata : midi)
        level = midiLevelOf (MidiBytes (metadata), level);

    midiOutActivity = nextActivity (midiOutActivity, ! midi.isEmpty(), level);
}

void InternalPlugin::updateKeyboardState (juce::MidiBuffer& midi) noexcept
{
    // Only notes and controllers (all notes off) matter to the keyboard state; a
    // message of three bytes is built without allocating.
    screenKeyboardNotes.feedingThread = juce::Thread::getCurrentThreadId();

    for (const auto metadata : midi)
        if (const MidiBytes m (metadata); m.isNoteOnOrOff() || m.isController())
            keyboardState.processNextMidiEvent (juce::MidiMessage (m.data, m.size, (double) metadata.samplePosition));

    screenKeyboardNotes.feedingThread = nullptr;
    screenKeyboardNotes.addTo (midi);
}

void InternalPlugin::ScreenKeyboardNotes::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOn (channel, note, velocity));
}

void InternalPlugin::ScreenKeyboardNotes::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push (juce::MidiMessage::noteOff (channel, note, velocity));
}

void InternalPlugin::ScreenKeyboardNotes::push (const juce::MidiMessage& m) noexcept
{
    // The block's own notes come through here too; only the screen's are new to it.
    if (juce::Thread::getCurrentThreadId() == feedingThread.load() || m.getRawDataSize() != 3)
        return;

    const auto scope = fifo.write (1);

    if (scope.blockSize1 > 0)
        std::memcpy (events[(size_t) scope.startIndex1].data(), m.getRawData(), 3);
}

void InternalPlugin::ScreenKeyboardNotes::addTo (juce::MidiBuffer& midi) noexcept
{
    if (fifo.getNumReady() == 0)
        return;

    const auto scope = fifo.read (fifo.getNumReady());
    scope.forEach ([&] (int index) { midi.addEvent (events[(size_t) index].data(), 3, 0); });
}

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
}

void InternalPlugin::stepPresets()
{
    for (int i = pendingNextPresets.exchange (0); --i >= 0;)
        loadNextPreset();

    for (int i = pendingPreviousPresets.exchange (0); --i >= 0;)
        loadPreviousPreset();
}

//==============================================================================
juce::String InternalPlugin::getPresetName() const
{
    const auto name = metaTree.getProperty ("name", juce::String()).toString();
    return name.isNotEmpty() ? name : stateTree.getProperty ("loaded_preset", juce::String()).toString();
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    sharedData->ensureDefaultStyleSheet();
    if (std::unique_ptr<juce::Component> panel { createUI() })
        return new PanelEditor (*this, std::move (panel));

    return new juce::GenericAudioProcessorEditor (*this);
}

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
        handleApiReply();
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        gestureIndices.add (parameterIndex);
    else
        gestureIndices.remove (parameterIndex);

    if (liveParam.getModulatedValue() != 1.0f)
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
