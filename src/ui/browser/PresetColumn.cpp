/*
 * Maps a long list onto a small pool of row components. Changes of list, position or size lead to
 * updateRows, which frees the rows outside the parent's bounds and has rowFor fill the gaps
 * through placeRow, where a component is bound to an index. The row count follows the list at
 * once, while the column's height may lag behind until the pending update has run. The selection
 * is kept as a tree and not as a row, so it outlasts the reuse of rows.
 */
#include "ui/browser/PresetColumn.h"

PresetColumn::PresetColumn()
{
    setName ("preset column");
}

PresetColumn::~PresetColumn()
{
    // The rows belong to items; the component base holds plain pointers to them, so they are
    // detached first.
    removeAllChildren();
}

juce::Range<int> PresetColumn::rowsBetween (int top, int bottom, int count) noexcept
{
    if (bottom <= top || count <= 0)
        return {};

    const auto first = juce::jlimit (0, count, top / PresetItem::rowHeight);
    // Rounded up so that a partly visible last row counts: with 20-pixel rows, 30 to 70 gives
    // first = 1 and end = 89 / 20 = 4, that is rows 1 to 3.
    const auto end = juce::jlimit (first, count, (bottom + PresetItem::rowHeight - 1) / PresetItem::rowHeight);
    return { first, end };
}

juce::Range<int> PresetColumn::shownRows() const
{
    auto* parent = getParentComponent();

    if (parent == nullptr)
        return {};

    // The parent's bounds, converted to the column's own coordinates, are the window the rows are
    // seen through.
    const auto area = getLocalArea (parent, parent->getLocalBounds()).getIntersection (getLocalBounds());
    return area.isEmpty() ? juce::Range<int>() : rowsBetween (area.getY(), area.getBottom(), numRows);
}

void PresetColumn::setPresetList (const juce::ValueTree& list)
{
    cancelPendingUpdate();
    presetList = list;
    numRows = list.isValid() ? list.getNumChildren() : 0;

    // The rows keep their places and take the entries now there.
    for (auto& row : rows)
    {
        if (row.index >= numRows)
        {
            row.index = -1;
            row.item->setVisible (false);
        }
        else if (row.index >= 0)
        {
            placeRow (row, row.index);
        }
    }

    layOutRows();
}

void PresetColumn::addPresetItem (const juce::ValueTree& entry)
{
    if (! presetList.isValid())
        return;

    const auto count = presetList.getNumChildren();

    // A merge appends entries by the hundred within one message: the column grows
    // once, after it, instead of its viewport being laid out again for each. The
    // list's last child is an appended entry, so its parent needs no look-up.
    if (count > 0 && presetList.getChild (count - 1) == entry)
    {
        // Set before the deferred layout, so getNumItems and getItem already know the new entry.
        numRows = count;

        if (! isUpdatePending())
            triggerAsyncUpdate();

        return;
    }

    if (entry.getParent() != presetList)
        return;

    numRows = count;

    // An entry within the list moves the rows below it.
    for (auto& row : rows)
        if (row.index >= 0 && row.index < numRows)
            placeRow (row, row.index);

    // The layout below also covers appended entries that were still waiting for theirs.
    cancelPendingUpdate();
    layOutRows();
}

void PresetColumn::handleAsyncUpdate()
{
    layOutRows();
}

void PresetColumn::layOutRows()
{
    // Leaves one empty row at the bottom: 3 entries make 80 pixels.
    setSize (getWidth(), PresetItem::rowHeight * (numRows + 1));
    // An unchanged size brings no resized(), yet the list may have changed, so the rows are
    // updated here too.
    updateRows();
}

// The list itself is kept, so the next addPresetItem counts all of its entries again, not just the
// new one.
void PresetColumn::clearItems()
{
    cancelPendingUpdate();

    for (auto& row : rows)
    {
        row.index = -1;
        row.item->setVisible (false);
    }

    selectedPreset = {};
    numRows = 0;
}

void PresetColumn::setSelectedPreset (const juce::ValueTree& entry)
{
    selectedPreset = entry;

    // Spare rows are skipped; placeRow sets their mark when they are used again.
    for (auto& row : rows)
        if (row.index >= 0)
            row.item->setSelected (entry.isValid() && row.item->getEntry() == entry);

    repaint();
}

// A row made here for an index out of sight turns spare at the next updateRows that finds
// something showing, and may then stand for another entry, so the pointer should not be kept.
PresetItem* PresetColumn::getItem (int index)
{
    return juce::isPositiveAndBelow (index, numRows) ? &rowFor (index) : nullptr;
}

int PresetColumn::indexOfItem (const juce::Component* c) const
{
    for (const auto& row : rows)
        if (row.item == c)
            return row.index;

    return -1;
}

int PresetColumn::getNumRowsMade() const noexcept
{
    int made = 0;

    for (const auto& row : rows)
        made += row.index >= 0 ? 1 : 0;

    return made;
}

void PresetColumn::placeRow (Row& row, int index)
{
    const auto entry = presetList.getChild (index);
    row.index = index;
    row.item->setEntry (entry);
    row.item->setSelected (selectedPreset.isValid() && entry == selectedPreset);
    row.item->setBounds (0, PresetItem::rowHeight * index, getWidth(), PresetItem::rowHeight);
    row.item->setVisible (true);
}

PresetItem& PresetColumn::rowFor (int index)
{
    Row* spare = nullptr;

    for (auto& row : rows)
    {
        // The search runs through all rows before a spare is used, as the row for this index may
        // come after the first spare; otherwise two components could show one entry.
        if (row.index == index)
            return *row.item;

        if (row.index < 0 && spare == nullptr)
            spare = &row;
    }

    if (spare == nullptr)
    {
        auto* item = items.add (new PresetItem (presetList.getChild (index)));
        addChildComponent (item);
        rows.push_back ({ item, -1 });
        // Taken after push_back, which may move the Row records; the components they point to stay
        // where they are.
        spare = &rows.back();
    }

    placeRow (*spare, index);
    return *spare->item;
}

void PresetColumn::updateRows()
{
    // Placing rows can lead back here through a layout callback; the nested call returns so that
    // rows are not reassigned halfway through.
    if (updating)
        return;

    const juce::ScopedValueSetter<bool> guard (updating, true);
    const auto shown = shownRows();

    // Nothing shows (no viewport yet): the rows asked for stay as they are.
    if (shown.isEmpty())
        return;

    // Rows out of sight become spares for the ones coming into it.
    for (auto& row : rows)
    {
        if (row.index >= 0 && ! shown.contains (row.index))
        {
            row.index = -1;
            row.item->setVisible (false);
        }
    }

    for (auto i = shown.getStart(); i < shown.getEnd(); ++i)
        rowFor (i);
}

void PresetColumn::resized()
{
    for (auto& row : rows)
        if (row.index >= 0)
            row.item->setBounds (0, PresetItem::rowHeight * row.index, getWidth(), PresetItem::rowHeight);

    updateRows();
}

// A viewport scrolls by moving its content, so this is where scrolling brings in new rows.
void PresetColumn::moved()
{
    updateRows();
}

// A taller parent uncovers rows even when the column itself neither moves nor changes size.
void PresetColumn::parentSizeChanged()
{
    updateRows();
}
