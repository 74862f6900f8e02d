/*
 * Follows presets from files on disk, and records from web replies, into the packs a search shows.
 * Tests on files write presets into a temporary data folder, start a local search and pump the
 * message loop until it ends. Tests on merging skip the files and hand records to a PresetSearch
 * or a bare SearchResults. A record is listed in its own pack and again in "All", so most checks
 * compare both lists, including their order. In the PresetSearch tests startSearch comes before
 * any merging, since it begins a new set of results.
 */
#include "../core/PresetTestEffect.h"

#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "library/PresetFileCatalogue.h"
#include "library/PresetSearch.h"
#include "library/PresetFiles.h"
#include "library/SearchResults.h"
#include "parameters/MySharedData.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace preset_search_tests
{
// The library's search as a model, without any window: the catalogue of a
// processor's preset files, the queries over it and the records merged into it.

namespace
{
using testing_support::runMessageLoopUntil;

const juce::String processorName ("Model Effect");

/** Text written in the source as UTF-8. */
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

juce::File processorFolder (bool allUsers = false)
{
    return (allUsers ? SharedConstants::commonPresetsFolder() : SharedConstants::userPresetsFolder()).getChildFile (processorName);
}

/** A preset file as the program writes one, at a path below the processor's folder. */
void putPreset (const juce::String& relativePath, std::initializer_list<std::pair<const char*, juce::String>> attributes = {},
                bool allUsers = false)
{
    juce::ValueTree preset ("Preset");
    // The name comes from the last part of the path: "User/My Test Chain.fx" gives "My Test
    // Chain". Attributes are set afterwards, so one called "name" would replace it.
    preset.setProperty ("name", juce::File::createFileWithoutCheckingPath ("/" + relativePath).getFileNameWithoutExtension(), nullptr);

    for (const auto& [key, value] : attributes)
        preset.setProperty (key, value, nullptr);

    preset.appendChild (juce::ValueTree ("ModelEffect"), nullptr);
    const auto file = processorFolder (allUsers).getChildFile (relativePath);
    // A failed assertion leaves this function only. The calling test goes on, marked as failed.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (presetFileText (preset)));
}

// Supplies the shared library manager with a last query that is local only, and holds at most one
// search on it at a time.
class PresetSearchModel : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        ProductConfig::reload();
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
        shared = getSharedData();
        SearchQuery q;
        q.useLocal = true;
        q.useOnline = false;
        shared->getLibraryManager().getApi().setLastQuery (q);
    }

    void TearDown() override
    {
        // The search was built on the library manager inside the shared data, so it goes first.
        // The loop then runs briefly, so that messages still queued are delivered while the shared
        // data exists.
        search.reset();
        testing_support::runMessageLoopFor (20);
        shared.reset();
    }

    // The new search is built before the old one is destroyed, and references from earlier calls
    // are dead afterwards. It must be called before find or namesIn, which use the search without
    // checking it.
    PresetSearch& makeSearch (const juce::String& name = processorName)
    {
        PresetSearch::Source source;
        source.processorName = name;
        search = std::make_unique<PresetSearch> (shared->getLibraryManager(), source);
        return *search;
    }

    /** Searches text and returns the names the pack "All" lists, in order. */
    juce::StringArray find (const juce::String& text)
    {
        search->updateQuery ([&text] (SearchQuery& q) { q.search = text; });
        search->startSearch (true, false);
        // An expectation, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. After a timeout the names found so far are returned and the failure shows the
        // text searched for.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! search->isSearchingLocally(); }, 10000)) << text;
        return namesIn (SearchResults::allPackName);
    }

    // A pack without a "presets" child gives an empty list, because an invalid ValueTree iterates
    // as one without children.
    juce::StringArray namesIn (const juce::String& pack) const
    {
        juce::StringArray names;

        for (const auto& entry : search->getResults().findPack (pack).getChildWithName ("presets"))
            names.add (entry["name"].toString());

        return names;
    }

    // Declared before the search, so that even without TearDown the members' destruction would end
    // the search first.
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<PresetSearch> search;
};

// Joins name and pack as in "Felt (Keys)", so that one comparison covers both.
juce::StringArray namesOf (const std::vector<juce::ValueTree>& records)
{
    juce::StringArray names;

    for (const auto& r : records)
        names.add (r["name"].toString() + " (" + r["pack"].toString() + ")");

    return names;
}

TEST_F (PresetSearchModel, TheCatalogueListsEveryPresetFileAndQueriesFindThem)
{
    // The count is the full number of hits, while the list may hold just the first few. An empty
    // list with a count of 300 checks the number alone.
    struct Query
    {
        juce::String text;
        std::vector<juce::String> found; // in "All", in order; the first few when more is said below
        int count;
    };

    struct Row
    {
        const char* folder;
        // Writes the row's files. It runs after both preset folders have been emptied, so a row
        // sees no files but its own.
        std::function<void()> make;
        std::vector<juce::String> catalogue; // "name (pack)", natural order; all of it, or its first few
        int catalogueSize;
        std::vector<Query> queries;
    };

    const Row rows[] = {
        { "empty", [] {}, {}, 0, { { "", {}, 0 }, { "pad", {}, 0 } } },
        { "one preset",
          [] { putPreset ("User/My Test Chain.fx", { { "tags", "bright, wide" } }); },
          { "My Test Chain (User)" },
          1,
          { { "test", { "My Test Chain" }, 1 }, { "WIDE", { "My Test Chain" }, 1 }, { "user", { "My Test Chain" }, 1 }, { "x", {}, 0 } } },
        { "hundreds",
          []
          {
              // The counts follow from the numbering. "Preset 29" matches 29 and 290 to 299, which
              // makes 11. "pack 3" matches the numbers with remainder 3 when divided by 7, from 3
              // to 297, which makes 43. The order is natural: Preset 2 comes before Preset 10.
              for (int i = 0; i < 300; ++i)
                  putPreset ("Pack " + juce::String (i % 7) + "/Preset " + juce::String (i) + ".fx");
          },
          { "Preset 0 (Pack 0)", "Preset 1 (Pack 1)", "Preset 2 (Pack 2)" },
          300,
          { { "Preset 29", { "Preset 29", "Preset 290", "Preset 291" }, 11 }, { "pack 3", { "Preset 3", "Preset 10", "Preset 17" }, 43 }, { "", {}, 300 } } },
        { "nested packs and a loose file",
          []
          {
              // The pack is the topmost folder however deep the file lies, so Glass belongs to
              // Keys and not to Deeper. A file directly in the processor's folder is filed under
              // User.
              putPreset ("Keys/Felt.fx");
              putPreset ("Keys/Soft/Velvet.fx");
              putPreset ("Keys/Soft/Deeper/Glass.fx");
              putPreset ("Loose.fx");
          },
          { "Felt (Keys)", "Glass (Keys)", "Loose (User)", "Velvet (Keys)" },
          4,
          { { "keys", { "Felt", "Glass", "Velvet" }, 3 }, { "loose", { "Loose" }, 1 } } },
        { "names in several scripts",
          []
          {
              // The queries differ from the names in letter case, as "КИРИЛ" does from
              // "Кириллица", so matching must fold case beyond ASCII. The Japanese query matches
              // in the middle of a name.
              putPreset (utf8 ("User/Ünïcödé Pad.fx"));
              putPreset (utf8 ("User/Ελληνικό Πάντ.fx"));
              putPreset (utf8 ("User/Кириллица.fx"));
              putPreset (utf8 ("User/日本語のパッド.fx"));
          },
          { utf8 ("Ünïcödé Pad (User)"), utf8 ("Ελληνικό Πάντ (User)"), utf8 ("Кириллица (User)"), utf8 ("日本語のパッド (User)") },
          4,
          { { utf8 ("ünï"), { utf8 ("Ünïcödé Pad") }, 1 }, { utf8 ("ελληνικό"), { utf8 ("Ελληνικό Πάντ") }, 1 }, { utf8 ("КИРИЛ"), { utf8 ("Кириллица") }, 1 }, { utf8 ("パッド"), { utf8 ("日本語のパッド") }, 1 } } },
        { "a file that cannot be read, and one in both folders",
          []
          {
              // This also creates the User folder that the broken file is written into.
              putPreset ("User/Good.fx", { { "producer", "Lee" } });
              const auto broken = processorFolder().getChildFile ("User/Broken.fx");
              ASSERT_TRUE (broken.replaceWithText ("this is no preset <"));
              // The same name exists in the user's folder, and the list keeps that one alone:
              // "Good (User)" appears and no "Good (Factory)". Shared has no such counterpart and
              // stays.
              putPreset ("Factory/Good.fx", {}, true);
              putPreset ("Factory/Shared.fx", {}, true);
          },
          { "Broken (User)", "Good (User)", "Shared (Factory)" },
          3,
          { { "broken", { "Broken" }, 1 }, { "lee", { "Good" }, 1 }, { "", { "Broken", "Good", "Shared" }, 3 } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.folder);
        processorFolder().deleteRecursively();
        processorFolder (true).deleteRecursively();
        row.make();

        PresetFileCatalogue catalogue (processorName);
        const auto listed = namesOf (catalogue.scan());
        // The size is checked apart from the names, since a row may spell out just its first few.
        ASSERT_EQ (listed.size(), row.catalogueSize);

        for (size_t i = 0; i < row.catalogue.size(); ++i)
            EXPECT_EQ (listed[(int) i], row.catalogue[i]);

        // A new search for each row starts without the results of the row before.
        makeSearch();

        for (const auto& q : row.queries)
        {
            const auto found = find (q.text);
            EXPECT_EQ (found.size(), q.count) << "\"" << q.text << "\"";

            // JUCE returns an empty string for an index past the end of a StringArray, so too few
            // hits fail the comparison and do not crash.
            for (size_t i = 0; i < q.found.size(); ++i)
                EXPECT_EQ (found[(int) i], q.found[i]) << "\"" << q.text << "\" #" << i;

            const auto said = search->describeOutcome();
            // Compared both ways: the text must begin like this when nothing is found, and must
            // not when something is.
            EXPECT_EQ (said.startsWith ("Nothing found"), q.count == 0) << "\"" << q.text << "\": \"" << said << "\" after "
                                                                       << search->getResults().getNumEntries() << " entries, "
                                                                       << search->getResults().getNumPacks() << " packs";
        }
    }
}

TEST_F (PresetSearchModel, AnUnreadableFileIsListedButMarked)
{
    putPreset ("User/Fine.fx");
    ASSERT_TRUE (processorFolder().getChildFile ("User/Torn.fx").replaceWithText ("\x01\x02 cut off before it began"));

    PresetFileCatalogue catalogue (processorName);
    const auto records = catalogue.scan();
    // Fatal, because the next lines index the vector. The records come in name order, so Fine is
    // the first and Torn the second.
    ASSERT_EQ (records.size(), 2u);
    EXPECT_FALSE (records[0].hasProperty ("unreadable")) << records[0]["name"].toString();
    EXPECT_TRUE (records[1].hasProperty ("unreadable")) << records[1]["name"].toString();
}

TEST_F (PresetSearchModel, PresetsSavedInThisRunOrAnEarlierOneAreAllListedAndFollowSavesRenamesAndDeletes)
{
    {
        // An earlier run saved three presets.
        testing_support::PresetEffect earlier;

        // This effect is gone before the next one is made, so the presets can be found later
        // through their files alone.
        for (auto* name : { "First", "Second", "My Test Chain" })
        {
            earlier.getMetaTree().setProperty ("name", name, nullptr);
            ASSERT_TRUE (earlier.writePresetFile().wasOk()) << name;
        }
    }

    testing_support::PresetEffect effect;
    // The files belong to this effect, so the search must be made for its name and not for the
    // fixture's default processor.
    makeSearch (effect.getName());
    // The names come back in alphabetical order, not in the order they were saved.
    EXPECT_EQ (find ({}), juce::StringArray ("First", "My Test Chain", "Second"));
    EXPECT_EQ (find ("test"), juce::StringArray ("My Test Chain"));

    // Saved now, under another name each: every one stays listed.
    search->updateQuery ([] (SearchQuery& q) { q.search = {}; });
    // The query still holds "test" from the last find, which would hide the presets saved next.
    search->startSearch (true, false);

    for (auto* name : { "Fourth", "Fifth" })
    {
        effect.getMetaTree().setProperty ("name", name, nullptr);
        ASSERT_TRUE (effect.writePresetFile().wasOk()) << name;
        search->requestChangeDrivenSearch();
        // Waits for the name itself, so it does not matter when the requested search begins or how
        // many searches run.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return namesIn (SearchResults::allPackName).contains (name); }, 10000)) << name;
    }

    EXPECT_EQ (find ({}), juce::StringArray ("Fifth", "First", "Fourth", "My Test Chain", "Second"));

    // Renamed and deleted outside the program: a new search follows the files.
    const auto folder = SharedConstants::userPresetsFolder().getChildFile ("Preset Effect/User");
    // Moving a file leaves its contents as they were, so the new name in the list can come from
    // the file name alone.
    ASSERT_TRUE (folder.getChildFile ("Second.fx").moveFileTo (folder.getChildFile ("Second Take.fx")));
    ASSERT_TRUE (folder.getChildFile ("First.fx").deleteFile());
    EXPECT_EQ (find ({}), juce::StringArray ("Fifth", "Fourth", "My Test Chain", "Second Take"));

    // Deleted through the program.
    effect.deleteLocalPreset ("Fifth");
    EXPECT_EQ (find ({}), juce::StringArray ("Fourth", "My Test Chain", "Second Take"));
}

// Pairs of records show when two are one entry. When both have an id, the ids decide and the names
// are ignored. Otherwise the names decide, without regard to case.
TEST_F (PresetSearchModel, ARecordGetsAnEntryUnlessAnEntryHasItsIdOrItsNameInAnyCase)
{
    using Properties = std::vector<std::pair<const char*, juce::var>>;

    struct Case
    {
        const char* what;
        // Merged in this order into empty results, so the second one either joins the first or
        // makes an entry of its own.
        Properties first, second;
        int entries;
    };

    // Ids are compared as exact text: 12 equals "12", but 7 differs from "07" and "ab" from "AB".
    // The long id, 9007199254740993, is one more than a double can hold exactly, so a detour
    // through floating point would change its last digit. Zero is an id like any other. A shared
    // title does not join records whose names differ, and a record with neither name nor title is
    // dropped.
    const Case cases[] = {
        { "the same name", { { "name", "Pad" } }, { { "name", "Pad" } }, 1 },
        { "the name in another case", { { "name", "Pad" } }, { { "name", "PAD" } }, 1 },
        { "another name", { { "name", "Pad" } }, { { "name", "Lead" } }, 2 },
        { "the same id under another name", { { "name", "Pad" }, { "id", 3 } }, { { "name", "Lead" }, { "id", 3 } }, 1 },
        { "the same name under another id", { { "name", "Pad" }, { "id", 3 } }, { { "name", "Pad" }, { "id", 4 } }, 2 },
        { "a whole number and its text", { { "name", 5 } }, { { "name", "5" } }, 1 },
        // Ids are one when their texts are: a reply's number, a file's text.
        { "an id as a number and as its text", { { "name", "Pad" }, { "id", 12 } }, { { "name", "Lead" }, { "id", "12" } }, 1 },
        { "a long id and its text", { { "name", "Pad" }, { "id", (juce::int64) 9007199254740993 } }, { { "name", "Lead" }, { "id", "9007199254740993" } }, 1 },
        { "a negative id and its text", { { "name", "Pad" }, { "id", -3 } }, { { "name", "Lead" }, { "id", "-3" } }, 1 },
        { "an id whose text has a leading zero", { { "name", "Pad" }, { "id", 7 } }, { { "name", "Lead" }, { "id", "07" } }, 2 },
        { "ids in text only", { { "name", "Pad" }, { "id", "ab-1" } }, { { "name", "Lead" }, { "id", "ab-1" } }, 1 },
        { "ids differing in letter case", { { "name", "Pad" }, { "id", "ab" } }, { { "name", "Lead" }, { "id", "AB" } }, 2 },
        { "an id too long for a number", { { "name", "Pad" }, { "id", "123456789012345678901" } }, { { "name", "Lead" }, { "id", "123456789012345678901" } }, 1 },
        { "an id of zero and its text", { { "name", "Pad" }, { "id", 0 } }, { { "name", "Lead" }, { "id", "0" } }, 1 },
        { "the same title under another name", { { "title", "Pad" }, { "name", "a" } }, { { "title", "Pad" }, { "name", "b" } }, 2 },
        { "neither name nor title", { { "name", "Pad" } }, { { "path", "/x.fx" } }, 1 },
    };

    makeSearch();

    for (const auto& c : cases)
    {
        // Clears the entries of the case before, without which the counts would add up from case
        // to case.
        search->startSearch (true, false);

        for (const auto* properties : { &c.first, &c.second })
        {
            juce::ValueTree record ("preset");

            for (const auto& [key, value] : *properties)
                record.setProperty (key, value, nullptr);

            search->addPresetResult ("Keys", record, true);
        }

        // An entry counts once here although it is listed both in "Keys" and in "All".
        EXPECT_EQ (search->getResults().getNumEntries(), c.entries) << c.what;
        EXPECT_EQ (namesIn ("Keys").size(), c.entries) << c.what;
    }
}

// Follows one set of results through alternating web replies and local records. Both the identity
// of an entry and its place in the lists must survive each merge.
TEST_F (PresetSearchModel, WebRecordsMergedAgainOrMetByNameAloneKeepOneEntryEach)
{
    // Each step merges records into the results as they stand after the steps before it.
    struct Record
    {
        const char* name;
        int id; // 0: none, as a local file's record
        const char* pack;
    };

    // The expected lists describe the whole state after the step, not just what the step added.
    struct Step
    {
        const char* what;
        bool fromWeb; // a web reply taken over whole, else local records one by one
        std::vector<Record> records;
        juce::StringArray all, keys; // "All" and "Keys" afterwards, in order
    };

    // In the second step id 3 turns "Lead" into "Lead Two" where it stands, which frees the old
    // name, so the local "lead" of the third step makes a new entry. In the fourth, the web's
    // "keys only" takes over the local "Keys Only" with its spelling and its place, while Pluck
    // goes to the end. The last step has id 6 where the shown Pluck has id 4, so both stay.
    const Step steps[] = {
        { "a reply into a pack and a new one", true, { { "Pad", 1, "Keys" }, { "Bass", 2, "Far" }, { "Lead", 3, "Keys" } },
          { "Pad", "Bass", "Lead" }, { "Pad", "Lead" } },
        { "the same reply again, one renamed by its id", true, { { "Pad", 1, "Keys" }, { "Bass", 2, "Far" }, { "Lead Two", 3, "Keys" } },
          { "Pad", "Bass", "Lead Two" }, { "Pad", "Lead Two" } },
        { "local records: web ones by name in any case, a new one, the old name", false, { { "PAD", 0, "Keys" }, { "Keys Only", 0, "Keys" }, { "lead", 0, "Keys" } },
          { "Pad", "Bass", "Lead Two", "Keys Only", "lead" }, { "Pad", "Lead Two", "Keys Only", "lead" } },
        { "a later reply: a new record, and one that takes a local entry of its name", true, { { "Pluck", 4, "Keys" }, { "keys only", 5, "Keys" } },
          { "Pad", "Bass", "Lead Two", "keys only", "lead", "Pluck" }, { "Pad", "Lead Two", "keys only", "lead", "Pluck" } },
        { "local records again: the later web ones by name", false, { { "pluck", 0, "Keys" }, { "KEYS ONLY", 0, "Keys" } },
          { "Pad", "Bass", "Lead Two", "keys only", "lead", "Pluck" }, { "Pad", "Lead Two", "keys only", "lead", "Pluck" } },
        { "another id under a taken name", true, { { "Pluck", 6, "Keys" } },
          { "Pad", "Bass", "Lead Two", "keys only", "lead", "Pluck", "Pluck" }, { "Pad", "Lead Two", "keys only", "lead", "Pluck", "Pluck" } },
    };

    makeSearch();
    // Started once for all steps, because another start would discard what the earlier ones
    // merged.
    search->startSearch (true, false);

    for (const auto& step : steps)
    {
        juce::ValueTree reply ("presets");

        for (const auto& r : step.records)
        {
            juce::ValueTree record ("preset");
            record.setProperty ("name", r.name, nullptr);
            record.setProperty ("pack", r.pack, nullptr);

            // The property is left out altogether, since a stored 0 would count as an id and the
            // record would no longer be matched by name.
            if (r.id != 0)
                record.setProperty ("id", r.id, nullptr);

            // Web records are gathered and handed over together after the loop, while local ones
            // are merged at once, one by one.
            if (step.fromWeb)
                reply.appendChild (record, nullptr);
            else
                search->addPresetResult (r.pack, record, false);
        }

        if (step.fromWeb)
        {
            search->takeReplyPresets (reply);
            // Taking a reply moves its records out, so the tree handed over ends up without
            // children.
            EXPECT_EQ (reply.getNumChildren(), 0) << step.what;
        }

        EXPECT_EQ (namesIn (SearchResults::allPackName), step.all) << step.what;
        EXPECT_EQ (namesIn ("Keys"), step.keys) << step.what;
        EXPECT_EQ (namesIn ("Far"), juce::StringArray ("Bass")) << step.what;
        // The two packs are Keys and Far; "All" is not counted.
        EXPECT_EQ (search->getResults().getNumPacks(), 2) << step.what;
    }
}

// Covers who owns a reply's records. They are moved into their packs and not copied, so the reply
// must lose them whether or not the caller still holds the list.
TEST_F (PresetSearchModel, AReplysListLeavesItsReplyWhoeverElseHoldsItAndItsRecordsJoinTheirPacksThemselves)
{
    // Handed over alone, the list is let go whole; held elsewhere too, it is emptied.
    for (const bool heldElsewhere : { false, true })
    {
        SCOPED_TRACE (heldElsewhere ? "held elsewhere too" : "handed over alone");
        makeSearch();
        search->startSearch (true, false);

        juce::ValueTree reply ("reply"), presets ("presets"), pagination ("pagination");
        std::vector<juce::ValueTree> records;

        for (int i = 0; i < 3; ++i)
        {
            juce::ValueTree record ("preset");
            record.setProperty ("name", "Web " + juce::String (i), nullptr);
            record.setProperty ("id", 700 + i, nullptr);
            record.setProperty ("pack", "Far", nullptr);
            presets.appendChild (record, nullptr);
            // A ValueTree is a handle to shared data, so these copies refer to the very records in
            // the list and can be recognised later.
            records.push_back (record);
        }

        reply.appendChild (presets, nullptr);
        reply.appendChild (pagination, nullptr);

        if (heldElsewhere)
            search->takeReplyPresets (presets);
        else
            search->takeReplyPresets (std::exchange (presets, {}));

        // The list is gone from its parent in both cases, and its sibling is left in place.
        EXPECT_FALSE (reply.getChildWithName ("presets").isValid());
        EXPECT_EQ (reply.getChildWithName ("pagination"), pagination);

        if (heldElsewhere)
        {
            EXPECT_EQ (presets.getNumChildren(), 0);
        }

        const auto far = search->getResults().findPack ("Far").getChildWithName ("presets");
        const auto all = search->getResults().findPack (SearchResults::allPackName).getChildWithName ("presets");
        ASSERT_EQ (far.getNumChildren(), 3);
        ASSERT_EQ (all.getNumChildren(), 3);

        for (int i = 0; i < 3; ++i)
        {
            // Equality of ValueTrees means the same underlying object. A tree can have only one
            // parent, so the record itself goes into its pack and "All" gets a copy with equal
            // contents.
            EXPECT_EQ (far.getChild (i), records[(size_t) i]) << i;
            EXPECT_NE (all.getChild (i), records[(size_t) i]) << i;
            EXPECT_TRUE (all.getChild (i).isEquivalentTo (records[(size_t) i])) << i;
        }
    }
}

TEST (SearchResultsIndex, AReplyFilesEachRecordUnderItsOwnPackByExactNameInTheRepliesOrder)
{
    SearchResults results;
    juce::ValueTree local ("preset");
    local.setProperty ("name", "Local", nullptr);
    // Gives Keys an entry before the reply arrives, so the reply has to extend an existing pack as
    // well as create new ones.
    results.addPreset ("Keys", local, false);

    // Names apart only in case, in an accent, or in a trailing blank are other packs; a
    // record without a pack joins "Loose"; one with neither name nor title makes no pack.
    const auto accented = juce::String::fromUTF8 ("K\xc3\xa9ys");
    const juce::StringArray packNames { "Keys", "keys", accented, "Keys ", "", "Bass" };
    std::map<juce::String, juce::StringArray> expected { { "All", {} }, { "Keys", { "Local" } } };
    std::vector<juce::ValueTree> reply;

    // Enough records per pack that each table makes room more than once as they come.
    for (int i = 0; i < 600; ++i)
    {
        // The six names take turns, giving each 100 records: record 0 goes to "Keys", 1 to "keys",
        // 4 has no pack and 5 goes to "Bass".
        const auto& pack = packNames[i % packNames.size()];
        const auto name = "Web " + juce::String (i);
        juce::ValueTree record ("preset");
        record.setProperty ("id", 1000 + i, nullptr);
        record.setProperty ("name", name, nullptr);

        if (pack.isNotEmpty())
            record.setProperty ("pack", pack, nullptr);

        reply.push_back (record);
        expected["All"].add (name);
        expected[pack.isNotEmpty() ? pack : juce::String ("Loose")].add (name);
    }

    juce::ValueTree blank ("preset");
    blank.setProperty ("id", 5, nullptr);
    blank.setProperty ("pack", "Ghost", nullptr);
    // Placed among the others, so that skipping it must not disturb the order of the records after
    // it.
    reply.insert (reply.begin() + 3, blank);

    // A record again under its id: the entry takes its new name where it stands.
    juce::ValueTree renamed ("preset");
    renamed.setProperty ("id", 1001, nullptr);
    renamed.setProperty ("name", "Renamed", nullptr);
    renamed.setProperty ("pack", "keys", nullptr);
    reply.push_back (renamed);
    // Id 1001 belongs to record 1, the second in "All" and the first in "keys". These positions do
    // not yet count the local preset, which is put in front further down.
    expected["All"].set (1, "Renamed");
    expected["keys"].set (0, "Renamed");

    results.adoptPresets (reply, "Loose");

    std::map<juce::String, juce::StringArray> found;
    juce::StringArray packOrder;

    for (const auto& pack : results.getTree().getChildWithName ("packs"))
    {
        // A pack without entries leaves no trace in the map of names, so this list is what would
        // reveal an empty "Ghost".
        packOrder.add (pack["name"].toString());

        for (const auto& entry : pack.getChildWithName ("presets"))
            found[pack["name"].toString()].add (entry["name"].toString());
    }

    expected["All"].insert (0, "Local");
    EXPECT_EQ (found, expected);
    // Packs stand in the order they were first met. "Loose" therefore comes before "Bass", as
    // record 4 precedes record 5.
    EXPECT_EQ (packOrder, juce::StringArray ("All", "Keys", "keys", accented, "Keys ", "Loose", "Bass"));
    EXPECT_EQ (results.findPack ("All")["id"], juce::var (-1));
}

TEST (SearchResultsIndex, PackNamesOfEveryLengthMadeAfreshPerRecordMakeOnePackEachAndOneByteApartTwo)
{
    // Each record's pack name is its own text, as a parsed reply's are; the base name
    // and one with a byte changed at each place, at every length from none to 24 bytes.
    const juce::String letters ("abcdefghijklmnopqrstuvwxyz");
    std::vector<juce::ValueTree> reply;
    std::set<juce::String> packs;
    int id = 1;

    // A length gives its base name and one variant per position, so 25 lengths make 325 names.
    // With two copies each, that is 650 records.
    for (int length = 0; length <= 24; ++length)
    {
        const auto base = letters.substring (0, length);
        juce::StringArray names { base };

        // The alphabet is lower case, so a capital Z makes each variant unique: "abc" yields
        // "Zbc", "aZc" and "abZ".
        for (int at = 0; at < length; ++at)
            names.add (base.replaceSection (at, 1, "Z"));

        for (int copy = 0; copy < 2; ++copy)
        {
            for (const auto& name : names)
            {
                juce::ValueTree record ("preset");
                record.setProperty ("id", id, nullptr);
                record.setProperty ("name", "Web " + juce::String (id++), nullptr);
                // Copying a juce::String would share its text. Building it from the raw bytes
                // gives equal names separate storage, so packs cannot be matched by address.
                record.setProperty ("pack", juce::String (name.toRawUTF8()), nullptr);
                reply.push_back (record);
                // The empty name stands for a record without a pack, which is filed under the
                // fallback name passed to adoptPresets.
                packs.insert (name.isEmpty() ? juce::String ("Loose") : name);
            }
        }
    }

    SearchResults results;
    results.adoptPresets (reply, "Loose");

    EXPECT_EQ (results.getNumPacks(), (int) packs.size());
    EXPECT_EQ (results.getNumEntries(), (int) reply.size());

    // Two entries per pack show that both copies of a name met in one pack and that no variant
    // slipped into a neighbour's.
    for (const auto& name : packs)
        EXPECT_EQ (results.findPack (name).getChildWithName ("presets").getNumChildren(), 2) << name;
}

TEST (SearchResultsIndex, EntriesTakenOutAndMergedAgainRoundAfterRoundKeepOneEntryPerIdAndName)
{
    // Each round takes a third of the entries out and merges every record again
    // under a new name, so the index reuses the places of entries it forgot and,
    // as they pile up, is rebuilt without them.
    constexpr int count = 1000, rounds = 10;
    SearchResults results;

    auto merge = [&] (int id, const juce::String& name)
    {
        juce::ValueTree record ("preset");
        record.setProperty ("name", name, nullptr);
        record.setProperty ("id", id, nullptr);
        results.addPreset ("Keys", record, true);
    };

    // Returns the number of different ids and the number of entries. Only when both equal the
    // expected count is nothing lost and nothing listed twice.
    auto idsIn = [&] (const juce::String& pack)
    {
        std::set<int> ids;
        const auto list = results.findPack (pack).getChildWithName ("presets");

        for (const auto& entry : list)
            ids.insert ((int) entry["id"]);

        return std::make_pair ((int) ids.size(), list.getNumChildren());
    };

    for (int i = 0; i < count; ++i)
        merge (i, "Preset " + juce::String (i));

    for (int round = 1; round <= rounds; ++round)
    {
        // The third that is removed changes with the round. Round 1 takes ids 1, 4, 7 and so on,
        // 333 in all, and leaves 667.
        results.removeEntries ([round] (const juce::ValueTree& entry) { return (int) entry["id"] % 3 == round % 3; });
        EXPECT_LT (results.getNumEntries(), count) << round;

        // Entries still present are found by id and renamed, while removed ones are created again,
        // so both paths run in each round.
        for (int i = 0; i < count; ++i)
            merge (i, "Round " + juce::String (round) + " " + juce::String (i));

        for (const auto* pack : { "All", "Keys" })
            EXPECT_EQ (idsIn (pack), std::make_pair (count, count)) << pack << ", round " << round;

        // One entry per id, each under the round's name.
        const auto all = results.findPack (SearchResults::allPackName).getChildWithName ("presets");
        int renamed = 0;

        // Builds the expected name from the entry's own id, so a name that landed on the wrong
        // entry is not counted.
        for (const auto& entry : all)
            renamed += entry["name"].toString() == "Round " + juce::String (round) + " " + entry["id"].toString() ? 1 : 0;

        EXPECT_EQ (renamed, count) << round;
    }

    // Records without an id: one of a name now shown (in another case) joins its entry,
    // one of a name given up long ago makes a new one.
    for (const auto* name : { "round 10 7", "Preset 7" })
    {
        juce::ValueTree record ("preset");
        record.setProperty ("name", name, nullptr);
        results.addPreset ("Keys", record, false);
    }

    EXPECT_EQ (results.getNumEntries(), count + 1);
}
} // namespace

} // namespace preset_search_tests
