#include "ui/browser/PresetColumn.h"

#include "ui/browser/SearchLayout.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <vector>

namespace
{
const juce::Identifier titleKey ("title"), nameKey ("name");

bool hasRowText (const juce::ValueTree& entry)
{
    return entry.hasProperty (nameKey) || entry.hasProperty (titleKey);
}

/** Whether a shown value equals a text exactly when its own text is that text, as a
    text or a whole number does. Void values equal no text; other kinds compare by
    their own rules and are checked one by one. */
bool equalsTextByItsText (const juce::var& v)
{
    return v.isString() || v.isInt() || v.isInt64();
}
} // namespace

/** The titles and names of the shown rows' entries, so that a new entry is checked
    against them without a pass over every row.

    The entries are shared with the results tree, which the search threads change
    under the results lock. The keys listen to the lists that hold the rows' entries
    (not to the results tree itself, whose one listener the framework then calls
    without copying its listeners): a changed title or name, or anything taken out
    of a list, makes them stale, and the next check reads every row again. Used
    under the results lock. */
class PresetColumn::ShownKeys : private juce::ValueTree::Listener
{
public:
    ShownKeys() = default;
    ~ShownKeys() override { unwatchAll(); }

    void markStale() noexcept { stale = true; }

    /** Reads the rows again when something changed since; false when the rows' entries
        lie in too many separate lists to follow, and the caller checks row by row. */
    bool refresh (const juce::OwnedArray<PresetItem>& items)
    {
        if (! stale)
            return true;

        titles.clear();
        names.clear();
        otherTitles.clear();
        otherNames.clear();
        unwatchAll();

        for (auto* item : items)
            if (! file (*item))
                return false;

        stale = false;
        return true;
    }

    /** Files a row just made, unless a refresh reads it anyway. */
    void addRow (const PresetItem& item)
    {
        if (! stale && ! file (item))
            stale = true;
    }

    /** Whether a shown row's title (or name) equals text; call only when refresh() was true. */
    bool shows (const juce::var& text, bool asTitle) const
    {
        if ((asTitle ? titles : names).count (text.toString()) > 0)
            return true;

        const auto& key = asTitle ? titleKey : nameKey;

        for (auto* item : asTitle ? otherTitles : otherNames)
            if (item->getEntry()[key] == text)
                return true;

        return false;
    }

private:
    static constexpr size_t maxWatchedTrees = 8;

    bool file (const PresetItem& item)
    {
        const auto& entry = item.getEntry();

        // A row's entry taken out of its list is followed by itself.
        if (! watch (entry.getParent().isValid() ? entry.getParent() : entry))
            return false;

        auto fileValue = [&item] (const juce::var& v, std::unordered_set<juce::String>& texts, std::vector<const PresetItem*>& others)
        {
            if (equalsTextByItsText (v))
                texts.insert (v.toString());
            else if (! v.isVoid() && ! v.isUndefined())
                others.push_back (&item);
        };

        fileValue (entry[titleKey], titles, otherTitles);
        fileValue (entry[nameKey], names, otherNames);
        return true;
    }

    bool watch (const juce::ValueTree& root)
    {
        if (std::any_of (watched.begin(), watched.end(), [&root] (const auto& t) { return *t == root; }))
            return true;

        if (watched.size() == maxWatchedTrees)
            return false;

        watched.push_back (std::make_unique<juce::ValueTree> (root));
        watched.back()->addListener (this);
        return true;
    }

    void unwatchAll()
    {
        for (auto& t : watched)
            t->removeListener (this);

        watched.clear();
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        if (property == titleKey || property == nameKey)
            stale = true;
    }

    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { stale = true; }

    std::atomic<bool> stale { true };
    std::unordered_set<juce::String> titles, names;
    std::vector<const PresetItem*> otherTitles, otherNames;
    std::vector<std::unique_ptr<juce::ValueTree>> watched;
};

PresetColumn::PresetColumn() : shownKeys (std::make_unique<ShownKeys>())
{
    setName ("preset column");
}

PresetColumn::~PresetColumn()
{
    {
        // The keys stop listening to a tree the search threads may be changing.
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        shownKeys.reset();
    }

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
    shownKeys->markStale();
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

bool PresetColumn::isAlreadyShown (const juce::ValueTree& entry)
{
    const auto byTitle = entry.hasProperty (titleKey), byName = entry.hasProperty (nameKey);
    const auto& title = entry[titleKey];
    const auto& name = entry[nameKey];

    // Texts are looked up; anything else, or rows the keys cannot follow, row by row.
    if ((! byTitle || title.isString()) && (! byName || name.isString()) && shownKeys->refresh (items))
        return (byTitle && shownKeys->shows (title, true)) || (byName && shownKeys->shows (name, false));

    for (auto* item : items)
    {
        const auto& other = item->getEntry();

        if ((byTitle && other[titleKey] == title) || (byName && other[nameKey] == name))
            return true;
    }

    return false;
}

void PresetColumn::addPresetItem (const juce::ValueTree& entry)
{
    const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
    const auto parent = entry.getParent();

    if (! parent.isValid() || ! hasRowText (entry))
        return;

    if (isAlreadyShown (entry))
    {
        layoutRowsFrom (items.size());
        repaint();
        return;
    }

    auto* item = new PresetItem (entry);
    addAndMakeVisible (item);

    // Lists grow at their end, so the last place is looked at before a scan.
    const auto last = parent.getNumChildren() - 1;
    const auto index = parent.getChild (last) == entry ? last : parent.indexOf (entry);
    const auto at = index < items.size() ? index : items.size();
    items.insert (at, item);
    shownKeys->addRow (*item);

    layoutRowsFrom (at);
    repaint();
}

void PresetColumn::clearItems()
{
    removeAllChildren();
    items.clear();
    selectedPreset = {};
    shownKeys->markStale();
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
    layoutRowsFrom (0);
}

void PresetColumn::layoutRowsFrom (int first)
{
    // Sizing the column below comes back here: the rows already stand where they
    // belong, unless the width changed in between.
    if (layingOut)
    {
        widthChangedWhileLayingOut = widthChangedWhileLayingOut || getWidth() != laidOutWidth;
        return;
    }

    const juce::ScopedValueSetter<bool> guard (layingOut, true);

    for (;;)
    {
        const auto w = getWidth();

        if (w != laidOutWidth)
            first = 0;

        laidOutWidth = w;
        widthChangedWhileLayingOut = false;

        for (int i = juce::jmax (0, first); i < items.size(); ++i)
            items.getUnchecked (i)->setBounds (0, PresetItem::rowHeight * i, w, PresetItem::rowHeight);

        setSize (w, PresetItem::rowHeight * (items.size() + 1));

        if (! widthChangedWhileLayingOut)
            return;
    }
}
