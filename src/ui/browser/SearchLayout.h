#pragma once

#include "library/PresetSearch.h"
#include "ui/browser/SearchBox.h"
#include "ui/browser/SearchCols.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class InternalPlugin;

/** The preset browser's search panel: a search box, the "Local" and "Online"
    toggles, a line that says what became of the search, and the result columns
    below. It is a view of the library's search for one processor (PresetSearch):
    it turns typing and clicks into queries and shows the results and outcome the
    search reports. Message thread only. */
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Label::Listener,
                     public juce::Button::Listener,
                     private juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    PresetSearch& getSearch() noexcept { return *search; }

    /** Starts a search with the query: resetResults empties the results (and the
        columns) first; userStarted also asks the processor to tidy its folders. */
    void startSearch (bool resetResults, bool userStarted = true);
    /** Asks for a local search with the query as it is now. */
    void searchLocal() { search->searchLocal(); }

    bool isSearchingLocally() const noexcept { return search->isSearchingLocally(); }
    /** True while a local search or the web client's worker runs: the busy arc turns. */
    bool isBusy() const { return search->isBusy(); }

    SearchQuery getQuery() const { return search->getQuery(); }
    SearchQuery updateQuery (const std::function<void (SearchQuery&)>& change) { return search->updateQuery (change); }
    juce::ValueTree getResultsTree() const { return search->getResultsTree(); }
    juce::ValueTree getFocusedTree() const { return focusedTree; }
    /** Merges a preset record into the results, as a search does. */
    void addPresetResult (const juce::String& packName, const juce::ValueTree& preset, bool replace)
    {
        search->addPresetResult (packName, preset, replace);
    }

    /** Told when the entry the user focused changes (invalid: none). */
    std::function<void (const juce::ValueTree&)> onFocusChanged;
    /** Told when the user loaded an entry and the browser may close. */
    std::function<void()> onEntryLoaded;

    /** The row width of the search box for a panel width. */
    static int boxWidthFor (int panelWidth) noexcept;

    SearchBox& getSearchBox() noexcept { return searchBox; }
    juce::Button& getLocalButton() noexcept { return localButton; }
    juce::Button& getOnlineButton() noexcept { return onlineButton; }
    SearchCols& getResultsArea() noexcept { return columns; }
    /** The line that says what became of the search (empty while there is nothing to say). */
    const juce::Label& getOutcomeLabel() const noexcept { return outcome; }

    //==============================================================================
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void labelTextChanged (juce::Label*) override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    void timerCallback() override;
    void showOutcome();
    void setFocusedTree (const juce::ValueTree& tree);

    juce::WeakReference<InternalPlugin> processor;
    std::unique_ptr<PresetSearch> search;
    juce::ValueTree focusedTree { "focused" };
    SearchBox searchBox;
    juce::DrawableButton localButton { "Local", juce::DrawableButton::ImageFitted };
    juce::DrawableButton onlineButton { "Online", juce::DrawableButton::ImageFitted };
    juce::Label outcome;
    SearchCols columns;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
