#pragma once

#include "ui/browser/PackItem.h"

/** The left-hand column of the result columns: a tile per named pack, at most
    maxItems of them (10 more each time the user scrolls to the end). The selected
    tile grows to a square of the column's width and the others shrink to half of
    it, animated. Message thread only. */
class PackColumn : public ColorShiftingComponent,
                   public PackItem::Column,
                   private juce::Timer,
                   private juce::AsyncUpdater
{
public:
    static constexpr int initialMaxItems = 10;
    static constexpr int pageOfItems = 10;
    static constexpr int frameMs = 16;
    static constexpr int gap = 10;
    static constexpr int maxTileHeight = 200;

    PackColumn();
    ~PackColumn() override;

    /** Adds tiles for the named pack nodes not yet shown, up to maxItems. */
    void addPacks (const juce::ValueTree& packsNode);
    void setSelectedPack (const juce::ValueTree& pack);

    /** The search whose results the tiles show (none for a column on its own). */
    void setSearch (PresetSearch* s) noexcept { search = s; }
    PresetSearch* getSearch() const noexcept override { return search; }
    const juce::ValueTree& getSelectedPack() const noexcept override { return selectedPack; }

    int getMaxItems() const noexcept { return maxItems; }
    void growMaxItems() noexcept { maxItems += pageOfItems; }

    /** Removes every tile, the selection and the extra pages. */
    void reset();

    int getNumItems() const noexcept { return items.size(); }
    PackItem* getItem (int index) const noexcept { return items[index]; }
    int indexOfItem (const juce::Component* c) const;

    /** The height a tile grows towards in a column of this width. */
    static float targetHeightFor (bool selected, int columnWidth) noexcept;
    /** One frame of the grow animation; false once every tile has arrived. */
    bool animateStep();

    void resized() override;

private:
    void timerCallback() override;
    /** Lays the tiles out once after the packs a merge added. */
    void handleAsyncUpdate() override;

    juce::ValueTree selectedPack;
    PresetSearch* search = nullptr;
    std::shared_ptr<MySharedData> sharedData;
    juce::OwnedArray<PackItem> items;
    int maxItems = initialMaxItems;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PackColumn)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackColumn)
};
