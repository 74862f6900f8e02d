#include "BrowserTestSupport.h"

#include "base/Notices.h"
#include "base/SharedConstants.h"

namespace online_search_tests
{
namespace
{
using namespace browser_testing;

class OnlineSearch : public BrowserTest
{
protected:
    // Local search is off, so entries can come only from replies or direct merges. The base set-up
    // has to run first: it fetches the client used here and turns both searches on.
    void SetUp() override
    {
        BrowserTest::SetUp();
        setSharedQuery (false, true);
    }

    /** A preset reply's text: presets as (name, id, pack), then the paging (page 0: none). */
    static juce::String presetReply (std::initializer_list<std::tuple<const char*, int, const char*>> presets, int page = 0, int pages = 0)
    {
        // The JSON is put together as plain text without escaping, so names and packs must not
        // contain quotes or backslashes. One preset ("A", 1, "P") with page 1 of 5 gives
        // {"presets":[{"name":"A","id":1,"pack":"P"}],"pagination":{"page":1,"pages":5}}.
        juce::StringArray records;

        for (const auto& [name, id, pack] : presets)
            records.add (juce::String ("{\"name\":\"") + name + "\",\"id\":" + juce::String (id) + ",\"pack\":\"" + pack + "\"}");

        auto text = "{\"presets\":[" + records.joinIntoString (",") + "]";

        // Only 0 leaves the paging out; a negative page is written as it is, which the test of odd
        // paging uses.
        if (page != 0)
            text << ",\"pagination\":{\"page\":" << page << ",\"pages\":" << pages << "}";

        return text + "}";
    }

    // Product, page and search text become part of the URL, and by them a browser tells its own
    // replies from others. They must match its current query, or the reply is dropped.
    void deliverPresets (const juce::String& product, const juce::String& search, int page, const juce::String& json)
    {
        deliver ("presets/get_presets/", { { "product_name", product }, { "page", juce::String (page) }, { "search", search } }, json);
    }

    /** Waits until the parser has merged what was delivered. */
    static bool settle (std::function<bool()> condition)
    {
        // The comma expression runs the loop for another 50 ms and yields true, so the result is
        // that of the wait alone. After a timeout the extra time is skipped.
        return runMessageLoopUntil ([&] { return condition(); }) && (runMessageLoopFor (50), true);
    }

    // Lists the page of every preset request the server has had in this test, from all browsers
    // together and in the order the server keeps them.
    juce::StringArray pagesAsked() const
    {
        juce::StringArray pages;

        for (const auto& r : server.getRequests ("presets/get_presets/"))
            pages.add (r.field ("page"));

        return pages;
    }
};

TEST_F (OnlineSearch, EachKindOfProcessorAsksItsOwnEndpoints)
{
    struct Case
    {
        const char* processor;
        int kind;
        const char* items;
        const char* packs;
    };

    for (const auto& c : { Case { "Sample Player", 0, "audioclip/search_audio/", "clip/search_packs/" },
                           Case { "Preset Effect", 2, "presets/get_presets/", "presets/search_packs/" } })
    {
        // The server's list keeps growing through the test, so each case looks only at requests
        // from this index on.
        const auto before = server.getNumRequests();
        auto& layout = open (makeProcessor (c.processor)).getSearchLayout();
        EXPECT_EQ (layout.getQuery().kind, c.kind) << c.processor;
        ASSERT_TRUE (waitForRequests (before + 2)) << c.processor;
        // Leaves time for a surplus request to arrive, which the comparison below would then show.
        runMessageLoopFor (100);

        const auto requests = server.getRequests();
        juce::StringArray paths;

        const juce::StringArray searches { "audioclip/search_audio/", "clip/search_packs/", "presets/get_presets/", "presets/search_packs/" };

        // Requests to other paths are passed over, as only the four searches are compared. The
        // order counts too: items are asked for before packs.
        for (auto i = (size_t) before; i < requests.size(); ++i)
            if (searches.contains (requests[i].path))
                paths.add (requests[i].path);

        EXPECT_EQ (paths, juce::StringArray (c.items, c.packs)) << c.processor;
        browsers.clear();
    }
}

TEST_F (OnlineSearch, PagingFollowsUpToTheThirdPageAndUpdatesEntriesInPlace)
{
    auto& p = makeProcessor();
    auto& layout = open (p).getSearchLayout();
    // Opening sends two requests, one for presets and one for packs; only the first shows up in
    // pagesAsked().
    ASSERT_TRUE (waitForRequests (2));
    runMessageLoopFor (100);
    EXPECT_EQ (pagesAsked(), juce::StringArray ("1"));

    deliverPresets ("Preset Effect", {}, 1, presetReply ({ { "Alpha", 1, "Keys" }, { "Beta", 2, "Keys" } }, 1, 5));
    // The browser asks for page 2 only once the reply to page 1 says that there are more, so the
    // request is also the sign that the reply was handled.
    ASSERT_TRUE (settle ([&] { return pagesAsked().size() == 2; }));
    EXPECT_EQ (pagesAsked()[1], "2");
    EXPECT_EQ (layout.getQuery().pageCount, 5);

    // Beta again on page 2, renamed: the entry changes, nothing is added.
    deliverPresets ("Preset Effect", {}, 2, presetReply ({ { "Beta Prime", 2, "Keys" }, { "Gamma", 3, "Keys" } }, 2, 5));
    ASSERT_TRUE (settle ([&] { return pagesAsked().size() == 3; }));
    EXPECT_EQ (pagesAsked()[2], "3");

    deliverPresets ("Preset Effect", {}, 3, presetReply ({ { "Delta", 4, "Keys" } }, 3, 5));
    ASSERT_TRUE (settle ([&] { return resultsOf (layout)["All"].contains ("Delta"); }));
    // A fourth request would be sent soon after the third reply; 300 ms give it time to show up.
    runMessageLoopFor (300);
    EXPECT_EQ (pagesAsked().size(), 3) << "the fourth page waits for the user";
    EXPECT_EQ (layout.getQuery().page, 3);

    // "Beta Prime" stands second, where "Beta" was: a record with a known id changes its entry
    // without moving it.
    const juce::StringArray expected { "Alpha", "Beta Prime", "Gamma", "Delta" };
    EXPECT_EQ (resultsOf (layout).at ("All"), expected);
    EXPECT_EQ (resultsOf (layout).at ("Keys"), expected);
}

TEST_F (OnlineSearch, OddPagingAndBrokenRepliesMergeByTheRulesAndAskForNothingMore)
{
    // pagesAfter includes the request made on opening, so 1 means that the reply led to no further
    // one and 2 that it led to a single next page.
    struct Case
    {
        const char* what;
        juce::String json;
        int pagesAfter; // requests of get_presets in all
        juce::StringArray merged;
    };

    // presetReply() leaves the paging out for page 0, so the first case inserts it into the
    // finished text: the one "}]" that closes the records is replaced by itself plus a pagination
    // object. The huge count of pages must still lead to page 2 only, as no reply to page 2 with
    // more paging is delivered.
    const Case cases[] = {
        { "page 0", presetReply ({ { "A", 1, "P" } }, 0, 5).replace ("}]", "}],\"pagination\":{\"page\":0,\"pages\":5}"), 1, { "A" } },
        { "negative", presetReply ({ { "A", 1, "P" } }, -1, -3), 1, { "A" } },
        { "huge page count", presetReply ({ { "A", 1, "P" } }, 1, 1000000000), 2, { "A" } },
        { "not JSON", "<html>oops</html>", 1, {} },
        // A record with neither name nor title would be a blank row: it is left out.
        { "nameless, id-less records", "{\"presets\":[{\"pack\":\"P\"},{\"pack\":\"P\"},{\"name\":\"A\"}]}", 1, { "A" } },
    };

    for (const auto& c : cases)
    {
        const auto before = (int) server.getRequests ("presets/get_presets/").size();
        auto& layout = open (makeProcessor()).getSearchLayout();
        ASSERT_TRUE (waitForRequests (server.getNumRequests() > 0 ? 1 : 0));
        // The reply may be delivered only after this browser has asked for its first page. The
        // count starts from before, since earlier cases have left requests of their own.
        runMessageLoopUntil ([&] { return (int) server.getRequests ("presets/get_presets/").size() > before; });

        deliverPresets ("Preset Effect", {}, 1, c.json);
        // A page asked for may come late on a loaded machine; then none more may follow.
        runMessageLoopUntil ([&] { return (int) server.getRequests ("presets/get_presets/").size() - before >= c.pagesAfter; });
        runMessageLoopFor (400);

        EXPECT_EQ ((int) server.getRequests ("presets/get_presets/").size() - before, c.pagesAfter) << c.what;
        const auto found = resultsOf (layout);
        EXPECT_EQ (found.count ("All") ? found.at ("All") : juce::StringArray(), c.merged) << c.what;
        // All cases use the same product name, so a browser left open would take the next case's
        // reply as well and might ask for pages of its own.
        browsers.clear();
    }
}

TEST_F (OnlineSearch, AnEntryChangedByALaterReplyIsFoundByWhatItIsNowAndNotByWhatItWas)
{
    // With both searches off, the tree holds only what is merged by hand below.
    setSharedQuery (false, false);
    auto& layout = open (makeProcessor()).getSearchLayout();

    struct Record
    {
        const char* name;
        int id; // 0: none
        const char* why;
    };

    // Read from top to bottom, each record meets what the earlier ones left. "Alpha" with id 1
    // becomes "Alpha Prime", so "ALPHA" finds no entry and is added. "alpha prime" then finds the
    // renamed one by name. "beta" gives its id 2 to "Beta", "Gamma" renames that entry through the
    // id, and so "BETA" is new again: eight records, four entries.
    const Record records[] = {
        { "Alpha", 1, "new" },
        { "Alpha Prime", 1, "renamed by its id" },
        { "ALPHA", 0, "the old name finds nothing: new" },
        { "alpha prime", 0, "the new name in another case: the renamed entry, which loses its id" },
        { "Beta", 0, "new, without id" },
        { "beta", 2, "an id-less entry of that name: it takes the id" },
        { "Gamma", 2, "renamed by the id it took" },
        { "BETA", 3, "the old name finds nothing: new" },
    };

    {

        for (const auto& r : records)
        {
            juce::ValueTree record ("object");
            record.setProperty ("name", r.name, nullptr);
            record.setProperty ("pack", "Keys", nullptr);

            if (r.id != 0)
                record.setProperty ("id", r.id, nullptr);

            // With true, a found entry takes over the record as a whole, including what the record
            // lacks; this is how "alpha prime" loses the id 1.
            layout.addPresetResult ("Keys", record, true);
        }
    }

    // Writes the id behind the name, as in "Gamma#2", and nothing where there is none, so that an
    // id lost or taken over shows in the comparison.
    auto entriesOf = [&] (const juce::String& pack)
    {
        juce::StringArray entries;

        for (const auto& entry : packNode (layout, pack).getChildWithName ("presets"))
            entries.add (entry["name"].toString() + (entry.hasProperty ("id") ? "#" + entry["id"].toString() : juce::String()));

        return entries.joinIntoString (", ").toStdString();
    };

    const std::string expected = "alpha prime, ALPHA, Gamma#2, BETA#3";
    EXPECT_EQ (entriesOf ("Keys"), expected);
    EXPECT_EQ (entriesOf ("All"), expected);
}

TEST_F (OnlineSearch, ThousandsOfEntriesRenamedAndMergedAgainAreEachFoundByWhatTheyAreNow)
{
    setSharedQuery (false, false);
    auto& layout = open (makeProcessor()).getSearchLayout();
    constexpr int count = 3000;

    // An id of 0 leaves the property out, so that the record can be matched only by its name.
    auto merge = [&] (const juce::String& name, int id, bool replace)
    {
        juce::ValueTree record ("object");
        record.setProperty ("name", name, nullptr);
        record.setProperty ("pack", "Keys", nullptr);

        if (id != 0)
            record.setProperty ("id", id, nullptr);

        layout.addPresetResult ("Keys", record, replace);
    };

    // Each merge goes into the named pack and into "All", so both must grow alike.
    auto sizes = [&]
    {
        return std::make_pair (packNode (layout, "Keys").getChildWithName ("presets").getNumChildren(),
                               packNode (layout, "All").getChildWithName ("presets").getNumChildren());
    };


    for (int i = 1; i <= count; ++i)
        merge ("Preset " + juce::String (i), i, true);

    // Every odd one renamed by its id: its old name leads nowhere from now on.
    for (int i = 1; i <= count; i += 2)
        merge ("Renamed " + juce::String (i), i, true);

    // The 1500 renamed records found their entries by id, so nothing was added.
    ASSERT_EQ (sizes(), std::make_pair (count, count));

    // Merged again by name alone, in another case: every current name finds its entry;
    // only the old names of the renamed ones are new.
    for (int i = 1; i <= count; ++i)
        merge ((i % 2 == 1 ? "RENAMED " : "preset ") + juce::String (i), 0, false);

    // "RENAMED 1" finds "Renamed 1" and "preset 2" finds "Preset 2", so the count stays at 3000.
    EXPECT_EQ (sizes(), std::make_pair (count, count));

    // "Preset 1" is no longer the name of any entry, so each of these becomes a new one without an
    // id.
    for (int i = 1; i <= count; i += 2)
        merge ("Preset " + juce::String (i), 0, false);

    // 3000 and 1500 make 4500. Half of count equals the number of odd values only while count is
    // even.
    EXPECT_EQ (sizes(), std::make_pair (count + count / 2, count + count / 2));

    // And by id, each still finds its one entry.
    for (int i = 1; i <= count; ++i)
        merge ("Any", i, false);

    // The name "Any" belongs to no entry, so only the id can have led each record to its place; a
    // missed one would raise the count.
    EXPECT_EQ (sizes(), std::make_pair (count + count / 2, count + count / 2));
}

TEST_F (OnlineSearch, ClipsMergeByIdOnlyIntoAnAllPackWithoutId)
{
    auto& layout = open (makeProcessor ("Sample Player")).getSearchLayout();
    ASSERT_TRUE (waitForRequests (2));

    // Four clips give three entries. The second shares id 1 with the first and is merged, leaving
    // the name "Kick"; the third has that name too but id 2, and stays apart. "Loop" names no pack
    // and goes to "User".
    const auto clips = juce::String ("{\"clips\":[")
                       + "{\"id\":1,\"name\":\"Kick\",\"pack\":\"Drums\"},"
                       + "{\"id\":1,\"name\":\"Kick renamed\",\"pack\":\"Drums\"},"
                       + "{\"id\":2,\"name\":\"Kick\",\"pack\":\"Drums\"},"
                       + "{\"id\":3,\"name\":\"Loop\"}]}";
    // The clip search is stored under search text and page alone, without the product name a
    // preset search carries.
    deliver ("audioclip/search_audio/", { { "search", {} }, { "page", "1" } }, clips);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return resultsOf (layout)["All"].size() == 3; }));

    const auto found = resultsOf (layout);
    EXPECT_EQ (found.at ("All"), juce::StringArray ("Kick", "Kick", "Loop"));
    EXPECT_EQ (found.at ("Drums"), juce::StringArray ("Kick", "Kick"));
    EXPECT_EQ (found.at ("User"), juce::StringArray ("Loop"));
    EXPECT_FALSE (packNode (layout, "All").hasProperty ("id"));

    EXPECT_EQ (layout.getResultsTree()["searchtype"].toString(), "clips");
}

TEST_F (OnlineSearch, AReplyToAReplacedQueryIsDropped)
{
    auto& layout = open (makeProcessor()).getSearchLayout();
    ASSERT_TRUE (waitForRequests (2));
    layout.getSearchBox().setText ("pads", juce::sendNotification);
    // Replies are judged against the current query, so the new text must have arrived there before
    // the late reply is delivered.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return layout.getQuery().search == "pads"; }));

    // The reply to the opening search (everything) comes late; then the one to "pads".
    deliverPresets ("Preset Effect", {}, 1, presetReply ({ { "Old", 1, "Keys" } }));
    deliverPresets ("Preset Effect", "pads", 1, presetReply ({ { "New", 2, "Keys" } }));
    // One that another product's browser asked for.
    deliverPresets ("Other Effect", "pads", 1, presetReply ({ { "Foreign", 3, "Keys" } }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return resultsOf (layout)["All"].contains ("New"); }));
    // "New" may show up before the other two replies are dealt with; the extra time lets a wrongly
    // accepted "Old" or "Foreign" appear.
    runMessageLoopFor (200);

    EXPECT_EQ (resultsOf (layout).at ("All"), juce::StringArray ("New"));
}

TEST_F (OnlineSearch, TwoBrowsersTakeOnlyTheirOwnRepliesAndLeaveDownloadsToTheLibrary)
{
    auto& mine = open (makeProcessor ("Preset Effect")).getSearchLayout();
    auto& theirs = open (makeProcessor ("Other Effect")).getSearchLayout();
    // Two requests from each of the two browsers.
    ASSERT_TRUE (waitForRequests (4));
    runMessageLoopFor (100);

    juce::StringArray notices;
    // The sink refers to the local list of notices, so the previous one, which this call returns,
    // is put back at the end of the test.
    auto previousSink = setDisplayMessageSink ([&notices] (const juce::String& text) { notices.add (text); });

    // A pack the library fetched lands in the download cache meanwhile.
    const auto zip = SharedConstants::userDownloadsFolder().getChildFile ("packs/pack.zip");
    ASSERT_TRUE (zip.create().wasOk());
    ASSERT_TRUE (zip.replaceWithText ("not really a zip"));
    // The result is filed under the file's own URL and is a path, not JSON. Nothing is announced
    // here; the deliveries below notify the listeners, so the browsers and the library meet the
    // download and the replies together.
    client().storeResult (juce::URL (zip), zip.getFullPathName());

    deliverPresets ("Preset Effect", {}, 1, presetReply ({ { "Mine", 1, "Keys" } }));
    deliverPresets ("Other Effect", {}, 1, presetReply ({ { "Theirs", 2, "Keys" } }));

    // The index operator yields an empty list for a pack that is not there yet, so polling cannot
    // throw; at() is used only after the wait has succeeded.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return resultsOf (mine)["All"].size() == 1 && resultsOf (theirs)["All"].size() == 1; }));
    runMessageLoopFor (200);
    EXPECT_EQ (resultsOf (mine).at ("All"), juce::StringArray ("Mine"));
    EXPECT_EQ (resultsOf (theirs).at ("All"), juce::StringArray ("Theirs"));

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! zip.exists(); })) << "the library took the download and dealt with it";
    // The text in the file cannot be unpacked, so exactly one notice is expected: two open
    // browsers must not add notices of their own.
    EXPECT_EQ (notices, juce::StringArray ("Install Failed"));
    setDisplayMessageSink (std::move (previousSink));
}

TEST_F (OnlineSearch, PackDetailsRefreshOnlyAPackTheBrowserShowsForItsOwnProcessor)
{
    auto& layout = open (makeProcessor()).getSearchLayout();
    ASSERT_TRUE (waitForRequests (2));
    deliverPresets ("Preset Effect", {}, 1, presetReply ({ { "Alpha", 1, "Keys" } }));
    // The pack has to be in the browser before its details arrive, since details never add a pack.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return packNode (layout, "Keys").isValid(); }));

    deliver ("presets/get_pack/", { { "id", "5" } }, "{\"id\":5,\"name\":\"Keys\",\"plugin\":\"Other Effect\",\"producer\":\"Someone Else\"}");
    deliver ("presets/get_pack/", { { "id", "6" } }, "{\"id\":6,\"name\":\"Strings\",\"plugin\":\"Preset Effect\",\"producer\":\"Nobody\"}");
    // Both replies must leave the browser as it is, so there is no change to wait for, only time
    // to let pass.
    runMessageLoopFor (200);
    EXPECT_FALSE (packNode (layout, "Keys").hasProperty ("producer")) << "another processor's pack of the same name";
    EXPECT_FALSE (packNode (layout, "Strings").isValid()) << "a pack the browser does not show is not added";

    deliver ("presets/get_pack/", { { "id", "7" } }, "{\"id\":7,\"name\":\"Keys\",\"plugin\":\"Preset Effect\",\"producer\":\"Lee\"}");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return packNode (layout, "Keys")["producer"].toString() == "Lee"; }));

    // The library still files each reply under the plug-in it names.
    auto& library = shared->getLibraryManager();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return library.getOrCreatePack ("Other Effect", "Keys")["producer"].toString() == "Someone Else"
                                                   && library.getOrCreatePack ("Preset Effect", "Keys")["producer"].toString() == "Lee"; }));
    // Repeats the two conditions of the wait one by one, so that a failure shows which producer
    // was wrong and what it was.
    EXPECT_EQ (library.getOrCreatePack ("Other Effect", "Keys")["producer"].toString(), "Someone Else");
    EXPECT_EQ (library.getOrCreatePack ("Preset Effect", "Keys")["producer"].toString(), "Lee");
}
} // namespace

} // namespace online_search_tests
