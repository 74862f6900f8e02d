#include "LibraryTestSupport.h"
#include "../online/OnlineTestFixture.h"

#include <set>
#include "support/MessageLoop.h"

namespace pack_downloader_tests
{
namespace
{
using namespace online_testing;
using namespace library_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

// Gives each test a library whose initial load and scan are already over, so that change messages
// and requests seen later come from what the test does. The changes counter listens for as long as
// the library exists.
class PackDownload : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        // Both replies stand before the library is made, so a request sent at any time in its life
        // meets a defined answer.
        server.setJson ("presets/get_pack/", "{}");
        server.setFile ("presets/download_preset/", StandInServer::textBlock ("<Preset name=\"from the server\"/>"));
        library = std::make_unique<LibraryManager>();
        library->addChangeListener (&changes);
        // The library is created and listened to before the first assertion, because TearDown
        // still runs after a failed SetUp and dereferences it.
        ASSERT_TRUE (waitUntilLoaded (*library));
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! library->isScanning(); }));
    }

    void TearDown() override
    {
        // The listener is a member of the fixture and is taken off while the library still exists.
        // The library then goes before the base class ends its own set-up.
        library->removeChangeListener (&changes);
        library.reset();
        OnlineTest::TearDown();
    }

    /** A pack of the plug-in "Brindlex" as the server describes it. */
    void knowPack (int id, const juce::String& name, const juce::StringArray& presets)
    {
        juce::ValueTree record ("response");
        record.setProperty ("id", id, nullptr);
        record.setProperty ("name", name, nullptr);
        record.setProperty ("plugin", "Brindlex", nullptr);
        juce::ValueTree names ("presets");

        // Each preset needs a property name of its own, or a later one would overwrite it. The
        // running count supplies it: "A" and "B" become p0 and p1, while an empty list leaves a
        // "presets" child without properties.
        for (const auto& preset : presets)
            names.setProperty ("p" + juce::String (names.getNumProperties()), preset, nullptr);

        record.appendChild (names, nullptr);
        library->storePackInfo ("Brindlex", record);
    }

    static StandInServer::Reply slowJson (const juce::String& json, int delayMs)
    {
        StandInServer::Reply reply;
        reply.body = StandInServer::textBlock (json);
        reply.delayMs = delayMs;
        return reply;
    }

    // Also true for a pack whose fetch never began, so it shows an end only when called after
    // downloadPack.
    bool waitForFetchToEnd (int packId, int timeoutMs = testing_support::patientWaitMs)
    {
        return runMessageLoopUntil ([&] { return ! library->isDownloadingPack (packId); }, timeoutMs);
    }

    juce::File presets (const char* path) const { return SharedConstants::userPresetsFolder().getChildFile (path); }

    ChangeCounter changes;
    std::unique_ptr<LibraryManager> library;
};

TEST_F (PackDownload, OnlyPresetsOfThePackItselfAreFetched)
{
    struct Case
    {
        const char* label;
        const char* record;
        bool fetched;
    };

    // The fetch is for pack 7. The first row matches it, the second answers with pack 8, the third
    // with nothing. The last has the right pack id, but its pack name leads two folders up from
    // the plug-in's preset folder, so the id alone does not let a record through.
    const Case table[] = {
        { "the pack's own preset", R"([{"id": 1, "name": "One", "pack_id": 7, "pack": "Pads"}])", true },
        { "a preset of another pack", R"([{"id": 1, "name": "One", "pack_id": 8, "pack": "Pads"}])", false },
        { "no record at all", "[]", false },
        { "a pack that climbs out of the presets", R"([{"id": 1, "name": "One", "pack_id": 7, "pack": "../../Settings"}])", false },
    };

    knowPack (7, "Pads", { "One" });

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.label);
        // The rows share one folder. Without this, the One.fx from the first row would still be
        // found in the rows that expect no file.
        presets ("Brindlex").deleteRecursively();
        SharedConstants::userDataFolder().getChildFile ("Settings").deleteRecursively();
        server.setJson ("presets/get_preset/", c.record);
        // Earlier rows stay in the request log, so only the growth from here on belongs to this
        // row.
        const auto downloadsBefore = server.getRequests ("presets/download_preset/").size();

        library->downloadPack ("Brindlex", 7);
        // Checked before the message loop runs again: the pack counts as downloading as soon as
        // downloadPack returns.
        EXPECT_TRUE (library->isDownloadingPack (7));
        ASSERT_TRUE (waitForFetchToEnd (7));

        if (c.fetched)
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return presets ("Brindlex/Pads/One.fx").existsAsFile(); }));
        }

        // An absent file cannot be waited for, so an unwanted download gets this fixed time to
        // show itself before the checks.
        runMessageLoopFor (200);
        EXPECT_EQ (presets ("Brindlex/Pads/One.fx").existsAsFile(), c.fetched);
        EXPECT_EQ (server.getRequests ("presets/download_preset/").size() - downloadsBefore, c.fetched ? 1u : 0u);
        EXPECT_FALSE (SharedConstants::userDataFolder().getChildFile ("Settings/One.fx").exists());
    }

    const auto request = server.getRequests ("presets/get_preset/").back();
    EXPECT_EQ (request.field ("product_name"), "Brindlex");
    EXPECT_EQ (request.field ("preset_name"), "One");
}

TEST_F (PackDownload, ADownloadedSampleBringsItsSfzPresetOnceAndNeverOverAUsersOwn)
{
    // The asset_id starts a chain: the preset's record leads to the audio info, its download_link
    // to the sample file, and the arrived sample to a request for an SFZ preset of the same name.
    server.setJson ("presets/get_preset/", R"([{"id": 1, "name": "Kick", "pack_id": 7, "pack": "Drums", "asset_id": 5}])");
    server.setJson ("clip/get_audio_info/", "{\"download_link\": \"" + server.getBaseUrl() + "media/Kick_sample.flac\"}");
    server.setFile ("media/Kick_sample.flac", StandInServer::textBlock ("flac bytes"));
    knowPack (7, "Drums", { "Kick" });

    // The pack's own Kick is requested from the same address under "Brindlex", so the product name
    // must be compared as well as the preset name.
    auto sfzRequests = [this]
    {
        int n = 0;

        for (const auto& r : server.getRequests ("presets/download_preset/"))
            n += r.field ("product_name") == "SFZ" && r.field ("preset_name") == "Kick" ? 1 : 0;

        return n;
    };

    for (const bool usersOwn : { false, true })
    {
        SCOPED_TRACE (usersOwn ? "the user has a Kick of their own" : "no Kick yet");
        // Otherwise the sample from the first pass would end the second pass's wait before
        // anything was downloaded.
        SharedConstants::userDownloadsFolder().deleteRecursively();
        presets ("SFZ").deleteRecursively();

        if (usersOwn)
        {
            ASSERT_TRUE (presets ("SFZ/User").createDirectory());
            ASSERT_TRUE (presets ("SFZ/User/Kick.fx").replaceWithText ("mine"));
        }

        const auto before = sfzRequests();
        library->downloadPack ("Brindlex", 7);
        ASSERT_TRUE (waitForFetchToEnd (7));
        ASSERT_TRUE (runMessageLoopUntil ([] { return SharedConstants::userDownloadsFolder().getChildFile ("media/Kick sample.flac").existsAsFile(); }));

        if (! usersOwn)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return presets ("SFZ/User/Kick.fx").existsAsFile(); }));
        }

        // The preset's own download announces itself too; the sample is not taken again then.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return sfzRequests() - before >= (usersOwn ? 0 : 1); }));
        // The wait above ends with the first request, or at once for a user's own file. This pause
        // leaves time for a surplus request, which the exact count below would catch.
        runMessageLoopFor (500);

        EXPECT_EQ (sfzRequests() - before, usersOwn ? 0 : 1);
        EXPECT_TRUE (presets ("Brindlex/Drums/Kick.fx").existsAsFile());

        if (usersOwn)
        {
            EXPECT_EQ (presets ("SFZ/User/Kick.fx").loadFileAsString(), "mine");
        }
    }
}

TEST_F (PackDownload, ProgressStepsThroughThePackAndTheEndIsAnnounced)
{
    // The delay holds each progress value long enough for the polling below to meet it.
    server.setReply ("presets/get_preset/", slowJson ("[]", 120));
    knowPack (7, "Pads", { "A", "B", "C", "D" });
    knowPack (9, "Empty", {});

    // Four presets give steps of a quarter, which a float holds exactly, so the values can be
    // compared as a set without a tolerance.
    std::set<float> seen;
    library->downloadPack ("Brindlex", 7);

    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        seen.insert (library->getPackDownloadProgress());
        return ! library->isDownloadingPack (7);
    }));

    // The fetch may end between reading the progress and reading the flag, so the final 1.0 is
    // picked up here.
    seen.insert (library->getPackDownloadProgress());
    EXPECT_EQ (seen, (std::set<float> { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }));
    EXPECT_EQ (server.getRequests ("presets/get_preset/").size(), 4u);

    // An empty pack ends at once and says so.
    runMessageLoopFor (100);
    // Taken after the loop has run on, so late messages of the first pack are not mistaken for the
    // empty pack's announcement.
    const auto before = changes.load();
    library->downloadPack ("Brindlex", 9);
    ASSERT_TRUE (waitForFetchToEnd (9));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.load() > before; }));
    EXPECT_EQ (server.getRequests ("presets/get_preset/").size(), 4u);
}

TEST_F (PackDownload, ANewPackOrAStopEndsAFetchThatWaitsForTheServer)
{
    server.setReply ("presets/get_preset/", slowJson ("[]", 60000)); // far beyond the bounds below
    knowPack (7, "Pads", { "A", "B" });
    knowPack (8, "Bass", { "X" });

    library->downloadPack ("Brindlex", 7);
    // Once the request has arrived, the fetch is known to be waiting for a reply, which is the
    // state to be interrupted.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.getNumConnections() > 0 && ! server.getRequests ("presets/get_preset/").empty(); }));

    auto start = juce::Time::getMillisecondCounterHiRes();
    library->downloadPack ("Brindlex", 8);
    // The reply would take 60 seconds, so a call back within 20 cannot have waited for it.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0) << "the first fetch stopped without waiting for the server's reply";
    EXPECT_FALSE (library->isDownloadingPack (7));
    EXPECT_TRUE (library->isDownloadingPack (8));

    // The first request was for pack 7, whose fetch has stopped, so a second one shows that pack 8
    // is now waiting too.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.getRequests ("presets/get_preset/").size() >= 2; }));
    start = juce::Time::getMillisecondCounterHiRes();
    library->stopPackDownload();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0);
    EXPECT_FALSE (library->isDownloadingPack (8));
}

TEST_F (PackDownload, DestroyingTheLibraryEndsAllItsThreadsPromptly)
{
    server.setReply ("presets/get_preset/", slowJson ("[]", 60000)); // far beyond the bounds below
    knowPack (7, "Pads", { "A", "B" });

    // The reader of a second library has a large file to read and its scanner many files to walk.
    juce::ValueTree samples ("Samples");

    for (int i = 0; i < 30000; ++i)
    {
        juce::ValueTree sample ("Sample");
        sample.setProperty ("path", "/nowhere/" + juce::String (i) + ".wav", nullptr);
        samples.appendChild (sample, nullptr);
    }

    // The fixture's library is closed before its file is replaced, so the libraries made below are
    // the ones that read the 30000 samples.
    library.reset();
    ASSERT_TRUE (writeTreeFile (libraryFile ("Samples"), samples));

    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE (writeWav (SharedConstants::userDataFolder().getChildFile ("Samples/Downloads/" + juce::String (i) + ".wav"), 0.01, 8000.0));

    // The first pass destroys the library right after its construction. The second lets it load,
    // then starts a fetch and a scan and destroys it once the fetch waits on the server.
    for (const bool waitForScan : { false, true })
    {
        SCOPED_TRACE (waitForScan ? "while the scan and a fetch run" : "while the reader runs");
        auto busy = std::make_unique<LibraryManager>();

        if (waitForScan)
        {
            ASSERT_TRUE (waitUntilLoaded (*busy));
            busy->downloadPack ("Brindlex", 7);
            busy->startAudioScan (SharedConstants::userDataFolder().getChildFile ("Samples/Downloads"));
            // The first pass downloads nothing, so any request in the log comes from this fetch.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! server.getRequests ("presets/get_preset/").empty(); }));
            EXPECT_TRUE (busy->isDownloadingPack (7));
        }

        const auto start = juce::Time::getMillisecondCounterHiRes();
        busy.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0);
    }

    library = std::make_unique<LibraryManager>(); // for the fixture's tear-down
    library->addChangeListener (&changes);
}
} // namespace

} // namespace pack_downloader_tests
