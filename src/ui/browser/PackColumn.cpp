/*
 * Stacks pack tiles whose heights glide towards targets set by the selection. addPacks makes the
 * tiles and selects the first if nothing is selected; setSelectedPack marks them and starts the
 * timer, which runs animateStep until nothing moves. Layout goes through resized, which places the
 * tiles by their current heights and sets the column's own height to fit.
 */
#include "ui/browser/PackColumn.h"

#include "parameters/MySharedData.h"

PackColumn::PackColumn() : sharedData (getSharedData())
{
    setName ("pack column");
}

PackColumn::~PackColumn()
{
    removeAllChildren();
}

void PackColumn::addPacks (const juce::ValueTree& packsNode)
{
    // Made once: an identifier made from text looks it up in the framework's shared pool, under its lock.
    static const juce::Identifier nameKey ("name");

    {
        int counted = 0;

        for (const auto& child : packsNode)
        {
            if (counted >= maxItems)
                break;

            if (! child.hasProperty (nameKey))
                continue;

            // Nodes already shown count too. With a limit of 10, a repeated call looks at the same
            // ten and adds none; at 20 it reaches the next ten.
            ++counted;
            const auto name = child[nameKey].toString();
            bool shown = false;

            // The name is the key: of several nodes with one name, the first gets the tile.
            for (auto* item : items)
                if (item->getPack()[nameKey].toString() == name)
                    shown = true;

            if (shown)
                continue;

            auto* item = items.add (new PackItem (child));
            // Provisional bounds; the queued layout stacks the tiles by their real heights.
            item->setBounds (0, (items.size() - 1) * (int) PackItem::initialHeight, getWidth(), (int) PackItem::initialHeight);
            addAndMakeVisible (item);
        }
    }

    if (! selectedPack.isValid() && ! items.isEmpty())
        setSelectedPack (items.getFirst()->getPack());

    triggerAsyncUpdate();
}

void PackColumn::handleAsyncUpdate()
{
    resized();
    repaint();
}

void PackColumn::setSelectedPack (const juce::ValueTree& pack)
{
    // Stored before the tiles are told: a tile whose state changes lays itself out at once and
    // asks the column which pack is selected.
    selectedPack = pack;

    for (auto* item : items)
        item->setSelected (pack.isValid() && item->getPack() == pack);

    startTimer (frameMs);
    resized();
    repaint();
}

void PackColumn::reset()
{
    stopTimer();
    removeAllChildren();
    items.clear();
    selectedPack = {};
    maxItems = initialMaxItems;
    resized();
}

int PackColumn::indexOfItem (const juce::Component* c) const
{
    for (int i = 0; i < items.size(); ++i)
        if (items.getUnchecked (i) == c)
            return i;

    return -1;
}

// A 160 wide column gives 160 and 80; a 240 wide one gives 200, held by the limit, and 120.
float PackColumn::targetHeightFor (bool selected, int columnWidth) noexcept
{
    const auto full = (float) columnWidth;
    return juce::jmin (selected ? full : full / 2.0f, (float) maxTileHeight);
}

bool PackColumn::animateStep()
{
    bool moved = false;

    for (auto* item : items)
    {
        const auto target = targetHeightFor (item->isSelected(), getWidth());
        const auto height = item->getItemHeight();

        // Each frame covers a fifth of what is left: from 100 towards 200 come 120, then 136. The
        // steps shrink without end, so the last half pixel is jumped.
        if (std::abs (height - target) > 0.5f)
        {
            item->setItemHeight (height + (target - height) * 0.2f);
            moved = true;
        }
        else
        {
            item->setItemHeight (target);
        }
    }

    resized();
    return moved;
}

void PackColumn::timerCallback()
{
    if (! animateStep())
        stopTimer();
}

void PackColumn::resized()
{
    int y = 0;
    const auto w = getWidth();

    for (auto* item : items)
    {
        const auto h = (int) item->getItemHeight();
        item->setBounds (0, y, w, h);
        y += h + gap;
    }

    // This calls resized again only if the size changed. The second pass reaches the same height
    // and ends there.
    setSize (w, y + 16);
}
