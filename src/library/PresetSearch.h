#pragma once

#include "library/PresetFileCatalogue.h"
#include "library/SearchResults.h"
#include "online/ApiResult.h"
#include "online/SearchQuery.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class API_Adaptor;
class LibraryManager;
class PresetCatalogue;

/** The library's search for one processor, as the preset browser shows it: the
    catalogue of its local presets (every preset file in its folders, and the
    library's records of its presets and packs), the query, the results and what
    became of the search, local and online.

    The local walk runs on the thread "Preset Search" and hands its matches to the
    message thread, which merges them a part at a time; web replies come through
    the library's shared web client and are merged on the message thread too. So
    the results tree changes only on the message thread, and views read it without
    any lock. Listeners hear a change message whenever the results or the outcome
    changed. Message thread, except where a member says otherwise.
*/
class PresetSearch : public juce::ChangeBroadcaster,
                     private juce::ChangeListener,
                     private juce::AsyncUpdater
{
public:
    /** What is searched: one processor's presets. */
    struct Source
    {
        juce::String processorName;
        PresetCatalogue* catalogue = nullptr; // the processor's records; outlives the search
        std::function<void()> rescan;        // asks the processor to tidy its preset folders
    };

    /** What became of the online part of the last search. */
    enum class Online
    {
        off,           // not asked for
        notSetUp,      // no web service is configured
        waiting,       // asked, no reply yet
        answered,      // every reply so far was read
        unreachable,   // no reply came (refused, silent, cut off) or the service said it failed
        unreadable     // a reply came that is no answer the browser can read
    };

    PresetSearch (LibraryManager& library, Source source);
    ~PresetSearch() override;

    //==============================================================================
    // The query

    SearchQuery getQuery() const { return query.get(); }
    /** Changes the query in place (short: it runs under the query's lock). Any thread. */
    SearchQuery updateQuery (const std::function<void (SearchQuery&)>& change) { return query.update (change); }

    /** Starts a search with the query: local on the search thread, online through the
        web client. resetResults empties the results first; userStarted also asks the
        processor to tidy its preset folders. */
    void startSearch (bool resetResults, bool userStarted = true);
    /** Asks the search thread for a local search. */
    void searchLocal();
    /** A local search because something changed (a preset saved, the library read):
        at most one per half second, and one after a running search. */
    void requestChangeDrivenSearch();
    /** The online search again with the query as it is now: this search's waiting
        replies are dropped first; other users of the shared client keep theirs. */
    void runPackSearch();
    /** The next page of the online search, when there is one. */
    void nextPage();

    //==============================================================================
    // Results

    const juce::ValueTree& getResultsTree() const noexcept { return results.getTree(); }
    const SearchResults& getResults() const noexcept { return results; }

    /** Merges a preset or clip record into its pack and "All" (see SearchResults). */
    void addPresetResult (const juce::String& packName, const juce::ValueTree& preset, bool replace);
    /** Merges the preset records of a web reply that only this search holds: they
        leave the list, and the list its reply, and join the results themselves, "All"
        taking copies. */
    void takeReplyPresets (juce::ValueTree presets);
    /** Called around each takeReplyPresets, within its message: true before the first
        record merges, false after the last. The results tree tells its listeners of every
        entry appended; a view may stop listening meanwhile and catch up once after. */
    std::function<void (bool merging)> onReplyMerge;
    /** Merges a pack record; the library's record of the pack wins over it. */
    void addPackResult (const juce::ValueTree& pack);
    /** Fills a result pack from the library (audio packs without a producer ask the web service). */
    void enrichPack (juce::ValueTree pack);
    void addClipResults (const juce::ValueTree& clips);

    //==============================================================================
    // What became of it

    /** True while a local search is asked for, runs, or has matches still to merge. */
    bool isSearchingLocally() const noexcept { return searchRequested.load() || searching.load() || mergesPending.load(); }
    /** True while the search thread is asked for a walk or walks. Any thread. */
    bool isWalking() const noexcept { return searchRequested.load() || searching.load(); }
    /** True while a local search or the web client's worker runs. */
    bool isBusy() const;
    Online getOnline() const noexcept { return online; }

    /** What a view shows under the search box once the search has come to rest:
        nothing found, the service could not be reached (and local results are
        shown), and so on; empty while searching or when the results speak for
        themselves. */
    juce::String describeOutcome() const;

    //==============================================================================
    const juce::String& getProcessorName() const noexcept { return processorName; }
    LibraryManager& getLibrary() noexcept { return library; }

    /** Whether a preset record contains text in its name, pack, title, tags or producer,
        letter case ignored in any script. */
    static bool presetMatches (const juce::ValueTree& preset, const juce::String& text);
    /** Whether a pack record contains text in its name, pack name or producer. */
    static bool packMatches (const juce::ValueTree& pack, const juce::String& text);
    /** The pack a local preset file belongs to, from where it lies in the downloads
        folder; fallback for files elsewhere. Empty when a downloaded file is gone. */
    static juce::String packForPath (const juce::String& path, const juce::String& fallback);

private:
    class SearchThread;
    class ChangeSearchTimer;
    struct Match
    {
        juce::String pack;
        juce::ValueTree record;
        bool isPack = false;
    };

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    /** Search thread: one local search with the query as it is now. */
    void performLocalSearch (juce::Thread& thread);

    void collectReplies();
    bool isReplyForQuery (const ApiResult& result, const SearchQuery& q) const;
    void takeSearchReply (const ApiResult& result);
    void mergeSearchResponse (const juce::ValueTree& reply, const juce::URL& request);
    void runChangeDrivenSearch();
    void runOnline (const SearchQuery& q);

    LibraryManager& library;
    API_Adaptor& api;
    const juce::String processorName;
    PresetCatalogue* const catalogue;
    const std::function<void()> rescan;

    GuardedSearchQuery query;
    SearchResults results;
    Online online = Online::off;
    std::atomic<int> generation { 0 }; // which search the results belong to

    // The processor's pack records, copied on the message thread for the next local search.
    juce::CriticalSection packsSnapshotLock;
    juce::ValueTree packsSnapshot;

    // The walk's matches on their way to the message thread, with the search they belong to.
    juce::CriticalSection matchesLock;
    std::vector<Match> matches;
    int matchesGeneration = 0;
    std::shared_ptr<const std::set<juce::String>> walkedFiles; // the preset files the last whole walk saw
    std::atomic<bool> searchRequested { false }, searching { false }, mergesPending { false };

    PresetFileCatalogue files; // the search thread's own

    juce::StringArray handledPackReplies;
    juce::uint32 lastChangeSearchMs = 0;
    bool changeSearchScheduled = false;
    std::unique_ptr<ChangeSearchTimer> changeSearchTimer;
    std::unique_ptr<SearchThread> searchThread;

    JUCE_DECLARE_NON_COPYABLE (PresetSearch)
};
