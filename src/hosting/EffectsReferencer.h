#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

class EffectsHost;

/** A counted handle on a chain for the slot-row controls: it holds the chain
    weakly and passes the chain's change messages on. */
class EffectsReferencer : public juce::ChangeBroadcaster, public juce::ChangeListener, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EffectsReferencer>;

    explicit EffectsReferencer (EffectsHost* host);
    ~EffectsReferencer() override;

    /** The chain's title, or "none" once the chain is gone. */
    juce::String getHostName() const;
    EffectsHost* getHost() const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override { sendChangeMessage(); }

    juce::ValueTree dynamicItem { "dynamic item" };

private:
    juce::WeakReference<EffectsHost> host;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EffectsReferencer)
    JUCE_DECLARE_NON_COPYABLE (EffectsReferencer)
};
