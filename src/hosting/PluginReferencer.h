#pragma once

#include "PluginEffect.h"

#include <atomic>

class EffectsHost;
class PluginWindow;

/** One slot of the effect chain: what it should hold (a plug-in description),
    its audio node and its ten macro parameters "FX<n>.<i>".

    Any thread may ask for a plug-in; the slot records the wish and loads,
    adopts or releases the instance on the message thread when its change
    message arrives.
*/
class PluginReferencer : public juce::ChangeBroadcaster, public juce::ReferenceCountedObject, public juce::ChangeListener, public ObjectWithParamArray
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginReferencer>;

    PluginReferencer (EffectsHost* host, int number);
    ~PluginReferencer() override;

    /** Any thread: records the plug-in the slot should hold; reset drops the stored state. */
    void setDescription (const juce::PluginDescription& description, bool reset);
    /** Message thread: creates, adopts or releases the instance to match the description. */
    void loadFromDescription();
    void unloadPlugin();
    void setPluginFromMenuResult (int menuResult, bool includeEffects, bool includeInstruments);
    /** Message thread: shows the editor of the slot's instance in its window; null for an empty slot. */
    PluginWindow* openPluginWindow();

    bool hasPluginLoaded() const { return node->hasInstance(); }
    /** Any thread: a plug-in asked for (or an unload) that the message thread has yet to act on. */
    bool isChangePending() const noexcept { return pendingChanges.load() != 0; }
    bool isBusy() { return node->isBusyModule(); }

    void saveState (juce::ValueTree tree);
    void loadState (juce::ValueTree tree);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::PluginDescription getWantedDescription() const;
    /** The saved slot that names a plug-in this machine does not know; invalid when none. */
    juce::ValueTree getMissingPluginPlaceholder() const;

    PluginEffect* getEffect() const noexcept { return node.get(); }
    int getNumber() const noexcept { return number; }

    static int getSortMethod() noexcept { return sortMethod.load(); }
    static void setSortMethod (int method) noexcept { sortMethod.store (method); }

    const PluginEffect::Ptr node;
    std::shared_ptr<MySharedData> sharedData;
    juce::ChangeBroadcaster descriptionBroadcaster;
    juce::String hostName { "host" };

private:
    void unloadInstance();
    void relinkMacros();
    void setMacrosActive (bool on);
    /** Empties the slot, which saves tree back until something else is loaded into it. */
    void keepAsPlaceholder (const juce::ValueTree& tree);

    EffectsHost* const host;
    const int number;
    juce::PluginDescription description;
    juce::ValueTree missingPlaceholder;
    mutable juce::CriticalSection descriptionLock;
    std::atomic<int> pendingChanges { 0 }; // descriptions recorded, not yet acted on

    static std::atomic<int> sortMethod;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginReferencer)
    JUCE_DECLARE_NON_COPYABLE (PluginReferencer)
};
