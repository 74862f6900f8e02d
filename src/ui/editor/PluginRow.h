#pragma once

#include "DynamicControl.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginReferencer.h"

/** The base of a slot's row: a panel tied to one slot of the chain, refreshed on
    each of the slot's change messages. Message thread only. */
class PluginRow : public DynamicControl,
                  public juce::ChangeListener
{
public:
    PluginRow (const juce::String& name, PluginReferencer::Ptr slot);
    ~PluginRow() override;

    /** Brings the row in line with its slot. */
    virtual void refresh() {}

    PluginReferencer& getSlot() const noexcept { return *slot; }

    /** The chain that owns the slot's effect. */
    EffectsHost* getControlledObject() const override;

    void paint (juce::Graphics&) override;
    juce::String getTooltip() override { return "Plugin Row"; }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }

protected:
    /** The slot's place in its chain; -1 once the chain has gone. */
    int getSlotIndex() const;

    const PluginReferencer::Ptr slot;

private:
    const juce::WeakReference<EffectsHost> chain; // the slot may outlive it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginRow)
};
