#pragma once

#include "ui/browser/PackColumn.h"
#include "ui/browser/PresetColumn.h"

#include <functional>
#include <memory>

class API_Adaptor;
class InternalPlugin;
class MySharedData;
class PresetSearch;

/** The result area of the browser's search panel: packs on the left, the entries
    of the selected pack on the right, each in its own scrolling column. It follows
    the search's results tree as the search fills it, turns clicks into selection,
    loading and downloading, and asks the search for more when a column is
    scrolled to its end. Message thread only, as the results tree is. */
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener,
                   private juce::AsyncUpdater
{
public:
    using PackColumn = ::PackColumn;
    using PresetColumn = ::PresetColumn;

    static constexpr int previewHotZone = 20; // a click this near a row's right edge downloads
    static constexpr int scrollEndSlack = 15;
    static constexpr int minScrollRange = 30;

    SearchCols (InternalPlugin* processor, PresetSearch& search);
    ~SearchCols() override;

    /** Before a new search: no tiles, no rows, no selection. */
    void reset();

    /** Shows the packs not yet shown and the selected pack's whole list. Packs added to the
        results are shown this way once the message that added them is over. */
    void refreshColumns();
    void checkLoadMore();
    void downloadEntry (const juce::ValueTree& entry);
    static juce::URL getPreviewUrl (const juce::ValueTree& entry);

    /** Told when the entry the user focused changes (invalid: none). */
    std::function<void (const juce::ValueTree&)> onFocusChanged;
    /** Told when the user loaded an entry. */
    std::function<void()> onEntryLoaded;

    PackColumn& getPackColumn() noexcept { return packColumn; }
    PresetColumn& getPresetColumn() noexcept { return presetColumn; }
    juce::Viewport& getPackViewport() noexcept { return packViewport; }
    juce::Viewport& getPresetViewport() noexcept { return presetViewport; }

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Whether a scroll bar stands at the end of what it scrolls. */
    static bool isAtEnd (const juce::ScrollBar& bar);

private:
    void handleAsyncUpdate() override;
    /** Stops hearing the tree while a web reply merges and catches up once after it. */
    void followReplyMerge (bool merging);
    void clickedPresetItem (int index, const juce::MouseEvent&);
    void clickedPackItem (int index, const juce::MouseEvent&);
    void showTreeMenu (const juce::ValueTree& tree);
    void showListOf (const juce::ValueTree& pack);
    void hideBrowser();

    juce::WeakReference<InternalPlugin> processor;
    PresetSearch& search;
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* libraryApi = nullptr;
    juce::ValueTree resultsTree;
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packViewport, presetViewport;

    // What the tree held when the reply that merges now began: the number of its top-level
    // children and packs, and of the shown list's entries.
    struct Counts
    {
        int topLevel = 0, packs = 0, shown = 0;
    } beforeMerge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};
