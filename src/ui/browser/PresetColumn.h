#pragma once

#include "ui/browser/PresetItem.h"

#include <memory>

/** The right-hand column of the result columns: one 20-pixel row per preset or
    clip of the selected pack. Rows are reused when another list is shown, so
    paging through a pack only adds rows. The list is the results tree's own,
    read under the results lock. Message thread only. */
class PresetColumn : public ColorShiftingComponent
{
public:
    PresetColumn();
    ~PresetColumn() override;

    /** Shows a list, reusing rows; entries without "name" and "title" get none. */
    void setPresetList (const juce::ValueTree& list);
    /** Adds the row of an entry just added to the shown list, at its place in it. */
    void addPresetItem (const juce::ValueTree& entry);
    /** Removes every row and the selection; the list stays. */
    void clearItems();

    const juce::ValueTree& getPresetList() const noexcept { return presetList; }
    const juce::ValueTree& getSelectedPreset() const noexcept { return selectedPreset; }
    /** Selects an entry (invalid for none) and marks its row. */
    void setSelectedPreset (const juce::ValueTree& entry);

    int getNumItems() const noexcept { return items.size(); }
    PresetItem* getItem (int index) const noexcept { return items[index]; }
    int indexOfItem (const juce::Component* c) const;

    void resized() override;

private:
    class ShownKeys;

    /** Places rows from first on (those before keep their places) and sizes the column. */
    void layoutRowsFrom (int first);
    bool isAlreadyShown (const juce::ValueTree& entry);

    juce::ValueTree presetList, selectedPreset;
    juce::OwnedArray<PresetItem> items;
    std::unique_ptr<ShownKeys> shownKeys;
    int laidOutWidth = -1;
    bool layingOut = false, widthChangedWhileLayingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
};
