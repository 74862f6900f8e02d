/*
 * Builds a popup menu of effect plug-ins and turns the id chosen from it into an action. The
 * constructor lays out the items from the object's own list, showFor() opens the menu and passes
 * the answer to handleResult(), which looks the id up in that same list. The sort order is kept by
 * PluginReferencer, so a new choice shows in menus built later.
 */
#include "PluginMenu.h"

#include "parameters/MySharedData.h"

namespace
{
struct SortItem
{
    juce::KnownPluginList::SortMethod method;
    const char* name;
};

constexpr SortItem sortItems[] = { { juce::KnownPluginList::sortAlphabetically, "ABC" },
                                   { juce::KnownPluginList::sortByCategory, "Category" },
                                   { juce::KnownPluginList::sortByManufacturer, "Manufacturer" },
                                   { juce::KnownPluginList::sortByFileSystemLocation, "Folder" } };
} // namespace

PluginMenu::PluginMenu (MySharedData& shared) : PluginMenu (shared.getEffectPluginList(), shared.getCommandManager())
{
}

PluginMenu::PluginMenu (juce::Array<juce::PluginDescription> effects, juce::ApplicationCommandManager* commands)
    : list (std::move (effects))
{
    const int current = PluginReferencer::getSortMethod();
    juce::KnownPluginList::addToMenu (menu, list, (juce::KnownPluginList::SortMethod) current);
    menu.addSeparator();

    if (commands != nullptr)
        menu.addCommandItem (commands, MySharedData::managePluginsCommand);

    juce::PopupMenu sortMenu;

    // The id carries the sort method: sortByCategory is 2, so it gets 1002, and handleResult()
    // takes the 1000 off again. The current order is ticked.
    for (const auto& item : sortItems)
        sortMenu.addItem (firstSortId + (int) item.method, item.name, true, current == (int) item.method);

    menu.addSubMenu ("Sort By", sortMenu);
}

void PluginMenu::handleResult (int result, PluginReferencer* slot) const
{
    if (result == 0 || result == MySharedData::managePluginsCommand)
        return;

    if (result >= firstSortId && result <= lastSortId)
    {
        PluginReferencer::setSortMethod (result - firstSortId);
        return;
    }

    // Gives -1 for an id that is no plug-in of the list, which the range test below turns away.
    const int index = juce::KnownPluginList::getIndexChosenByMenu (list, result);

    if (slot != nullptr && juce::isPositiveAndBelow (index, list.size()))
        slot->setDescription (list.getReference (index), true);
}

void PluginMenu::showFor (juce::Component& owner, PluginReferencer::Ptr slot, const juce::PopupMenu::Options& options)
{
    // showMenuAsync() returns at once, so the callback itself holds the menu object and the slot
    // until the answer comes.
    auto shown = std::make_shared<PluginMenu> (*getSharedData());
    shown->menu.showMenuAsync (options,
                               [shown, slot, guard = juce::Component::SafePointer<juce::Component> (&owner)] (int result)
                               {
                                   if (guard != nullptr)
                                       shown->handleResult (result, slot.get());
                               });
}
