#pragma once

#include "ui/browser/PackColumn.h"
#include "ui/browser/PresetColumn.h"

#include <memory>
#include <utility>
#include <vector>

class API_Adaptor;
class InternalPlugin;
class MySharedData;

/** The result area of the browser's search panel: packs on the left, the entries
    of the selected pack on the right, each in its own scrolling column. It follows
    the panel's results tree as the search threads fill it, turns clicks into
    selection, loading and downloading, and asks for more when a column is
    scrolled to its end.

    Tree callbacks arrive on the threads that change the tree and only post
    messages; everything else runs on the message thread, reading the tree under
    the results lock. */
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener
{
public:
    using PackColumn = ::PackColumn;
    using PresetColumn = ::PresetColumn;

    static constexpr int previewHotZone = 20; // a click this near a row's right edge downloads
    static constexpr int scrollEndSlack = 15;
    static constexpr int minScrollRange = 30;

    explicit SearchCols (InternalPlugin* processor);
    ~SearchCols() override;

    /** The panel's results tree; the columns listen to it from now on. */
    void setResultsTree (const juce::ValueTree& tree);
    /** Before a new search: no tiles, no rows, no selection. */
    void reset();

    void refreshColumns();
    void checkLoadMore();
    void downloadEntry (const juce::ValueTree& entry);
    static juce::URL getPreviewUrl (const juce::ValueTree& entry);

    PackColumn& getPackColumn() noexcept { return packColumn; }
    PresetColumn& getPresetColumn() noexcept { return presetColumn; }
    juce::Viewport& getPackViewport() noexcept { return packViewport; }
    juce::Viewport& getPresetViewport() noexcept { return presetViewport; }

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    /** Whether a scroll bar stands at the end of what it scrolls. */
    static bool isAtEnd (const juce::ScrollBar& bar);

private:
    class SearchLayout* findPanel() const;
    void clickedPresetItem (int index, const juce::MouseEvent&);
    void clickedPackItem (int index, const juce::MouseEvent&);
    void showTreeMenu (const juce::ValueTree& tree);
    void handleChildAdded (const juce::ValueTree& parent, int index);
    void handleAddedChildren();
    void showListOf (const juce::ValueTree& pack);
    void hideBrowser();

    juce::WeakReference<InternalPlugin> processor;
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* libraryApi = nullptr;
    juce::ValueTree resultsTree;
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packViewport, presetViewport;
    juce::Component::SafePointer<SearchCols> safeSelf; // made on the message thread, copied by tree callbacks

    // Children added since the message that shows them was posted, in order.
    juce::CriticalSection addedLock;
    std::vector<std::pair<juce::ValueTree, int>> addedChildren;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};
