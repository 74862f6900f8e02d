/*
 * Registers as a change listener of one chain for its own lifetime, holding that chain weakly, so
 * each use first checks that it still exists.
 */
#include "EffectsReferencer.h"

#include "EffectsHost.h"

EffectsReferencer::EffectsReferencer (EffectsHost* h)
    : host (h)
{
    if (h != nullptr)
        h->addChangeListener (this);
}

EffectsReferencer::~EffectsReferencer()
{
    if (auto* h = host.get())
        h->removeChangeListener (this);

    masterReference.clear();
}

juce::String EffectsReferencer::getHostName() const
{
    if (auto* h = host.get())
        return h->getTitle();

    return "none";
}

EffectsHost* EffectsReferencer::getHost() const { return host.get(); }
