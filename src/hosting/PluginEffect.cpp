#include "PluginEffect.h"

#include "EffectsHost.h"
#include "HostedPluginLoading.h"
#include "MessageThreadGuard.h"
#include "base/UiHooks.h"

#include "base/DeferredRelease.h"
#include "base/MidiBlockRoom.h"
#include "parameters/ParameterEdits.h"
#include "processor/InternalPlugin.h"
#include "processor/LoaderJobs.h"
#include "base/StopRequests.h"

#include <bit>

namespace
{
constexpr juce::uint32 enabledColour = 0xffffd700;
constexpr juce::uint32 liveColour = 0xffadd8e6;

juce::String proxyName (int index) { return "plugEffectParam" + juce::String (index); }
} // namespace

PluginEffect::PluginEffect (EffectsHost* owner)
    : host (owner)
    , sharedData (getSharedData())
    , chainLoadedSlots (owner != nullptr ? owner->getLoadedSlotCount() : nullptr)
{
    mixRamp.reset (1000);
    mixRamp.setCurrentAndTargetValue (0.0f);

    enabledParam.setUnnormalisedValue (0.0f);
    enabledParam.setUnnormalisedValue (1.0f);
    enabledParam.buttonMode = 1;
    enabledParam.getValueObject()->isInteger = true;
    enabledParam.getValueObject()->setColour (juce::Colour (enabledColour), true);
    enabledParam.setDefaultValue (1.0f, true);
    enabledParam.setActive (true);

    mixParam.setCurrentRange (0.0f, 100.0f);
    mixParam.setUnits ("%");
    mixParam.setDefaultValue (1.0f, true);
    mixParam.setUnnormalisedValue (100.0f);

    liveParam.setUnnormalisedValue (0.0f);
    liveParam.buttonMode = 1;
    liveParam.getValueObject()->isInteger = true;
    liveParam.getValueObject()->setColour (juce::Colour (liveColour), true);

    for (int i = 0; i < 10; ++i)
    {
        auto& p = addParam (std::make_unique<MidiParam> (proxyName (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
        p.setParamName ("p" + juce::String (i)); // kept as the name the host sees
        p.setParamName ({});
    }

    enabledParam.addChangeListener (this);
    liveParam.addChangeListener (this);

    for (auto* p : params)
        p->addChangeListener (this);

    prepareBuffers (44100.0, 512);
    startTimerHz (30);
}

PluginEffect::~PluginEffect()
{
    stopTimer();
    enabledParam.removeChangeListener (this);
    liveParam.removeChangeListener (this);

    for (auto* p : params)
        p->removeChangeListener (this);

    if (live.exchange (nullptr) != nullptr && chainLoadedSlots != nullptr)
        chainLoadedSlots->fetch_sub (1);

    if (current != nullptr && current->instance != nullptr)
    {
        {
            const MessageThreadGuard guard;
            UiHooks::pluginInstanceRemovedFrom (current->instance.get());
            UiHooks::closePluginWindowsOf (current->instance.get());
        }

        current->instance->removeListener (this);

        if (host != nullptr)
        {
            current->instance->suspendProcessing (true);
            current->instance->releaseResources();
        }
    }

    // Whoever drops the last reference to a node has stopped processing it.
    current = nullptr;
    masterReference.clear();
}

//==============================================================================
void PluginEffect::prepareBuffers (double sampleRate, int blockSize)
{
    playHeadAdapter.setSampleRate (sampleRate);

    // Room for instances of up to eight channels, so a swap never makes the audio thread allocate.
    wetBuffer.setSize (maxWetChannels, juce::jmax (1, blockSize), false, true, false);
    // Half a second of the input covers the latencies of spectral effects and look-aheads.
    dryHistory.setSize (2, juce::jmax (2, (int) (0.5 * sampleRate)), false, true, false);
    dryHistory.clear();
    dryHistoryLength = dryHistory.getNumSamples();
    dryHistoryPosition = 0;
    inBlockSerial = 0; // the history's length, which bounds the latency passed, may be new
    quietAtChanges = 0;
    localMidi.ensureSize ((size_t) midiBlockRoomBytes);
    strip.prepare (sampleRate, blockSize);
}

[[gnu::always_inline]] inline const ChannelStripParams* PluginEffect::runInBlock (Holder& h, juce::AudioBuffer<float>& buffer, int n,
                                                                                int passedLatency, const ChannelStripParams* handedOn) noexcept
{
    if (passedLatency > 0)
        passThroughDryHistory (buffer, n, passedLatency, false);

    if (h.native == nullptr)
    {
        h.instance->processBlock (buffer, localMidi);
        strip.measure (buffer);
        return nullptr;
    }

    auto& moduleInput = h.native->getInputStrip();
    moduleInput.takeNextBlockFrom (handedOn, n);
    h.instance->processBlock (buffer, localMidi);
    moduleInput.endTakingFrom();

    if (! h.followsModuleLevels)
    {
        strip.measure (buffer);
        return nullptr;
    }

    // The module's output strip has just measured these very samples, and the block
    // leaves the slot as they are.
    strip.measureFollowing (buffer);
    return &h.native->getOutputStrip();
}

void PluginEffect::beforeLongBlock (int numSamples) noexcept
{
    if (auto* h = live.load (std::memory_order_acquire); h != nullptr && h->native != nullptr)
        h->native->getInputStrip().beforeSourceTakes (numSamples);
}

ChannelStripParams::LevelRings PluginEffect::followModuleInput (const ChannelStripParams::LevelRings& handedIn, bool wait)
{
    const auto follow = [this, &handedIn]() -> ChannelStripParams::LevelRings
    {
        if (current == nullptr || current->instance == nullptr)
            return handedIn;

        if (! current->followsModuleLevels)
            return {};

        current->native->getInputStrip().followLevelRings (handedIn);
        return current->native->getOutputStrip().getLevelRings();
    };

    if (wait)
    {
        const juce::ScopedLock sl (effectLock);
        return follow();
    }

    // A load on another thread may hold the lock for long: the slot then hands on
    // nothing, and the load's change message brings another pass.
    const juce::ScopedTryLock sl (effectLock);
    return sl.isLocked() ? follow() : ChannelStripParams::LevelRings {};
}

float PluginEffect::getShownMix() const noexcept
{
    if (live.load (std::memory_order_acquire) != nullptr)
        return rampValue.load (std::memory_order_relaxed);

    return enabledParam.getModulatedValue() != 0.0f ? juce::jlimit (0.0f, 1.0f, mixParam.getModulatedValueNormalised()) : 0.0f;
}

[[gnu::noinline]] void PluginEffect::takeMidi (const juce::MidiBuffer& midi) noexcept
{
    localMidi.clear();
    localMidi.addEvents (midi, 0, -1, 0);

    if (! localMidi.data.isEmpty())
    {
        mixParam.handleIncomingMidi (localMidi, {}, mixParam.getValue());
        enabledParam.handleIncomingMidi (localMidi, {}, enabledParam.getValue());

        for (auto* p : getPublishedParams())
            p->handleIncomingMidi (localMidi, {}, p->getValue());
    }
}

[[gnu::noinline]] const ChannelStripParams* PluginEffect::processSteps (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                                                                        const ChannelStripParams* handedOn) noexcept
{
    // A block without events, after one whose instance made none, has nothing to copy, clear
    // or learn from. (The buffers' own isEmpty is a call; their data's is a load.)
    if (! midi.data.isEmpty() || ! localMidi.data.isEmpty())
        takeMidi (midi);

    // Both sequentially consistent, the count first: see swapHolder.
    blockChanges = instanceChanges.load();
    auto* h = live.load();
    const int n = buffer.getNumSamples();
    const bool stripUnchanged = strip.beginBlock (n);

    if (h == nullptr || n <= 0)
        return nullptr;

    // The last block ran the instance in the block itself, and nothing that decided so has
    // moved: not the instance, the block's channels, any parameter (the mix, "Enabled", and
    // what a learned event set above), the latency, or a module's loading (a loader job: with
    // none running anywhere, no module is asked). The strip was asked as the block began; anything else
    // takes the whole path. A new ramp length waits for it: no ramp moves here, and the whole
    // path takes the length before its ramp.
    if (h->serial == inBlockSerial && buffer.getNumChannels() == inBlockChannels && ! buffer.hasBeenCleared()
        && h->instance->getLatencySamples() == inBlockLatency && ParameterEdits::count() == formedAtEdits
        && (h->native == nullptr || ! LoaderJobs::anyRunning() || ! h->native->isBusy()) && stripUnchanged)
    {
        const auto* handsOn = runInBlock (*h, buffer, n, inBlockPassedLatency, handedOn);
        noteWhetherQuiet (*h);
        return handsOn;
    }

    return processWhole (*h, buffer, n, stripUnchanged, handedOn);
}

[[gnu::noinline]] const ChannelStripParams* PluginEffect::processWhole (Holder& h, juce::AudioBuffer<float>& buffer, int n,
                                                                        bool stripUnchanged, const ChannelStripParams* handedOn) noexcept
{
    inBlockSerial = 0;
    quietAtChanges = 0;

    if (h.instance == nullptr)
        return nullptr;

    const int wetChannels = h.numChannels > 0 ? h.numChannels : buffer.getNumChannels();

    // Formed again only after some parameter changed: the mix's conversion reads its
    // value object and ranges, far from everything else a block touches.
    if (const auto edits = ParameterEdits::count(); edits != formedAtEdits)
    {
        formedMix = mixParam.getModulatedValueNormalised();
        formedEnabled = enabledParam.getModulatedValue() != 0.0f;
        formedAtEdits = edits;
    }

    float m = formedMix;

    if (! formedEnabled || (h.native != nullptr && h.native->isBusy()))
        m = 0.0f;

    // Looked at before it is taken: an exchange every block would drain the store buffer.
    if (const int length = pendingRampLength.load (std::memory_order_relaxed) > 0 ? pendingRampLength.exchange (0, std::memory_order_acquire) : 0;
        length > 0)
    {
        const auto now = mixRamp.getCurrentValue();
        const auto target = mixRamp.getTargetValue();
        mixRamp.reset (length);
        mixRamp.setCurrentAndTargetValue (now);
        mixRamp.setTargetValue (target);
    }

    // Fully wet and staying so, with the strip at unity: the mix would hand on the
    // plug-in's output unchanged and the strip would not touch it, so the plug-in
    // works in the block itself. Its channels must be the block's (at most the two mixed).
    // The plug-in's output comes latency samples late: so must the dry side of the mix.
    const int reportedLatency = h.instance->getLatencySamples();
    const int latency = juce::jlimit (0, dryHistoryLength - 1, reportedLatency);

    if (m == 1.0f && ! mixRamp.isSmoothing() && mixRamp.getCurrentValue() == 1.0f && ! buffer.hasBeenCleared()
        && wetChannels == buffer.getNumChannels() && wetChannels <= 2 && stripUnchanged)
    {
        // Nothing reads the module's dry copy of this block: it need not keep one.
        if (h.native != nullptr)
            h.native->setMixedByOwner (false);

        rampValue.store (1.0f, std::memory_order_relaxed);
        const auto* handsOn = runInBlock (h, buffer, n, latency, handedOn);

        inBlockSerial = h.serial;
        inBlockChannels = buffer.getNumChannels();
        inBlockLatency = reportedLatency;
        inBlockPassedLatency = latency;
        noteWhetherQuiet (h);
        return handsOn;
    }

    wetBuffer.setSize (wetChannels, n, false, false, true);

    for (int c = 0; c < wetChannels; ++c)
    {
        if (c < buffer.getNumChannels())
            wetBuffer.copyFrom (c, 0, buffer, c, 0, n);
        else
            wetBuffer.clear (c, 0, n);
    }

    if (h.native != nullptr)
    {
        // The copy's first two channels are the block's as it came.
        h.native->setMixedByOwner (true);
        h.native->getInputStrip().takeNextBlockFrom (wetChannels <= buffer.getNumChannels() ? handedOn : nullptr, n);
        h.instance->processBlock (wetBuffer, localMidi);
        h.native->getInputStrip().endTakingFrom();
    }
    else
    {
        h.instance->processBlock (wetBuffer, localMidi);
    }

    // A built-in module whose wet path turns the phase at neutral settings (the crossover
    // tree's all-passes) hands over its input turned alike: mixed with a plain dry it would comb.
    const auto* aligned = h.native != nullptr ? h.native->getBlockProcedure().getReplacedDry (n) : nullptr;

    // A block flagged clear enters the history as silence and stays a silent dry side.
    if (latency > 0)
        passThroughDryHistory (buffer, n, latency, aligned == nullptr && ! buffer.hasBeenCleared());

    const float r0 = mixRamp.getCurrentValue();
    mixRamp.setTargetValue (m);
    const float r1 = mixRamp.skip (n);
    rampValue.store (r1, std::memory_order_relaxed);

    const bool dryIsSilent = buffer.hasBeenCleared();
    const float step = (r1 - r0) / (float) n;

    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels(), wetChannels); ++c)
    {
        auto* out = buffer.getWritePointer (c);
        const auto* wet = wetBuffer.getReadPointer (c);
        const float* dry = aligned != nullptr ? aligned->getReadPointer (c % aligned->getNumChannels()) : out;

        for (int k = 0; k < n; ++k)
        {
            const float r = r0 + (float) k * step;
            out[k] = (dryIsSilent ? 0.0f : dry[k] * (1.0f - r)) + wet[k] * r;
        }
    }

    strip.process (wetBuffer);
    return nullptr;
}

void PluginEffect::noteWhetherQuiet (const Holder& h) noexcept
{
    // The display feeds' shortcut takes stereo blocks only.
    quietAtChanges = inBlockChannels >= 2 && strip.isIdleAt (formedAtEdits) ? blockChanges : 0;
    quietInstance = h.instance.get();
    quietNative = h.native;
}

void PluginEffect::passThroughDryHistory (juce::AudioBuffer<float>& buffer, int n, int latency, bool delayed) noexcept
{
    const int length = dryHistory.getNumSamples();
    const bool silent = buffer.hasBeenCleared();
    int position = dryHistoryPosition;

    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        float* x = buffer.getWritePointer (c);
        float* history = dryHistory.getWritePointer (c);
        position = dryHistoryPosition;

        // Only kept for later: copied a run at a time.
        if (! delayed)
        {
            for (int k = 0; k < n;)
            {
                const int run = juce::jmin (n - k, length - position);

                if (silent)
                    std::fill (history + position, history + position + run, 0.0f);
                else
                    std::copy (x + k, x + k + run, history + position);

                k += run;
                position += run;

                if (position == length)
                    position = 0;
            }

            continue;
        }

        for (int k = 0; k < n; ++k)
        {
            history[position] = silent ? 0.0f : x[k];

            if (delayed)
                x[k] = history[position >= latency ? position - latency : position - latency + length];

            if (++position == length)
                position = 0;
        }
    }

    dryHistoryPosition = position;
}

void PluginEffect::setRampLength (int samples) noexcept
{
    pendingRampLength.store (juce::jmax (1, samples), std::memory_order_release);
}

void PluginEffect::setLive (bool on)
{
    if ((liveParam.getModulatedValue() != 0.0f) != on)
        liveParam.setValueInternal (on ? 1.0f : 0.0f, false);

    enabledParam.buttonMode = on ? 2 : 1;
    enabledParam.setRange (0.0f, 1.0f);
    enabledParam.getValueObject()->isInteger = true;
    enabledParam.getValueObject()->setColour (juce::Colour (on ? liveColour : enabledColour), true);
    sendChangeMessage();
}

//==============================================================================
juce::uint64 PluginEffect::Holder::nextSerial() noexcept
{
    static std::atomic<juce::uint64> last { 0 };
    return last.fetch_add (1, std::memory_order_relaxed) + 1;
}

void PluginEffect::swapHolder (Holder::Ptr next)
{
    auto previous = current;
    current = next;
    followModuleLevels();
    const bool wasLive = live.load() != nullptr;

    // Counted before the audio thread can see the instance, let go after it no longer can.
    if (chainLoadedSlots != nullptr && ! wasLive && next != nullptr)
        chainLoadedSlots->fetch_add (1);

    // Both sequentially consistent, before retain() reads the block counters: a block that
    // still finds the count as it was may run the previous instance, so that block is waited for.
    live.store (next.get());
    instanceChanges.fetch_add (1);

    if (chainLoadedSlots != nullptr && wasLive && next == nullptr)
        chainLoadedSlots->fetch_sub (1);

    if (previous != nullptr)
    {
        // Windows hold their instance by plain pointer: none may outlive it. Callers off
        // the message thread have closed them already, under the message-manager lock.
        if (juce::MessageManager::existsAndIsLockedByCurrentThread())
            UiHooks::closePluginWindowsOf (previous->instance.get());
        DeferredRelease::retain (previous.get());
    }
}

void PluginEffect::followModuleLevels()
{
    const juce::ScopedLock sl (effectLock);
    strip.followLevelsOf (current != nullptr && current->followsModuleLevels ? &current->native->getOutputStrip() : nullptr);
}

void PluginEffect::attachPlayHead (juce::AudioProcessor& processor, double rate)
{
    playHeadAdapter.setSampleRate (rate);

    if (playHeadAdapter.getSource() == nullptr)
        playHeadAdapter.setSource (&sharedData->playHead);

    processor.setPlayHead (&playHeadAdapter);
}

void PluginEffect::adoptInstance (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& newIdentifier)
{
    if (instance == nullptr)
        return;

    Holder::Ptr next (new Holder());
    next->native = dynamic_cast<InternalPlugin*> (instance.get());
    // Its output strip measures what it hands on, unless a limiter or resampling follows it.
    next->followsModuleLevels = next->native != nullptr && ! next->native->isEffectsHostMode();
    next->numChannels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    instance->addListener (this); // loaders may have done so already; it is added once
    next->instance = std::move (instance);

    // Windows and embedded panels hold their instance by plain pointer, so the old
    // instance's let go before it goes (outside effectLock); a loader thread does it
    // under the message-manager lock.
    if (auto* old = getInstance())
    {
        const MessageThreadGuard guard;

        if (guard.gained())
        {
            UiHooks::pluginInstanceRemovedFrom (old);
            UiHooks::closePluginWindowsOf (old);
        }
    }

    const juce::ScopedLock sl (effectLock);

    if (current != nullptr && current->instance != nullptr)
    {
        current->instance->removeListener (this);
        current->instance->suspendProcessing (true);
    }

    swapHolder (next);
    identifier = newIdentifier;
    enabledParam.setActive (true);
}

bool PluginEffect::loadPlugin (const juce::String& wantedIdentifier)
{
    const auto found = sharedData->knownPlugins.getTypeForIdentifierString (wantedIdentifier);

    if (found == nullptr)
        return false;

    // Created and prepared before the audio thread can see it.
    auto formats = makeSlotFormatManager();
    juce::String error;
    auto instance = createHostedPluginInstance (*formats, *found, error);

    if (error.isNotEmpty() || instance == nullptr)
    {
        showPluginLoadError (error.isNotEmpty() ? error : juce::String ("The plug-in could not be created."));
        instance.reset();
        return false;
    }

    // Main buses stereo (an instrument's input off); any further bus stays as the plug-in has it.
    auto layout = instance->getBusesLayout();

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = found->isInstrument ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::stereo();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    instance->setBusesLayout (layout); // a refusal keeps the plug-in's own layout

    const double rate = sharedSampleRateOrDefault (*sharedData);
    const int block = sharedBlockSizeOrDefault (*sharedData);
    instance->prepareToPlay (rate, block);
    attachPlayHead (*instance, rate);

    // Hosts of some formats size their bus tables on the first block: let that happen here.
    // The VST2 host also swaps the block's MIDI buffer with one of its own, so the one it
    // keeps from here on is given the room the node's own buffer has.
    {
        juce::AudioBuffer<float> warmUp (juce::jmax (1, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), block);
        warmUp.clear();
        juce::MidiBuffer noMidi;
        noMidi.ensureSize ((size_t) midiBlockRoomBytes);
        instance->processBlock (warmUp, noMidi);
    }

    instance->addListener (this);

    adoptInstance (std::move (instance), wantedIdentifier);

    if (! currentThreadAskedToStop())
    {
        rebuildProxies();

        if (auto* inst = getInstance())
            inst->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));

        sendChangeMessage();
    }

    return true;
}

void PluginEffect::setNativeInstance (std::unique_ptr<InternalPlugin> module)
{
    if (module == nullptr)
        return;

    // Panels of the module being replaced let go of it before effectLock is taken.
    if (auto* old = getInstance())
    {
        const MessageThreadGuard guard;

        if (guard.gained())
            UiHooks::pluginInstanceRemovedFrom (old);
    }

    const juce::ScopedLock sl (effectLock);

    if (hasInstance())
        releaseInstance();

    enabledParam.setActive (true);

    juce::PluginDescription d;
    module->fillInPluginDescription (d);

    // Built-in modules never run below 44.1 kHz.
    const double rate = juce::jmax (sharedSampleRateOrDefault (*sharedData), 44100.0);

    module->addListener (this);
    // The slot mixes it: its blocks keep the dry, which a wet path that turns the phase aligns.
    module->setMixedByOwner (true);
    module->prepareToPlay (rate, sharedBlockSizeOrDefault (*sharedData));
    attachPlayHead (*module, rate);
    adoptInstance (std::move (module), d.createIdentifierString());

    if (auto* inst = getInstance())
        inst->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));

    rebuildProxies();
}

void PluginEffect::switchOffWhileEmpty()
{
    // Checked apart from the write, an instance adopted meanwhile on the message thread
    // (with its switch linked in and its saved state applied) would be switched off.
    const juce::ScopedLock sl (effectLock);

    if (! hasInstance())
        enabledParam.setValueInternal (0.0f, true);
}

void PluginEffect::releaseInstance()
{
    if (! hasInstance())
        return;

    const MessageThreadGuard guard;

    if (! guard.gained())
        return;

    // Panels showing the instance let go of it before it goes, outside effectLock.
    UiHooks::pluginInstanceRemovedFrom (getInstance());

    enabledParam.setUnnormalisedValue (0.0f);
    enabledParam.setActive (false);

    {
        const juce::ScopedLock sl (effectLock);

        if (current != nullptr && current->instance != nullptr)
        {
            current->instance->suspendProcessing (true);
            current->instance->removeListener (this);
        }

        swapHolder (nullptr);
        identifier = {};
    }

    sendChangeMessage();
}

//==============================================================================
void PluginEffect::applyProxySetup (MidiParam& proxy, const juce::AudioProcessorParameter& parameter)
{
    const auto s = proxySetupFor (parameter);
    proxy.setParamName (s.name);

    if (s.numericRange)
    {
        proxy.setRange (s.start, s.end);
        proxy.setCurrentRange (s.start, s.end);
        proxy.setDefaultValue (s.defaultValue, true);
        proxy.setSkew (1.0);
        proxy.setUnits (s.units);
    }
    else
    {
        proxy.setRange (0.0f, 1.0f);
        proxy.setCurrentRange (0.0f, 1.0f);
        proxy.setSkew (1.0);
        proxy.setUnits ({});
        proxy.setValueInternal (s.value, true);
    }
}

bool PluginEffect::enterEffectLockUnlessStopping()
{
    // A loader asked to stop must not wait for a load in another thread.
    while (! effectLock.tryEnter())
    {
        if (currentThreadAskedToStop())
            return false;

        juce::Thread::sleep (100);
    }

    return true;
}

PluginEffect::InstanceLock::InstanceLock (PluginEffect& effect)
{
    if (! effect.hasInstance() || currentThreadAskedToStop() || ! effect.enterEffectLockUnlessStopping())
        return;

    // Released in the meantime by another thread.
    if (effect.current == nullptr || effect.current->instance == nullptr)
    {
        effect.effectLock.exit();
        return;
    }

    owner = &effect;
}

PluginEffect::InstanceLock::~InstanceLock()
{
    if (owner != nullptr)
        owner->effectLock.exit();
}

void PluginEffect::rebuildProxies()
{
    const InstanceLock lock (*this);

    if (! lock)
        return;

    if (auto* module = current->native)
    {
        enabledParam.linkTo (&module->getEnabledParam(), true);
        liveParam.linkTo (&module->getLiveParam(), true);
        mixParam.linkTo (&module->getMixParam(), true);
        mirroredProxies = matchParamCount (module);
        module->sendChangeMessage();
    }
    else
    {
        const auto& instanceParams = current->instance->getParameters();
        const int countBefore = params.size();

        for (int i = 0; i < instanceParams.size(); ++i)
        {
            while (params.size() <= i)
                appendParam (std::make_unique<MidiParam> (proxyName (params.size() + 1), juce::NormalisableRange<float> (0.0f, 1.0f)))
                    .addChangeListener (this);

            applyProxySetup (*params.getUnchecked (i), *instanceParams.getUnchecked (i));
        }

        mirroredProxies = instanceParams.size();

        // The audio thread sees the added proxies only once they are set up.
        if (params.size() != countBefore)
            publishParams();
    }

    current->instance->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}

//==============================================================================
void PluginEffect::saveState (juce::ValueTree tree)
{
    enabledParam.saveState (tree);
    mixParam.saveState (tree);
    liveParam.saveState (tree);

    const juce::ScopedLock sl (effectLock);

    if (current == nullptr || current->instance == nullptr)
    {
        tree.setProperty ("pluginName", "", nullptr);
        return;
    }

    if (identifier.isEmpty())
        return;

    if (current->native != nullptr)
    {
        current->native->writeSessionInto (tree);
    }
    else
    {
        juce::MemoryBlock block;
        current->instance->getStateInformation (block);
        tree.setProperty ("state", encodeHostedState (block), nullptr);
    }

    tree.setProperty ("pluginName", identifier, nullptr);
}

void PluginEffect::loadState (juce::ValueTree tree)
{
    const InstanceLock lock (*this);

    if (! lock)
        return;

    enabledParam.loadState (tree);
    mixParam.loadState (tree);
    liveParam.loadState (tree);
    setLive (liveParam.getModulatedValue() != 0.0f);

    if (auto* module = current->native)
    {
        if (tree.getChildWithName (module->getSessionType()).isValid())
            module->loadSessionTree (tree.createCopy());

        return;
    }

    if (tree.hasProperty ("state"))
    {
        juce::MemoryBlock block;

        if (decodeHostedState (tree["state"].toString(), block))
            current->instance->setStateInformation (block.getData(), (int) block.getSize());
    }
}

void PluginEffect::setStoredState (const juce::ValueTree& tree)
{
    const juce::ScopedLock sl (storedStateLock);
    storedState = tree;
}

juce::ValueTree PluginEffect::getStoredState() const
{
    const juce::ScopedLock sl (storedStateLock);
    return storedState;
}

//==============================================================================
juce::PluginDescription PluginEffect::getDescription() const
{
    juce::PluginDescription d;
    const juce::ScopedLock sl (effectLock);

    if (current != nullptr && current->instance != nullptr)
        current->instance->fillInPluginDescription (d);

    return d;
}

juce::String PluginEffect::getEffectName() const
{
    const juce::ScopedLock sl (effectLock);
    return current != nullptr && current->instance != nullptr ? current->instance->getName() : juce::String ("Effect");
}

juce::String PluginEffect::getIdentifier() const
{
    const juce::ScopedLock sl (effectLock);
    return identifier;
}

int PluginEffect::getSlotIndex() const
{
    return host != nullptr ? host->indexOfEffect (this) : -1;
}

bool PluginEffect::isNative() const
{
    return getNativeModule() != nullptr;
}

InternalPlugin* PluginEffect::getNativeModule() const
{
    const juce::ScopedLock sl (effectLock);
    return current != nullptr ? current->native : nullptr;
}

juce::AudioPluginInstance* PluginEffect::getInstance() const
{
    const juce::ScopedLock sl (effectLock);
    return current != nullptr ? current->instance.get() : nullptr;
}

bool PluginEffect::isBusyModule()
{
    // Asked by every block of the owner: an empty slot answers without the lock.
    if (live.load (std::memory_order_acquire) == nullptr)
        return false;

    const juce::ScopedTryLock sl (effectLock);

    if (! sl.isLocked())
        return false;

    return current != nullptr && current->native != nullptr && current->native->isBusy();
}

ParameterValueObject* PluginEffect::getParamValueObject (int index)
{
    return hasInstance() && juce::isPositiveAndBelow (index, mirroredProxies.load()) ? ObjectWithParamArray::getParamValueObject (index) : nullptr;
}

//==============================================================================
void PluginEffect::audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float newValue)
{
    if (dynamic_cast<InternalPlugin*> (processor) != nullptr)
        return;

    // Host automation and the plug-in's own changes often arrive on the audio
    // thread, which must not post: the timer brings the proxies up to date.
    if (mustDeferReport())
    {
        markProxyBehind (index);
        return;
    }

    if (auto* proxy = getParam (index))
        if (proxy->getValue() != newValue)
            proxy->setValueInternal (newValue, true);
}

void PluginEffect::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // A settled slot's block no longer reads the latency itself (see runIfQuiet).
    if (details.latencyChanged)
        instanceChanges.fetch_add (1);

    if (mustDeferReport())
        changePending.store (true);
    else
        sendChangeMessage();
}

bool PluginEffect::mustDeferReport() const noexcept
{
    // Compared here rather than asked (MessageManager::isThisTheMessageThread takes a lock).
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || juce::Thread::getCurrentThreadId() != messageManager->getCurrentMessageThread();
}

void PluginEffect::markProxyBehind (int index) noexcept
{
    if (juce::isPositiveAndBelow (index, numTrackedProxies))
        proxiesBehind[(size_t) index / 64].fetch_or (juce::uint64 { 1 } << (index % 64));
    else if (index >= numTrackedProxies)
        untrackedProxiesBehind.store (true);
}

bool PluginEffect::isProxyBehind (int index) const noexcept
{
    if (juce::isPositiveAndBelow (index, numTrackedProxies))
        return (proxiesBehind[(size_t) index / 64].load() & (juce::uint64 { 1 } << (index % 64))) != 0;

    return index >= numTrackedProxies && untrackedProxiesBehind.load();
}

void PluginEffect::catchUpProxies()
{
    const juce::ScopedTryLock sl (effectLock);

    // A load or restore on another thread holds the lock: try again next tick.
    if (! sl.isLocked())
        return;

    const bool hosted = current != nullptr && current->instance != nullptr && current->native == nullptr;
    const auto* instanceParams = hosted ? &current->instance->getParameters() : nullptr;

    auto catchUp = [&] (int i)
    {
        if (instanceParams == nullptr || i >= instanceParams->size() || i >= params.size())
            return;

        const float v = instanceParams->getUnchecked (i)->getValue();

        if (auto* proxy = params.getUnchecked (i); proxy->getValue() != v)
            proxy->setValueInternal (v, true);
    };

    for (size_t w = 0; w < proxiesBehind.size(); ++w)
        for (auto bits = proxiesBehind[w].exchange (0); bits != 0; bits &= bits - 1)
            catchUp ((int) w * 64 + std::countr_zero (bits));

    if (untrackedProxiesBehind.exchange (false))
        for (int i = numTrackedProxies; i < params.size(); ++i)
            catchUp (i);
}

void PluginEffect::timerCallback()
{
    catchUpProxies();
    strip.releaseUnfollowedLevels();

    if (changePending.exchange (false))
        sendChangeMessage();
}

int PluginEffect::indexOfProxy (juce::ChangeBroadcaster* source) const
{
    for (int i = 0; i < params.size(); ++i)
        if (static_cast<juce::ChangeBroadcaster*> (params.getUnchecked (i)) == source)
            return i;

    return -1;
}

void PluginEffect::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &liveParam)
    {
        setLive (liveParam.getModulatedValue() != 0.0f);
        return;
    }

    if (! hasInstance())
        return;

    if (source == &enabledParam)
    {
        const bool on = enabledParam.getModulatedValue() != 0.0f;

        for (auto* p : params)
            p->setActive (on);

        sendChangeMessage(); // the slot's macros follow
        return;
    }

    const int index = indexOfProxy (source);

    // A proxy that has yet to catch up with its hosted parameter holds an older value than the plug-in.
    if (index < 0 || isNative() || isProxyBehind (index))
        return;

    if (auto* inst = getInstance())
    {
        const auto& instanceParams = inst->getParameters();

        if (index < instanceParams.size())
        {
            auto* target = instanceParams.getUnchecked (index);
            const float v = params.getUnchecked (index)->getValue();

            if (target->getValue() != v)
                target->setValue (v);
        }
    }
}
