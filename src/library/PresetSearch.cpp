/*
 * Runs one query against the local library and the online service and merges both into one result
 * list. A background thread walks copies of the library's records and the preset files, and passes
 * matches in parts through a locked queue that handleAsyncUpdate empties on the message thread.
 * Online replies arrive as change messages, are checked against the current query and are merged
 * by kind. A generation number, raised whenever earlier results become void, lets matches of an
 * outdated walk be dropped. Library changes start further local searches, spaced out by a timer.
 */
#include "PresetSearch.h"

#include "LibraryManager.h"
#include "PresetCatalogue.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "online/ReplyOutcome.h"

#include <algorithm>
#include <string>
#include <utility>

#include <locale.h>
#include <wctype.h>

namespace
{
// The shortest time between two searches caused by library changes.
constexpr int changeSearchIntervalMs = 500;
// Pages up to this one are fetched one after another as replies come in. Later pages wait for
// nextPage.
constexpr int maxAutomaticPages = 3;
// The number of matches merged in one message: 600 matches take three messages, of 256, 256 and
// 88.
constexpr size_t mergesPerMessage = 256;
// How many records the walk looks at before it hands what it found so far over.
constexpr size_t recordsPerPart = 256;

// A missing parameter and an empty one both give an empty text. Callers that must tell them apart
// look at getParameterNames themselves.
juce::String parameterOf (const juce::URL& url, const juce::String& name)
{
    const auto index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

bool isOneOf (const juce::String& url, std::initializer_list<const juce::String*> paths)
{
    const auto base = API_Adaptor::getApiBaseUrl();

    // Without a base address the comparison below would be with the bare paths.
    if (base.isEmpty())
        return false;

    for (auto* path : paths)
        if (url == base + *path)
            return true;

    return false;
}

bool isSearchEndpoint (const juce::String& url)
{
    return isOneOf (url, { &ApiPaths::searchAudio, &ApiPaths::searchClipPacks, &ApiPaths::getPresets, &ApiPaths::searchPresetPacks });
}

/** A letter's lower case for all of Unicode. The framework's case functions follow the
    process's locale, which a plug-in must leave as it is and which knows no case beyond
    ASCII; a locale object of our own does, without touching the process's. */
juce::juce_wchar foldCase (juce::juce_wchar c)
{
    static const locale_t unicode = newlocale (LC_CTYPE_MASK, "C.UTF-8", locale_t {});

    // ASCII takes the short way, and everything does when the system could not supply the locale.
    // Matching then still works but may be case-sensitive beyond ASCII.
    if (c < 128 || unicode == locale_t {})
        return juce::CharacterFunctions::toLowerCase (c);

    return (juce::juce_wchar) towlower_l ((wint_t) c, unicode);
}

// Folds one character to one character, the same way as containsFolded, so the two can be compared
// position by position.
std::u32string folded (const juce::String& text)
{
    std::u32string out;
    out.reserve ((size_t) text.length());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        out.push_back ((char32_t) foldCase (p.getAndAdvance()));

    return out;
}

/** Whether text holds part (already folded) in any letter case, without a copy of text. */
bool containsFolded (const juce::String& text, const std::u32string& part)
{
    if (part.empty())
        return true;

    for (auto start = text.getCharPointer(); ! start.isEmpty(); ++start)
    {
        auto p = start;
        size_t matched = 0;

        // Compares from this start until the first difference. A text that ends early leaves
        // matched short of the part's size and so does not count.
        while (matched < part.size() && ! p.isEmpty() && (char32_t) foldCase (p.getAndAdvance()) == part[matched])
            ++matched;

        if (matched == part.size())
            return true;
    }

    return false;
}

// The text must appear whole in one of the fields. It is not split into words, so "deep bass" does
// not match a name with "deep" and a tag with "bass".
bool anyHolds (const juce::ValueTree& record, std::initializer_list<const char*> keys, const juce::String& text)
{
    if (text.isEmpty())
        return true;

    const auto part = folded (text);

    for (auto* key : keys)
        if (containsFolded (record[key].toString(), part))
            return true;

    return false;
}

/** Takes a lock without blocking for long: gives up when stop() says so. */
bool enterUnlessStopped (juce::CriticalSection& lock, const std::function<bool()>& stop)
{
    // On true the caller holds the lock and must call exit itself. stop is asked only while the
    // lock is taken, so a free lock is entered even when a stop is pending.
    while (! lock.tryEnter())
    {
        if (stop())
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}
} // namespace

//==============================================================================
class PresetSearch::SearchThread : public juce::Thread
{
public:
    explicit SearchThread (PresetSearch& o) : juce::Thread ("Preset Search"), owner (o) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            // The exchange takes the request and clears it in one step, so several requests made
            // during a search lead to one further search.
            if (! owner.searchRequested.exchange (false))
            {
                // searchLocal raises searching before searchRequested, so this may clear the flag
                // of a request that has just come in. The check below, or the notify that ends the
                // wait, starts the next round, which raises it again.
                owner.searching = false;

                // A request made after the exchange has notified us: the wait returns at once.
                if (owner.searchRequested.load())
                    continue;

                wait (-1);
                continue;
            }

            owner.searching = true;
            owner.performLocalSearch (*this);
        }

        owner.searching = false;
    }

private:
    PresetSearch& owner;
};

class PresetSearch::ChangeSearchTimer : public juce::Timer
{
public:
    explicit ChangeSearchTimer (PresetSearch& o) : owner (o) {}
    void timerCallback() override { owner.runChangeDrivenSearch(); }

private:
    PresetSearch& owner;
};

//==============================================================================
PresetSearch::PresetSearch (LibraryManager& lib, Source source)
    : library (lib),
      api (lib.getApi()),
      processorName (source.processorName),
      catalogue (source.catalogue),
      rescan (std::move (source.rescan)),
      files (source.processorName)
{
    // The query the last search of the process left, for this processor's kind of content.
    auto initial = api.getLastQuery();
    // The fields set here start afresh. The others, such as useLocal and useOnline, keep what the
    // last query held.
    initial.productName = processorName;
    initial.search = {};
    initial.packName = {};
    initial.packId = -1;
    initial.page = 1;
    initial.pageCount = 1;
    // Kind 0 goes with the audio search and kind 2 with the preset search, as isReplyForQuery
    // tells them apart.
    initial.kind = processorName == LibraryManager::samplePlayerName ? 0 : 2;
    query.set (initial);

    results.onPackCreated = [this] (juce::ValueTree pack) { enrichPack (pack); };

    // The timer and the thread are made before the listeners are added, because a library change
    // can use both.
    changeSearchTimer = std::make_unique<ChangeSearchTimer> (*this);
    searchThread = std::make_unique<SearchThread> (*this);

    library.addReplyListener (this);
    library.addChangeListener (this);
    searchThread->startThread();
    lastChangeSearchMs = juce::Time::getMillisecondCounter();
}

PresetSearch::~PresetSearch()
{
    // Listeners and timer go first, so that no change asks for another search while the thread is
    // being stopped.
    library.removeReplyListener (this);
    library.removeChangeListener (this);
    changeSearchTimer.reset();
    cancelPendingUpdate();

    // Every wait of the thread checks for this, so the join is short.
    searchThread->signalThreadShouldExit();
    // Wakes the thread if it sits in its endless wait. The join then has no time limit, so the
    // thread is never killed while it uses this object's members.
    searchThread->notify();
    searchThread->stopThread (-1);
}

//==============================================================================
void PresetSearch::startSearch (bool resetResults, bool userStarted)
{
    if (resetResults)
    {
        ++generation;
        results.clear();
        online = Online::off;
    }

    const auto q = query.update ([] (SearchQuery& s) { s.page = juce::jmax (1, s.page); });

    if (q.useLocal)
    {
        // Only what the user asks for tidies the folders; the tidying's own change
        // message then refreshes the results without asking again.
        if (userStarted && rescan != nullptr)
            rescan();

        searchLocal();
    }

    if (q.useOnline)
        runOnline (q);

    sendChangeMessage();
}

void PresetSearch::runOnline (const SearchQuery& q)
{
    // A new online search may show packs again that earlier replies had refreshed, so those
    // replies are allowed to count once more.
    handledPackReplies.clear();

    if (API_Adaptor::getApiBaseUrl().isEmpty())
    {
        online = Online::notSetUp;
        return;
    }

    // A failure already noted is not hidden by the next request. It stays until startSearch resets
    // the results and sets the state to off.
    if (online != Online::unreachable && online != Online::unreadable)
        online = Online::waiting;

    api.runSearch (q, false);
}

void PresetSearch::searchLocal()
{
    // The pack tree is copied here, on the caller's side, so the search thread does not read the
    // catalogue's live packs.
    if (catalogue != nullptr)
    {
        const juce::ScopedLock sl (packsSnapshotLock);
        packsSnapshot = catalogue->getPacksTree().createCopy();
    }

    // Raised here and not just in the thread, so a requested search does not look finished before
    // the thread wakes. Setting searchRequested also stops a walk in progress, because its stop
    // test reads the same flag.
    searching = true;
    searchRequested = true;
    searchThread->notify();
}

void PresetSearch::runPackSearch()
{
    // Replies on their way for the query this replaces are dropped; so are this
    // search's cached replies. The shared client's other requests stay.
    ++generation;

    // toString (false) leaves out the parameters, so the address can be compared with the bare
    // endpoints. Replies that name another product are left for whoever asked for them.
    for (const auto& result : api.getAllResults())
        if (const auto url = result.url.toString (false); isSearchEndpoint (url))
            if (const auto product = parameterOf (result.url, "product_name"); product.isEmpty() || product == processorName)
                api.removeResult (result);

    if (const auto q = query.get(); q.useOnline)
        runOnline (q);

    sendChangeMessage();
}

void PresetSearch::nextPage()
{
    bool advanced = false;
    // The test and the step happen inside one update, so the page cannot pass pageCount. pageCount
    // is 1 until a reply brings the real number, and until then this does nothing.
    const auto q = query.update ([&advanced] (SearchQuery& s)
    {
        advanced = s.page < s.pageCount;

        if (advanced)
            ++s.page;
    });

    if (advanced && q.useOnline)
        api.runSearch (q, false);
}

void PresetSearch::requestChangeDrivenSearch()
{
    if (! query.get().useLocal || changeSearchScheduled)
        return;

    // Unsigned subtraction gives the right distance even when the millisecond counter has wrapped
    // around. A change 200 ms after the last search sets the timer to 300 ms, and changes until
    // then return above because a search is already scheduled.
    const auto since = juce::Time::getMillisecondCounter() - lastChangeSearchMs;

    if (since >= (juce::uint32) changeSearchIntervalMs)
    {
        runChangeDrivenSearch();
        return;
    }

    changeSearchScheduled = true;
    changeSearchTimer->startTimer (changeSearchIntervalMs - (int) since);
}

void PresetSearch::runChangeDrivenSearch()
{
    // A juce::Timer repeats until stopped, and this method is also called directly, so it clears
    // the schedule first in either case.
    changeSearchTimer->stopTimer();
    changeSearchScheduled = false;

    // What changed during a running search is picked up by one search after it.
    if (isSearchingLocally())
    {
        changeSearchScheduled = true;
        changeSearchTimer->startTimer (changeSearchIntervalMs);
        return;
    }

    lastChangeSearchMs = juce::Time::getMillisecondCounter();
    searchLocal();
    sendChangeMessage();
}

void PresetSearch::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &api)
        collectReplies();
    else if (source == &library)
        requestChangeDrivenSearch();
}

//==============================================================================
bool PresetSearch::isBusy() const
{
    return isSearchingLocally() || api.isThreadRunning();
}

// Returns an empty text when there is nothing to explain. With the service unreachable, local
// search on and some results it gives "The preset service could not be reached. Local results are
// shown".
juce::String PresetSearch::describeOutcome() const
{
    const auto q = query.get();
    juce::StringArray said;

    switch (online)
    {
        case Online::unreachable: said.add ("The preset service could not be reached"); break;
        case Online::unreadable: said.add ("The preset service's answer could not be read"); break;
        case Online::notSetUp: said.add ("No preset service is set up"); break;
        case Online::off:
        case Online::waiting:
        case Online::answered: break;
    }

    // With local search off and nothing online to answer, the empty list is no broken library.
    if (! q.useLocal && online != Online::waiting && online != Online::answered)
        said.insert (0, "Local search is off");

    const auto stillSearching = isSearchingLocally() || online == Online::waiting;
    const auto nothing = results.getNumEntries() == 0 && results.getNumPacks() == 0;

    // "Nothing found" waits until both the local walk and the online request are done, because
    // results may still arrive before that.
    if (nothing && ! stillSearching)
        said.add (q.search.isNotEmpty() ? "Nothing found for \"" + q.search + "\"" : juce::String ("Nothing found"));
    else if (! said.isEmpty() && q.useLocal)
        said.add ("Local results are shown");

    return said.joinIntoString (". ");
}

//==============================================================================
bool PresetSearch::presetMatches (const juce::ValueTree& preset, const juce::String& text)
{
    return anyHolds (preset, { "name", "pack", "title", "tags", "producer" }, text);
}

bool PresetSearch::packMatches (const juce::ValueTree& pack, const juce::String& text)
{
    return anyHolds (pack, { "name", "pack_name", "producer" }, text);
}

// The fallback is returned for paths outside the downloads folder. An empty result means that a
// downloaded file no longer exists, and performLocalSearch leaves such a record out.
juce::String PresetSearch::packForPath (const juce::String& path, const juce::String& fallback)
{
    if (! juce::File::isAbsolutePath (path))
        return fallback;

    const juce::File file (path);
    const auto downloads = SharedConstants::userDownloadsFolder();

    if (! SafeFiles::isInside (file, downloads))
        return fallback;

    if (! file.existsAsFile())
        return {};

    const auto media = downloads.getChildFile ("API").getChildFile ("Media");

    if (SafeFiles::isInside (file, media))
    {
        // The folder two levels below the media folder names the pack.
        auto f = file;

        // Climbs until the grandparent is the media folder: from Media/x/Pack/sub/a.wav it passes
        // "sub" and stops at "Pack". The first condition ends the climb at the root, which is its
        // own parent.
        while (f.getParentDirectory() != f && f.getParentDirectory().getParentDirectory() != media)
            f = f.getParentDirectory();

        return f.getFileName();
    }

    return file.getParentDirectory().getFileName();
}

//==============================================================================
void PresetSearch::performLocalSearch (juce::Thread& thread)
{
    // Read before the query. If a reset comes between the two, this walk carries the old number
    // and its matches are dropped. The other way round, matches for the old query could pass as
    // new ones.
    const auto walk = generation.load();
    const auto q = query.get();
    auto stop = [this, &thread] { return thread.threadShouldExit() || searchRequested.load(); };
    std::vector<Match> found;

    // Stays null until the file walk begins. A null set tells handleAsyncUpdate to remove nothing,
    // as when local search is off.
    std::shared_ptr<std::set<juce::String>> seenFiles;

    // Matches go over in parts while the walk goes on, so the first ones show at
    // once; only the last part says which files the whole walk saw.
    const auto handOver = [&] (bool whole)
    {
        {
            const juce::ScopedLock sl (matchesLock);

            // The first part of a newer generation discards what is still queued from an older
            // one. Walks of the same generation add to the queue.
            if (matchesGeneration != walk)
            {
                matches.clear();
                walkedFiles = nullptr;
            }

            matchesGeneration = walk;
            matches.insert (matches.end(), std::make_move_iterator (found.begin()), std::make_move_iterator (found.end()));

            if (whole)
                walkedFiles = seenFiles;

            mergesPending = true;
        }

        found.clear();
        triggerAsyncUpdate();
    };

    size_t walkedSincePart = 0;
    const auto handOverNowAndThen = [&]
    {
        // Records are counted whether they match or not, and the count restarts only at a
        // handover. After 256 records without a match, the next match is therefore handed over at
        // once.
        if (++walkedSincePart >= recordsPerPart && ! found.empty())
        {
            walkedSincePart = 0;
            handOver (false);
        }
    };

    if (! q.useLocal)
    {
        handOver (true);
        return;
    }

    const auto& text = q.search;
    const auto addIfMatching = [&] (const juce::ValueTree& preset)
    {
        if (! preset.isValid() || ! presetMatches (preset, text))
            return;

        auto pack = preset["pack"].toString();

        if (pack.isEmpty())
            pack = "User";

        // A record with a path is listed under the pack its file lies in, which takes precedence
        // over the pack the record names.
        if (preset.hasProperty ("path"))
        {
            pack = packForPath (preset["path"].toString(), pack);

            if (pack.isEmpty())
                return;
        }

        found.push_back ({ std::move (pack), preset, false });
    };

    // The library's records of the processor's presets (web and downloaded ones), copied
    // under their lock a part at a time: the lock is held briefly, and the first matches
    // show long before a list of thousands would be copied whole. A record that a change
    // between parts moves is met twice (and makes one entry) or waits for the next search.
    if (catalogue != nullptr)
    {
        auto& treeLock = catalogue->getTreeLock();
        std::vector<juce::ValueTree> part;

        for (int start = 0;; start += (int) recordsPerPart)
        {
            if (! enterUnlessStopped (treeLock, stop))
                return;

            const auto& records = catalogue->getPresetsTree();
            // The list may have shrunk between two parts. If end then lies before start, the loop
            // below does nothing and the empty part ends the walk.
            const auto end = std::min (records.getNumChildren(), start + (int) recordsPerPart);
            part.clear();

            // Real copies, because the originals may change as soon as the lock is released and
            // the matching runs without it.
            for (int i = start; i < end; ++i)
                part.push_back (records.getChild (i).createCopy());

            treeLock.exit();

            for (const auto& preset : part)
            {
                if (stop())
                    return;

                addIfMatching (preset);
                handOverNowAndThen();
            }

            // A part that is not full was the last one. With exactly 512 records a third, empty
            // round finds the end.
            if (part.size() < recordsPerPart)
                break;
        }
    }

    // Every preset file in the processor's folders, saved in this run or any other.
    seenFiles = std::make_shared<std::set<juce::String>>();

    for (const auto& preset : files.scan (stop))
    {
        // Each file is noted before the matching, even if it does not match: the set records which
        // files exist, not which ones fit the query.
        seenFiles->insert (preset["path"].toString());
        addIfMatching (preset);
        handOverNowAndThen();
    }

    // A scan that was cut short has not seen all files. Handing its set over as whole would remove
    // the entries of files that are still there.
    if (stop())
        return;

    juce::ValueTree packs;

    {
        const juce::ScopedLock sl (packsSnapshotLock);
        // Takes a handle, not a copy. A later searchLocal puts a new tree into packsSnapshot and
        // leaves the one held here unchanged.
        packs = packsSnapshot;
    }

    for (const auto& pack : packs)
        if (pack.isValid() && packMatches (pack, text))
            found.push_back ({ {}, pack, true });

    if (! stop())
        handOver (true);
}

void PresetSearch::handleAsyncUpdate()
{
    std::vector<Match> part;
    std::shared_ptr<const std::set<juce::String>> seen;
    bool more = false;

    {
        const juce::ScopedLock sl (matchesLock);

        if (matchesGeneration != generation.load())
            matches.clear();

        const auto count = std::min (mergesPerMessage, matches.size());
        part.assign (std::make_move_iterator (matches.begin()), std::make_move_iterator (matches.begin() + (std::ptrdiff_t) count));
        matches.erase (matches.begin(), matches.begin() + (std::ptrdiff_t) count);
        more = ! matches.empty();
        mergesPending = more;

        // The set of files is taken with the last batch only, so entries are compared with it once
        // per finished walk.
        if (! more)
            seen = std::exchange (walkedFiles, nullptr);
    }

    // A preset file renamed or deleted since it was listed leaves the results.
    if (seen != nullptr)
    {
        const auto folders = { SharedConstants::userPresetsFolder(), SharedConstants::commonPresetsFolder() };

        results.removeEntries ([&] (const juce::ValueTree& entry)
        {
            const auto path = entry["path"].toString();

            // Entries without an absolute path are kept, as are files the walk saw. Of the rest,
            // those inside the two preset folders go, since that is where the walk looked, and
            // downloaded files elsewhere stay.
            if (path.isEmpty() || seen->count (path) != 0 || ! juce::File::isAbsolutePath (path))
                return false;

            return std::any_of (folders.begin(), folders.end(), [&] (const juce::File& f) { return SafeFiles::isInside (juce::File (path), f); });
        });
    }

    // A long walk is merged a part per message, so painting and clicks come between.
    for (const auto& match : part)
    {
        if (match.isPack)
            addPackResult (match.record);
        else
            addPresetResult (match.pack, match.record, false);
    }

    if (more)
        triggerAsyncUpdate();

    sendChangeMessage();
}

//==============================================================================
void PresetSearch::addPresetResult (const juce::String& packName, const juce::ValueTree& preset, bool replace)
{
    const juce::ScopedLock sl (library.getLock());
    results.addPreset (packName, preset, replace);
}

void PresetSearch::takeReplyPresets (juce::ValueTree presets)
{
    // The handles keep the records alive once their list is taken apart, so they must be collected
    // before anything is removed.
    std::vector<juce::ValueTree> records;
    records.reserve ((size_t) presets.getNumChildren());

    for (int i = 0; i < presets.getNumChildren(); ++i)
        records.push_back (presets.getChild (i));

    // A list that only this holds once it leaves its reply is let go whole: its records
    // then leave it without the removal message each would send to the reply's tree.
    if (auto reply = presets.getParent(); reply.isValid())
        reply.removeChild (presets, nullptr);

    // A count of 1 means that this parameter is the last handle, which is why the caller moves its
    // own in. Otherwise the children are detached one by one, as a ValueTree node can have only
    // one parent.
    if (presets.getReferenceCount() == 1)
        presets = {};
    else
        presets.removeAllChildren (nullptr);

    const juce::ScopedLock sl (library.getLock());

    static const juce::String userPack ("User");

    // The two calls bracket the merge, and both are made with the library's lock held.
    if (onReplyMerge != nullptr)
        onReplyMerge (true);

    results.adoptPresets (records, userPack);

    if (onReplyMerge != nullptr)
        onReplyMerge (false);
}

void PresetSearch::addPackResult (const juce::ValueTree& record)
{
    auto node = results.addPack (record);

    if (! node.isValid() || processorName.isEmpty())
        return;

    const auto name = node["name"].toString();
    const auto isAudio = processorName.containsIgnoreCase ("sample") || processorName.containsIgnoreCase ("audio");
    const juce::ScopedLock sl (library.getLock());
    const auto lib = isAudio ? library.getOrCreateAudioPackByName (name) : library.getOrCreatePack (processorName, name);

    // copyPropertiesFrom also removes properties the source does not have, so copying from an
    // empty library pack would wipe the node, its name included.
    if (lib.isValid() && lib.getNumProperties() > 0)
        node.copyPropertiesFrom (lib, nullptr);
}

void PresetSearch::enrichPack (juce::ValueTree pack)
{
    // Made once: a web reply enriches each pack it makes, and an identifier made from text
    // looks its text up in the framework's shared pool, under its lock.
    static const juce::Identifier idKey ("id"), nameKey ("name"), producerKey ("producer");

    // This can run while addPresetResult or takeReplyPresets already holds the lock. A
    // juce::CriticalSection lets the same thread enter again.
    const juce::ScopedLock sl (library.getLock());
    const auto id = pack.hasProperty (idKey) ? (int) pack[idKey] : -1;
    const auto name = pack.hasProperty (nameKey) ? pack[nameKey].toString() : juce::String ("User");
    const auto kind = query.get().kind;

    auto takeIfSame = [&] (const juce::ValueTree& lib)
    {
        // Both name and id must agree before the library's properties replace the pack's, since
        // the lookup by id may hand back a pack made just now, with nothing useful in it.
        if (lib.getNumProperties() > 0 && lib[nameKey].toString() == name && (int) lib[idKey] == id)
        {
            pack.copyPropertiesFrom (lib, nullptr);
            return true;
        }

        return false;
    };

    // Preset packs are looked up by id first and then by name. No pack information is requested
    // for them, unlike for the audio packs below.
    if (kind == 2 || kind == 3)
    {
        if (id != -1 && takeIfSame (library.getOrCreatePackById (processorName, id)))
            return;

        if (const auto lib = library.getOrCreatePack (processorName, name); lib.getNumProperties() > 0)
            pack.copyPropertiesFrom (lib, nullptr);

        return;
    }

    if (id == -1 || ! takeIfSame (library.getOrCreateAudioPackById (id)))
        if (const auto lib = library.getOrCreateAudioPackByName (name); lib.getNumProperties() > 0)
            pack.copyPropertiesFrom (lib, nullptr);

    // The library could not supply a producer, so the service is asked, by id where there is one.
    // The answer comes back through collectReplies, which updates the pack on show.
    if (! pack.hasProperty (producerKey))
    {
        if (id != -1)
            api.requestPackInfoById (id);
        else if (name.isNotEmpty())
            api.requestPackInfoByName (name);
    }
}

void PresetSearch::addClipResults (const juce::ValueTree& clips)
{
    const juce::ScopedLock sl (library.getLock());
    results.addClips (clips);
}

//==============================================================================
bool PresetSearch::isReplyForQuery (const ApiResult& result, const SearchQuery& q) const
{
    const auto url = result.url.toString (false);
    const auto base = API_Adaptor::getApiBaseUrl();
    const bool presetKinds = q.kind == 2 || q.kind == 3;

    // The pack endpoints fit either kind of their group, while getPresets needs kind 2 and
    // searchAudio kind 0.
    const bool endpointOfKind = presetKinds ? (url == base + ApiPaths::getPresets && q.kind == 2) || url == base + ApiPaths::searchPresetPacks
                                            : (url == base + ApiPaths::searchAudio && q.kind == 0) || url == base + ApiPaths::searchClipPacks;

    if (! endpointOfKind)
        return false;

    const auto& request = result.url;

    if (parameterOf (request, "search") != q.search)
        return false;

    if (request.getParameterNames().contains ("product_name") && parameterOf (request, "product_name") != q.productName)
        return false;

    // A request without pack_id counts as -1, the value the query uses for "no particular pack".
    const auto packId = request.getParameterNames().contains ("pack_id") ? parameterOf (request, "pack_id").getIntValue() : -1;

    if (packId != q.packId)
        return false;

    // With a pack id in the query, the request must carry no pack name, even if the query still
    // holds one.
    if (parameterOf (request, "pack_name") != (q.packId == -1 ? q.packName : juce::String()))
        return false;

    if (request.getParameterNames().contains ("page"))
    {
        const auto page = parameterOf (request, "page").getIntValue();

        // Earlier pages are accepted as well: with the query at page 3, late replies to pages 1
        // and 2 still belong in the list.
        if (page < 1 || page > q.page)
            return false;
    }

    return true;
}

void PresetSearch::collectReplies()
{
    if (api.getNumResults() >= 10)
        api.purgeOldResults();

    // The loop works on its own copy of the list, so removing a reply from the client does not
    // disturb the iteration or the reference to the result.
    const auto replies = api.getAllResults();
    const auto q = query.get();
    bool changed = false;

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& result = replies.getReference (i);
        const auto url = result.url.toString (false);

        if (isSearchEndpoint (url))
        {
            if (! q.useOnline || ! isReplyForQuery (result, q))
                continue;

            // Removed before it is merged, because merging takes the records out of the reply's
            // tree and a cached reply would be left without them.
            api.removeResult (result);
            takeSearchReply (result);
            changed = true;
        }
        else if (isOneOf (url, { &ApiPaths::getPack, &ApiPaths::getPackInfo }))
        {
            // Pack replies stay for the library, which files them; the results only
            // refresh a pack they show, each reply once.
            const auto key = result.url.toString (true) + "@" + juce::String (result.time);

            if (handledPackReplies.contains (key))
                continue;

            const auto isPackDetails = isOneOf (url, { &ApiPaths::getPack });

            if (isPackDetails)
                if (const auto plugin = result.tree["plugin"].toString(); plugin.isNotEmpty() && plugin != processorName)
                    continue;

            const auto name = result.tree[isPackDetails ? "name" : "pack_name"].toString();
            auto node = name.isNotEmpty() ? results.findPack (name) : juce::ValueTree();

            // A reply for a pack not on show is not noted as handled, so it can still refresh that
            // pack if it appears later.
            if (! node.isValid())
                continue;

            handledPackReplies.add (key);
            auto record = result.tree.createCopy();

            // The copy below replaces all of the node's properties. Without "name" in the record
            // the pack would lose its name, and findPack could not find it again.
            if (! isPackDetails)
                record.setProperty ("name", name, nullptr);

            const juce::ScopedLock sl (library.getLock());
            node.copyPropertiesFrom (record, nullptr);
            changed = true;
        }
    }

    if (changed)
        sendChangeMessage();
}

void PresetSearch::takeSearchReply (const ApiResult& result)
{
    switch (ReplyOutcomes::of (result))
    {
        case ReplyOutcome::unreachable:
        case ReplyOutcome::failed:
        // The three failures are told to the user in the same words. The results gathered so far
        // stay as they are.
        case ReplyOutcome::refused: online = Online::unreachable; return;
        case ReplyOutcome::unreadable: online = Online::unreadable; return;
        case ReplyOutcome::answered: break;
    }

    // A good reply does not cancel a failure noted earlier in the same search, so the user still
    // hears that part of it went wrong.
    if (online == Online::waiting || online == Online::off)
        online = Online::answered;

    mergeSearchResponse (result.tree, result.url);
}

void PresetSearch::mergeSearchResponse (const juce::ValueTree& reply, const juce::URL& request)
{
    if (! reply.isValid() || reply.getNumChildren() == 0)
        return;

    if (auto presets = reply.getChildWithName ("presets"); presets.isValid())
    {
        // The reply left the shared client's cache for this search: its records can move, not copy.
        takeReplyPresets (std::move (presets));
    }
    else if (const auto clips = reply.getChildWithName ("clips"); clips.isValid())
    {
        addClipResults (clips);
    }
    else if (const auto packs = reply.getChildWithName ("packs"); packs.isValid())
    {
        for (auto record : packs)
        {
            if (record.hasProperty ("pack_name") && ! record.hasProperty ("name"))
            {
                // The loop variable is a handle to the reply's own node, so it is copied before
                // "name" is added and the reply stays unchanged.
                record = record.createCopy();
                record.setProperty ("name", record["pack_name"], nullptr);
            }

            addPackResult (record);
        }
    }

    const auto pagination = reply.getChildWithName ("pagination");

    if (! pagination.isValid())
        return;

    // A missing value converts to 0 and is refused by the range check below.
    const auto page = (int) pagination["page"];
    const auto pages = (int) pagination["pages"];
    const auto askedPage = parameterOf (request, "page").getIntValue();

    // Only the reply to the page asked for last moves the paging, and only sane pages.
    if (page < 1 || pages < 1 || page != askedPage)
        return;

    bool fetchNext = false;
    const auto next = query.update ([&] (SearchQuery& q)
    {
        // The query may have moved on since the request was sent, so its page is compared again
        // inside the update, where it cannot change in between.
        if (q.page != page)
            return;

        q.pageCount = pages;
        // With five pages, the reply to page 1 asks for page 2 and that one for page 3. There 3 <
        // 3 fails, and pages 4 and 5 are left to nextPage.
        fetchNext = page < pages && page < maxAutomaticPages;

        if (fetchNext)
            q.page = page + 1;
    });

    if (fetchNext)
        api.runSearch (next, false);
}
