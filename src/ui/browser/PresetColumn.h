#pragma once

#include "ui/browser/PresetItem.h"

#include <vector>

/** The right-hand column of the result columns: one 20-pixel row per preset or
    clip of the selected pack's list, the list being the results tree's own.

    Rows are made only for the part of the column that shows in its viewport (and
    for a row asked for by getItem) and are reused as the column scrolls or shows
    another list, as a list box reuses its rows: showing a list of thousands makes
    a screenful of rows. Message thread only, as the results tree is. */
class PresetColumn : public ColorShiftingComponent,
                     private juce::AsyncUpdater
{
public:
    PresetColumn();
    ~PresetColumn() override;

    /** Shows a list: each of its entries is a row. */
    void setPresetList (const juce::ValueTree& list);
    /** An entry was added to the shown list: it takes its place and the rows below move down.
        Entries appended at the end are laid out together once the current message is over,
        or at handleUpdateNowIfNeeded. */
    void addPresetItem (const juce::ValueTree& entry);
    /** Lays out appended entries now rather than after the current message. */
    using juce::AsyncUpdater::handleUpdateNowIfNeeded;
    /** Shows no rows and no selection; the list stays. */
    void clearItems();

    const juce::ValueTree& getPresetList() const noexcept { return presetList; }
    const juce::ValueTree& getSelectedPreset() const noexcept { return selectedPreset; }
    /** Selects an entry (invalid for none) and marks its row. */
    void setSelectedPreset (const juce::ValueTree& entry);

    /** The number of rows: the entries of the shown list. */
    int getNumItems() const noexcept { return numRows; }
    /** The row of the entry at index, made (or moved from out of sight) when it has none;
        null for an index outside the list. */
    PresetItem* getItem (int index);
    /** The place of the entry a row shows; -1 when c is no row of this column. */
    int indexOfItem (const juce::Component* c) const;
    /** The rows made at the moment (those that show, and any asked for since). */
    int getNumRowsMade() const noexcept;

    /** Which rows a column of this many rows shows through a window from top to bottom (pixels in the column). */
    static juce::Range<int> rowsBetween (int top, int bottom, int numRows) noexcept;

    void resized() override;
    void moved() override;
    void parentSizeChanged() override;

private:
    struct Row
    {
        PresetItem* item = nullptr;
        int index = -1; // -1: spare
    };

    void handleAsyncUpdate() override;
    /** Sizes the column to its rows and makes the rows that show. */
    void layOutRows();
    /** Makes the rows that show, from spares where there are any. */
    void updateRows();
    PresetItem& rowFor (int index);
    void placeRow (Row& row, int index);
    juce::Range<int> shownRows() const;

    juce::ValueTree presetList, selectedPreset;
    juce::OwnedArray<PresetItem> items;
    std::vector<Row> rows;
    int numRows = 0;
    bool updating = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
};
