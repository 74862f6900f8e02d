#include "EffectsHost.h"

#include "HostedPluginLoading.h"
#include "MessageThreadGuard.h"
#include "base/UiHooks.h"

#include "processor/InternalPlugin.h"
#include "base/LevelMetering.h"
#include "base/SharedConstants.h"
#include "dsp/FlushDenormalsScope.h"
#include "parameters/ParameterEdits.h"
#include "base/StopRequests.h"

namespace
{
std::atomic<int> hostCounter { 0 };

/** Brackets a block of the chain's own, so that what it walks is released only after it. */
struct ChainBlock
{
    explicit ChainBlock (AudioBlockCounter& c) noexcept : counter (c) { counter.blockStarted(); }
    ~ChainBlock() { counter.blockFinished(); }

    AudioBlockCounter& counter;
};
} // namespace

EffectsHost::EffectsHost (InternalPlugin* ownerProcessor)
    : name ("Effect Host " + juce::String (++hostCounter))
    , fxEnable ("FX Enable", SharedConstants::buttonRange())
    , owner (ownerProcessor)
{
    fxMix.setParamName ("Master FX Mix");
    fxMix.setUnits ("%");
    fxMix.setUnnormalisedValue (100.0f);
    fxMix.setDefaultValue (1.0f, true);

    fxEnable.getValueObject()->isInteger = true;
    fxEnable.setUnnormalisedValue (1.0f);
    fxEnable.setDefaultValue (1.0f, true);

    mixRamp.reset (2205);
    mixRamp.setCurrentAndTargetValue (1.0f);

    slots.ensureStorageAllocated (maxSlots);
    slotLists.reserve (maxSlots + 1);
    slotLists.push_back (std::make_unique<SlotList>());
    published.store (slotLists.back().get());

    dryBuffer.setSize (2, 512);

    addSlot();
}

EffectsHost::~EffectsHost()
{
    masterReference.clear();

    for (auto* slot : slots)
        slot->removeChangeListener (this);

    // The chain's own windows go with it, even where a slot is still referenced elsewhere.
    {
        const MessageThreadGuard guard;

        for (auto* slot : slots)
            UiHooks::closePluginWindowsOf (slot->getEffect()->getInstance());
    }

    const juce::ScopedLock sl (slotLock);
    published.store (slotLists.front().get());
    slots.clear();
}

//==============================================================================
bool EffectsHost::addSlot()
{
    const MessageThreadGuard guard;

    if (! guard.gained())
        return false;

    PluginReferencer::Ptr slot;

    {
        const juce::ScopedLock sl (slotLock);

        if (slots.size() >= maxSlots)
            return false;

        slot = new PluginReferencer (this, slots.size() + 1);
        slots.add (slot);
        publishSlots();
    }

    slot->addChangeListener (this);
    sendChangeMessage();
    return true;
}

bool EffectsHost::removeLastSlot()
{
    const MessageThreadGuard guard;

    if (! guard.gained())
        return false;

    PluginReferencer::Ptr slot;

    {
        const juce::ScopedLock sl (slotLock);

        if (slots.isEmpty())
            return false;

        slot = slots.getLast();
    }

    // Unloaded first, as the close button would, so the plug-in's state and windows go the usual way.
    slot->removeChangeListener (this);
    slot->unloadPlugin();

    {
        const juce::ScopedLock sl (slotLock);
        slots.removeObject (slot.get());
        publishSlots();
    }

    // An audio thread may be inside the slot in the block it is running.
    DeferredRelease::retain (slot.get());
    slot = nullptr;
    sendChangeMessage();
    return true;
}

void EffectsHost::publishSlots()
{
    auto next = std::make_unique<SlotList>();
    next->count = slots.size();

    for (int i = 0; i < slots.size(); ++i)
    {
        next->slots[(size_t) i] = slots.getUnchecked (i).get();
        next->effects[(size_t) i] = next->slots[(size_t) i]->getEffect();
    }

    published.store (next.get(), std::memory_order_release);
    slotLists.push_back (std::move (next));
}

PluginReferencer::Ptr EffectsHost::getSlot (int index)
{
    if (! juce::isPositiveAndBelow (index, maxSlots))
        return {};

    while (getNumSlots() <= index)
        if (! addSlot())
            return {};

    const juce::ScopedLock sl (slotLock);
    return slots[index];
}

int EffectsHost::getNumSlots() const noexcept { return currentSlots().count; }

PluginEffect* EffectsHost::getEffect (int index) const
{
    const auto& list = currentSlots();
    return juce::isPositiveAndBelow (index, list.count) ? list.slots[(size_t) index]->getEffect() : nullptr;
}

juce::AudioPluginInstance* EffectsHost::getPluginInstance (int index) const
{
    auto* effect = getEffect (index);
    return effect != nullptr ? effect->getInstance() : nullptr;
}

int EffectsHost::indexOfEffect (const PluginEffect* effect) const
{
    const auto& list = currentSlots();

    for (int i = 0; i < list.count; ++i)
        if (list.slots[(size_t) i]->getEffect() == effect)
            return i;

    return -1;
}

bool EffectsHost::isBusy() const
{
    // Only a slot with a live instance can be busy.
    if (loadedSlots->load() == 0)
        return false;

    const auto& list = currentSlots();

    for (int i = 0; i < list.count; ++i)
        if (list.slots[(size_t) i]->isBusy())
            return true;

    return false;
}

bool EffectsHost::loadIntoFreeSlot (const juce::PluginDescription& description)
{
    {
        const auto& list = currentSlots();

        // A slot that already waits for a plug-in is not free either.
        for (int i = 0; i < list.count; ++i)
        {
            auto* slot = list.slots[(size_t) i];

            if (! slot->hasPluginLoaded() && slot->getWantedDescription().name.isEmpty())
            {
                slot->setDescription (description, false);
                return true;
            }
        }
    }

    if (! addSlot())
    {
        showPluginAlert ("Error", "Sorry, all " + juce::String (maxSlots) + " effect slots are in use.");
        return false;
    }

    const auto& list = currentSlots();
    list.slots[(size_t) list.count - 1]->setDescription (description, false);
    return true;
}

void EffectsHost::unloadEffect (PluginEffect* effect)
{
    if (effect == nullptr)
        return;

    const MessageThreadGuard guard;

    if (! guard.gained())
        return;

    effect->removeChangeListener (this);
    const auto& list = currentSlots();

    for (int i = 0; i < list.count; ++i)
        if (list.slots[(size_t) i]->getEffect() == effect)
            list.slots[(size_t) i]->unloadPlugin();

    sendChangeMessage();
}

void EffectsHost::setName (const juce::String& newName)
{
    name = newName;
    const auto& list = currentSlots();

    for (int i = 0; i < list.count; ++i)
        list.slots[(size_t) i]->hostName = newName;
}

//==============================================================================
void EffectsHost::prepareToPlay (double sampleRate, int blockSize)
{
    const auto& list = currentSlots();

    for (int i = 0; i < list.count; ++i)
    {
        auto* effect = list.slots[(size_t) i]->getEffect();
        effect->prepareBuffers (sampleRate, blockSize);

        if (auto* instance = effect->getInstance())
        {
            instance->prepareToPlay (sampleRate, blockSize);
            effect->followModuleLevels();
        }
    }

    dryBuffer.setSize (2, juce::jmax (1, blockSize), false, false, true);
    followModuleInputs (true); // the modules' level windows may be new

    mixRamp.reset ((int) std::floor (sampleRate * 0.05));
    mixRamp.setCurrentAndTargetValue (mixRamp.getTargetValue());
}

void EffectsHost::setPlayHead (juce::AudioPlayHead* playHead)
{
    const auto& list = currentSlots();

    // Instances read it through their node, which completes what formats need.
    for (int i = 0; i < list.count; ++i)
        list.slots[(size_t) i]->getEffect()->setPlayHeadSource (playHead);
}

void EffectsHost::updateParams (const juce::MidiBuffer& midi)
{
    if (midi.isEmpty())
        return;

    // A block of its own: the macro lists walked here are released only after it.
    const ChainBlock block { blockCounter };

    const auto& list = currentSlots();

    for (int i = 0; i < list.count; ++i)
        for (auto* param : list.slots[(size_t) i]->getPublishedParams())
            param->handleIncomingMidi (midi, {}, param->getValue());
}

void EffectsHost::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    passingAtEdits = ~(juce::uint64) 0;

    // Formed again only after some parameter changed: the mix's conversion goes through
    // its value object and ranges, a fixed cost that short blocks feel.
    if (const auto edits = ParameterEdits::count(); edits != formedAtEdits)
    {
        formedEnabled = fxEnable.getModulatedValue() != 0.0f;
        formedTarget = formedEnabled ? fxMix.getModulatedValueNormalised() : 0.0f;
        formedAtEdits = edits;
    }

    const bool enabled = formedEnabled;

    if (! enabled && mixRamp.getCurrentValue() == 0.0f)
        return;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (n <= 0)
        return;

    // Fully wet and staying so: the mix would give the slots' output unchanged, so
    // neither the dry copy nor the mix is needed. A change of the mix during the
    // block starts its ramp with the next one.
    const float target = formedTarget;
    const bool fullyWet = target == 1.0f && ! mixRamp.isSmoothing() && mixRamp.getCurrentValue() == 1.0f
                          && ! buffer.hasBeenCleared();

    // Nothing loaded anywhere: such a block passes as it is, without a walk over the slots;
    // so will the next ones while nothing changes (passesUnchanged).
    if (fullyWet && loadedSlots->load() == 0)
    {
        passingAtEdits = formedAtEdits;
        return;
    }

    const ChainBlock block { blockCounter };
    const LevelMetering::BlockScope metering; // each slot's strips take one answer for the block

    const auto& list = currentSlots();
    bool anyLoaded = false;

    for (int i = 0; i < list.count && ! anyLoaded; ++i)
        anyLoaded = list.effects[(size_t) i]->hasInstance();

    if (fullyWet && ! anyLoaded)
        return;

    // With nothing loaded the block stays its own dry signal: no copy, but the mix still
    // ramps (and gives the same samples), so a slot loaded later starts where the mix is.
    if (! fullyWet && anyLoaded)
    {
        // Allocates only when the block outgrows every block before it.
        dryBuffer.setSize (numChannels, n, false, false, true);

        if (buffer.hasBeenCleared())
            dryBuffer.clear();
        else
            for (int c = 0; c < numChannels; ++c)
                dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    }

    // The slots run with denormals flushed, as inside their owner's block: set once here,
    // so that no module's block writes the control word and waits for what is in flight.
    const FlushDenormalsScope noDenormals;

    // A module's input meters may read the samples of the module before it, as long as a
    // block cannot overwrite what they would copy back when that stops: a longer one stops it
    // first (whether or not anything reads them now: they may have stopped reading mid-way).
    if (n > RmsWindow::shortestSlack)
        for (int i = 0; i < list.count && anyLoaded; ++i)
            list.effects[(size_t) i]->beforeLongBlock (n);

    // Each slot gets the chain's MIDI as it came in: a slot only reads it, and what it makes
    // stays inside. An empty slot hands the block on as it is.
    const ChannelStripParams* handedOn = nullptr;
    // Asked once for all the slots: a settled slot then only asks its own questions.
    const bool steady = PluginEffect::isSteadyBlock (buffer, midi);
    const auto edits = ParameterEdits::count();

    for (int i = 0; i < list.count && anyLoaded; ++i)
    {
        auto* effect = list.effects[(size_t) i];

        if (steady && effect->runIfQuiet (buffer, edits, true))
            handedOn = nullptr;
        else if (effect->hasInstance())
            handedOn = effect->process (buffer, midi, handedOn);
    }

    if (fullyWet)
        return;

    const float r0 = mixRamp.getCurrentValue();
    mixRamp.setTargetValue (target);
    const float r1 = mixRamp.skip (n);
    const float step = (r1 - r0) / (float) n;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        const auto* dry = anyLoaded ? dryBuffer.getReadPointer (c) : out;

        for (int k = 0; k < n; ++k)
        {
            const float r = r0 + (float) k * step;
            out[k] = out[k] * r + dry[k] * (1.0f - r);
        }
    }
}

//==============================================================================
MidiParam* EffectsHost::getParam (int index)
{
    if (index < hostedParamBase)
        return nullptr;

    const int slot = (index - hostedParamBase) / hostedParamsPerSlot;
    const int p = (index - hostedParamBase) % hostedParamsPerSlot;
    auto* effect = getEffect (slot);
    return effect != nullptr ? effect->ObjectWithParamArray::getParam (p) : nullptr;
}

juce::String EffectsHost::getParamName (int index)
{
    if (index < hostedParamBase)
        return "hmmm";

    auto* effect = getEffect ((index - hostedParamBase) / hostedParamsPerSlot);

    if (effect == nullptr || ! effect->hasInstance())
        return "hmmm";

    auto* p = getParam (index);
    return p != nullptr ? p->getName (10) : juce::String();
}

//==============================================================================
void EffectsHost::saveState (juce::ValueTree tree)
{
    if (auto old = tree.getChildWithName ("effectsChain"); old.isValid())
        tree.removeChild (old, nullptr);

    juce::ValueTree chain ("effectsChain");
    const auto& list = currentSlots();
    chain.setProperty ("numOfEffects", list.count, nullptr);

    for (int i = 0; i < list.count; ++i)
    {
        juce::ValueTree child ("effect" + juce::String (i));
        list.slots[(size_t) i]->saveState (child);
        chain.appendChild (child, nullptr);
    }

    tree.appendChild (chain, nullptr);
}

void EffectsHost::loadState (juce::ValueTree tree)
{
    auto chain = tree.getOrCreateChildWithName ("effectsChain", nullptr);
    const int n = juce::jlimit (1, maxSlots, (int) chain.getProperty ("numOfEffects", 1));

    while (getNumSlots() < n)
    {
        if (currentThreadAskedToStop() || ! addSlot())
            return;
    }

    const auto& list = currentSlots();

    for (int i = n; i < list.count; ++i)
        list.slots[(size_t) i]->unloadPlugin();

    for (int i = n; --i >= 0;)
    {
        if (currentThreadAskedToStop())
            return;

        list.slots[(size_t) i]->loadState (chain.getOrCreateChildWithName ("effect" + juce::String (i), nullptr));
    }
}

void EffectsHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    followModuleInputs (false); // a slot's instance may have changed
    sendChangeMessage();
}

void EffectsHost::followModuleInputs (bool wait)
{
    const auto& list = currentSlots();
    ChannelStripParams::LevelRings handed;

    for (int i = 0; i < list.count; ++i)
        handed = list.effects[(size_t) i]->followModuleInput (handed, wait);
}
