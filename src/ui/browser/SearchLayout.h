#pragma once

#include "online/ApiResult.h"
#include "online/SearchQuery.h"
#include "ui/browser/SearchBox.h"
#include "ui/browser/SearchCols.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <atomic>
#include <memory>
#include <unordered_map>

class API_Adaptor;
class InternalPlugin;
class MySharedData;

/** The preset browser's search panel: a search box, the "Local" and "Online"
    toggles and the results below. It finds the presets (for the sample player, the
    audio clips) of one processor in the local content on its thread "Preset Search"
    and on the web service through the library's shared web client, whose replies
    its thread "Online Results Parser" merges.

    Results live in a tree of type "results": a child "packs" of "pack" nodes, each
    with a child "presets" of preset or clip records; the pack "All" collects every
    entry. The tree is changed and read only under getSearchResultsLock(), taken
    before the library's lock, and each hold is short: the threads copy what they
    walk, match without a lock and merge one hit at a time.

    The panel keeps its own query (shared with the web client as a copy): it takes
    only replies whose request asked for that query, and only replies about packs it
    shows. Message thread, except where a member says otherwise.
*/
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Label::Listener,
                     public juce::Button::Listener,
                     private juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    /** The one lock of every panel's results (re-entrant); taken before the library's. */
    static juce::CriticalSection& getSearchResultsLock();

    /** Starts a search with the panel's query: local on the search thread, online
        through the web client. resetResults empties the results first. userStarted
        also asks the processor to rescan its preset folders. */
    void startSearch (bool resetResults, bool userStarted = true);

    /** Asks the search thread for a local search (any thread but the search thread). */
    void searchLocal();

    /** True while a local search is asked for or running. */
    bool isSearchingLocally() const noexcept { return searchRequested.load() || searching.load(); }
    /** True while a local search or the web client's worker runs: the busy arc turns. */
    bool isBusy() const;

    SearchQuery getQuery() const { return query.get(); }
    /** Changes the panel's query in place (short: it runs under the query's lock). */
    SearchQuery updateQuery (const std::function<void (SearchQuery&)>& change) { return query.update (change); }
    /** The online search again with the query as it is now: this panel's waiting
        replies are dropped first; other users of the shared client keep theirs. */
    void runPackSearch();
    /** The next page of the online search, when there is one. */
    void nextPage();
    const juce::String& getProcessorName() const noexcept { return processorName; }
    void setFocusedTree (const juce::ValueTree& tree) { focusedTree = tree; }
    /** The results tree (read it under getSearchResultsLock()). */
    juce::ValueTree getResultsTree() const { return resultsTree; }
    juce::ValueTree getFocusedTree() const { return focusedTree; }

    //==============================================================================
    // Merging, with getSearchResultsLock() (and the library's lock) held by the caller

    /** Merges a preset or clip record into the pack named packName and into "All".
        An entry matches by "id" when both have one, else by name ignoring case;
        replace copies the record onto the entry it matched. */
    void addPresetResult (const juce::String& packName, const juce::ValueTree& preset, bool replace);
    /** Merges a pack record; the library's record of the pack wins over it. */
    void addPackResult (const juce::ValueTree& pack);
    /** Fills a newly made result pack from the library (audio packs without a producer
        ask the web service). */
    void enrichPack (juce::ValueTree pack);
    /** Merges the clips of an audio search reply: by "id" only, never updated. */
    void addClipResults (const juce::ValueTree& clips);

    //==============================================================================
    /** The row width of the search box for a panel width. */
    static int boxWidthFor (int panelWidth) noexcept;

    /** Whether a preset record contains text in its name, pack, title, tags or producer. */
    static bool presetMatches (const juce::ValueTree& preset, const juce::String& text);
    /** Whether a pack record contains text in its name, pack name or producer. */
    static bool packMatches (const juce::ValueTree& pack, const juce::String& text);
    /** The pack a local preset file belongs to, from where it lies in the downloads
        folder; fallback for files elsewhere. Empty when a downloaded file is gone. */
    static juce::String packForPath (const juce::String& path, const juce::String& fallback);

    SearchBox& getSearchBox() noexcept { return searchBox; }
    juce::Button& getLocalButton() noexcept { return localButton; }
    juce::Button& getOnlineButton() noexcept { return onlineButton; }
    SearchCols& getResultsArea() noexcept { return columns; }

    //==============================================================================
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void labelTextChanged (juce::Label*) override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    class SearchThread;
    class OnlineResultsParser;
    struct EntryKeys;
    struct EntryIndex;
    struct PackIndex;
    struct QueuedReply;

    void timerCallback() override;

    /** Search thread: one local search with the query as it is now. */
    void performLocalSearch (juce::Thread& thread);
    /** Parser thread: routes one reply that was taken for this panel. */
    void handleApiResult (const QueuedReply& reply, juce::Thread& thread);
    void mergeSearchResponse (const juce::ValueTree& reply, const QueuedReply& queued);
    /** Message thread: after a reply was merged. */
    void applyPaging (const ApiResult& result);

    /** Takes this panel's replies out of the shared client (message thread). */
    void collectReplies();
    bool isReplyForQuery (const ApiResult& result, const SearchQuery& q) const;

    void requestChangeDrivenSearch();
    void runChangeDrivenSearch();

    PackIndex& findOrCreatePack (const juce::String& name, bool withAllId, bool& created);
    void mergeEntry (PackIndex& pack, const juce::ValueTree& record, const EntryKeys& keys, bool replace);

    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree focusedTree { "focused" }, resultsTree { "results" };
    SearchBox searchBox;
    juce::DrawableButton localButton { "Local", juce::DrawableButton::ImageFitted };
    juce::DrawableButton onlineButton { "Online", juce::DrawableButton::ImageFitted };
    SearchCols columns;

    std::atomic<bool> searchRequested { false }, searching { false };
    std::atomic<int> generation { 0 };
    juce::WeakReference<InternalPlugin> processor;
    InternalPlugin* const searchedProcessor; // the search thread's, valid while the panel is
    const juce::String processorName;
    API_Adaptor* apiClient = nullptr;
    GuardedSearchQuery query;

    // The processor's pack records, copied on the message thread for the next local search.
    juce::CriticalSection packsSnapshotLock;
    juce::ValueTree packsSnapshot;

    // Lookup of the results tree, guarded by getSearchResultsLock() like the tree.
    std::unordered_map<juce::String, std::unique_ptr<PackIndex>> packIndex;

    juce::StringArray handledPackReplies;
    juce::uint32 lastChangeSearchMs = 0;
    bool changeSearchScheduled = false;
    std::unique_ptr<juce::Timer> changeSearchTimer;

    juce::Component::SafePointer<SearchLayout> safeSelf;
    std::unique_ptr<SearchThread> searchThread;
    std::unique_ptr<OnlineResultsParser> resultsParser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
