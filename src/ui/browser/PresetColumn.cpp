#include "ui/browser/PresetColumn.h"

#include "ui/browser/SearchLayout.h"

namespace
{
bool hasRowText (const juce::ValueTree& entry)
{
    return entry.hasProperty ("name") || entry.hasProperty ("title");
}
} // namespace

PresetColumn::PresetColumn()
{
    setName ("preset column");
}

PresetColumn::~PresetColumn()
{
    removeAllChildren();
}

void PresetColumn::setPresetList (const juce::ValueTree& list)
{
    const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());

    if (! list.isValid() || list.getNumChildren() == 0)
    {
        removeAllChildren();
        items.clear();
    }

    presetList = list;
    int i = 0;

    for (const auto& child : list)
    {
        if (! hasRowText (child))
            continue;

        if (items.size() == i)
            addAndMakeVisible (items.add (new PresetItem (child)));
        else
            items.getUnchecked (i)->setEntry (child);

        items.getUnchecked (i)->setSelected (selectedPreset.isValid() && child == selectedPreset);
        ++i;
    }

    while (items.size() > i)
    {
        removeChildComponent (items.getLast());
        items.removeLast();
    }

    resized();
}

void PresetColumn::addPresetItem (const juce::ValueTree& entry)
{
    const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
    const auto parent = entry.getParent();

    if (! parent.isValid() || ! hasRowText (entry))
        return;

    const bool byTitle = entry.hasProperty ("title"), byName = entry.hasProperty ("name");
    bool shown = false;

    for (auto* item : items)
    {
        const auto& other = item->getEntry();

        if ((byTitle && other["title"] == entry["title"]) || (byName && other["name"] == entry["name"]))
        {
            shown = true;
            break;
        }
    }

    if (! shown)
    {
        auto* item = new PresetItem (entry);
        addAndMakeVisible (item);
        const auto index = parent.indexOf (entry);
        items.insert (index < items.size() ? index : -1, item);
    }

    resized();
    repaint();
}

void PresetColumn::clearItems()
{
    removeAllChildren();
    items.clear();
    selectedPreset = {};
}

void PresetColumn::setSelectedPreset (const juce::ValueTree& entry)
{
    selectedPreset = entry;

    for (auto* item : items)
        item->setSelected (entry.isValid() && item->getEntry() == entry);

    repaint();
}

int PresetColumn::indexOfItem (const juce::Component* c) const
{
    for (int i = 0; i < items.size(); ++i)
        if (items.getUnchecked (i) == c)
            return i;

    return -1;
}

void PresetColumn::resized()
{
    const auto w = getWidth();

    for (int i = 0; i < items.size(); ++i)
        items.getUnchecked (i)->setBounds (0, PresetItem::rowHeight * i, w, PresetItem::rowHeight);

    setSize (w, PresetItem::rowHeight * (items.size() + 1));
}
