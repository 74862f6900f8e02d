#include "LibraryTestSupport.h"
#include "../online/OnlineTestFixture.h"
#include "base/Notices.h"
#include "online/JsonToJuceReader.h"
#include "parameters/MySharedData.h"
#include "../core/PresetTestEffect.h"
#include "support/ChildCase.h"

#include <functional>

namespace library_web_tests
{
namespace
{
using namespace online_testing;
using namespace library_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** Records every notice shown while it lives. */
struct NoticeRecorder
{
    // The sink captures this, so the recorder must stay at its address while installed. The former
    // sink is kept for the destructor to put back.
    NoticeRecorder() { previous = setDisplayMessageSink ([this] (const juce::String& text) { shown.add (text); }); }
    ~NoticeRecorder() { setDisplayMessageSink (std::move (previous)); }

    juce::StringArray shown;
    DisplayMessageSink previous;
};

class LibraryWeb : public OnlineTest
{
protected:
    // An empty object carries no id, and a record without id changes nothing, so by default a pack
    // request leaves the local entry as it was. Tests that need a real record set their own reply
    // afterwards.
    void SetUp() override
    {
        OnlineTest::SetUp();
        server.setJson ("presets/get_pack/", "{}");
        server.setJson ("clip/get_pack_info/", "{}");
    }

    // The listener is taken off while the library still exists, and the library goes before the
    // base fixture is torn down. The pointer is null in tests that never call make().
    void TearDown() override
    {
        if (library != nullptr)
            library->removeChangeListener (&changes);

        library.reset();
        OnlineTest::TearDown();
    }

    // Reads whatever library files are in the data folder at that time, so a test that needs some
    // writes them first. To build a second library, remove the listener and reset the pointer
    // beforehand: the assignment here would destroy the old one only after the new one had been
    // built.
    LibraryManager& make()
    {
        library = std::make_unique<LibraryManager>();
        library->addChangeListener (&changes);
        return *library;
    }

    // Gives an invalid tree when the plugin has no packs yet. That has no children, so look-ups on
    // it fail quietly and the call can be polled in a wait.
    juce::ValueTree packsOf (const char* plugin) const
    {
        return library->createSnapshot().getChildWithName ("Packs").getChildWithName (plugin);
    }

    int requestsTo (const char* path) const { return (int) server.getRequests (path).size(); }

    ChangeCounter changes;
    std::unique_ptr<LibraryManager> library;
};

TEST_F (LibraryWeb, APackIsAskedAboutOncePerRunOnceTheFilesAreRead)
{
    // A library large enough that reading it takes a moment.
    juce::ValueTree samples ("Samples");

    for (int i = 0; i < 30000; ++i)
    {
        juce::ValueTree sample ("Sample");
        sample.setProperty ("path", "/nowhere/sample " + juce::String (i) + ".wav", nullptr);
        samples.appendChild (sample, nullptr);
    }

    ASSERT_TRUE (writeTreeFile (libraryFile ("Samples"), samples));

    auto& lib = make();

    {
        // The lock is re-entrant, so the look-ups below can take it again on this thread while the
        // reader stays shut out. It is released at the end of this block, before the wait for
        // loading.
        const juce::ScopedLock sl (lib.getLock()); // keeps the reader from handing over
        ASSERT_FALSE (lib.isLoaded());

        // An entry outside the tree can't be found again, so the second look-up makes another one
        // and asks again: one request after the first pass, two after the second.
        for (int ask = 1; ask <= 2; ++ask)
        {
            const auto entry = lib.getOrCreatePack ("Brindlex", "early_pack");
            EXPECT_FALSE (entry.getParent().isValid()) << "kept out of the tree before the files are read";
            EXPECT_EQ (entry["name"].toString(), "Early Pack");
            ASSERT_TRUE (runMessageLoopUntil ([&] { return requestsTo ("presets/get_pack/") == ask; })) << "asked each time";
        }
    }

    ASSERT_TRUE (waitUntilLoaded (lib));
    // The first look-up after loading puts its entry into the tree and sends the third request.
    // From here on the entry itself records that the server was asked.
    const auto kept = lib.getOrCreatePack ("Brindlex", "early_pack");
    EXPECT_TRUE (kept.getParent().isValid());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return requestsTo ("presets/get_pack/") == 3; }));
    EXPECT_EQ (lib.getOrCreatePack ("Brindlex", "Early Pack"), kept);
    // No condition marks a request that isn't sent, so a fixed time is given in which a fourth one
    // would show.
    runMessageLoopFor (300);
    EXPECT_EQ (requestsTo ("presets/get_pack/"), 3) << "once per run after that";

    const auto request = server.getRequests ("presets/get_pack/").back();
    EXPECT_EQ (request.field ("product_name"), "Brindlex");
    EXPECT_EQ (request.field ("pack_name"), "early_pack") << "the name as it was asked for";
}

TEST_F (LibraryWeb, TheServersPackRecordReplacesTheLocalEntryOfTheSameName)
{
    // Plugin packs and audio packs are asked for at different paths, and their records land in
    // different places: under the plugin's node in "Packs", or directly in "AudioPacks".
    server.setJson ("presets/get_pack/", R"({"id": 12, "name": "My Pack", "plugin": "Brindlex", "presets": ["One", "Two"]})");
    server.setJson ("clip/get_pack_info/", R"({"id": 40, "name": "Drum Loops", "presets": ["Kick"]})");
    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));

    // Stored locally as "My Pack", which is the name in the server's record. That match is why the
    // record replaces the entry instead of being added beside it.
    lib.getOrCreatePack ("Brindlex", "my_pack");
    lib.getOrCreatePack ("Sample Player", "drum_loops");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return packsOf ("Brindlex").getChildWithProperty ("id", 12).isValid(); }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return library->createSnapshot().getChildWithName ("AudioPacks").getChildWithProperty ("id", 40).isValid(); }));

    const auto pack = packsOf ("Brindlex");
    ASSERT_EQ (pack.getNumChildren(), 1);
    EXPECT_EQ (pack.getChild (0)["name"].toString(), "My Pack");
    EXPECT_EQ (pack.getChild (0).getChildWithName ("presets").getNumChildren(), 2);
    // The mark belonged to the local entry and went with it. The id now shows that the pack is
    // known, so the next look-up sends no request and the count stays at 1.
    EXPECT_FALSE (pack.getChild (0).hasProperty ("checkedServer"));

    EXPECT_EQ (lib.getOrCreatePack ("Brindlex", "My Pack")["id"].toString(), "12") << "found again by its display name";
    runMessageLoopFor (200);
    EXPECT_EQ (requestsTo ("presets/get_pack/"), 1);
}

/** One merge: what the plug-in's packs hold before, the record, what they hold after.
    A pack is written "id:name:preset,preset" (id empty when none). */
struct MergeCase
{
    const char* label;
    std::vector<const char*> before;
    const char* record; // JSON
    std::vector<const char*> after;
};

// Reads the short form: "1:Pads:A,B" gives id 1, name "Pads" and two preset children, "A" and "B".
// With the id part empty, the property is left out altogether, not set to 0.
juce::ValueTree packFrom (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ":", {});
    juce::ValueTree pack ("pack");

    if (parts[0].isNotEmpty())
        pack.setProperty ("id", parts[0].getIntValue(), nullptr);

    pack.setProperty ("name", parts[1], nullptr);
    juce::ValueTree presets ("presets");

    for (const auto& name : juce::StringArray::fromTokens (parts[2], ",", {}))
    {
        juce::ValueTree preset ("preset");
        preset.setProperty ("name", name, nullptr);
        presets.appendChild (preset, nullptr);
    }

    pack.appendChild (presets, nullptr);
    return pack;
}

// The reverse of packFrom, so that packs can be compared, and shown on failure, in the notation of
// the table. It reads presets as child nodes, the form in which the library stores them.
juce::String describe (const juce::ValueTree& pack)
{
    juce::StringArray presets;

    for (const auto& preset : pack.getChildWithName ("presets"))
        presets.add (preset["name"].toString());

    return pack["id"].toString() + ":" + pack["name"].toString() + ":" + presets.joinIntoString (",");
}

TEST_F (LibraryWeb, PackRecordsMergeIntoTheLibrary)
{
    // A pack is matched by id first, then by name. In the second case "B" is already there and
    // isn't doubled, while "C" goes to the end, giving A,B,C. In the third, pack 1 is dropped
    // along with its preset "A", and pack 3 comes after "Bass".
    const MergeCase table[] = {
        { "a new pack is appended", { "1:Pads:A" }, R"({"id": 2, "name": "Bass", "presets": ["X"]})", { "1:Pads:A", "2:Bass:X" } },
        { "a known id takes the record, keeps its presets, gains new ones",
          { "1:Pads:A,B" }, R"({"id": 1, "name": "Soft Pads", "presets": ["B", "C"]})", { "1:Soft Pads:A,B,C" } },
        { "a new id under a known name replaces that entry at the end",
          { "1:Pads:A", "2:Bass:X" }, R"({"id": 3, "name": "Pads", "presets": ["Z"]})", { "2:Bass:X", "3:Pads:Z" } },
        { "a record without id changes nothing", { "1:Pads:A" }, R"({"name": "Pads", "presets": ["Q"]})", { "1:Pads:A" } },
        { "a record without name changes nothing", { "1:Pads:A" }, R"({"id": 1, "presets": ["Q"]})", { "1:Pads:A" } },
        { "a record without presets keeps the entry's", { "1:Pads:A" }, R"({"id": 1, "name": "Pads"})", { "1:Pads:A" } },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.label);

        // Both targets must merge alike although their packs are kept in different parts of the
        // tree.
        for (const auto* target : { "Brindlex", "Sample Player" })
        {
            SCOPED_TRACE (target);
            // Declared before the library so that it is destroyed after it: the library writes its
            // files when it goes and needs the folder until then.
            const testing_support::ScopedTempDataFolder fresh;
            LibraryManager lib;
            ASSERT_TRUE (waitUntilLoaded (lib));

            for (const auto* text : c.before)
            {
                auto pack = packFrom (text);
                // Gives the starting entry a mark to lose, so that the check at the end of the
                // case can tell a replaced set of properties from a merged one.
                pack.setProperty ("checkedServer", true, nullptr);
                // storePackInfo takes preset names as property values on one node, not as
                // children. "A,B" becomes p0 = "A" and p1 = "B"; numbering by the current property
                // count keeps the keys apart, so no name overwrites another.
                juce::ValueTree names ("presets");

                for (const auto& preset : pack.getChildWithName ("presets"))
                    names.setProperty ("p" + juce::String (names.getNumProperties()), preset["name"], nullptr);

                // The child form has to go before the new node is added, or the pack would hold
                // two nodes named "presets" and a look-up by name would find the old one.
                pack.removeAllChildren (nullptr);
                pack.appendChild (names, nullptr);
                lib.storePackInfo (target, pack);
            }

            juce::ValueTree record ("response");
            JsonToJuceReader().parse (c.record, record);
            lib.storePackInfo (target, record);

            const auto snapshot = lib.createSnapshot();
            const bool audio = juce::String (target) == "Sample Player";
            const auto node = audio ? snapshot.getChildWithName ("AudioPacks") : snapshot.getChildWithName ("Packs").getChildWithName (target);
            juce::StringArray actual, expected;

            for (const auto& pack : node)
                actual.add (describe (pack));

            for (const auto* text : c.after)
                expected.add (text);

            EXPECT_EQ (actual, expected);

            // Records lacking an id or a name are ignored, so the old entry rightly keeps its mark
            // and there is nothing to check.
            if (record.hasProperty ("id") && record.hasProperty ("name"))
            {
                EXPECT_FALSE (node.getChildWithProperty ("id", record["id"]).hasProperty ("checkedServer")) << "the record's properties only";
            }
        }
    }
}

/** A record a server could send for a pack, as the web reader makes it, and what the
    library then holds for that pack: its presets, or nothing when it takes no record. */
struct HostileRecord
{
    const char* name;
    // A function, so that a record with tens of thousands of names is built only when its case
    // asks for it.
    std::function<juce::String()> json;
    const char* outcome;
    bool inChild; // could hold the library for minutes without a linear merge
};

// The names repeat after the given number of different ones: 60000 with 3 gives Preset 0, 1, 2, 0
// and so on. A number above the count, such as 1 << 30, makes all of them distinct.
juce::String namesRecord (int count, int different)
{
    // Written to a stream: appending to a String looks for its end each time.
    juce::MemoryOutputStream json;
    json << R"({"id": 7, "name": "Big", "presets": [)";

    for (int i = 0; i < count; ++i)
        json << (i > 0 ? "," : "") << "\"Preset " << (i % different) << "\"";

    json << "]}";
    return json.toString();
}

TEST_F (LibraryWeb, HostilePackRecordsMergeInTimeLinearInTheirNames)
{
    // The longest list accepted and one with a single value more stand on either side of the
    // reader's limit: the first gives all 65536 presets, the second no pack at all. Repeated names
    // collapse, so 60000 values leave 3 presets. Values that are records or lists give no names,
    // yet the pack itself is still stored.
    const HostileRecord table[] = {
        { "the longest list of names the reader takes", [] { return namesRecord (JsonToJuceReader::maxArrayValues, 1 << 30); },
          "65536 presets, first Preset 0, last Preset 65535", true },
        { "every name many times", [] { return namesRecord (60000, 3); }, "3 presets, first Preset 0, last Preset 2", false },
        { "names that are numbers, words and nothing",
          [] { return R"({"id": 7, "name": "Odd", "presets": [1, 1.5, true, null, "", "1", "x"]})"; },
          "4 presets, first 1, last x", false },
        { "presets that are records, not names",
          [] { return R"({"id": 7, "name": "Objects", "presets": [{"name": "A"}, {"name": "B"}, ["C"]]})"; }, "0 presets", false },
        { "presets that are one name, not a list", [] { return R"({"id": 7, "name": "One", "presets": "A"})"; }, "0 presets", false },
        { "a list too long for the reader", [] { return namesRecord (JsonToJuceReader::maxArrayValues + 1, 1 << 30); },
          "no pack", true },
        { "no id", [] { return R"({"name": "Big", "presets": ["A"]})"; }, "no pack", false },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = testing_support::caseOutcome (c.name, c.inChild, [&]
        {
            const testing_support::ScopedTempDataFolder fresh;
            LibraryManager lib;

            // A fatal assertion can't be used here, since it returns without a value and this
            // lambda returns a String. The failure is reported as an outcome instead, which then
            // differs from the expected text.
            if (! waitUntilLoaded (lib))
                return juce::String ("the library never loaded");

            // Twice, as each change message of the web client merges its cached records again.
            for (int round = 0; round < 2; ++round)
                lib.storePackInfo ("Brindlex", JsonToJuceReader().read (c.json(), "response"));

            const auto packs = lib.createSnapshot().getChildWithName ("Packs").getChildWithName ("Brindlex");

            // Tells a refused record from a stored pack with an empty list, which reads "0
            // presets".
            if (packs.getNumChildren() == 0)
                return juce::String ("no pack");

            const auto presets = packs.getChild (0).getChildWithName ("presets");
            juce::String text;
            text << presets.getNumChildren() << " presets";

            if (presets.getNumChildren() > 0)
                text << ", first " << presets.getChild (0)["name"].toString() << ", last "
                     << presets.getChild (presets.getNumChildren() - 1)["name"].toString();

            return text;
        });

        if (! testing_support::isChild())
        {
            EXPECT_EQ (outcome, juce::String (c.outcome));
        }
    }
}

TEST_F (LibraryWeb, PackLookUpsFollowChangesMadeToThePackListsByOtherPaths)
{
    // Each change is made straight to the list after "Alpha" and "Beta" have been looked up;
    // it returns the entry the look-up must then give, or nothing when a new one must be made.
    using Change = std::function<juce::ValueTree (juce::ValueTree list, juce::ValueTree alpha, juce::ValueTree beta)>;

    // The name is a var so that one row can store the number 7. That entry must still be found
    // when looked up by the text "7".
    const auto pack = [] (const juce::var& name)
    {
        juce::ValueTree entry ("pack");
        entry.setProperty ("name", name, nullptr);
        entry.setProperty ("id", 99, nullptr); // known already: no request
        return entry;
    };

    // The rows fix one rule: the first entry in list order with the wanted name wins. A second
    // "Beta" put at index 0 is therefore returned, while one appended at the end is not. Names are
    // taken as they are at the time of the look-up, so an entry renamed to "Delta" is found as
    // "Delta" and no longer as "Alpha".
    const struct
    {
        const char* label;
        const char* lookUp;
        Change change;
    } table[] = {
        { "appended", "Gamma", [&] (auto list, auto, auto) { auto e = pack ("Gamma"); list.appendChild (e, nullptr); return e; } },
        { "inserted ahead of one of the same name", "Beta",
          [&] (auto list, auto, auto) { auto e = pack ("Beta"); list.addChild (e, 0, nullptr); return e; } },
        { "appended after one of the same name", "Beta",
          [&] (auto list, auto, auto beta) { list.appendChild (pack ("Beta"), nullptr); return beta; } },
        { "moved ahead of one of the same name", "Beta",
          [&] (auto list, auto, auto)
          {
              auto e = pack ("Beta");
              list.appendChild (e, nullptr);
              list.moveChild (list.indexOf (e), 0, nullptr);
              return e;
          } },
        { "renamed to the name looked up", "Delta", [] (auto, auto alpha, auto) { alpha.setProperty ("name", "Delta", nullptr); return alpha; } },
        { "renamed away from the name looked up", "Alpha",
          [] (auto, auto alpha, auto) { alpha.setProperty ("name", "Delta", nullptr); return juce::ValueTree(); } },
        { "removed", "Alpha", [] (auto list, auto alpha, auto) { list.removeChild (alpha, nullptr); return juce::ValueTree(); } },
        { "renamed while the list was out of the library", "Zeta",
          [] (auto list, auto alpha, auto)
          {
              // Changes in a detached tree don't reach listeners on its former parent. The rename
              // is thus made unseen, and the look-up has to pick it up once the list is back at
              // its old position.
              auto parent = list.getParent();
              const auto at = parent.indexOf (list);
              parent.removeChild (list, nullptr);
              alpha.setProperty ("name", "Zeta", nullptr);
              parent.addChild (list, at, nullptr);
              return alpha;
          } },
        { "named by a number", "7", [&] (auto list, auto, auto) { auto e = pack (7); list.appendChild (e, nullptr); return e; } },
    };

    for (const auto* plugin : { "Brindlex", "Sample Player" })
    {
        for (const auto& row : table)
        {
            SCOPED_TRACE (juce::String (plugin) + ": " + row.label);

            if (library != nullptr)
                library->removeChangeListener (&changes);

            // The old library writes its files when it goes, so it must be gone before the next
            // one is built and reads them.
            library.reset();
            auto& lib = make();
            ASSERT_TRUE (waitUntilLoaded (lib));

            // Held to the end of the row, so that no merge from another thread can alter the list
            // between the change, the count and the look-ups.
            const juce::ScopedLock sl (lib.getLock());
            // Both names are looked up before the change on purpose: anything the library
            // remembers from these look-ups is what the change then makes out of date.
            const auto alpha = lib.getOrCreatePack (plugin, "Alpha");
            const auto beta = lib.getOrCreatePack (plugin, "Beta");
            auto list = alpha.getParent();
            ASSERT_TRUE (list.isValid());
            ASSERT_EQ (beta.getParent(), list);

            const auto expected = row.change (list, alpha, beta);
            // Filled after the change, so the counts below show only what the look-up itself
            // added.
            juce::Array<juce::ValueTree> before;

            for (const auto& child : list)
                before.add (child);

            const auto found = lib.getOrCreatePack (plugin, row.lookUp);

            if (expected.isValid())
            {
                EXPECT_EQ (found, expected);
                EXPECT_EQ (list.getNumChildren(), before.size()) << "nothing made";
            }
            else
            {
                // The comparison is by node, so an entry that was already in the list fails here
                // even if its name fits.
                EXPECT_FALSE (before.contains (found)) << "a new entry";
                EXPECT_EQ (found.getParent(), list);
                EXPECT_EQ (list.getNumChildren(), before.size() + 1);
                EXPECT_EQ (found["name"].toString(), row.lookUp);
            }

            EXPECT_EQ (lib.getOrCreatePack (plugin, row.lookUp), found) << "the same again";
        }
    }
}

TEST_F (LibraryWeb, APackListWithoutProductEndsTheCallbackSilently)
{
    // The reply doesn't say which product its packs belong to. Only the request's "product"
    // parameter can tell, and the first request below leaves that out.
    server.setJson ("presets/list_packs/", R"({"packs": [{"id": 5, "name": "Keys"}]})");
    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));
    // The scan and messages already posted can notify listeners too. They are let through first,
    // so that the count taken next moves only because of the replies.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! lib.isScanning(); }));
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    const auto before = changes.load();

    lib.getApi().request (endpoint ("presets/list_packs/"), false);
    ASSERT_TRUE (waitForRequests (1));
    runMessageLoopFor (300);
    EXPECT_EQ (changes.load(), before) << "no change message";
    EXPECT_FALSE (library->createSnapshot().getChildWithName ("Packs").getChildWithName ("Keys").isValid());

    // The same reply, now with a product in the request, is stored and announced. This shows that
    // the silence above came from the missing product and not from the record.
    lib.getApi().request (endpoint ("presets/list_packs/").withParameter ("product", "Brindlex"), false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return packsOf ("Brindlex").getChildWithProperty ("id", 5).isValid(); }));
    EXPECT_GT (changes.load(), before);
}

TEST_F (LibraryWeb, ProcessorsReadTheLibrarysRepliesWithoutTakingThem)
{
    server.setJson ("presets/get_pack/", R"({"id": 3, "name": "Drums", "plugin": "Preset Effect", "presets": ["Kick"]})");
    server.setJson ("clip/get_audio_info/", R"({"id": 77, "name": "Kick"})");
    testing_support::PresetEffect effect;
    // This is the library the effect shares, not the fixture's own, which stays null in this test.
    auto& shared = effect.sharedState().getLibraryManager();
    ASSERT_TRUE (waitUntilLoaded (shared));

    shared.getApi().requestPackById (3);
    shared.getApi().requestClipInfoById (77, false);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return requestsTo ("presets/get_pack/") >= 1 && requestsTo ("clip/get_audio_info/") >= 1; }));

    // The replies are read by the processor and merged by the library.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // The two readers keep packs differently: the catalogue has a child whose type is the
        // pack's name, the library one with an "id" property. Waiting for both ensures that each
        // has handled the reply before the cached results are counted.
        return (int) effect.getPresetCatalogue().getPacksTree().getChildWithName ("Drums")["id"] == 3
            && shared.createSnapshot().getChildWithName ("Packs").getChildWithName ("Preset Effect").getChildWithProperty ("id", 3).isValid();
    }));
    // Leaves time for a late removal, so that a reader that takes the reply after reading it is
    // noticed.
    runMessageLoopFor (300);

    // Counts the cached replies for a path. Both URLs are compared without their parameters, so
    // the id in the request doesn't matter.
    auto cached = [&] (const juce::String& path)
    {
        int n = 0;

        for (const auto& result : shared.getApi().getAllResults())
            n += result.url.toString (false) == endpoint (path).toString (false) ? 1 : 0;

        return n;
    };

    EXPECT_EQ (cached ("presets/get_pack/"), 1) << "left for the library and the browser";
    EXPECT_EQ (cached ("clip/get_audio_info/"), 1);
    EXPECT_EQ ((int) effect.getPresetCatalogue().getPacksTree().getChildWithName ("Drums")["id"], 3) << "the processor read it";
    EXPECT_TRUE (shared.createSnapshot().getChildWithName ("Packs").getChildWithName ("Preset Effect").getChildWithProperty ("id", 3).isValid())
        << "the library merged it";
}

//==============================================================================
/** Makes a zip of text entries; an entry whose text starts with "->" is a symbolic link to the rest. */
juce::MemoryBlock makeZip (std::initializer_list<std::pair<const char*, const char*>> entries)
{
    juce::ZipFile::Builder builder;
    juce::StringArray links;

    for (const auto& [path, text] : entries)
    {
        // The builder owns the stream and reads it only when the zip is written. The stream keeps
        // its own copy of the text, and strlen leaves out the closing zero.
        builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 9, path, juce::Time::getCurrentTime());

        if (juce::String (text).startsWith ("->"))
            links.add (path);
    }

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    // A copy of the finished zip whose bytes can be changed in place.
    juce::MemoryBlock zip (out.getData(), out.getDataSize());

    // Marks the links' central directory records as Unix symbolic links.
    auto* bytes = static_cast<juce::uint8*> (zip.getData());

    // A central directory record starts with "PK", 1, 2 and has 46 fixed bytes before its name.
    // The loop's bound keeps the fixed fields read below inside the block.
    for (size_t i = 0; i + 46 < zip.getSize(); ++i)
    {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K' || bytes[i + 2] != 1 || bytes[i + 3] != 2)
            continue;

        // The name's length is stored low byte first at offset 28, and the name itself follows the
        // fixed part.
        const auto nameLength = (size_t) (bytes[i + 28] | (bytes[i + 29] << 8));
        const juce::String name (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + i + 46)), nameLength);

        if (links.contains (name))
        {
            // The upper 16 bits hold the Unix mode: 0xA000 for a symbolic link plus 0x1FF for full
            // permissions. Written low byte first at offset 38, the field reads 00 00 FF A1.
            const juce::uint32 attributes = 0xA1FF0000u;

            for (int b = 0; b < 4; ++b)
                bytes[i + 38 + (size_t) b] = (juce::uint8) (attributes >> (8 * b));
        }
    }

    return zip;
}

class PackInstall : public LibraryWeb
{
protected:
    juce::File data (const char* path) const { return SharedConstants::userDataFolder().getChildFile (path); }

    // Places a file in the data folder before an install, so that a test can see whether the pack
    // replaced it.
    void put (const char* path, const char* text) const
    {
        data (path).getParentDirectory().createDirectory();
        data (path).replaceWithText (text);
    }

    /** Serves zip as a pack link of the web service and installs it through the library. */
    void install (LibraryManager& lib, const juce::MemoryBlock& zip, const char* name = "packs/pack.zip")
    {
        server.setFile (name, zip);
        // Counted before the download starts, so that the wait ends on this install's notice and
        // not on an earlier one. A failed wait leaves only this helper; the calling test goes on.
        const auto before = notices.shown.size();
        lib.downloadPackLink (endpoint (name));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return notices.shown.size() > before; }));
        runMessageLoopFor (50);
    }

    NoticeRecorder notices;
};

TEST_F (PackInstall, ContentEntriesAreInstalledAndEverythingElseIsRefused)
{
    // The preset lies where packs may write and must be replaced. The other two lie outside the
    // content folders and must keep their text.
    put ("Presets/Brindlex/Pads/One.fx", "old preset");
    put ("Settings/user", "account");
    put ("plugins.xml", "<KNOWNPLUGINS/>");

    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));

    // The first four entries go to content folders. The others aim at settings, the plugin list,
    // the library's own files, a place above the data folder, an absolute path and a link inside
    // an otherwise permitted folder.
    install (lib, makeZip ({
        { "Presets/Brindlex/Pads/One.fx", "new preset" },
        { "Samples/Kick.wav", "kick" },
        { "SampleBanks/kit/snare.wav", "snare" },
        { "Downloads/API/Media/cover.png", "cover" },
        { "Settings/user", "taken over" },
        { "plugins.xml", "<KNOWNPLUGINS><PLUGIN/></KNOWNPLUGINS>" },
        { "Library/Packs", "replaced" },
        { "../x", "escaped" },
        { "/tmp/brindlex-absolute-entry", "absolute" },
        { "Presets/Brindlex/Pads/link.fx", "->/etc/passwd" },
    }));

    // Refused entries are skipped without failing the pack, so the notice is still that of a
    // successful install.
    EXPECT_EQ (notices.shown[notices.shown.size() - 1], "New Presets Installed");
    EXPECT_EQ (data ("Presets/Brindlex/Pads/One.fx").loadFileAsString(), "new preset") << "installed over the old file";
    EXPECT_EQ (data ("Samples/Kick.wav").loadFileAsString(), "kick");
    EXPECT_EQ (data ("SampleBanks/kit/snare.wav").loadFileAsString(), "snare");
    EXPECT_EQ (data ("Downloads/API/Media/cover.png").loadFileAsString(), "cover");

    EXPECT_EQ (data ("Settings/user").loadFileAsString(), "account");
    EXPECT_EQ (data ("plugins.xml").loadFileAsString(), "<KNOWNPLUGINS/>");
    EXPECT_FALSE (data ("Library/Packs").exists()) << "the library writes its files itself, when it goes";
    // Where "../x" would land if it were followed from the data folder.
    EXPECT_FALSE (SharedConstants::userDataFolder().getSiblingFile ("x").exists());
    EXPECT_FALSE (juce::File ("/tmp/brindlex-absolute-entry").exists());
    EXPECT_FALSE (data ("Presets/Brindlex/Pads/link.fx").exists());
    // Checked separately because exists() follows a link, so one whose target is missing would go
    // unnoticed.
    EXPECT_FALSE (data ("Presets/Brindlex/Pads/link.fx").isSymbolicLink());

    EXPECT_FALSE (data ("Downloads/packs/pack.zip").exists()) << "the zip goes once installed";
    EXPECT_FALSE (data (".installing").exists()) << "no staging left behind";

    for (const auto& result : lib.getApi().getAllResults())
        EXPECT_FALSE (result.url.toString (false).endsWith ("pack.zip")) << "its result is taken";
}

TEST_F (PackInstall, ABrokenZipInstallsNothing)
{
    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));

    // A whole first entry, then one whose data is shorter than the zip says.
    auto cut = makeZip ({ { "Presets/Brindlex/Pads/First.fx", "first" }, { "Presets/Brindlex/Pads/Second.fx", "second entry" } });
    auto* bytes = static_cast<juce::uint8*> (cut.getData());
    int seen = 0;

    // Alters only the second record, as the counter goes up once per signature found. Offset 24 is
    // the low byte of the unpacked size: "second entry" has 12 bytes, and the zip now claims 112.
    for (size_t i = 0; i + 46 < cut.getSize(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2 && ++seen == 2)
            bytes[i + 24] = (juce::uint8) (bytes[i + 24] + 100);

    const struct
    {
        const char* label;
        juce::MemoryBlock zip;
    } table[] = {
        { "no zip at all", StandInServer::textBlock ("this is not a zip file") },
        { "an entry cut short", cut },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.label);
        install (lib, c.zip);
        EXPECT_EQ (notices.shown[notices.shown.size() - 1], "Install Failed");
        // The first entry is intact, so its absence shows that a pack is installed as a whole or
        // not at all.
        EXPECT_FALSE (data ("Presets/Brindlex/Pads/First.fx").exists()) << "nothing of it is installed";
        EXPECT_FALSE (data ("Downloads/packs/pack.zip").exists()) << "the zip is removed";
        EXPECT_FALSE (data (".installing").exists());
    }
}

TEST_F (PackInstall, OnlyTheWebServicesOwnLinksAreFetched)
{
    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));
    // A real pack waits at this path, so a link that got through to the server would be counted,
    // and could even install.
    server.setFile ("packs/pack.zip", makeZip ({ { "Presets/Brindlex/Pads/One.fx", "x" } }));
    const auto port = juce::String (server.getPort());

    // The links depart from the service's address in host, scheme or port. "localhost" reaches the
    // same server, yet is refused because the host is written differently.
    for (const auto* link : { "http://example.com/packs/pack.zip",
                              "https://example.com/packs/pack.zip",
                              "ftp://127.0.0.1:PORT/packs/pack.zip",
                              "http://localhost:PORT/packs/pack.zip",
                              "http://127.0.0.1:1/packs/pack.zip",
                              "file:///etc/passwd" })
    {
        SCOPED_TRACE (link);
        lib.downloadPackLink (juce::URL (juce::String (link).replace ("PORT", port)));
    }

    runMessageLoopFor (400);
    EXPECT_EQ (server.getNumRequests(), 0);
    EXPECT_FALSE (lib.getApi().isDownloading());
    EXPECT_TRUE (notices.shown.isEmpty());
}
/** How the server answers a pack's download, and what the user is told. */
struct PackDownloadCase
{
    const char* name;
    std::function<StandInServer::Reply()> reply;
    const char* notice;
};

TEST_F (PackInstall, EveryDownloadThatBringsNoWholePackIsReportedAndLeavesNothing)
{
    const auto whole = makeZip ({ { "Presets/Brindlex/Pads/One.fx", "one" } });

    // The notice tells how far a pack got. A broken transfer, an error status or too large a
    // length fails as a download. The error page arrives complete and fails only when it is opened
    // as a zip.
    const PackDownloadCase table[] = {
        { "a whole pack", [&] { StandInServer::Reply r; r.body = whole; r.contentType = "application/zip"; return r; },
          "New Presets Installed" },
        { "a transfer that stops half way", [&]
          {
              StandInServer::Reply r;
              r.body = whole;
              r.contentType = "application/zip";
              r.truncateAfter = (int) whole.getSize() / 2;
              return r;
          },
          "Pack Download Failed" },
        { "not found", [] { StandInServer::Reply r; r.status = 404; r.body = StandInServer::textBlock ("gone"); return r; },
          "Pack Download Failed" },
        { "a server error", [] { StandInServer::Reply r; r.status = 500; r.body = StandInServer::textBlock ("oops"); return r; },
          "Pack Download Failed" },
        { "a pack announced larger than a pack may be", [&]
          {
              StandInServer::Reply r;
              r.body = whole;
              r.contentType = "application/zip";
              // One byte above the limit, the smallest length that must be refused. The body is a
              // valid pack, so only the announced size can be the cause.
              r.announcedLength = API_Adaptor::maxPackDownloadBytes + 1;
              r.endlessBytes = 1 << 20;
              return r;
          },
          "Pack Download Failed" },
        { "an error page where the pack should be",
          [] { StandInServer::Reply r; r.body = StandInServer::textBlock ("<html>sorry</html>"); r.contentType = "text/html"; return r; },
          "Install Failed" },
    };

    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // Removes what an earlier row installed; otherwise the preset from the first row would
        // make the later failures look installed.
        data ("Presets").deleteRecursively();
        server.setReply ("packs/pack.zip", c.reply());
        const auto before = notices.shown.size();
        lib.downloadPackLink (endpoint ("packs/pack.zip"));

        // A failure that nobody reports shows as no notice at all.
        const bool told = runMessageLoopUntil ([&] { return notices.shown.size() > before; }, 10000);
        EXPECT_EQ (told ? notices.shown[notices.shown.size() - 1] : juce::String ("nothing"), juce::String (c.notice));
        // The notice may come before the download has fully ended, so the folders are examined
        // only after that.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! lib.getApi().isDownloading(); }));

        const bool installed = juce::String (c.notice) == "New Presets Installed";
        EXPECT_EQ (data ("Presets/Brindlex/Pads/One.fx").existsAsFile(), installed);
        EXPECT_EQ (SharedConstants::userDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*").size(), 0)
            << "no zip and no part of one is left";
        EXPECT_FALSE (data (".installing").exists());
    }
}

TEST_F (PackInstall, APackThatCannotBeMovedInWholeIsTakenBackAndReportedAsFailed)
{
    put ("Presets/Brindlex/Pads/One.fx", "old preset");
    // A link to a place that doesn't exist, so nothing can be written below "Gone". The data
    // folder is otherwise writable, which lets the install fail on one file alone.
    juce::File ("/nonexistent/brindlex-drive").createSymbolicLink (data ("Presets/Brindlex/Gone"), true);

    auto& lib = make();
    ASSERT_TRUE (waitUntilLoaded (lib));

    // One entry replaces a file, one needs a new folder and one can't be put in place. Undoing the
    // install must therefore both restore the old file and remove the new folder.
    install (lib, makeZip ({ { "Presets/Brindlex/Pads/One.fx", "new preset" },
                             { "Presets/Brindlex/New/Two.fx", "two" },
                             { "Presets/Brindlex/Gone/Three.fx", "three" } }));

    EXPECT_EQ (notices.shown[notices.shown.size() - 1], "Install Failed");
    EXPECT_EQ (data ("Presets/Brindlex/Pads/One.fx").loadFileAsString(), "old preset") << "the replaced file is back";
    EXPECT_FALSE (data ("Presets/Brindlex/New").exists()) << "the folder made for it is gone again";
    EXPECT_FALSE (data (".installing").exists());
}

} // namespace

} // namespace library_web_tests
