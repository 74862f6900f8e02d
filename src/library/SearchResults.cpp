#include "SearchResults.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace
{
// Made once: an identifier made from text looks its text up in the framework's shared pool, under its lock.
const juce::Identifier idKey ("id"), nameKey ("name"), titleKey ("title"), packKey ("pack");
const juce::Identifier resultsPacksType ("packs"), resultPackType ("pack"), resultListType ("presets");

/** Mixes a hash: names hash to neighbouring values ("Preset 1", "Preset 2" ...), and
    mixed they do not fill one long run of places that every probe would then walk. */
size_t mixed (juce::uint64 h) noexcept
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return (size_t) h;
}

/** A name hashed as its lower-case form would hash, without making that form. */
size_t lowerCaseHash (const juce::String& s) noexcept
{
    juce::uint64 h = 0;

    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        h = h * 31 + (juce::uint64) juce::CharacterFunctions::toLowerCase (p.getAndAdvance());

    return mixed (h);
}

/** Names equal once both are lower-cased, character by character. */
bool equalIgnoringCase (const juce::String& a, const juce::String& b) noexcept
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

/** The number a text of decimal digits (with a minus sign, no leading zero) writes, as an
    id that is a number would be written; none for any other text. */
std::optional<juce::int64> numberWrittenBy (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    const auto negative = *p == '-';

    if (negative)
        ++p;

    if (p.isEmpty() || (*p == '0' && ! (p + 1).isEmpty()) || (negative && *p == '0'))
        return std::nullopt;

    juce::uint64 n = 0;

    for (int digits = 0; ! p.isEmpty(); ++digits)
    {
        const auto c = p.getAndAdvance();

        if (c < '0' || c > '9' || digits >= 19)
            return std::nullopt;

        n = n * 10 + (juce::uint64) (c - '0');
    }

    constexpr auto largest = (juce::uint64) std::numeric_limits<juce::int64>::max();

    if (n > largest + (negative ? 1 : 0))
        return std::nullopt;

    return negative ? (juce::int64) (0 - n) : (juce::int64) n;
}

/** An entry's id: a number, or a text that writes none. Two ids are one when their
    texts are, so the number 7 and the text "7" are one id, as they always were. */
struct Id
{
    juce::int64 number = 0;
    juce::String text; // only for an id that is no number
    bool present = false, isNumber = false;

    static Id of (const juce::var& v)
    {
        Id id;

        if (v.isInt() || v.isInt64() || v.isBool())
        {
            id.number = (juce::int64) v;
            id.present = id.isNumber = true;
            return id;
        }

        auto text = v.toString();

        if (text.isEmpty())
            return id;

        id.present = true;

        if (const auto n = numberWrittenBy (text))
        {
            id.number = *n;
            id.isNumber = true;
        }
        else
        {
            id.text = std::move (text);
        }

        return id;
    }

    size_t hash() const noexcept { return isNumber ? mixed ((juce::uint64) number) : mixed ((juce::uint64) text.hash()); }

    bool operator== (const Id& other) const noexcept
    {
        return isNumber == other.isNumber && (isNumber ? number == other.number : text == other.text);
    }
};

struct NameEqual
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept { return equalIgnoringCase (a, b); }
};

struct IdEqual
{
    bool operator() (const Id& a, const Id& b) const noexcept { return a == b; }
};
} // namespace

//==============================================================================
/** What an entry is matched by: its id, and its name, compared ignoring case; each
    read and hashed once, however many tables look it up. Holds on to the record it was
    made of, which must outlive it and keep its name meanwhile. */
struct SearchResults::EntryKeys
{
    explicit EntryKeys (const juce::ValueTree& r)
        : id (Id::of (r[idKey])), idHash (id.present ? id.hash() : 0), record (r)
    {
    }

    // A temporary would be gone before the name is read.
    explicit EntryKeys (juce::ValueTree&&) = delete;

    /** Read when first asked for: a record with an id is mostly never looked up by name. */
    const juce::String& name() const
    {
        if (! nameRead)
        {
            nameValue = record[nameKey].toString();
            nameRead = true;
        }

        return nameValue;
    }

    size_t nameHash() const
    {
        if (! nameHashed)
        {
            nameHashValue = lowerCaseHash (name());
            nameHashed = true;
        }

        return nameHashValue;
    }

    Id id;
    size_t idHash;

private:
    const juce::ValueTree& record;
    mutable juce::String nameValue;
    mutable size_t nameHashValue = 0;
    mutable bool nameRead = false, nameHashed = false;
};

namespace
{
/** Keys to entries: a merge of a web reply files thousands of entries, and a table
    that allocated a node for each one spent most of the merge in the allocator. The
    places probed are small (part of a key's hash and where its item is), so that a
    key that is missing, as most of a reply's are, costs a read of one small array
    that stays in the cache; the keys and entries lie in order of filing beside it.
    As with a map's emplace, the first entry filed under a key keeps it. Callers hand
    over each key's hash. */
template <typename Key, typename Equal>
class EntryTable
{
public:
    bool isEmpty() const noexcept { return live == 0; }

    /** The entry filed under key; null when none (valid until the next filing). */
    const juce::ValueTree* find (const Key& key, size_t hash) const
    {
        if (live == 0)
            return nullptr;

        const auto tag = tagOf (hash);

        for (auto i = hash & mask();; i = (i + 1) & mask())
        {
            const auto& place = places[i];

            if (place.tag == empty)
                return nullptr;

            if (place.tag == tag && Equal() (items[place.item].key, key))
                return &items[place.item].entry;
        }
    }

    /** Asks for the place a key of this hash is looked up at to be fetched into the cache,
        so that a look-up a little later does not wait for memory. */
    void prefetch (size_t hash) const noexcept
    {
        if (! places.empty())
            __builtin_prefetch (&places[hash & mask()]);
    }

    /** Where a key was met, or failing that the place it would be filed in. */
    struct Probe
    {
        const juce::ValueTree* found = nullptr;
        size_t place = 0;
    };

    /** Looks a key up once, for a fill at the same place when it is missing; nothing
        may be filed in this table between the two. */
    Probe probe (const Key& key, size_t hash)
    {
        if ((used + 1) * 4 > places.size() * 3 || items.size() == items.capacity())
            grow (live);

        const auto tag = tagOf (hash);
        Probe result;
        bool placed = false;

        for (auto i = hash & mask();; i = (i + 1) & mask())
        {
            const auto& place = places[i];

            if (place.tag == tag && Equal() (items[place.item].key, key))
            {
                result.found = &items[place.item].entry;
                return result;
            }

            if (place.tag == removed && ! placed)
            {
                result.place = i;
                placed = true;
            }

            if (place.tag == empty)
            {
                if (! placed)
                    result.place = i;

                return result;
            }
        }
    }

    /** Files a key that probe did not find at the place it chose. */
    void fill (const Probe& p, const Key& key, size_t hash, const juce::ValueTree& entry)
    {
        jassert (p.found == nullptr);
        auto& place = places[p.place];
        used += place.tag == empty ? 1 : 0;
        ++live;
        place = { tagOf (hash), (juce::uint32) items.size() };
        items.emplace_back (key, entry, hash);
    }

    void add (const Key& key, size_t hash, const juce::ValueTree& entry)
    {
        if (const auto p = probe (key, hash); p.found == nullptr)
            fill (p, key, hash, entry);
    }

    /** Makes room for more keys at once, so that filing them grows the table no more. */
    void reserve (size_t more)
    {
        if ((used + more + 1) * 4 > places.size() * 3 || items.size() + more > items.capacity())
            grow (live + more);
    }

    /** Forgets key when it leads to this entry. */
    void remove (const Key& key, size_t hash, const juce::ValueTree& entry)
    {
        if (live == 0)
            return;

        const auto tag = tagOf (hash);

        for (auto i = hash & mask();; i = (i + 1) & mask())
        {
            auto& place = places[i];

            if (place.tag == empty)
                return;

            if (place.tag == tag && Equal() (items[place.item].key, key))
            {
                if (auto& item = items[place.item]; item.entry == entry)
                {
                    place.tag = removed;
                    item.entry = {};
                    --live;
                }

                return;
            }
        }
    }

private:
    // A place's tag: empty, removed, or the high half of the hash of the key filed there (never below firstTag).
    static constexpr juce::uint32 empty = 0, removed = 1, firstTag = 2;

    static juce::uint32 tagOf (size_t hash) noexcept
    {
        const auto t = (juce::uint32) ((juce::uint64) hash >> 32);
        return t < firstTag ? t + firstTag : t;
    }

    struct Place
    {
        juce::uint32 tag = empty, item = 0;
    };

    struct Item
    {
        Key key;
        juce::ValueTree entry; // none once forgotten
        size_t hash;
    };

    size_t mask() const noexcept { return places.size() - 1; }

    /** Room for twice wanted keys; the removed places are dropped. */
    void grow (size_t wanted)
    {
        auto size = (size_t) 16;

        while (size * 3 < (wanted + 1) * 4 * 2)
            size *= 2;

        std::vector<Item> kept;
        kept.reserve (size * 3 / 4);
        places.assign (size, {});

        for (size_t j = 0; j < items.size(); ++j)
        {
            if (! items[j].entry.isValid())
                continue;

            auto i = items[j].hash & mask();

            while (places[i].tag != empty)
                i = (i + 1) & mask();

            places[i] = { tagOf (items[j].hash), (juce::uint32) kept.size() };
            kept.push_back (std::move (items[j]));
        }

        items = std::move (kept);
        used = live = items.size();
    }

    std::vector<Place> places;
    std::vector<Item> items; // in order of filing, the forgotten ones too until the next growth
    size_t used = 0; // places taken, removed ones included
    size_t live = 0;
};
} // namespace

/** A preset or clip list of a result pack with its lookups; entries are only ever appended.
    Web replies bring ids, so the names are filed only once a record without an id asks. */
struct SearchResults::EntryIndex
{
    juce::ValueTree list;
    EntryTable<Id, IdEqual> byId;
    EntryTable<juce::String, NameEqual> byName, byNameWithoutId;
    bool namesFiled = false;

    /** An entry a record matches, or where the record will be filed when it makes one. */
    struct Match
    {
        const juce::ValueTree* entry = nullptr; // in a table: valid until the next filing
        EntryTable<Id, IdEqual>::Probe idPlace;
    };

    Match match (const EntryKeys& keys)
    {
        Match m;

        if (keys.id.present)
        {
            m.idPlace = byId.probe (keys.id, keys.idHash);

            if (m.idPlace.found != nullptr)
                m.entry = m.idPlace.found;
            // A record with an id never takes an entry that has another one.
            else if (! byNameWithoutId.isEmpty())
                m.entry = byNameWithoutId.find (keys.name(), keys.nameHash());

            return m;
        }

        fileNames();
        m.entry = byName.find (keys.name(), keys.nameHash());
        return m;
    }

    /** Fetches the places match will look the keys up at. */
    void prefetch (const EntryKeys& keys) const
    {
        if (keys.id.present)
            byId.prefetch (keys.idHash);

        if (! keys.id.present || ! byNameWithoutId.isEmpty())
            (keys.id.present ? byNameWithoutId : byName).prefetch (keys.nameHash());
    }

    /** Files a new entry for the record match found nothing for. */
    void file (const Match& m, const juce::ValueTree& entry, const EntryKeys& keys)
    {
        if (keys.id.present)
            byId.fill (m.idPlace, keys.id, keys.idHash, entry);
        else
            byNameWithoutId.add (keys.name(), keys.nameHash(), entry);

        if (namesFiled)
            byName.add (keys.name(), keys.nameHash(), entry);
    }

    void add (const juce::ValueTree& entry, const EntryKeys& keys)
    {
        if (keys.id.present)
            byId.add (keys.id, keys.idHash, entry);
        else
            byNameWithoutId.add (keys.name(), keys.nameHash(), entry);

        if (namesFiled)
            byName.add (keys.name(), keys.nameHash(), entry);
    }

    /** Makes room for more records with ids, as web replies' records have. */
    void reserve (size_t more) { byId.reserve (more); }

    void forget (const juce::ValueTree& entry, const EntryKeys& keys)
    {
        if (keys.id.present)
            byId.remove (keys.id, keys.idHash, entry);

        if (! byNameWithoutId.isEmpty())
            byNameWithoutId.remove (keys.name(), keys.nameHash(), entry);

        if (namesFiled)
            byName.remove (keys.name(), keys.nameHash(), entry);
    }

private:
    /** Every entry's name, the first in the list keeping a name that several have. */
    void fileNames()
    {
        if (namesFiled)
            return;

        namesFiled = true;

        for (const auto& entry : list)
        {
            const EntryKeys keys (entry);
            byName.add (keys.name(), keys.nameHash(), entry);
        }
    }
};

struct SearchResults::PackIndex
{
    juce::ValueTree node;
    EntryIndex entries;
};

//==============================================================================
size_t SearchResults::PackNameHash::operator() (const juce::String& name) const
{
    // Whole words at a time, the last one overlapping: a reply hashes the pack name of
    // every record it brings, and a byte at a time that was most of what reading it cost.
    const auto* p = name.toRawUTF8();
    const auto size = std::strlen (p);
    constexpr juce::uint64 odd = 0x9e3779b97f4a7c15ull;

    const auto word = [] (const char* q)
    {
        juce::uint64 w;
        std::memcpy (&w, q, sizeof (w));
        return w;
    };

    const auto half = [] (const char* q)
    {
        juce::uint32 w;
        std::memcpy (&w, q, sizeof (w));
        return (juce::uint64) w;
    };

    auto h = (juce::uint64) size;

    if (size >= 8)
    {
        for (size_t i = 0; i + 8 < size; i += 8)
            h = (h ^ word (p + i)) * odd;

        h = (h ^ word (p + size - 8)) * odd;
    }
    else if (size >= 4)
    {
        h = (h ^ (half (p) << 32 | half (p + size - 4))) * odd;
    }
    else if (size > 0)
    {
        h = (h ^ ((juce::uint64) (juce::uint8) p[0] | (juce::uint64) (juce::uint8) p[size / 2] << 8 | (juce::uint64) (juce::uint8) p[size - 1] << 16)) * odd;
    }

    return mixed (h);
}

bool SearchResults::PackNameEqual::operator() (const juce::String& a, const juce::String& b) const noexcept
{
    return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) == 0;
}

//==============================================================================
SearchResults::SearchResults() = default;
SearchResults::~SearchResults() = default;

void SearchResults::clear()
{
    allPack = nullptr;
    packIndex.clear();
    tree.removeAllChildren (nullptr);
    tree.removeAllProperties (nullptr);
}

void SearchResults::removeEntries (const std::function<bool (const juce::ValueTree&)>& gone)
{
    for (auto& [name, pack] : packIndex)
    {
        auto& entries = pack->entries;

        for (int i = entries.list.getNumChildren(); --i >= 0;)
        {
            if (const auto entry = entries.list.getChild (i); gone (entry))
            {
                entries.forget (entry, EntryKeys (entry));
                entries.list.removeChild (i, nullptr);
            }
        }
    }
}

juce::ValueTree SearchResults::findPack (const juce::String& name) const
{
    if (const auto it = packIndex.find (name); it != packIndex.end())
        return it->second->node;

    return {};
}

int SearchResults::getNumEntries() const
{
    const auto it = packIndex.find (allPackName);
    return it != packIndex.end() ? it->second->entries.list.getNumChildren() : 0;
}

int SearchResults::getNumPacks() const
{
    int count = 0;

    for (const auto& pack : tree.getChildWithName ("packs"))
        count += pack["name"].toString() != allPackName ? 1 : 0;

    return count;
}

SearchResults::PackIndex& SearchResults::findOrCreatePack (const juce::String& name, bool withAllId, bool& created)
{
    created = false;

    if (auto it = packIndex.find (name); it != packIndex.end())
        return *it->second;

    auto packs = tree.getOrCreateChildWithName (resultsPacksType, nullptr);
    juce::ValueTree node;

    // Every pack made here is indexed: only when the tree holds more packs than that did
    // someone else put one there that this name may find.
    if ((size_t) packs.getNumChildren() > packIndex.size())
        node = packs.getChildWithProperty (nameKey, name);

    if (! node.isValid())
    {
        node = juce::ValueTree (resultPackType);
        node.setProperty (nameKey, name, nullptr);

        if (withAllId)
            node.setProperty (idKey, -1, nullptr);

        packs.appendChild (node, nullptr);
        created = true;
    }

    auto index = std::make_unique<PackIndex>();
    index->node = node;
    index->entries.list = node.getOrCreateChildWithName (resultListType, nullptr);

    for (const auto& entry : index->entries.list)
        index->entries.add (entry, EntryKeys (entry));

    return *packIndex.emplace (name, std::move (index)).first->second;
}

SearchResults::PackIndex& SearchResults::packOfEntries (const juce::String& name)
{
    bool created = false;
    auto& pack = findOrCreatePack (name, false, created);

    if (created && onPackCreated != nullptr)
        onPackCreated (pack.node);

    return pack;
}

void SearchResults::mergeEntry (PackIndex& pack, const juce::ValueTree& record, const EntryKeys& keys, bool replace, bool adopt)
{
    auto& entries = pack.entries;
    const auto m = entries.match (keys);

    if (m.entry != nullptr)
    {
        if (replace)
        {
            // Held here: forgetting it empties the table's place. After the copy the entry's keys are the record's.
            auto found = *m.entry;
            entries.forget (found, EntryKeys (found));
            found.copyPropertiesAndChildrenFrom (record, nullptr);
            entries.add (found, keys);
        }

        return;
    }

    // Filed before it is appended: the views hear of the entry while it is appended.
    if (adopt)
    {
        entries.file (m, record, keys);
        entries.list.appendChild (record, nullptr);
        return;
    }

    const auto entry = record.createCopy();
    entries.file (m, entry, keys);
    entries.list.appendChild (entry, nullptr);
}

void SearchResults::addPreset (const juce::String& packName, const juce::ValueTree& record, bool replace)
{
    mergePreset (packName, record, EntryKeys (record), replace, false);
}

void SearchResults::adoptPreset (const juce::String& packName, const juce::ValueTree& record, bool replace)
{
    jassert (! record.getParent().isValid());
    mergePreset (packName, record, EntryKeys (record), replace, ! record.getParent().isValid());
}

void SearchResults::adoptPresets (const std::vector<juce::ValueTree>& records, const juce::String& packless)
{
    // The keys are made first, so that "All"'s places for the records a few ahead can be
    // fetched while the current one merges: "All" is the largest list, and a reply's
    // records land at scattered places of its table that are mostly not in the cache.
    // The pack names are read there too, as the records' texts are not in the cache either,
    // and told apart, each hashed once: a pack is then looked up once per reply, and its
    // table makes room for its records at once rather than growing as they come.
    struct ReplyPack
    {
        juce::String name;
        size_t hash = 0, records = 0;
        PackIndex* index = nullptr; // found or made at its first listable record
    };

    constexpr size_t ahead = 8;
    std::vector<EntryKeys> keys;
    std::vector<ReplyPack> replyPacks;
    std::vector<juce::uint32> packOf; // each record's place in replyPacks
    keys.reserve (records.size());
    packOf.reserve (records.size());

    // The reply's packs by hash, open addressing; a slot holds a place in replyPacks plus one.
    auto slots = (size_t) 16;

    while (slots < records.size() * 2)
        slots *= 2;

    std::vector<juce::uint32> slotOf (slots, 0);

    for (const auto& record : records)
    {
        keys.emplace_back (record);
        auto name = record[packKey].toString();

        if (name.isEmpty())
            name = packless;

        const auto hash = PackNameHash() (name);
        auto s = hash & (slots - 1);

        while (slotOf[s] != 0
               && ! (replyPacks[slotOf[s] - 1].hash == hash && PackNameEqual() (replyPacks[slotOf[s] - 1].name, name)))
            s = (s + 1) & (slots - 1);

        if (slotOf[s] == 0)
        {
            replyPacks.push_back ({ std::move (name), hash, 0, nullptr });
            slotOf[s] = (juce::uint32) replyPacks.size();
        }

        ++replyPacks[slotOf[s] - 1].records;
        packOf.push_back (slotOf[s] - 1);
    }

    bool allReserved = false;

    for (size_t i = 0; i < records.size(); ++i)
    {
        if (allPack != nullptr && i + ahead < records.size())
            allPack->entries.prefetch (keys[i + ahead]);

        const auto& record = records[i];

        if (! isListable (record))
            continue;

        auto& all = allEntries();

        if (! allReserved)
        {
            all.entries.reserve (records.size() - i);
            allReserved = true;
        }

        auto& pack = replyPacks[packOf[i]];

        if (pack.index == nullptr)
        {
            pack.index = &packOfEntries (pack.name);
            pack.index->entries.reserve (pack.records);
        }

        // "All" takes its copy first: once adopted, the record belongs to its pack.
        jassert (! record.getParent().isValid());
        mergeEntry (all, record, keys[i], true);
        mergeEntry (*pack.index, record, keys[i], true, true);
    }
}

bool SearchResults::isListable (const juce::ValueTree& record)
{
    // A row shows a title or a name: a record with neither would be a blank row.
    return record.hasProperty (nameKey) || record.hasProperty (titleKey);
}

SearchResults::PackIndex& SearchResults::allEntries()
{
    bool created = false;

    if (allPack == nullptr)
        allPack = &findOrCreatePack (allPackName, true, created);

    return *allPack;
}

void SearchResults::mergePreset (const juce::String& packName, const juce::ValueTree& record, const EntryKeys& keys, bool replace, bool adopt)
{
    if (! isListable (record))
        return;

    auto& all = allEntries();
    auto& pack = packOfEntries (packName);

    // "All" takes its copy first: once adopted, the record belongs to its pack.
    mergeEntry (all, record, keys, replace);
    mergeEntry (pack, record, keys, replace, adopt);
}

juce::ValueTree SearchResults::addPack (const juce::ValueTree& record)
{
    const auto name = record.hasProperty ("name") ? record["name"].toString() : record["pack_name"].toString();

    // A pack without any name cannot be told from another one.
    if (name.isEmpty())
        return {};

    bool created = false;
    auto node = findOrCreatePack (name, false, created).node;

    node.copyPropertiesFrom (record, nullptr);
    node.setProperty ("name", name, nullptr);
    return node;
}

void SearchResults::addClips (const juce::ValueTree& clips)
{
    tree.setProperty ("searchtype", "clips", nullptr);

    bool created = false;
    auto& all = findOrCreatePack (allPackName, false, created);

    for (const auto& clip : clips)
    {
        auto packName = clip[packKey].toString();

        if (packName.isEmpty())
            packName = "User";

        auto& pack = packOfEntries (packName);

        // Clips are never updated once shown.
        const EntryKeys keys (clip);
        mergeEntry (all, clip, keys, false);
        mergeEntry (pack, clip, keys, false);
    }
}
