/*
 * Tests what a search through a processor's own presets finds, which pack each match is filed
 * under, when two records count as one, and how a newer text replaces a running search. Online
 * search is switched off before a browser opens, so all results come from the records a test adds.
 * A test adds its records, opens a browser, waits for the search that opening starts, and then may
 * set a text and wait again. The result tree is read only once the search has ended.
 */
#include "BrowserTestSupport.h"

#include "base/SharedConstants.h"

namespace local_search_tests
{
namespace
{
using namespace browser_testing;

class LocalSearch : public BrowserTest
{
protected:
    // The order matters: the base set-up fetches the shared client that setSharedQuery() needs,
    // and itself turns both searches on.
    void SetUp() override
    {
        BrowserTest::SetUp();
        setSharedQuery (true, false);
    }

    /** Opens a browser on p, searches text and returns what it found. */
    std::map<juce::String, juce::StringArray> search (NamedEffect& p, const juce::String& text)
    {
        // Opening starts a search of its own. It must end before the text is set, and for an empty
        // text it is already the answer. The browser stays open after the return until the test
        // clears the list.
        auto& layout = open (p).getSearchLayout();
        EXPECT_TRUE (waitForLocalSearch (layout));

        if (text.isNotEmpty())
        {
            layout.getSearchBox().setText (text, juce::sendNotification);
            EXPECT_TRUE (waitForLocalSearch (layout));
        }

        return resultsOf (layout);
    }
};

// Each record carries the searched words in a different property, so a wrong match points to the
// property that caused it. "bass", for example, stands in the tags of "Sub", in the path of
// "Plain" and in the tags of the pack "Strings", and only "Sub" may be found.
TEST_F (LocalSearch, PresetsMatchByNamePackTitleTagsOrProducerAndPacksByTheirNames)
{
    auto& p = makeProcessor();
    p.addPreset ({ { "name", "Warm Pad" }, { "pack", "Keys" }, { "id", 1 } });
    p.addPreset ({ { "name", "Sub" }, { "pack", "Lows" }, { "tags", "Bass, Dark" }, { "id", 2 } });
    p.addPreset ({ { "name", "Hollow" }, { "pack", "Keys" }, { "title", "Glass Bells" }, { "id", 3 } });
    p.addPreset ({ { "name", "Grit" }, { "pack", "Keys" }, { "producer", "Lee Nomad" }, { "id", 4 } });
    p.addPreset ({ { "name", "Plain" }, { "pack", "Keys" }, { "path", "/somewhere/bass/plain.fx" }, { "pack_name", "Nomad" }, { "id", 5 } });
    p.addPreset ({ { "name", "a(.*)[b" }, { "pack", "Keys" }, { "id", 6 } });
    p.addPack ({ { "name", "Strings" }, { "pack_name", "Nomad Strings" }, { "title", "Warm" }, { "tags", "bass" } });
    p.addPack ({ { "name", "Drums" }, { "producer", "Lee" } });

    // The presets are compared as a list, so they have to stand in the order in which they were
    // added above.
    struct Case
    {
        const char* text;
        std::vector<juce::String> presets; // in "All"
        std::vector<juce::String> packs;   // besides "All" and the presets' own
    };

    const Case cases[] = {
        { "bass", { "Sub" }, {} },              // tags, not the path or the pack's tags
        { "GLASS", { "Hollow" }, {} },          // title, any letter case
        { "lee", { "Grit" }, { "Drums" } },     // producer, of presets and of packs
        { "nomad", { "Grit" }, { "Strings" } }, // never a preset's "pack_name"; a pack's is searched
        { "warm", { "Warm Pad" }, {} },         // never a pack's title
        { "keys", { "Warm Pad", "Hollow", "Grit", "Plain", "a(.*)[b" }, {} },
        { "(.*)[", { "a(.*)[b" }, {} },         // typed as text, not as a pattern
        { "nothing here", {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto found = search (p, c.text);
        // A search that finds nothing may leave no "All" pack, and at() would throw for it.
        const auto all = found.count ("All") != 0 ? found.at ("All") : juce::StringArray();
        EXPECT_EQ (all, juce::StringArray (c.presets.data(), (int) c.presets.size())) << c.text;

        for (const auto& pack : c.packs)
            EXPECT_EQ (found.count (pack), 1u) << c.text << ": " << pack;

        // A pack listed without entries must have matched by itself. For "lee", "Drums" may be
        // empty because its producer matches, but an empty "Strings" would be stray.
        for (const auto& [name, entries] : found)
        {
            if (name != "All" && entries.isEmpty())
            {
                EXPECT_NE (std::find (c.packs.begin(), c.packs.end(), name), c.packs.end()) << c.text << ": stray pack " << name;
            }
        }

        // The next case opens a fresh browser on the same processor, so no entry can remain from
        // this one.
        browsers.clear();
    }
}

TEST_F (LocalSearch, PresetsGoToTheirPackTheFolderTheyWereDownloadedToOrUser)
{
    const auto downloads = SharedConstants::userDownloadsFolder();
    // The path decides before the "pack" property. Below API/Media the second level names the
    // pack, so Vendor/Strings/Pads/a.fx goes to "Strings" although its record says "Given".
    // Elsewhere in the downloads folder the first level does, so Other/b.fx goes to "Other".
    const auto inMedia = downloads.getChildFile ("API/Media/Vendor/Strings/Pads/a.fx");
    const auto elsewhere = downloads.getChildFile ("Other/b.fx");
    const auto shallow = downloads.getChildFile ("API/Media/Vendor/Shallow.fx");
    ASSERT_TRUE (inMedia.create().wasOk());
    ASSERT_TRUE (elsewhere.create().wasOk());
    ASSERT_TRUE (shallow.create().wasOk());

    auto& p = makeProcessor();
    p.addPreset ({ { "name", "A" }, { "pack", "Given" }, { "path", inMedia.getFullPathName() }, { "id", 1 } });
    p.addPreset ({ { "name", "B" }, { "pack", "Given" }, { "path", elsewhere.getFullPathName() }, { "id", 2 } });
    p.addPreset ({ { "name", "C" }, { "path", shallow.getFullPathName() }, { "id", 3 } });
    // This file is never created, unlike the three above.
    p.addPreset ({ { "name", "Gone" }, { "pack", "Given" }, { "path", downloads.getChildFile ("Other/gone.fx").getFullPathName() }, { "id", 4 } });
    // Lies outside the downloads folder, so it keeps its pack and is listed although the test
    // creates no such file.
    p.addPreset ({ { "name", "Outside" }, { "pack", "Given" }, { "path", "/elsewhere/d.fx" }, { "id", 5 } });
    // With neither a pack nor a path, it falls to "User".
    p.addPreset ({ { "name", "Loose" }, { "id", 6 } });

    const auto found = search (p, {});

    EXPECT_EQ (found.at ("Strings"), juce::StringArray ("A"));
    EXPECT_EQ (found.at ("Other"), juce::StringArray ("B"));
    EXPECT_EQ (found.at ("Shallow.fx"), juce::StringArray ("C")); // one level below the media folder: the file names it
    EXPECT_EQ (found.at ("Given"), juce::StringArray ("Outside"));
    EXPECT_EQ (found.at ("User"), juce::StringArray ("Loose"));
    EXPECT_FALSE (found.at ("All").contains ("Gone")) << "a downloaded file that is gone is left out";
    EXPECT_EQ (found.at ("All").size(), 5);
}

// Six records become four entries. "second" joins "Second" because neither has an id and letter
// case does not count; "Twin again" joins the first "Twin" through id 7. In both cases the entry
// keeps the name it had first. The last "Twin" stays apart, since ids 7 and 8 differ and the name
// is then not asked.
TEST_F (LocalSearch, EntriesMatchByIdWhenBothHaveOneElseByName)
{
    auto& p = makeProcessor();
    p.addPreset ({ { "name", "First" }, { "pack", "Keys" } });
    p.addPreset ({ { "name", "Second" }, { "pack", "Keys" } });
    p.addPreset ({ { "name", "second" }, { "pack", "Keys" } });           // the same name in another case
    p.addPreset ({ { "name", "Twin" }, { "pack", "Keys" }, { "id", 7 } });
    p.addPreset ({ { "name", "Twin again" }, { "pack", "Keys" }, { "id", 7 } }); // the same id
    p.addPreset ({ { "name", "Twin" }, { "pack", "Keys" }, { "id", 8 } });       // same name, another id

    auto& layout = open (p).getSearchLayout();
    ASSERT_TRUE (waitForLocalSearch (layout));
    const auto found = resultsOf (layout);

    const juce::StringArray expected { "First", "Second", "Twin", "Twin" };
    EXPECT_EQ (found.at ("Keys"), expected);
    EXPECT_EQ (found.at ("All"), expected);

    // A search found again adds nothing.
    layout.searchLocal();
    ASSERT_TRUE (waitForLocalSearch (layout));
    EXPECT_EQ (resultsOf (layout).at ("All"), expected);
}

// Matches are found away from the message thread but merged on it, so a search can be overtaken
// between the two. The test stops at that point by not running the message loop.
TEST_F (LocalSearch, ANewerRequestEndsTheRunningWalkBeforeItMergesMore)
{
    auto& p = makeProcessor();

    for (int i = 0; i < 2000; ++i)
        p.addPreset ({ { "name", "Preset " + juce::String (i) }, { "pack", "Bulk" }, { "id", i } });

    auto& layout = open (p).getSearchLayout();
    ASSERT_TRUE (waitForLocalSearch (layout));

    {
        // The walk for "Preset" has found everything but merged nothing (merges wait for
        // the message thread) when a newer text comes in.
        layout.getSearchBox().setText ("Preset", juce::sendNotification);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        // Sleeps instead of running the message loop, which would let the matches merge and spoil
        // the set-up. The deadline of ten seconds keeps a stuck walk from hanging the test.
        while (layout.getSearch().isWalking() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);

        ASSERT_FALSE (layout.getSearch().isWalking());
        ASSERT_TRUE (layout.isSearchingLocally()) << "its matches wait to be merged";
        layout.getSearchBox().setText ("Preset 1999", juce::sendNotification);
    }

    ASSERT_TRUE (waitForLocalSearch (layout));
    // The numbers end at 1999, so only one name contains this text. Any further entry would come
    // from the matches of "Preset" that were still waiting.
    EXPECT_EQ (resultsOf (layout).at ("All"), juce::StringArray ("Preset 1999"));
}
} // namespace

} // namespace local_search_tests
