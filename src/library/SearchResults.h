#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

/** The results of a preset or clip search, as the browser shows them: a tree of
    type "results" with a child "packs" of "pack" nodes, each holding a child
    "presets" of preset or clip records; the pack "All" collects every entry.

    Entries match by "id" when both have one, else by name ignoring case, so a
    record found again (locally, on another page, in another reply) is never
    listed twice. Message thread only: the views read the tree without a lock.
*/
class SearchResults
{
public:
    static inline const juce::String allPackName { "All" };

    SearchResults();
    ~SearchResults();

    const juce::ValueTree& getTree() const noexcept { return tree; }

    /** Empties the results (the tree stays the same object). */
    void clear();

    /** Called with each result pack as it is made, before entries join it. */
    std::function<void (juce::ValueTree pack)> onPackCreated;

    /** Merges a preset or clip record into the pack named packName and into "All";
        replace copies the record onto the entry it matched. A record with neither
        "name" nor "title" is left out. */
    void addPreset (const juce::String& packName, const juce::ValueTree& record, bool replace);
    /** As addPreset, for a record no one else holds (the search's own copy of a web
        reply's record): the pack keeps the record itself, "All" a copy. The record
        must have no parent. */
    void adoptPreset (const juce::String& packName, const juce::ValueTree& record, bool replace);
    /** As adoptPreset for each record of a web reply in turn, replacing what they match;
        a record without a "pack" joins the pack named packless. */
    void adoptPresets (const std::vector<juce::ValueTree>& records, const juce::String& packless);
    /** Merges a pack record by its "name" (or "pack_name"); one without a name is left out.
        Returns the result pack, invalid when none. */
    juce::ValueTree addPack (const juce::ValueTree& record);
    /** Merges clips: by "id" only, never updated once shown; "searchtype" becomes "clips". */
    void addClips (const juce::ValueTree& clips);

    /** Takes out every entry (of every pack) that gone says is gone. */
    void removeEntries (const std::function<bool (const juce::ValueTree& entry)>& gone);

    /** The result pack of that name; invalid when none is shown. */
    juce::ValueTree findPack (const juce::String& name) const;

    /** The number of entries in "All" and of packs besides it. */
    int getNumEntries() const;
    int getNumPacks() const;

private:
    struct EntryKeys;
    struct EntryIndex;
    struct PackIndex;

    /** Hashes a pack name over its bytes, mixed. Not noexcept on purpose: the map then
        keeps each name's hash beside it and compares those before any text, where it
        would otherwise hash every name of a bucket again as it walks it. */
    struct PackNameHash
    {
        size_t operator() (const juce::String& name) const;
    };

    /** Names equal byte for byte, as their UTF-8 texts are, without reading them character by character. */
    struct PackNameEqual
    {
        bool operator() (const juce::String& a, const juce::String& b) const noexcept;
    };

    static bool isListable (const juce::ValueTree& record);
    /** "All", made when first needed. */
    PackIndex& allEntries();
    PackIndex& findOrCreatePack (const juce::String& name, bool withAllId, bool& created);
    /** The pack entries go to, made (and told of) when new. */
    PackIndex& packOfEntries (const juce::String& name);
    /** Merges record into pack; adopt appends the record itself instead of a copy. */
    void mergeEntry (PackIndex& pack, const juce::ValueTree& record, const EntryKeys& keys, bool replace, bool adopt = false);
    void mergePreset (const juce::String& packName, const juce::ValueTree& record, const EntryKeys& keys, bool replace, bool adopt);

    juce::ValueTree tree { "results" };
    std::unordered_map<juce::String, std::unique_ptr<PackIndex>, PackNameHash, PackNameEqual> packIndex;
    PackIndex* allPack = nullptr; // "All" of packIndex, once entries have made it

    JUCE_DECLARE_NON_COPYABLE (SearchResults)
};
