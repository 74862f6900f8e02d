// The top-level processor's members that make and hand out its slot chain: defined
// with the chain, so that the processor's own files never include the hosting code.
#include "hosting/CustomPluginScanner.h"
#include "hosting/EffectsHost.h"
#include "processor/InternalPlugin.h"

namespace
{
// The known plug-in list scans each file through the scanner, in a worker process
// where there is a program to start.
const bool scannerInstalled = []
{
    MySharedData::setPluginScannerFactory ([]() -> std::unique_ptr<juce::KnownPluginList::CustomScanner>
                                           { return std::make_unique<CustomPluginScanner>(); });
    return true;
}();
} // namespace

EffectsHost* InternalPlugin::getEffectsHost() const noexcept
{
    return static_cast<EffectsHost*> (effectsHost.get());
}

void InternalPlugin::createEffectsHost()
{
    auto chain = std::make_unique<EffectsHost> (this);
    auto* host = chain.get();
    effectsHost = std::move (chain);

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

    host->setName ("FXHost");
    host->setTitle ("Effects Host");

    while (host->getNumSlots() < 4)
        if (! host->addSlot())
            break;
}

//==============================================================================
juce::String EffectsHost::findMacroEffectName (const juce::AudioProcessorParameter& parameter)
{
    const auto* ranged = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter);

    for (int s = 0; s < juce::jmin (4, getNumSlots()); ++s)
    {
        auto slot = getSlot (s);

        if (slot == nullptr || ! slot->hasPluginLoaded())
            continue;

        for (int m = 0; m < slot->getNumParams(); ++m)
        {
            auto* macro = slot->ObjectWithParamArray::getParam (m);

            if (macro == &parameter || (ranged != nullptr && macro != nullptr && macro->getParameterID() == ranged->getParameterID()))
                return slot->getEffect()->getEffectName();
        }
    }

    return {};
}
