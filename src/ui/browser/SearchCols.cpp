/*
 * Keeps two scrolling columns, packs on the left and the selected pack's entries on the right, in
 * step with the tree that the search fills. Clicks select a pack or entry and rewrite the query;
 * replies come back through the tree, whose changes refresh the columns. Reaching the end of a
 * column, or having too few rows to fill it, asks for more. Double clicks hand an entry to the
 * processor, or start its download if the file is not there yet. Refreshes caused by new packs are
 * gathered into one asynchronous update, while a reply merge is followed by comparing counts
 * before and after it.
 */
#include "ui/browser/SearchCols.h"

#include "library/LibraryManager.h"
#include "online/API_Adaptor.h"
#include "parameters/MySharedData.h"
#include "library/PresetSearch.h"
#include "processor/InternalPlugin.h"

namespace
{
// -1 stands for a pack without an id; the query uses the same value.
int idOf (const juce::ValueTree& tree)
{
    return tree.hasProperty ("id") ? (int) tree["id"] : -1;
}

// A "presets" list wins over "clips". With neither, the result is an invalid tree, which callers
// must test.
juce::ValueTree listOf (const juce::ValueTree& pack)
{
    if (auto presets = pack.getChildWithName ("presets"); presets.isValid())
        return presets;

    return pack.getChildWithName ("clips");
}
} // namespace

SearchCols::SearchCols (InternalPlugin* p, PresetSearch& s)
    : processor (p), search (s), sharedData (getSharedData())
{
    setName ("columns");

    for (auto* viewport : { &packViewport, &presetViewport })
    {
        viewport->setName ({});
        addAndMakeVisible (viewport);
        viewport->setScrollBarsShown (true, false, false, false);
        viewport->getVerticalScrollBar().addListener (this);
    }

    packColumn.setSearch (&search);
    // False leaves ownership here: the columns are members, and the viewport must not delete them.
    packViewport.setViewedComponent (&packColumn, false);
    presetViewport.setViewedComponent (&presetColumn, false);
    // Puts the packs' scroll bar on the left side.
    packViewport.setScrollBarPosition (false, true);

    // Listening to nested children too is what brings clicks on rows and tiles to mouseDown below.
    addMouseListener (this, true);
    libraryApi = &sharedData->getLibraryManager().getApi();
    // Assigned before the listener is added, so this first assignment does not arrive as a
    // redirect.
    resultsTree = search.getResultsTree();
    resultsTree.addListener (this);
    search.onReplyMerge = [this] (bool merging) { followReplyMerge (merging); };
}

SearchCols::~SearchCols()
{
    // The callback captures this object and the search is only referenced, so it must be unhooked
    // before the object goes.
    search.onReplyMerge = nullptr;
    resultsTree.removeListener (this);
    removeMouseListener (this);

    for (auto* viewport : { &packViewport, &presetViewport })
    {
        viewport->getVerticalScrollBar().removeListener (this);
        viewport->setViewedComponent (nullptr, false);
    }

    removeAllChildren();
}

void SearchCols::reset()
{
    // A refresh still queued would otherwise fill the columns again after they were emptied.
    cancelPendingUpdate();
    packColumn.reset();
    presetColumn.clearItems();
    presetColumn.setPresetList ({});
}

//==============================================================================
void SearchCols::resized()
{
    const auto w = getWidth(), h = getHeight();
    // Packs get two fifths and entries the rest, so rounding leaves no gap: width 501 splits into
    // 200 and 301.
    const auto w1 = w * 2 / 5;
    packViewport.setBounds (0, 0, w1, h);
    presetViewport.setBounds (w1, 0, w - w1, h);

    // The viewports place the columns (their y is the scroll position); only the
    // widths are set here, less a small margin and the bar where it shows.
    const auto b1 = packViewport.getVerticalScrollBar().isVisible() ? packViewport.getScrollBarThickness() : 0;
    const auto b2 = presetViewport.getVerticalScrollBar().isVisible() ? presetViewport.getScrollBarThickness() : 0;

    packColumn.setSize (juce::jmax (0, packViewport.getWidth() - 4 - b1), packColumn.getHeight());
    presetColumn.setSize (juce::jmax (0, presetViewport.getWidth() - 4 - b2), presetColumn.getHeight());
}

//==============================================================================
void SearchCols::showListOf (const juce::ValueTree& pack)
{
    juce::ValueTree list;

    {
        list = listOf (pack);
    }

    // A pack without a list empties the column, so the rows of the pack shown before do not stay
    // under the new selection.
    if (list.isValid())
        presetColumn.setPresetList (list);
    else
        presetColumn.clearItems();
}

void SearchCols::handleAsyncUpdate()
{
    refreshColumns();
}

void SearchCols::refreshColumns()
{
    // Direct callers do the work now, so a queued refresh would only repeat it.
    cancelPendingUpdate();
    juce::ValueTree packs;

    {
        packs = resultsTree.getChildWithName ("packs");
    }

    // Without a "packs" node the columns keep what they show.
    if (! packs.isValid())
        return;

    packColumn.addPacks (packs);

    // The selected pack may have got its list only with the latest reply, so it is looked up
    // again. If it still has none, the rows stay as they are.
    if (const auto& selected = packColumn.getSelectedPack(); selected.isValid())
    {
        juce::ValueTree list;

        {
            list = listOf (selected);
        }

        if (list.isValid())
            presetColumn.setPresetList (list);

        // Must follow setPresetList, because it compares the number of rows with what the pack
        // should hold.
        checkLoadMore();
    }

    // New rows can make a scroll bar appear or go, which changes the width left for the columns.
    resized();
}

// Fetches more while the selected pack's rows do not fill the viewport. With a preset_count of 40
// and 12 rows shown, 12 is below 40 and another request goes out; at 40 rows it stops.
void SearchCols::checkLoadMore()
{
    const auto& selected = packColumn.getSelectedPack();

    // Once the bar shows, scrollBarMoved takes over asking for more.
    if (presetViewport.getVerticalScrollBar().isVisible() || ! selected.isValid())
        return;

    // Without a count one entry is expected, so a pack with no rows still asks once its turn
    // comes, and one with a row does not.
    juce::int64 listed = 0, expected = 1;
    int id = -1;

    {
        listed = selected.getChildWithName ("presets").getNumChildren();
        // A count from the server is only a hint: a huge one must not mean "ask for ever".
        expected = selected.hasProperty ("preset_count") ? juce::jlimit ((juce::int64) 0, (juce::int64) 1000000, (juce::int64) selected["preset_count"]) : 1;
        id = idOf (selected);
    }

    const auto shown = (juce::int64) presetColumn.getNumItems();

    if (shown >= juce::jmax (expected, listed))
        return;

    const auto q = search.getQuery();

    // The next page is right only if the running query already covers this pack: a text search for
    // a pack without an id, or a plain listing of this very id. Otherwise the selected tile
    // requests its own contents.
    if ((id == -1 && q.search.isNotEmpty()) || (id == q.packId && q.search.isEmpty()))
    {
        search.nextPage();
        return;
    }

    for (int i = 0; i < packColumn.getNumItems(); ++i)
        if (auto* item = packColumn.getItem (i); item->isSelected())
        {
            item->requestContents();
            break;
        }
}

juce::URL SearchCols::getPreviewUrl (const juce::ValueTree& entry)
{
    juce::String link;

    if (const auto asset = entry.getChildWithName ("asset"); asset.isValid())
    {
        if (asset.hasProperty ("download_link"))
            link = asset["download_link"].toString();
        else if (asset.hasProperty ("preview_link"))
            link = asset["preview_link"].toString();
    }

    // The entry's own preview link replaces either link of its asset. In the asset, the download
    // link comes before the preview link.
    if (entry.hasProperty ("preview_link"))
        link = entry["preview_link"].toString();

    // No link gives an empty URL, which callers test before they use it.
    return link.isEmpty() ? juce::URL() : juce::URL (link);
}

void SearchCols::downloadEntry (const juce::ValueTree& entry)
{
    const auto url = getPreviewUrl (entry);

    if (url.isEmpty())
        return;

    const auto file = API_Adaptor::getCacheFileForUrl (url, false);

    // A file already in the cache is not fetched again.
    if (file != juce::File() && ! file.existsAsFile())
        libraryApi->downloadUrl (url);
}

//==============================================================================
void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    // The click may have landed on a child of a row, so the search climbs from there until a row
    // or tile is found or this component is reached.
    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (const auto p = presetColumn.indexOfItem (c); p >= 0)
        {
            // The position is converted to the row's own coordinates, since clickedPresetItem
            // measures it against the row's width.
            clickedPresetItem (p, e.getEventRelativeTo (c));
            break;
        }

        if (const auto k = packColumn.indexOfItem (c); k >= 0)
        {
            clickedPackItem (k, e);
            break;
        }
    }

    // Runs after the selection has changed, so it judges the newly selected pack.
    checkLoadMore();

    if (onFocusChanged != nullptr)
    {
        // A selected entry takes precedence over its pack; with neither, the listener receives an
        // invalid tree.
        const auto& preset = presetColumn.getSelectedPreset();
        onFocusChanged (preset.isValid() ? preset : packColumn.getSelectedPack());
    }
}

void SearchCols::clickedPresetItem (int index, const juce::MouseEvent& e)
{
    auto* item = presetColumn.getItem (index);
    const auto entry = item->getEntry();
    juce::ValueTree pack;

    {
        // An entry lies in a list and the list in its pack, hence two steps up.
        pack = entry.getParent().getParent();
    }

    presetColumn.setSelectedPreset (entry);
    packColumn.setSelectedPack (pack);

    if (sharedData->isDeveloperAccount() && e.mods.isRightButtonDown())
        showTreeMenu (entry);

    // A click in the strip at the right edge also fetches the preview; with a width of w it starts
    // at w - previewHotZone.
    if (e.x >= item->getWidth() - previewHotZone)
        downloadEntry (entry);
}

void SearchCols::clickedPackItem (int index, const juce::MouseEvent& e)
{
    auto* item = packColumn.getItem (index);
    const auto pack = item != nullptr ? item->getPack() : juce::ValueTree();
    packColumn.setSelectedPack (pack);

    if (pack.isValid())
        search.enrichPack (pack);

    // Entries already held are shown at once; those found by the search below join them as the
    // tree changes.
    showListOf (pack);

    int id = -1;
    juce::String name;

    {
        id = idOf (pack);
        name = pack.hasProperty ("name") ? pack["name"].toString() : juce::String();
    }

    {
        search.updateQuery ([id, name] (SearchQuery& q)
        {
            // A pack without an id is searched by its name, any other by its id with the name
            // cleared, so nothing of the previous pack stays in the query. Id 42 gives packId 42
            // and no name; no id and the name "Drums" give -1 and "Drums".
            if (id == -1 && name.isNotEmpty())
            {
                q.packId = -1;
                q.packName = name;
            }
            else
            {
                q.packId = id;
                q.packName = {};
            }

            // Paging starts over, because a page number reached in another pack would skip this
            // one's first entries.
            q.page = 1;
            q.pageCount = 1;
        });

        // Must come after updateQuery, so that the search runs for the pack just clicked.
        search.runPackSearch();
    }

    // Starts the new pack at its top instead of at the scroll position of the one before.
    presetViewport.getVerticalScrollBar().setCurrentRangeStart (0.0, juce::sendNotificationAsync);

    if (sharedData->isDeveloperAccount() && e.mods.isRightButtonDown())
        showTreeMenu (pack);
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = presetColumn.indexOfItem (e.eventComponent);

    if (p < 0 || processor == nullptr)
        return;

    const auto entry = presetColumn.getItem (p)->getEntry();
    const auto kind = search.getQuery().kind;

    if (kind == 2)
    {
        juce::ValueTree record;

        {
            // The record is a detached deep copy, so changes made to it do not reach the results
            // tree or its listeners.
            record = entry.createCopy();
        }

        if (! record.hasProperty ("name"))
            return;

        processor->updatePresetMeta (record, false);
        processor->loadPreset (record["name"].toString(), false);
        hideBrowser();
        return;
    }

    const auto url = getPreviewUrl (entry);
    juce::File file;

    if (url.isEmpty())
    {
        // An entry without a link may be a local file. Only an absolute path is accepted, as
        // juce::File expects one.
        const auto path = entry["path"].toString();

        if (juce::File::isAbsolutePath (path))
            file = juce::File (path);
    }
    else
    {
        file = API_Adaptor::getCacheFileForUrl (url, false);
    }

    if (file != juce::File() && file.existsAsFile())
    {
        processor->audioFileSelected (file.getFullPathName());
        hideBrowser();
    }
    else
    {
        // The browser stays open here, and a later double click finds the file once it has
        // arrived. Without a link downloadEntry returns at once.
        downloadEntry (entry);
    }
}

void SearchCols::hideBrowser()
{
    if (onEntryLoaded != nullptr)
        onEntryLoaded();
}

void SearchCols::showTreeMenu (const juce::ValueTree& tree)
{
    juce::PopupMenu menu;

    auto addProperties = [] (juce::PopupMenu& m, const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto key = t.getPropertyName (i);
            // The items are disabled: the menu is only a readout of keys and values.
            m.addItem (key.toString() + " : " + t[key].toString(), false, false, [] {});
        }
    };

    // One submenu for each direct child, with its properties but not its own children.
    for (const auto& child : tree)
    {
        juce::PopupMenu sub;
        addProperties (sub, child);
        menu.addSubMenu (child.getType().toString(), sub);
    }

    addProperties (menu, tree);
    menu.showMenuAsync (juce::PopupMenu::Options());
}

//==============================================================================
bool SearchCols::isAtEnd (const juce::ScrollBar& bar)
{
    const auto end = (int) bar.getMaximumRangeLimit();
    // The end counts as reached within scrollEndSlack of it. The range must also exceed
    // minScrollRange, so a nearly empty column does not ask for pages.
    return bar.isVisible() && bar.getCurrentRange().getEnd() + scrollEndSlack >= end && end > minScrollRange;
}

void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar == &packViewport.getVerticalScrollBar() && isAtEnd (*bar))
    {
        int held = 0;

        {
            held = resultsTree.getChildWithName ("packs").getNumChildren();
        }

        // Packs already held but beyond the column's limit are shown first, without a request.
        // Only when all fit within the limit is the next page asked for, and not while the API
        // thread is still running.
        if (held > packColumn.getMaxItems())
        {
            packColumn.growMaxItems();
            refreshColumns();
        }
        else if (! libraryApi->isThreadRunning())
        {
            search.nextPage();
        }
    }
    else if (bar == &presetViewport.getVerticalScrollBar() && isAtEnd (*bar) && ! libraryApi->isThreadRunning())
    {
        if (const auto& selected = packColumn.getSelectedPack(); selected.isValid())
        {
            int id = -1;

            {
                id = idOf (selected);
            }

            // Ties the next page to the pack whose entries are on screen, as the query may still
            // name another.
            search.updateQuery ([id] (SearchQuery& q) { q.packId = id; });
        }

        search.nextPage();
    }
}

//==============================================================================
void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Called for every entry a merge adds: only the selected pack's list and new packs need work.
    // Made once: an identifier made from text looks it up in the framework's shared pool, under its lock.
    static const juce::Identifier packsType ("packs");

    // A merge makes its new packs within one message: the columns are refreshed once, after it.
    if (parent.hasType (packsType) || parent == resultsTree)
    {
        triggerAsyncUpdate();
        return;
    }

    // The shown list is compared first: most entries join lists that are not shown.
    if (parent != presetColumn.getPresetList())
        return;

    // The row is added only if the shown list is a direct child of the selected pack.
    if (const auto& selected = packColumn.getSelectedPack(); selected.isValid() && selected.indexOf (parent) >= 0)
        presetColumn.addPresetItem (child);
}

void SearchCols::followReplyMerge (bool merging)
{
    // A reply appends hundreds of entries, each told to every listener of the tree:
    // meanwhile the columns do not listen, and afterwards do once what those calls
    // would have done. A merge only appends packs and entries and changes entries'
    // properties, which rows read when they paint.
    static const juce::Identifier packsType ("packs");
    // A missing "packs" node is an invalid tree with 0 children, so a merge that creates it shows
    // up in the counts.
    const auto packs = resultsTree.getChildWithName (packsType);
    const auto& list = presetColumn.getPresetList();

    if (merging)
    {
        resultsTree.removeListener (this);
        // These counts are all that is kept of the state before. If the shown list grows from 20
        // to 50, the end of the merge sees 50 > 20 and updates the rows.
        beforeMerge = { resultsTree.getNumChildren(), packs.getNumChildren(), list.getNumChildren() };
        return;
    }

    // Listening resumes before the comparison, so later changes arrive through the normal
    // callbacks again.
    resultsTree.addListener (this);

    if (resultsTree.getNumChildren() != beforeMerge.topLevel || packs.getNumChildren() != beforeMerge.packs)
        triggerAsyncUpdate();

    // Appended to the shown list: its last entry stands for all of them.
    if (const auto count = list.getNumChildren(); count > beforeMerge.shown)
        if (const auto& selected = packColumn.getSelectedPack(); selected.isValid() && selected.indexOf (list) >= 0)
            presetColumn.addPresetItem (list.getChild (count - 1));
}

void SearchCols::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    // An entry taken out of the shown list: the rows below move up.
    if (parent == presetColumn.getPresetList())
        presetColumn.setPresetList (parent);
}

void SearchCols::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // Only tiles show properties; entries are read when their rows paint.
    static const juce::Identifier packType ("pack");

    if (! tree.hasType (packType))
        return;

    // Goes through all tiles without stopping at the first match, comparing by tree identity and
    // not by name or id.
    for (int i = 0; i < packColumn.getNumItems(); ++i)
        if (auto* item = packColumn.getItem (i); item->getPack() == tree)
            item->refresh();
}

// Called when resultsTree itself is pointed at another tree. The old packs no longer apply, so the
// refresh happens at once and not through the queue.
void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == resultsTree)
        refreshColumns();
}
