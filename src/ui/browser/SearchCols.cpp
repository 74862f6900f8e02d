#include "ui/browser/SearchCols.h"

#include "library/LibraryManager.h"
#include "online/API_Adaptor.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/browser/PresetBrowserLayout.h"
#include "ui/browser/SearchLayout.h"

#include <algorithm>
#include <iterator>

namespace
{
int idOf (const juce::ValueTree& tree)
{
    return tree.hasProperty ("id") ? (int) tree["id"] : -1;
}

juce::ValueTree listOf (const juce::ValueTree& pack)
{
    if (auto presets = pack.getChildWithName ("presets"); presets.isValid())
        return presets;

    return pack.getChildWithName ("clips");
}
} // namespace

SearchCols::SearchCols (InternalPlugin* p)
    : processor (p), sharedData (getSharedData())
{
    setName ("columns");
    safeSelf = this;

    for (auto* viewport : { &packViewport, &presetViewport })
    {
        viewport->setName ({});
        addAndMakeVisible (viewport);
        viewport->setScrollBarsShown (true, false, false, false);
        viewport->getVerticalScrollBar().addListener (this);
    }

    packViewport.setViewedComponent (&packColumn, false);
    presetViewport.setViewedComponent (&presetColumn, false);
    packViewport.setScrollBarPosition (false, true);

    addMouseListener (this, true);
    libraryApi = &sharedData->getLibraryManager().getApi();
}

SearchCols::~SearchCols()
{
    resultsTree.removeListener (this);
    removeMouseListener (this);

    for (auto* viewport : { &packViewport, &presetViewport })
    {
        viewport->getVerticalScrollBar().removeListener (this);
        viewport->setViewedComponent (nullptr, false);
    }

    removeAllChildren();
}

void SearchCols::setResultsTree (const juce::ValueTree& tree)
{
    resultsTree.removeListener (this);
    resultsTree = tree;
    resultsTree.addListener (this);
}

void SearchCols::reset()
{
    packColumn.reset();
    presetColumn.clearItems();
    presetColumn.setPresetList ({});
}

SearchLayout* SearchCols::findPanel() const
{
    return findParentComponentOfClass<SearchLayout>();
}

//==============================================================================
void SearchCols::resized()
{
    const auto w = getWidth(), h = getHeight();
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
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        list = listOf (pack);
    }

    if (list.isValid())
        presetColumn.setPresetList (list);
    else
        presetColumn.clearItems();
}

void SearchCols::refreshColumns()
{
    juce::ValueTree packs;

    {
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        packs = resultsTree.getChildWithName ("packs");
    }

    if (! packs.isValid())
        return;

    packColumn.addPacks (packs);

    if (const auto& selected = packColumn.getSelectedPack(); selected.isValid())
    {
        juce::ValueTree list;

        {
            const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
            list = listOf (selected);
        }

        if (list.isValid())
            presetColumn.setPresetList (list);

        checkLoadMore();
    }

    resized();
}

void SearchCols::checkLoadMore()
{
    const auto& selected = packColumn.getSelectedPack();

    if (presetViewport.getVerticalScrollBar().isVisible() || ! selected.isValid())
        return;

    juce::int64 listed = 0, expected = 1;
    int id = -1;

    {
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        listed = selected.getChildWithName ("presets").getNumChildren();
        // A count from the server is only a hint: a huge one must not mean "ask for ever".
        expected = selected.hasProperty ("preset_count") ? juce::jlimit ((juce::int64) 0, (juce::int64) 1000000, (juce::int64) selected["preset_count"]) : 1;
        id = idOf (selected);
    }

    const auto shown = (juce::int64) presetColumn.getNumItems();

    if (shown >= juce::jmax (expected, listed))
        return;

    auto* panel = findPanel();

    if (panel == nullptr)
        return;

    const auto q = panel->getQuery();

    if ((id == -1 && q.search.isNotEmpty()) || (id == q.packId && q.search.isEmpty()))
    {
        panel->nextPage();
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
    const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
    juce::String link;

    if (const auto asset = entry.getChildWithName ("asset"); asset.isValid())
    {
        if (asset.hasProperty ("download_link"))
            link = asset["download_link"].toString();
        else if (asset.hasProperty ("preview_link"))
            link = asset["preview_link"].toString();
    }

    if (entry.hasProperty ("preview_link"))
        link = entry["preview_link"].toString();

    return link.isEmpty() ? juce::URL() : juce::URL (link);
}

void SearchCols::downloadEntry (const juce::ValueTree& entry)
{
    const auto url = getPreviewUrl (entry);

    if (url.isEmpty())
        return;

    const auto file = API_Adaptor::getCacheFileForUrl (url, false);

    if (file != juce::File() && ! file.existsAsFile())
        libraryApi->downloadUrl (url);
}

//==============================================================================
void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    for (auto* c = e.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (const auto p = presetColumn.indexOfItem (c); p >= 0)
        {
            clickedPresetItem (p, e.getEventRelativeTo (c));
            break;
        }

        if (const auto k = packColumn.indexOfItem (c); k >= 0)
        {
            clickedPackItem (k, e);
            break;
        }
    }

    checkLoadMore();

    if (auto* panel = findPanel())
    {
        const auto& preset = presetColumn.getSelectedPreset();
        const auto& pack = packColumn.getSelectedPack();
        panel->setFocusedTree (preset.isValid() ? preset : pack);

        if (auto* layout = panel->findParentComponentOfClass<PresetBrowserLayout>())
            layout->showProperties (panel->getFocusedTree());
    }
}

void SearchCols::clickedPresetItem (int index, const juce::MouseEvent& e)
{
    auto* item = presetColumn.getItem (index);
    const auto entry = item->getEntry();
    juce::ValueTree pack;

    {
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        pack = entry.getParent().getParent();
    }

    presetColumn.setSelectedPreset (entry);
    packColumn.setSelectedPack (pack);

    if (sharedData->isDeveloperAccount() && e.mods.isRightButtonDown())
        showTreeMenu (entry);

    if (e.x >= item->getWidth() - previewHotZone)
        downloadEntry (entry);
}

void SearchCols::clickedPackItem (int index, const juce::MouseEvent& e)
{
    auto* item = packColumn.getItem (index);
    const auto pack = item != nullptr ? item->getPack() : juce::ValueTree();
    packColumn.setSelectedPack (pack);

    auto* panel = findPanel();

    if (panel != nullptr && pack.isValid())
        panel->enrichPack (pack);

    showListOf (pack);

    int id = -1;
    juce::String name;

    {
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        id = idOf (pack);
        name = pack.hasProperty ("name") ? pack["name"].toString() : juce::String();
    }

    if (panel != nullptr)
    {
        panel->updateQuery ([id, name] (SearchQuery& q)
        {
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

            q.page = 1;
            q.pageCount = 1;
        });

        panel->runPackSearch();
    }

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
    auto* panel = findPanel();
    const auto kind = panel != nullptr ? panel->getQuery().kind : 2;

    if (kind == 2)
    {
        juce::ValueTree record;

        {
            const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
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
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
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
        downloadEntry (entry);
    }
}

void SearchCols::hideBrowser()
{
    if (auto* layout = findParentComponentOfClass<PresetBrowserLayout>())
        layout->setVisible (false);
}

void SearchCols::showTreeMenu (const juce::ValueTree& tree)
{
    juce::PopupMenu menu;
    const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());

    auto addProperties = [] (juce::PopupMenu& m, const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto key = t.getPropertyName (i);
            m.addItem (key.toString() + " : " + t[key].toString(), false, false, [] {});
        }
    };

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
    return bar.isVisible() && bar.getCurrentRange().getEnd() + scrollEndSlack >= end && end > minScrollRange;
}

void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    auto* panel = findPanel();

    if (bar == &packViewport.getVerticalScrollBar() && isAtEnd (*bar))
    {
        int held = 0;

        {
            const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
            held = resultsTree.getChildWithName ("packs").getNumChildren();
        }

        if (held > packColumn.getMaxItems())
        {
            packColumn.growMaxItems();
            refreshColumns();
        }
        else if (! libraryApi->isThreadRunning() && panel != nullptr)
        {
            panel->nextPage();
        }
    }
    else if (bar == &presetViewport.getVerticalScrollBar() && isAtEnd (*bar) && ! libraryApi->isThreadRunning() && panel != nullptr)
    {
        if (const auto& selected = packColumn.getSelectedPack(); selected.isValid())
        {
            int id = -1;

            {
                const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
                id = idOf (selected);
            }

            panel->updateQuery ([id] (SearchQuery& q) { q.packId = id; });
        }

        panel->nextPage();
    }
}

//==============================================================================
void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Lists grow at their end, so the last place is looked at before a scan. The new
    // entry is passed by place, so the row later shows the list's own child.
    const auto last = parent.getNumChildren() - 1;
    const auto index = parent.getChild (last) == child ? last : parent.indexOf (child);
    bool first = false;

    {
        const juce::ScopedLock sl (addedLock);
        first = addedChildren.empty();
        addedChildren.emplace_back (parent, index);
    }

    // One message shows a whole burst of merged entries.
    if (first)
        juce::MessageManager::callAsync ([safe = safeSelf]
        {
            if (auto* self = safe.getComponent())
                self->handleAddedChildren();
        });
}

void SearchCols::handleAddedChildren()
{
    // A long burst is shown a part per message, so painting and clicks come between.
    constexpr size_t perMessage = 256;
    std::vector<std::pair<juce::ValueTree, int>> added;
    bool more = false;

    {
        const juce::ScopedLock sl (addedLock);
        const auto end = addedChildren.begin() + (std::ptrdiff_t) std::min (perMessage, addedChildren.size());
        added.assign (std::make_move_iterator (addedChildren.begin()), std::make_move_iterator (end));
        addedChildren.erase (addedChildren.begin(), end);
        more = ! addedChildren.empty();
    }

    for (const auto& [parent, index] : added)
        handleChildAdded (parent, index);

    // While entries wait, no other message for them is posted.
    if (more)
        juce::MessageManager::callAsync ([safe = safeSelf]
        {
            if (auto* self = safe.getComponent())
                self->handleAddedChildren();
        });
}

void SearchCols::handleChildAdded (const juce::ValueTree& parent, int index)
{
    juce::ValueTree entry, packs, grandParent;

    {
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        entry = parent.getChild (index);
        packs = resultsTree.getChildWithName ("packs");
        grandParent = parent.getParent();
    }

    if (parent == resultsTree || parent == packs)
    {
        refreshColumns();
        return;
    }

    if (! entry.isValid())
        return;

    const auto& selected = packColumn.getSelectedPack();

    if (selected.isValid() && grandParent == selected)
    {
        presetColumn.addPresetItem (entry);
        return;
    }

    juce::String packName;
    bool unknownPack = false;

    {
        const juce::ScopedLock sl (SearchLayout::getSearchResultsLock());
        packName = entry["pack"].toString();
        unknownPack = grandParent.hasType ("pack") && grandParent["name"].toString() == packName && idOf (grandParent) != idOf (entry);
    }

    if (unknownPack && packName.isNotEmpty())
        if (auto* panel = findPanel())
            sharedData->getLibraryManager().getOrCreatePack (panel->getProcessorName(), packName);
}

void SearchCols::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    // Only tiles show properties; entries are read when their rows paint.
    if (! tree.hasType ("pack"))
        return;

    juce::MessageManager::callAsync ([safe = safeSelf, tree]
    {
        if (auto* self = safe.getComponent())
            for (int i = 0; i < self->packColumn.getNumItems(); ++i)
                if (auto* item = self->packColumn.getItem (i); item->getPack() == tree)
                    item->refresh();
    });
}

void SearchCols::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == resultsTree)
        juce::MessageManager::callAsync ([safe = safeSelf]
        {
            if (auto* self = safe.getComponent())
                self->refreshColumns();
        });
}
