// The chain's editor parts. The chain's vtable names createComponents, so this
// file is linked in wherever the chain is.
#include "ControlsContainer.h"
#include "EffectRowUI.h"
#include "EffectsMixUI.h"

std::vector<std::unique_ptr<juce::Component>> EffectsHost::createComponents()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::vector<std::unique_ptr<juce::Component>> parts;
    parts.push_back (std::make_unique<EffectsMixUI>());
    parts.push_back (std::make_unique<ControlsContainer> (this));

    for (int i = 0; i < getNumSlots(); ++i)
    {
        PluginReferencer::Ptr slot;

        {
            const juce::ScopedLock sl (slotLock);
            slot = slots[i];
        }

        // Held by this reference while its row is built.
        if (slot != nullptr)
            parts.push_back (std::make_unique<EffectRowUI> (slot));
    }

    return parts;
}
