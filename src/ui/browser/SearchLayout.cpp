#include "ui/browser/SearchLayout.h"

#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "online/API_Adaptor.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/browser/PresetBrowserLayout.h"
#include "ui/foundation/StyleSheet.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace
{
constexpr int busyFrameMs = 33;
constexpr int changeSearchIntervalMs = 500;
constexpr int maxAutomaticPages = 3;

/** Takes a lock without blocking for long: gives up when stop() says so. */
bool enterUnlessStopped (juce::CriticalSection& lock, const std::function<bool()>& stop)
{
    while (! lock.tryEnter())
    {
        if (stop())
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

/** The results lock, then the library's, both released together. Neither is held
    while waiting for the other, so the message thread never waits long for the
    results lock, whoever holds the library's. */
class MergeHold
{
public:
    MergeHold (juce::CriticalSection& library, const std::function<bool()>& stop)
    {
        auto& results = SearchLayout::getSearchResultsLock();

        while (! stop())
        {
            if (results.tryEnter())
            {
                if (library.tryEnter())
                {
                    libraryLock = &library;
                    return;
                }

                results.exit();
            }

            juce::Thread::sleep (1);
        }
    }

    ~MergeHold()
    {
        if (libraryLock != nullptr)
        {
            libraryLock->exit();
            SearchLayout::getSearchResultsLock().exit();
        }
    }

    bool isHeld() const noexcept { return libraryLock != nullptr; }

private:
    juce::CriticalSection* libraryLock = nullptr;

    JUCE_DECLARE_NON_COPYABLE (MergeHold)
};

/** Hashes a name as its lower-case form would hash, without making that form. */
struct LowerCaseHash
{
    size_t operator() (const juce::String& s) const noexcept
    {
        size_t h = 0;

        for (auto p = s.getCharPointer(); ! p.isEmpty();)
            h = h * 31 + (size_t) juce::CharacterFunctions::toLowerCase (p.getAndAdvance());

        return h;
    }
};

/** Names equal once both are lower-cased, character by character. */
struct LowerCaseEqual
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        for (auto p = a.getCharPointer(), q = b.getCharPointer();;)
        {
            const auto c = juce::CharacterFunctions::toLowerCase (p.getAndAdvance());

            if (c != juce::CharacterFunctions::toLowerCase (q.getAndAdvance()))
                return false;

            if (c == 0)
                return true;
        }
    }
};

juce::String parameterOf (const juce::URL& url, const juce::String& name)
{
    const auto index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

bool isOneOf (const juce::String& url, std::initializer_list<const juce::String*> paths)
{
    const auto base = API_Adaptor::getApiBaseUrl();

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
} // namespace

//==============================================================================
/** What an entry is matched by: its id as text, and its name, compared ignoring case. */
struct SearchLayout::EntryKeys
{
    explicit EntryKeys (const juce::ValueTree& record) : id (record["id"].toString()), name (record["name"].toString()) {}

    juce::String id, name;
};

namespace
{
/** Names (or ids) to entries, held in one array probed in order: a merge of a web
    reply files thousands of entries, and a table that allocated a node for each one
    spent most of the merge in the allocator. As with a map's emplace, the first entry
    filed under a name keeps it. */
template <typename Hash, typename Equal>
class EntryTable
{
public:
    juce::ValueTree find (const juce::String& key) const
    {
        if (slots.empty())
            return {};

        const auto hash = hashOf (key);

        for (auto i = hash & mask();; i = (i + 1) & mask())
        {
            const auto& slot = slots[i];

            if (slot.state == empty)
                return {};

            if (slot.state == full && slot.hash == hash && Equal() (slot.key, key))
                return slot.entry;
        }
    }

    void add (const juce::String& key, const juce::ValueTree& entry)
    {
        if ((used + 1) * 4 > slots.size() * 3)
            grow();

        const auto hash = hashOf (key);
        Slot* reusable = nullptr;

        for (auto i = hash & mask();; i = (i + 1) & mask())
        {
            auto& slot = slots[i];

            if (slot.state == full && slot.hash == hash && Equal() (slot.key, key))
                return;

            if (slot.state == removed && reusable == nullptr)
                reusable = &slot;

            if (slot.state == empty)
            {
                if (reusable == nullptr)
                {
                    reusable = &slot;
                    ++used;
                }

                *reusable = { key, entry, hash, full };
                return;
            }
        }
    }

    /** Forgets key when it leads to this entry. */
    void remove (const juce::String& key, const juce::ValueTree& entry)
    {
        if (slots.empty())
            return;

        const auto hash = hashOf (key);

        for (auto i = hash & mask();; i = (i + 1) & mask())
        {
            auto& slot = slots[i];

            if (slot.state == empty)
                return;

            if (slot.state == full && slot.hash == hash && Equal() (slot.key, key))
            {
                if (slot.entry == entry)
                    slot = { {}, {}, 0, removed };

                return;
            }
        }
    }

private:
    enum State : unsigned char { empty, full, removed };

    struct Slot
    {
        juce::String key;
        juce::ValueTree entry;
        size_t hash = 0;
        State state = empty;
    };

    size_t mask() const noexcept { return slots.size() - 1; }

    /** Names hash to neighbouring values ("Preset 1", "Preset 2" ...): mixed, they do not
        fill one long run of places that every probe would then walk. */
    static size_t hashOf (const juce::String& key) noexcept
    {
        auto h = (juce::uint64) Hash() (key);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return (size_t) h;
    }

    void grow()
    {
        size_t live = 0;

        for (const auto& slot : slots)
            live += slot.state == full ? 1 : 0;

        // Twice the live entries' room, so that removed places are dropped too.
        auto size = (size_t) 16;

        while (size * 3 < (live + 1) * 4 * 2)
            size *= 2;

        auto old = std::exchange (slots, std::vector<Slot> (size));
        used = 0;

        for (auto& slot : old)
        {
            if (slot.state != full)
                continue;

            auto i = slot.hash & mask();

            while (slots[i].state != empty)
                i = (i + 1) & mask();

            slots[i] = std::move (slot);
            ++used;
        }
    }

    std::vector<Slot> slots;
    size_t used = 0; // places taken, removed ones included
};

struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
};

struct StringEqual
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept { return a == b; }
};
} // namespace

/** A preset or clip list of a result pack with its lookups; entries are only ever appended. */
struct SearchLayout::EntryIndex
{
    juce::ValueTree list;
    EntryTable<StringHash, StringEqual> byId;
    EntryTable<LowerCaseHash, LowerCaseEqual> byName, byNameWithoutId;

    juce::ValueTree find (const EntryKeys& keys) const
    {
        if (keys.id.isNotEmpty())
        {
            if (auto found = byId.find (keys.id); found.isValid())
                return found;

            // A record with an id never takes an entry that has another one.
            return byNameWithoutId.find (keys.name);
        }

        return byName.find (keys.name);
    }

    void add (const juce::ValueTree& entry, const EntryKeys& keys)
    {
        if (keys.id.isNotEmpty())
            byId.add (keys.id, entry);
        else
            byNameWithoutId.add (keys.name, entry);

        byName.add (keys.name, entry);
    }

    void forget (const juce::ValueTree& entry, const EntryKeys& keys)
    {
        byId.remove (keys.id, entry);
        byName.remove (keys.name, entry);
        byNameWithoutId.remove (keys.name, entry);
    }
};

struct SearchLayout::PackIndex
{
    juce::ValueTree node;
    EntryIndex entries;
};

struct SearchLayout::QueuedReply
{
    ApiResult result;
    int generation = 0;
};

//==============================================================================
class SearchLayout::SearchThread : public juce::Thread
{
public:
    explicit SearchThread (SearchLayout& o) : juce::Thread ("Preset Search"), owner (o) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            if (! owner.searchRequested.exchange (false))
            {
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
    SearchLayout& owner;
};

class SearchLayout::OnlineResultsParser : public juce::Thread
{
public:
    explicit OnlineResultsParser (SearchLayout& o) : juce::Thread ("Online Results Parser"), owner (o) {}

    void add (QueuedReply reply)
    {
        {
            const juce::ScopedLock sl (lock);
            pendingResults.push_back (std::move (reply));
        }

        notify();
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            std::optional<QueuedReply> next;

            {
                const juce::ScopedLock sl (lock);

                if (! pendingResults.empty())
                {
                    next = std::move (pendingResults.front());
                    pendingResults.erase (pendingResults.begin());
                }
            }

            if (next.has_value())
                owner.handleApiResult (*next, *this);
            else
                wait (-1);
        }
    }

private:
    SearchLayout& owner;
    juce::CriticalSection lock;
    std::vector<QueuedReply> pendingResults;
};

//==============================================================================
juce::CriticalSection& SearchLayout::getSearchResultsLock()
{
    static juce::CriticalSection lock;
    return lock;
}

SearchLayout::SearchLayout (InternalPlugin* p)
    : sharedData (getSharedData()),
      columns (p),
      processor (p),
      searchedProcessor (p),
      processorName (p != nullptr ? p->getName() : juce::String())
{
    // Made here, on the message thread; the parser only copies it.
    safeSelf = this;

    searchThread = std::make_unique<SearchThread> (*this);
    resultsParser = std::make_unique<OnlineResultsParser> (*this);

    struct ChangeSearchTimer : juce::Timer
    {
        explicit ChangeSearchTimer (SearchLayout& o) : owner (o) {}
        void timerCallback() override { owner.runChangeDrivenSearch(); }
        SearchLayout& owner;
    };

    changeSearchTimer = std::make_unique<ChangeSearchTimer> (*this);

    setName ("search layout");
    setColour (StyleSheet::shadowColourId, juce::Colours::transparentBlack);

    auto& library = sharedData->getLibraryManager();
    apiClient = &library.getApi();

    addAndMakeVisible (columns);
    columns.setResultsTree (resultsTree);

    // The query the last search of the process left, for this processor's kind of content.
    auto initial = apiClient->getLastQuery();
    initial.productName = processorName;
    initial.search = {};
    initial.packName = {};
    initial.packId = -1;
    initial.page = 1;
    initial.pageCount = 1;
    initial.kind = processorName == LibraryManager::samplePlayerName ? 0 : 2;
    query.set (initial);

    addAndMakeVisible (searchBox);
    searchBox.addListener (this);

    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    for (auto* toggle : { &localButton, &onlineButton })
    {
        const bool isLocal = toggle == &localButton;
        addAndMakeVisible (toggle);

        if (sheet != nullptr)
        {
            if (isLocal)
                toggle->setImages (&sheet->homeIcon, nullptr, nullptr, nullptr, &sheet->homeOnIcon);
            else
                toggle->setImages (&sheet->globeIcon, nullptr, nullptr, nullptr, &sheet->globeOnIcon);
        }

        toggle->setTooltip (isLocal ? "Search local" : "Search online");
        toggle->setTitle (isLocal ? "Search local" : "Search online");
        toggle->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        toggle->setClickingTogglesState (true);
        toggle->setToggleState (isLocal ? initial.useLocal : initial.useOnline, juce::dontSendNotification);
        toggle->setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
        toggle->addListener (this);
    }

    library.addReplyListener (this);
    library.addChangeListener (this);

    if (p != nullptr)
        p->addChangeListener (this);

    searchThread->startThread();
    resultsParser->startThread();

    resized();
    lastChangeSearchMs = juce::Time::getMillisecondCounter();
    startSearch (true);
}

SearchLayout::~SearchLayout()
{
    auto& library = sharedData->getLibraryManager();
    library.removeReplyListener (this);
    library.removeChangeListener (this);

    if (processor != nullptr)
        processor->removeChangeListener (this);

    changeSearchTimer.reset();
    stopTimer();

    // Every wait of the threads checks for this, so the joins are short.
    for (juce::Thread* t : { (juce::Thread*) resultsParser.get(), (juce::Thread*) searchThread.get() })
    {
        t->signalThreadShouldExit();
        t->notify();
    }

    resultsParser->stopThread (-1);
    searchThread->stopThread (-1);

    searchBox.removeListener (this);
    localButton.removeListener (this);
    onlineButton.removeListener (this);

    const juce::ScopedLock sl (getSearchResultsLock());
    packIndex.clear();
    resultsTree = {};
}

//==============================================================================
int SearchLayout::boxWidthFor (int panelWidth) noexcept
{
    return juce::jmax (140, (int) ((float) (panelWidth / 3) * 1.15f));
}

void SearchLayout::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto boxWidth = boxWidthFor (w);
    auto x = w / 2 - (int) (boxWidth + 58.0) / 2;

    for (auto* toggle : { &localButton, &onlineButton })
    {
        if (! toggle->isVisible())
            continue;

        toggle->setBounds (x, 5, 25, 20);
        x = toggle->getRight() + 4;
    }

    searchBox.setBounds (x, 0, boxWidth, 30);
    const auto top = searchBox.getBottom() + 8;
    columns.setBounds (0, top, w, juce::jmax (0, h - top));
}

void SearchLayout::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (findColour (StyleSheet::shadowColourId));
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    if (! isBusy())
        return;

    if (! isTimerRunning())
        startTimer (busyFrameMs);

    const auto box = searchBox.getBounds().toFloat();
    const auto centre = juce::Point<float> (box.getRight() + 20.0f, box.getY() + (box.getHeight() - 16.0f) * 0.5f + 8.0f);
    const auto a = (float) (juce::Time::getMillisecondCounter() % 1000) / 1000.0f * juce::MathConstants<float>::twoPi;

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, 6.0f, 6.0f, 0.0f, a, a + 1.5f * juce::MathConstants<float>::pi, true);
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.7f));
    g.strokePath (arc, juce::PathStrokeType (2.0f));
}

bool SearchLayout::isBusy() const
{
    return isSearchingLocally() || (apiClient != nullptr && apiClient->isThreadRunning());
}

void SearchLayout::timerCallback()
{
    repaint();

    if (! isBusy())
        stopTimer();
}

//==============================================================================
void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox)
        return;

    const auto text = searchBox.getText();

    if (text.equalsIgnoreCase (SearchBox::placeholderText))
    {
        bool changed = false;
        query.update ([&changed] (SearchQuery& q)
        {
            changed = q.search.isNotEmpty();
            q.search = {};
            q.page = 1;
        });

        if (! changed)
            return;
    }
    else
    {
        query.update ([&text] (SearchQuery& q)
        {
            q.search = text;
            q.page = 1;
            q.packId = -1;
            q.packName = {};
        });
    }

    startSearch (true);
}

void SearchLayout::buttonClicked (juce::Button* b)
{
    if (b != &localButton && b != &onlineButton)
        return;

    const auto useLocal = localButton.getToggleState(), useOnline = onlineButton.getToggleState();
    const auto q = query.update ([&] (SearchQuery& s)
    {
        s.useLocal = useLocal;
        s.useOnline = useOnline;
    });

    // The next browser opened starts with these toggles.
    auto shared = apiClient->getLastQuery();
    shared.useLocal = q.useLocal;
    shared.useOnline = q.useOnline;
    apiClient->setLastQuery (shared);

    resized();
    startSearch (true);
}

void SearchLayout::startSearch (bool resetResults, bool userStarted)
{
    if (resetResults)
    {
        ++generation;

        {
            const juce::ScopedLock sl (getSearchResultsLock());
            resultsTree.removeAllChildren (nullptr);
            resultsTree.removeAllProperties (nullptr);
            packIndex.clear();
        }

        columns.reset();
        focusedTree = juce::ValueTree();

        if (auto* layout = findParentComponentOfClass<PresetBrowserLayout>())
            layout->showProperties (focusedTree);
    }

    const auto q = query.update ([] (SearchQuery& s)
    {
        s.page = juce::jmax (1, s.page);
    });

    if (q.useLocal)
    {
        // Only what the user asks for rescans the folders; the rescan's own change
        // message then refreshes the results without asking again.
        if (userStarted && processor != nullptr)
            processor->startPresetSearch();

        searchLocal();
    }

    if (q.useOnline)
    {
        handledPackReplies.clear();
        apiClient->runSearch (q, false);
    }

    resized();

    if (isBusy())
        startTimer (busyFrameMs);
}

void SearchLayout::runPackSearch()
{
    // Replies on their way for the query this replaces are dropped; so are this
    // panel's cached search replies. The shared client's other requests stay.
    ++generation;

    for (const auto& result : apiClient->getAllResults())
        if (const auto url = result.url.toString (false); isSearchEndpoint (url))
            if (const auto product = parameterOf (result.url, "product_name"); product.isEmpty() || product == processorName)
                apiClient->removeResult (result);

    const auto q = query.get();

    if (q.useOnline)
    {
        handledPackReplies.clear();
        apiClient->runSearch (q, false);
    }

    if (isBusy())
        startTimer (busyFrameMs);
}

void SearchLayout::nextPage()
{
    bool advanced = false;
    const auto q = query.update ([&advanced] (SearchQuery& s)
    {
        advanced = s.page < s.pageCount;

        if (advanced)
            ++s.page;
    });

    if (advanced && q.useOnline)
        apiClient->runSearch (q, false);
}

void SearchLayout::searchLocal()
{
    if (processor != nullptr)
    {
        const juce::ScopedLock sl (packsSnapshotLock);
        packsSnapshot = processor->getPresetCatalogue().getPacksTree().createCopy();
    }

    searching = true;
    searchRequested = true;
    searchThread->notify();
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto& library = sharedData->getLibraryManager();

    if (source == apiClient)
    {
        collectReplies();

        if (query.get().search.isEmpty())
            resized();

        return;
    }

    if (source == &library || (processor != nullptr && source == processor.get()))
        requestChangeDrivenSearch();

    if (query.get().search.isEmpty())
        resized();
}

void SearchLayout::requestChangeDrivenSearch()
{
    if (! query.get().useLocal || changeSearchScheduled)
        return;

    const auto since = juce::Time::getMillisecondCounter() - lastChangeSearchMs;

    if (since >= (juce::uint32) changeSearchIntervalMs)
    {
        runChangeDrivenSearch();
        return;
    }

    changeSearchScheduled = true;
    changeSearchTimer->startTimer (changeSearchIntervalMs - (int) since);
}

void SearchLayout::runChangeDrivenSearch()
{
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

    if (! isTimerRunning())
        startTimer (busyFrameMs);
}

//==============================================================================
bool SearchLayout::presetMatches (const juce::ValueTree& preset, const juce::String& text)
{
    if (text.isEmpty())
        return true;

    for (auto* key : { "name", "pack", "title", "tags", "producer" })
        if (preset[key].toString().containsIgnoreCase (text))
            return true;

    return false;
}

bool SearchLayout::packMatches (const juce::ValueTree& pack, const juce::String& text)
{
    if (text.isEmpty())
        return true;

    for (auto* key : { "name", "pack_name", "producer" })
        if (pack[key].toString().containsIgnoreCase (text))
            return true;

    return false;
}

juce::String SearchLayout::packForPath (const juce::String& path, const juce::String& fallback)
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

        while (f.getParentDirectory() != f && f.getParentDirectory().getParentDirectory() != media)
            f = f.getParentDirectory();

        return f.getFileName();
    }

    return file.getParentDirectory().getFileName();
}

void SearchLayout::performLocalSearch (juce::Thread& thread)
{
    const auto q = query.get();

    if (! q.useLocal || searchedProcessor == nullptr)
        return;

    const auto& text = q.search;
    auto stop = [this, &thread] { return thread.threadShouldExit() || searchRequested.load(); };
    auto& library = sharedData->getLibraryManager();
    auto& catalogue = searchedProcessor->getPresetCatalogue();

    // Copies, each under its own lock for as long as the copy takes.
    juce::ValueTree presets, packs;

    {
        auto& treeLock = catalogue.getTreeLock();

        if (! enterUnlessStopped (treeLock, stop))
            return;

        presets = catalogue.getPresetsTree().createCopy();
        treeLock.exit();
    }

    {
        const juce::ScopedLock sl (packsSnapshotLock);
        packs = packsSnapshot;
    }

    // Matches are found without any lock and merged a batch at a time: taking both locks
    // for every entry made a walk sleep on most of them while the columns took the results lock.
    std::vector<std::pair<juce::String, juce::ValueTree>> foundPresets;
    std::vector<juce::ValueTree> foundPacks;

    for (const auto& preset : presets)
    {
        if (stop())
            return;

        if (! preset.isValid() || ! presetMatches (preset, text))
            continue;

        auto pack = preset["pack"].toString();

        if (pack.isEmpty())
            pack = "User";

        if (preset.hasProperty ("path"))
        {
            pack = packForPath (preset["path"].toString(), pack);

            if (pack.isEmpty())
                continue;
        }

        foundPresets.emplace_back (std::move (pack), preset);
    }

    for (const auto& pack : packs)
    {
        if (stop())
            return;

        if (pack.isValid() && packMatches (pack, text))
            foundPacks.push_back (pack);
    }

    const auto mergeInBatches = [&] (size_t count, auto&& merge)
    {
        constexpr size_t entriesPerHold = 32;

        for (size_t start = 0; start < count; start += entriesPerHold)
        {
            const MergeHold hold (library.getLock(), stop);

            if (! hold.isHeld())
                return false;

            for (size_t i = start; i < std::min (count, start + entriesPerHold); ++i)
            {
                if (stop())
                    return false;

                merge (i);
            }
        }

        return true;
    };

    if (mergeInBatches (foundPresets.size(), [&] (size_t i) { addPresetResult (foundPresets[i].first, foundPresets[i].second, false); }))
        mergeInBatches (foundPacks.size(), [&] (size_t i) { addPackResult (foundPacks[i]); });
}

//==============================================================================
SearchLayout::PackIndex& SearchLayout::findOrCreatePack (const juce::String& name, bool withAllId, bool& created)
{
    created = false;

    if (auto it = packIndex.find (name); it != packIndex.end())
        return *it->second;

    auto packs = resultsTree.getOrCreateChildWithName ("packs", nullptr);
    auto node = packs.getChildWithProperty ("name", name);

    if (! node.isValid())
    {
        node = juce::ValueTree ("pack");
        node.setProperty ("name", name, nullptr);

        if (withAllId)
            node.setProperty ("id", -1, nullptr);

        packs.appendChild (node, nullptr);
        created = true;
    }

    auto index = std::make_unique<PackIndex>();
    index->node = node;
    index->entries.list = node.getOrCreateChildWithName ("presets", nullptr);

    for (const auto& entry : index->entries.list)
        index->entries.add (entry, EntryKeys (entry));

    return *packIndex.emplace (name, std::move (index)).first->second;
}

void SearchLayout::mergeEntry (PackIndex& pack, const juce::ValueTree& record, const EntryKeys& keys, bool replace)
{
    auto& entries = pack.entries;

    if (auto found = entries.find (keys); found.isValid())
    {
        if (replace)
        {
            // After the copy the entry's keys are the record's.
            entries.forget (found, EntryKeys (found));
            found.copyPropertiesAndChildrenFrom (record, nullptr);
            entries.add (found, keys);
        }

        return;
    }

    auto copy = record.createCopy();
    entries.list.appendChild (copy, nullptr);
    entries.add (copy, keys);
}

void SearchLayout::addPresetResult (const juce::String& packName, const juce::ValueTree& preset, bool replace)
{
    static const juce::String allName ("All");
    const juce::ScopedLock sl (getSearchResultsLock());
    bool created = false;
    auto& all = findOrCreatePack (allName, true, created);
    auto& pack = findOrCreatePack (packName, false, created);

    if (created)
        enrichPack (pack.node);

    const EntryKeys keys (preset);
    mergeEntry (pack, preset, keys, replace);
    mergeEntry (all, preset, keys, replace);
}

void SearchLayout::addPackResult (const juce::ValueTree& record)
{
    const juce::ScopedLock sl (getSearchResultsLock());
    const auto name = record.hasProperty ("name") ? record["name"].toString() : record["pack_name"].toString();

    // A pack without any name cannot be told from another one.
    if (name.isEmpty())
        return;

    bool created = false;
    auto node = findOrCreatePack (name, false, created).node;

    node.copyPropertiesFrom (record, nullptr);
    node.setProperty ("name", name, nullptr);

    if (processorName.isEmpty())
        return;

    auto& library = sharedData->getLibraryManager();
    const auto isAudio = processorName.containsIgnoreCase ("sample") || processorName.containsIgnoreCase ("audio");
    const auto lib = isAudio ? library.getOrCreateAudioPackByName (name) : library.getOrCreatePack (processorName, name);

    if (lib.isValid() && lib.getNumProperties() > 0)
        node.copyPropertiesFrom (lib, nullptr);
}

void SearchLayout::enrichPack (juce::ValueTree pack)
{
    const juce::ScopedLock sl (getSearchResultsLock());
    auto& library = sharedData->getLibraryManager();
    const auto id = pack.hasProperty ("id") ? (int) pack["id"] : -1;
    const auto name = pack.hasProperty ("name") ? pack["name"].toString() : juce::String ("User");
    const auto kind = query.get().kind;

    auto takeIfSame = [&] (const juce::ValueTree& lib)
    {
        if (lib.getNumProperties() > 0 && lib["name"].toString() == name && (int) lib["id"] == id)
        {
            pack.copyPropertiesFrom (lib, nullptr);
            return true;
        }

        return false;
    };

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

    if (! pack.hasProperty ("producer"))
    {
        if (id != -1)
            apiClient->requestPackInfoById (id);
        else if (name.isNotEmpty())
            apiClient->requestPackInfoByName (name);
    }
}

void SearchLayout::addClipResults (const juce::ValueTree& clips)
{
    const juce::ScopedLock sl (getSearchResultsLock());
    resultsTree.setProperty ("searchtype", "clips", nullptr);

    bool created = false;
    auto& all = findOrCreatePack ("All", false, created);

    for (const auto& clip : clips)
    {
        auto packName = clip["pack"].toString();

        if (packName.isEmpty())
            packName = "User";

        auto& pack = findOrCreatePack (packName, false, created);

        if (created)
            enrichPack (pack.node);

        // Clips are never updated once shown.
        const EntryKeys keys (clip);
        mergeEntry (all, clip, keys, false);
        mergeEntry (pack, clip, keys, false);
    }
}

//==============================================================================
bool SearchLayout::isReplyForQuery (const ApiResult& result, const SearchQuery& q) const
{
    const auto url = result.url.toString (false);
    const auto base = API_Adaptor::getApiBaseUrl();
    const bool presetKinds = q.kind == 2 || q.kind == 3;

    const bool endpointOfKind = presetKinds ? (url == base + ApiPaths::getPresets && q.kind == 2) || url == base + ApiPaths::searchPresetPacks
                                            : (url == base + ApiPaths::searchAudio && q.kind == 0) || url == base + ApiPaths::searchClipPacks;

    if (! endpointOfKind)
        return false;

    const auto& request = result.url;

    if (parameterOf (request, "search") != q.search)
        return false;

    if (request.getParameterNames().contains ("product_name") && parameterOf (request, "product_name") != q.productName)
        return false;

    const auto packId = request.getParameterNames().contains ("pack_id") ? parameterOf (request, "pack_id").getIntValue() : -1;

    if (packId != q.packId)
        return false;

    if (parameterOf (request, "pack_name") != (q.packId == -1 ? q.packName : juce::String()))
        return false;

    if (request.getParameterNames().contains ("page"))
    {
        const auto page = parameterOf (request, "page").getIntValue();

        if (page < 1 || page > q.page)
            return false;
    }

    return true;
}

void SearchLayout::collectReplies()
{
    if (apiClient->getNumResults() >= 10)
        apiClient->purgeOldResults();

    const auto results = apiClient->getAllResults();
    const auto q = query.get();
    const auto current = generation.load();

    for (int i = results.size(); --i >= 0;)
    {
        const auto& result = results.getReference (i);
        const auto url = result.url.toString (false);

        if (isSearchEndpoint (url))
        {
            if (! isReplyForQuery (result, q))
                continue;

            resultsParser->add ({ result, current });
            apiClient->removeResult (result);
        }
        else if (isOneOf (url, { &ApiPaths::getPack, &ApiPaths::getPackInfo }))
        {
            // Pack replies stay for the library, which files them; this panel only
            // refreshes a pack it shows, each reply once.
            const auto key = result.url.toString (true) + "@" + juce::String (result.time);

            if (handledPackReplies.contains (key))
                continue;

            const auto isPackDetails = isOneOf (url, { &ApiPaths::getPack });

            if (isPackDetails)
                if (const auto plugin = result.tree["plugin"].toString(); plugin.isNotEmpty() && plugin != processorName)
                    continue;

            const auto name = result.tree[isPackDetails ? "name" : "pack_name"].toString();

            if (name.isEmpty())
                continue;

            bool shown = false;

            {
                const juce::ScopedLock sl (getSearchResultsLock());
                shown = packIndex.find (name) != packIndex.end();
            }

            if (shown)
            {
                handledPackReplies.add (key);
                resultsParser->add ({ result, current });
            }
        }
    }
}

void SearchLayout::handleApiResult (const QueuedReply& queued, juce::Thread& thread)
{
    auto stop = [&thread] { return thread.threadShouldExit(); };
    const auto& result = queued.result;
    const auto url = result.url.toString (false);

    {
        const MergeHold hold (sharedData->getLibraryManager().getLock(), stop);

        if (! hold.isHeld())
            return;

        if (isSearchEndpoint (url))
        {
            // A reply to a search that has been replaced since it was taken.
            if (queued.generation != generation.load())
                return;

            mergeSearchResponse (result.tree.createCopy(), queued);
        }
        else
        {
            const auto isPackDetails = isOneOf (url, { &ApiPaths::getPack });
            const auto name = result.tree[isPackDetails ? "name" : "pack_name"].toString();

            if (auto it = packIndex.find (name); name.isNotEmpty() && it != packIndex.end())
            {
                auto record = result.tree.createCopy();

                if (! isPackDetails)
                    record.setProperty ("name", name, nullptr);

                it->second->node.copyPropertiesFrom (record, nullptr);
            }
        }
    }

    juce::MessageManager::callAsync ([safeThis = safeSelf, result]
    {
        if (safeThis != nullptr)
            safeThis->applyPaging (result);
    });
}

void SearchLayout::mergeSearchResponse (const juce::ValueTree& reply, const QueuedReply& queued)
{
    if (! reply.isValid() || reply.getNumChildren() == 0)
        return;

    if (const auto presets = reply.getChildWithName ("presets"); presets.isValid())
    {
        for (const auto& record : presets)
        {
            const auto pack = record["pack"].toString();
            addPresetResult (pack.isNotEmpty() ? pack : juce::String ("User"), record, true);
        }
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
                record.setProperty ("name", record["pack_name"], nullptr);

            addPackResult (record);
        }
    }

    const auto pagination = reply.getChildWithName ("pagination");

    if (! pagination.isValid())
        return;

    const auto page = (int) pagination["page"];
    const auto pages = (int) pagination["pages"];
    const auto askedPage = parameterOf (queued.result.url, "page").getIntValue();

    // Only the reply to the page asked for last moves the paging, and only sane pages.
    if (page < 1 || pages < 1 || page != askedPage)
        return;

    bool fetchNext = false;
    const auto next = query.update ([&] (SearchQuery& q)
    {
        if (q.page != page)
            return;

        q.pageCount = pages;
        fetchNext = page < pages && page < maxAutomaticPages;

        if (fetchNext)
            q.page = page + 1;
    });

    if (fetchNext && queued.generation == generation.load())
        apiClient->runSearch (next, false);
}

void SearchLayout::applyPaging (const ApiResult&)
{
    // The paging itself was taken with the reply; what is left is to show it.
    resized();
    repaint();
}
