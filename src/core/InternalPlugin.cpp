#include "InternalPlugin.h"

#include "IdentifierText.h"
#include "ProductConfig.h"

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
    liveParam.addChangeListener (this);

    enabledParam.setIdentifier ("intPlugEnabled");
    enabledParam.getValueObject()->isInteger = true;
    enabledParam.getValueObject()->setColour (juce::Colour (0xff32cd32), true);
    enabledParam.buttonMode = 1;
    enabledParam.setDefaultValue (1.0f, true);
    enabledParam.setUnnormalisedValue (1.0f);
    enabledParam.settingsMode = 1;
    enabledParam.addChangeListener (this);

    // Gestures may start on the audio thread (learned MIDI); keep their list from allocating there.
    gestureIndices.ensureStorageAllocated (64);

    loadRequest.addChangeListener (this);
    metaTree.addListener (this);
    stateTree.addListener (this);

    sharedData->registerPlugin (this);
}

InternalPlugin::~InternalPlugin()
{
    sharedData->unregisterPlugin (this);
    masterReference.clear();

    liveParam.removeChangeListener (this);
    enabledParam.removeChangeListener (this);
    loadRequest.removeChangeListener (this);
    metaTree.removeListener (this);
    stateTree.removeListener (this);

    if (effectsHostMode)
        saveSettings();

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

    if (! userInfoRequested.exchange (true))
    {
        const auto email = sharedData->getUserEmail();

        if (email != ProductConfig::get (ProductConfig::Keys::signedOutEmail) && onFirstRegistration)
            onFirstRegistration();
    }
}

juce::String InternalPlugin::getIdentifierName() const
{
    return makeIdentifierText (getName());
}

juce::String InternalPlugin::getHostParameterName (int index)
{
    if (auto* p = getParameters()[index])
        return p->getName (1024);

    return {};
}

//==============================================================================
bool InternalPlugin::loadHostedPlugin (std::unique_ptr<juce::PluginDescription>)
{
    return false; // only a processor with an effect chain can host a plug-in
}

bool InternalPlugin::isBusy()
{
    return false;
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
void InternalPlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    baseSampleRate = (float) sampleRate;
    inputStrip.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    outputStrip.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    dryBuffer.setSize (juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()), maximumExpectedSamplesPerBlock);
    prepareInternal (sampleRate, maximumExpectedSamplesPerBlock);
    prepared = true;
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (sharedData->noAudioProcessing.load())
    {
        buffer.clear();
        return;
    }

    if (! prepared)
        return;

    inputStrip.process (buffer);
    processInternal (buffer, midi);
    outputStrip.process (buffer);

    if (effectsHostMode)
        limiter->process (buffer);
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    if (std::unique_ptr<juce::Component> panel { createUI() })
        return new PanelEditor (*this, std::move (panel));

    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("state");
    auto session = state.getOrCreateChildWithName (identifierOrInvalid (juce::Identifier (getIdentifierName().isNotEmpty() ? getIdentifierName() : juce::String ("invalid"))), nullptr);

    for (auto* p : params)
        if (p->settingsMode == 0)
            p->saveState (session);

    inputStrip.saveState (session.getOrCreateChildWithName ("inNode", nullptr));
    outputStrip.saveState (session.getOrCreateChildWithName ("outNode", nullptr));
    saveExtraState (session);

    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    const auto session = state.getChildWithName (getIdentifierName().isNotEmpty() ? getIdentifierName() : juce::String ("invalid"));

    if (! session.isValid())
        return;

    for (auto* p : params)
        if (p->settingsMode == 0)
            p->loadState (session);

    inputStrip.loadState (session.getChildWithName ("inNode"));
    outputStrip.loadState (session.getChildWithName ("outNode"));
    loadExtraState (session);
    sendChangeMessage();
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr)
        return;

    if (storedPlayHead.exchange (newPlayHead) != newPlayHead)
        AudioPluginInstance::setPlayHead (newPlayHead);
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
    if (source == &liveParam)
        setLiveMode (liveParam.getModulatedValue() != 0.0f);
}

void InternalPlugin::setLiveMode (bool shouldBeLive)
{
    enabledParam.getValueObject()->setColour (shouldBeLive ? juce::Colour (0xffff4500) : juce::Colour (0xff32cd32), true);

    if ((liveParam.getModulatedValue() != 0.0f) != shouldBeLive)
        liveParam.setUnnormalisedValue (shouldBeLive ? 1.0f : 0.0f);

    enabledParam.buttonMode = shouldBeLive ? 2 : 1;
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        gestureIndices.addIfNotAlreadyThere (parameterIndex);
    else
        gestureIndices.removeFirstMatchingValue (parameterIndex);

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
