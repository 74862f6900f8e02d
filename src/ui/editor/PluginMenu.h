#pragma once

#include "hosting/PluginReferencer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** The menu that chooses what an effect slot holds: the known effect plug-ins
    (the built-in effects among them) in the process-wide order, "Manage Plugins"
    and a "Sort By" submenu. A menu answers against the list it was built from,
    so a scan that changes the shared list while it is open cannot make a choice
    load another plug-in. Message thread only. */
class PluginMenu
{
public:
    static constexpr int firstSortId = 1000, lastSortId = 1100;

    /** The shared effects list in the current order, with the shared command manager's "Manage Plugins". */
    explicit PluginMenu (MySharedData& shared);
    PluginMenu (juce::Array<juce::PluginDescription> effects, juce::ApplicationCommandManager* commands);

    const juce::PopupMenu& getMenu() const noexcept { return menu; }
    const juce::Array<juce::PluginDescription>& getList() const noexcept { return list; }

    /** What choosing item result does: 0 (dismissed) and "Manage Plugins" (which runs
        itself) nothing, 1000..1100 the sort order of later menus, any other gives the
        slot the plug-in the menu showed (nothing for an unknown id or no slot). */
    void handleResult (int result, PluginReferencer* slot) const;

    /** Opens the menu asynchronously; its answer goes to the slot while owner still exists. */
    static void showFor (juce::Component& owner, PluginReferencer::Ptr slot, const juce::PopupMenu::Options& options);

private:
    juce::Array<juce::PluginDescription> list;
    juce::PopupMenu menu;
};
