#include "library/LibraryManager.h"
#include "processor/WebExchange.h"
#include "../online/OnlineTestFixture.h"

#include "PresetTestEffect.h"
#include "library/PresetFiles.h"
#include "processor/PresetSearcher.h"
#include "base/SharedConstants.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "support/MessageLoop.h"
#include "support/ThreadCpuTime.h"

namespace preset_request_tests
{
namespace
{
using online_testing::StandInServer;
using testing_support::PresetEffect;

// The drive parameter serves as the fingerprint of a preset: tests give presets different values,
// so the value the processor ends up with tells which file was applied.
class PresetRequests : public online_testing::OnlineTest
{
protected:
    // Packs are subfolders of this folder, as in "Drums/A.fx".
    static juce::File presetsFolder() { return SharedConstants::userPresetsFolder().getChildFile ("Preset Effect"); }

    /** Saves a preset through the processor's own writer; returns its file. */
    juce::File makePreset (const juce::String& name, float drive)
    {
        // The writer takes the name from the metadata and the drive from the live parameter, so
        // both are set on the processor first. Clearing beforehand keeps properties of an earlier
        // preset out of the file.
        effect.clearMetaAndState();
        effect.getMetaTree().setProperty ("name", name, nullptr);
        effect.getParam (0)->setValueInternal (drive);
        EXPECT_TRUE (effect.writePresetFile().wasOk());
        // Leaves the processor without a preset and with drive 0, so a value seen later must come
        // from a load and not from this writing.
        effect.clearMetaAndState();
        effect.getParam (0)->setValueInternal (0.0f);
        return findPresetFile ("Preset Effect", name);
    }

    /** The text of a preset file as the web service would send it (written and
        removed again, so call it before making a local preset of that name). */
    juce::String presetText (const juce::String& name, float drive, const juce::String& pack = {})
    {
        // Going through a real file gives the reply the same format that the processor writes. The
        // file is deleted straight after parsing, so the name is missing locally when a test then
        // asks for it.
        const auto file = makePreset (name, drive);
        auto xml = juce::XmlDocument::parse (file);
        file.deleteFile();

        // The pack is an attribute of the root element. Without one the text carries only what the
        // writer put there.
        if (pack.isNotEmpty())
            xml->setAttribute ("pack", pack);

        return xml->toString();
    }

    // Needs both the value and an idle loader, so a test does not go on while a load is still
    // finishing. It succeeds at once if the drive already has the expected value, so callers make
    // sure that it starts from another one.
    bool waitForDrive (float expected, int timeoutMs = testing_support::patientWaitMs)
    {
        return testing_support::runMessageLoopUntil ([&]
        {
            return std::abs (effect.drive() - expected) < 1.0e-4f && ! effect.isLoadInProgress();
        }, timeoutMs);
    }

    // Counts from the start of the test and is not reset, so callers compare with an earlier count
    // when they care about one step.
    int downloadRequests() { return (int) server.getRequests ("presets/download_preset/").size(); }

    // As a member of the derived fixture it is destroyed before the members of the base class.
    PresetEffect effect;
};

// A name may be asked for in a loose form. Underscores become spaces, a capital inside a word
// starts a new word and words get capitals: "warm_pad lead" finds "Warm Pad Lead" and "darkBass"
// finds "Dark Bass".
TEST_F (PresetRequests, LoadByNameUsesTheDisplayFormAndAppliesTheFile)
{
    struct Case { const char* asked; const char* stored; float drive; };

    for (const auto& c : { Case { "warm_pad lead", "Warm Pad Lead", 0.3f }, Case { "darkBass", "Dark Bass", 0.6f } })
    {
        SCOPED_TRACE (c.asked);
        ASSERT_TRUE (makePreset (c.stored, c.drive).existsAsFile());

        effect.loadPreset (c.asked, false);
        // Checked before the message loop runs: the flag tells that a preset was asked for, not
        // that it has been loaded.
        EXPECT_TRUE (effect.isPresetLoadRequested());
        ASSERT_TRUE (waitForDrive (c.drive));
        EXPECT_EQ (effect.getPresetName(), c.stored);
        EXPECT_EQ (effect.getOrCreatePresetEntry (c.stored).getProperty ("product_name").toString(), "Preset Effect");
    }

    EXPECT_EQ (server.getNumRequests(), 0) << "local presets need no web request";
}

// The second argument of loadPreset forces a load. Without it, asking for the preset that the
// metadata already names leaves the parameters alone.
TEST_F (PresetRequests, TheCurrentPresetReloadsOnlyWhenForced)
{
    makePreset ("Glass", 0.7f);

    // The metadata names the current preset, as a restored session's does; nothing was asked for yet.
    effect.getMetaTree().setProperty ("name", "Glass", nullptr);
    ASSERT_FALSE (effect.isPresetLoadRequested());
    effect.loadPreset ("Glass", false);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.isPresetLoadRequested(); })) << "the current preset counts as asked for";
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // in which a mistaken load would bring the drive to 0.7.
    testing_support::runMessageLoopFor (150);
    EXPECT_FLOAT_EQ (effect.drive(), 0.0f) << "asking for the current preset changes nothing";

    effect.loadPreset ("Glass", true);
    ASSERT_TRUE (waitForDrive (0.7f));

    // Moves the drive away from the stored 0.7, as a user's edit would. An unforced request must
    // keep the edit and the forced one below must discard it.
    effect.getParam (0)->setValueInternal (0.1f);
    effect.loadPreset ("Glass", false);
    testing_support::runMessageLoopFor (150);
    EXPECT_FLOAT_EQ (effect.drive(), 0.1f) << "a loaded preset is the current one";

    effect.loadPreset ("Glass", true);
    EXPECT_TRUE (waitForDrive (0.7f));
}

TEST_F (PresetRequests, NextAndPreviousWrapAroundAndSkipNamesWithoutFiles)
{
    // Across packs: the names step in one list whatever folder holds the file.
    for (auto pack : { "Drums", "Keys" })
        presetsFolder().getChildFile (pack).createDirectory();

    // The writer does not place the file in these packs, so "A" and "C" are moved there by hand
    // while "B" stays where it was written.
    ASSERT_TRUE (makePreset ("A", 0.1f).moveFileTo (presetsFolder().getChildFile ("Drums/A.fx")));
    makePreset ("B", 0.2f);
    ASSERT_TRUE (makePreset ("C", 0.3f).moveFileTo (presetsFolder().getChildFile ("Keys/C.fx")));

    struct Case { const char* current; bool next; const char* expected; };

    // With A, B, C in the list, next from "C" wraps to "A" and previous from "A" wraps to "C". A
    // name outside the list behaves like position -1: next gives 0, which is "A", and previous
    // gives -2, which wraps to 1, which is "B".
    for (const auto& c : { Case { "C", true, "A" }, Case { "A", false, "C" }, Case { "Elsewhere", true, "A" },
                           Case { "Elsewhere", false, "B" } })
    {
        SCOPED_TRACE (juce::String (c.current) + (c.next ? " next" : " previous"));
        // Set again for each row, so the order stepped through does not depend on what an earlier
        // load did to the catalogue.
        effect.getPresetCatalogue().setNames ({ "A", "B", "C" });
        effect.clearMetaAndState();
        effect.getMetaTree().setProperty ("name", c.current, nullptr);

        c.next ? effect.loadNextPreset() : effect.loadPreviousPreset();
        // Both names must already have changed when the step returns, before the file has been
        // applied.
        EXPECT_EQ (effect.getRequestedPresetName(), c.expected);
        EXPECT_EQ (effect.getPresetName(), c.expected);
        // First the loader, then the message loop: the load has to be over before the next row
        // clears the metadata, or its late result could land in that row.
        ASSERT_TRUE (effect.waitForLoader (testing_support::patientWaitMs));
        testing_support::runMessageLoopUntil ([&] { return ! effect.isLoadInProgress(); });
    }

    // "B" has lost its file: stepping on from "A" lands on "C".
    findPresetFile ("Preset Effect", "B").deleteFile();
    effect.clearMetaAndState();
    effect.getMetaTree().setProperty ("name", "A", nullptr);
    effect.loadNextPreset();
    EXPECT_EQ (effect.getPresetName(), "C");

    // No file at all: nothing happens.
    for (auto name : { "A", "C" })
        findPresetFile ("Preset Effect", name).deleteFile();

    effect.clearMetaAndState();
    // Read after the clearing, so the comparison below shows only what the two steps do.
    const auto requestedBefore = effect.getRequestedPresetName();
    effect.loadNextPreset();
    effect.loadPreviousPreset();
    EXPECT_EQ (effect.getRequestedPresetName(), requestedBefore);
    EXPECT_TRUE (effect.getPresetName().isEmpty()) << "no preset was asked for";
    // Stepping passes over a name without a file, whereas loadPreset, given such a name, downloads
    // it.
    EXPECT_EQ (downloadRequests(), 0);
}

// Follows the whole path of a name with no local file: one request with the preset and product
// names, the reply written into the folder of its pack, then a normal load of that file.
TEST_F (PresetRequests, AMissingPresetIsDownloadedFiledIntoItsPackAndLoaded)
{
    // The "Drums" attribute in the reply is what decides the target folder checked below.
    server.setFile ("presets/download_preset/", StandInServer::textBlock (presetText ("Warm Pad", 0.8f, "Drums")));

    effect.loadPreset ("Warm Pad", false);
    EXPECT_EQ (effect.getRequestedPresetName(), "Warm Pad");
    ASSERT_TRUE (waitForDrive (0.8f, 5000));

    const auto requests = server.getRequests ("presets/download_preset/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].field ("preset_name"), "Warm Pad");
    EXPECT_EQ (requests[0].field ("product_name"), "Preset Effect");

    EXPECT_TRUE (presetsFolder().getChildFile ("Drums/Warm Pad.fx").existsAsFile());
    // The file must exist in the pack alone, with no second copy left at the top level.
    EXPECT_FALSE (presetsFolder().getChildFile ("Warm Pad.fx").exists());
    EXPECT_EQ (effect.getPresetName(), "Warm Pad");
    EXPECT_EQ (effect.getApi().getNumResults(), 0) << "handled replies leave the client's list";
}

TEST_F (PresetRequests, RepeatedDownloadRequestsForOneNameSendOne)
{
    // With a 404 no file arrives, so the name stays worth asking for and the third request below
    // has a reason to go out.
    server.setJson ("presets/download_preset/", {}, 404);

    effect.getWebExchange().requestPresetDownload ("Nowhere");
    // Comes while the first request is still unanswered, so it must not be sent.
    effect.getWebExchange().requestPresetDownload ("Nowhere");
    ASSERT_TRUE (waitForRequests (1));
    // Gives a wrongly sent duplicate time to reach the server, and the failed reply time to be
    // handled, which frees the name for another try.
    testing_support::runMessageLoopFor (200);
    EXPECT_EQ (downloadRequests(), 1);

    effect.getWebExchange().requestPresetDownload ("Nowhere");
    ASSERT_TRUE (waitForRequests (2));
    EXPECT_EQ (downloadRequests(), 2);
}

// A reload asks the server again for a preset that exists locally. Until a complete reply has
// arrived, the file, the current name and the sound must all stay as they are.
TEST_F (PresetRequests, ReloadKeepsTheLocalFileUntilACompleteDownloadReplacesIt)
{
    // The server's copy, made before the local one exists.
    const auto served = presetText ("Only Here", 0.9f);

    const auto local = makePreset ("Only Here", 0.4f);
    ASSERT_TRUE (local.existsAsFile());
    // Dated an hour back, so a file written by the download is clearly newer.
    local.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
    juce::MemoryBlock original;
    ASSERT_TRUE (local.loadFileAsData (original));

    // Makes this the current preset, which is the one that reloadCurrentPreset asks for.
    effect.loadPreset ("Only Here", false);
    ASSERT_TRUE (waitForDrive (0.4f));

    struct Case { const char* what; StandInServer::Reply reply; };
    // A reply with the right content that breaks off at 20, well before the end of the preset
    // text, so it must not be taken for a whole file.
    StandInServer::Reply cutOff;
    cutOff.body = StandInServer::textBlock (served);
    cutOff.truncateAfter = 20;

    StandInServer::Reply serverError;
    serverError.status = 500;

    for (const auto& c : { Case { "server error", serverError }, Case { "cut-off transfer", cutOff } })
    {
        SCOPED_TRACE (c.what);
        // The server's count keeps growing over the rows, so each row waits for one more than it
        // started with.
        const int before = server.getNumRequests();
        server.setReply ("presets/download_preset/", c.reply);

        effect.reloadCurrentPreset();
        ASSERT_TRUE (waitForRequests (before + 1));
        // The request has arrived by now, but its failure still has to travel back and be handled
        // before the file is worth checking.
        testing_support::runMessageLoopFor (300);

        // Compared byte for byte, so even a rewrite with equal settings but different text would
        // show.
        juce::MemoryBlock now;
        ASSERT_TRUE (local.loadFileAsData (now)) << "the local file is still there";
        EXPECT_EQ (now, original);
        EXPECT_EQ (effect.getPresetName(), "Only Here") << "the current preset is not forgotten";
        EXPECT_FLOAT_EQ (effect.drive(), 0.4f);
    }

    server.setFile ("presets/download_preset/", StandInServer::textBlock (served));
    effect.reloadCurrentPreset();
    ASSERT_TRUE (waitForDrive (0.9f, 5000));
    EXPECT_EQ (effect.getPresetName(), "Only Here");

    const auto found = findPresetFile ("Preset Effect", "Only Here");
    EXPECT_EQ (found, local) << "the download took the local file's place";
    // Reads the value from the file itself, since the drive heard could be right while the file is
    // not. The tolerance is needed because 0.9f is about 0.89999998 as a double.
    EXPECT_NEAR ((double) readPresetFile (found).getChildWithName ("PresetEffect").getChildWithName ("Drive").getProperty ("value"), 0.9, 1.0e-6);
}

// Deleting takes the loose name form too, but wildcard characters count as plain text: a pattern
// finds no file and deletes none.
TEST_F (PresetRequests, DeleteRemovesTheEntryAndTheFileAndNamesAreNeverPatterns)
{
    const auto keep = makePreset ("Warm Pad", 0.5f);
    const auto gone = makePreset ("Cold Lead", 0.5f);
    effect.getOrCreatePresetEntry ("Warm Pad");
    effect.getOrCreatePresetEntry ("Cold Lead");

    // Read as a wildcard, each of these would match "Warm Pad", so the kept file would be the one
    // to disappear.
    for (auto pattern : { "*", "W?rm Pad", "Warm*", "[W]arm Pad" })
    {
        SCOPED_TRACE (pattern);
        EXPECT_EQ (effect.findUserPresetFile (pattern), juce::File());
        effect.deleteLocalPreset (pattern);
        EXPECT_TRUE (keep.existsAsFile());
    }

    EXPECT_EQ (effect.findUserPresetFile ("Warm Pad"), keep);
    EXPECT_EQ (effect.findUserPresetFile ("warm pad"), keep);

    // "cold_lead" stands for "Cold Lead", and both its file and its catalogue entry must go while
    // the other preset keeps both.
    effect.deleteLocalPreset ("cold_lead");
    EXPECT_FALSE (gone.exists());
    EXPECT_TRUE (keep.existsAsFile());
    EXPECT_FALSE (effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "Cold Lead").isValid());
    EXPECT_TRUE (effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "Warm Pad").isValid());
}

// Asks the server for the record of the current preset, by name as long as the metadata has no id
// and by id once it has one. The request is sent only in host mode and only if the loader's lock
// is free.
TEST_F (PresetRequests, PresetUpdateAsksByIdOrNameAndNeverWaitsForALoad)
{
    server.setJson ("presets/get_preset/", R"({"preset":{"name":"Warm Pad","id":42,"product_name":"Preset Effect","pack":"Drums"}})");
    effect.getMetaTree().setProperty ("name", "Warm Pad", nullptr);

    effect.getWebExchange().requestPresetUpdate (true);
    EXPECT_EQ (server.getNumRequests(), 0) << "only a top-level processor asks";

    effect.setEffectsHostMode (true);
    ASSERT_TRUE (effect.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first

    {
        // A loader that holds its lock makes the request a no-op instead of a wait: the
        // lock is still held when the request returns (it is let go in the end in any
        // case, so that a request that does wait fails instead of hanging).
        std::atomic<bool> held { false }, release { false }, gaveUp { false };
        // If the request did block on the lock, release could not be set, waitUntil would run into
        // its time limit and gaveUp would become true before the lock is let go.
        std::thread loaderStandIn ([&]
        {
            const juce::ScopedLock sl (effect.getLoaderLock());
            held = true;
            testing_support::waitUntil ([&] { return release.load(); });
            gaveUp = ! release;
        });

        // Without this wait the request could run before the other thread has the lock, and the
        // case would not be tested.
        while (! held)
            juce::Thread::sleep (1);

        effect.getWebExchange().requestPresetUpdate (true);
        EXPECT_FALSE (gaveUp.load()) << "the request waited for the loader";
        release = true;
        // The thread refers to the three flags above, so it has to end before they go out of
        // scope.
        loaderStandIn.join();
        EXPECT_EQ (server.getNumRequests(), 0);
    }

    // The lock is free now. Exactly one request in total shows that the one made under the lock
    // was dropped and not queued for later.
    effect.getWebExchange().requestPresetUpdate (true);
    // No message loop runs in between, so the request must have reached the server by the time the
    // call returns.
    ASSERT_EQ (server.getNumRequests(), 1);
    EXPECT_EQ (server.getRequests()[0].field ("preset_name"), "Warm Pad");
    EXPECT_EQ (server.getRequests()[0].field ("product_name"), "Preset Effect");

    // The reply is merged into the preset's entry by the reply handler.
    testing_support::runMessageLoopUntil ([&] { return (int) effect.getOrCreatePresetEntry ("Warm Pad").getProperty ("id", -1) == 42; });
    EXPECT_EQ ((int) effect.getOrCreatePresetEntry ("Warm Pad").getProperty ("id", -1), 42);

    // The reply went into the catalogue entry; the id that switches the request from name to id is
    // the one in the metadata, set here by hand.
    effect.getMetaTree().setProperty ("id", 42, nullptr);
    effect.getWebExchange().requestPresetUpdate (true);
    ASSERT_EQ (server.getNumRequests(), 2);
    EXPECT_EQ (server.getRequests()[1].field ("preset_id"), "42");
    effect.setEffectsHostMode (false);
}

TEST_F (PresetRequests, AssetIdAndLinkFollowTheirFallbacks)
{
    // A value of -1 means that the property is left unset. The id of the asset record wins, then
    // asset_id, then asset_clip, and -1 comes back if none is there: 5, 6, 7 gives 5, and without
    // the first it gives 6.
    struct Case { int assetRecordId, assetId, assetClip, expected; };

    for (const auto& c : { Case { 5, 6, 7, 5 }, Case { -1, 6, 7, 6 }, Case { -1, -1, 12, 12 }, Case { -1, -1, -1, -1 } })
    {
        effect.clearMetaAndState();

        if (c.assetRecordId != -1)
            effect.getMetaTree().getOrCreateChildWithName ("asset", nullptr).setProperty ("id", c.assetRecordId, nullptr);

        if (c.assetId != -1)
            effect.getMetaTree().setProperty ("asset_id", c.assetId, nullptr);

        if (c.assetClip != -1)
            effect.getMetaTree().setProperty ("asset_clip", c.assetClip, nullptr);

        EXPECT_EQ (effect.getWebExchange().getAssetId(), c.expected);
    }

    auto asset = effect.getMetaTree().getOrCreateChildWithName ("asset", nullptr);
    EXPECT_EQ (effect.getWebExchange().getAssetFile(), juce::File()) << "no link, no file";

    // The two links are combined: the folder comes from the preview link and the file name from
    // the audio link, so "Media/5462" turns into "Media/1" while "Big_Room+Kick.wav" stays.
    asset.setProperty ("preview_link", "https://media.example.test/API/Media/1/p.mp3", nullptr);
    asset.setProperty ("audio_link", "https://media.example.test/API/Media/5462/Big_Room+Kick.wav", nullptr);
    EXPECT_EQ (effect.getWebExchange().getAssetLink().toString (false), "https://media.example.test/API/Media/1/Big_Room+Kick.wav");
    // The local file repeats the path of the link below the downloads folder, with underscores and
    // plus signs in the file name turned into spaces.
    EXPECT_EQ (effect.getWebExchange().getAssetFile(), SharedConstants::userDownloadsFolder().getChildFile ("API/Media/1/Big Room Kick.wav"));
}

// The metadata expects asset 7. A record with another id is ignored unless the second argument
// forces it, and a matching one is merged, kept in the library and followed by the download of its
// file.
TEST_F (PresetRequests, AnAssetRecordIsTakenAndItsFileFetchedOnlyForTheRightId)
{
    server.setFile ("API/Media/1/Kick.wav", StandInServer::textBlock ("RIFF"));
    effect.getMetaTree().getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 7, nullptr);

    juce::ValueTree other ("response");
    other.setProperty ("id", 8, nullptr);
    other.setProperty ("download_link", server.getBaseUrl() + "API/Media/1/Other.wav", nullptr);
    effect.getWebExchange().updateAsset (other, false);
    EXPECT_FALSE (effect.getMetaTree().getChildWithName ("asset").hasProperty ("download_link")) << "another asset's record";

    juce::ValueTree mine ("response");
    mine.setProperty ("id", 7, nullptr);
    mine.setProperty ("download_link", server.getBaseUrl() + "API/Media/1/Kick.wav", nullptr);
    effect.getWebExchange().updateAsset (mine, false);
    EXPECT_TRUE (effect.getMetaTree().getChildWithName ("asset").hasProperty ("download_link"));
    // No download is asked for here explicitly; taking the record must start it.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.getWebExchange().getAssetFile().existsAsFile(); }));
    EXPECT_TRUE (effect.sharedState().getLibraryManager().getSampleById (7).isValid()) << "the library keeps the record";

    effect.getWebExchange().updateAsset (other, true);
    EXPECT_EQ ((int) effect.getMetaTree().getChildWithName ("asset").getProperty ("id"), 8) << "forced, another id is taken";
}

TEST_F (PresetRequests, ReplyHandlingDropsErrorsAndUnusableRecordsAndStoresTheSignedInUser)
{
    API_Adaptor::setUserData (effect.sharedState().getUserData());
    signIn ("Amy@Example.test", 5);

    // Apart from the error message this reply looks valid and carries the right e-mail, so only
    // the message can be the reason for not taking the name.
    server.setJson ("registration/get_user_info/", R"({"error_message":"no such user","email":"amy@example.test","name":"Wrong"})");
    effect.getApi().request (endpoint ("registration/get_user_info/").withParameter ("email", "amy@example.test"), true);
    testing_support::runMessageLoopFor (100);
    // Dropped replies must leave the client's list as well, or they would pile up there.
    EXPECT_EQ (effect.getApi().getNumResults(), 0);
    EXPECT_NE (effect.sharedState().getUserName(), "Wrong") << "an error reply changes nothing";

    server.setJson ("registration/get_user_info/", R"({"email":"amy@example.test","name":"Amy"})");
    effect.getApi().request (endpoint ("registration/get_user_info/").withParameter ("email", "amy@example.test"), true);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.sharedState().getUserName() == "Amy"; }))
        << "the signed-in account's reply, e-mail in any letter case";

    // A preset reply without a usable record is dropped; the older pack reply is still handled.
    server.setJson ("presets/get_pack/", R"({"name":"Drums","id":3})");
    effect.getApi().request (endpoint ("presets/get_pack/").withParameter ("pack_name", "Drums"), true);
    // The empty name makes this record unusable, even though it has an id.
    server.setJson ("presets/get_preset/", R"({"preset":{"name":"","id":1}})");
    effect.getApi().request (endpoint ("presets/get_preset/").withParameter ("preset_name", "X"), true);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return (int) effect.getPresetCatalogue().getPacksTree().getChildWithName ("Drums").getProperty ("id") == 3; }));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.getApi().getNumResults() == 0; }));
}

TEST_F (PresetRequests, ClearPresetInfoAndLoadStateTree)
{
    makePreset ("Glass", 0.7f);
    effect.loadPreset ("Glass", false);
    ASSERT_TRUE (waitForDrive (0.7f));

    effect.clearPresetInfo();
    EXPECT_TRUE (effect.getPresetName().isEmpty());
    EXPECT_FLOAT_EQ (effect.drive(), 0.7f) << "forgetting the preset keeps the sound";

    // Saves a state with drive 0.25 and the name "Saved", then wipes both, so they can only return
    // through loadStateTree.
    juce::MemoryBlock blob;
    effect.getParam (0)->setValueInternal (0.25f);
    effect.getMetaTree().setProperty ("name", "Saved", nullptr);
    effect.getStateInformation (blob);
    effect.getParam (0)->setValueInternal (0.0f);
    effect.clearMetaAndState();
    // Absent from the saved state, so it must be gone afterwards: loading a state replaces the
    // metadata and does not merge into it.
    effect.getMetaTree().setProperty ("stale", true, nullptr);

    effect.loadStateTree (juce::ValueTree::readFromData (blob.getData(), blob.getSize()));
    ASSERT_TRUE (waitForDrive (0.25f));
    EXPECT_EQ (effect.getPresetName(), "Saved");
    EXPECT_FALSE (effect.getMetaTree().hasProperty ("stale"));
}

TEST_F (PresetRequests, ANewerVersionInTheLibraryIsFetchedWhileTheLocalFileLoads)
{
    // The 404 keeps the download from replacing the local file, so each row starts from the same
    // preset and only the requests are counted.
    server.setJson ("presets/download_preset/", {}, 404);
    makePreset ("Glass", 0.7f); // written as version 9.33
    // A ValueTree refers to shared data, so the edits made through this variable below change the
    // list that it was taken from.
    auto list = effect.sharedState().getLibraryManager().getPackList ("Preset Effect");

    struct Case { const char* libraryVersion; int downloads; };

    // Versions must be compared number by number: 10.5 is newer than 9.33, though as text "10.5"
    // would sort before "9.33". An equal version, 9.33, asks for nothing.
    for (const auto& c : { Case { "9.0", 0 }, Case { "9.33", 0 }, Case { "10.5", 1 } })
    {
        SCOPED_TRACE (c.libraryVersion);
        list.removeAllChildren (nullptr);
        juce::ValueTree entry ("Preset");
        entry.setProperty ("name", "Glass", nullptr);
        entry.setProperty ("product_version", c.libraryVersion, nullptr);
        list.appendChild (entry, nullptr);

        const int before = downloadRequests();
        effect.clearMetaAndState();
        effect.getParam (0)->setValueInternal (0.0f);
        effect.loadPreset ("Glass", true);
        ASSERT_TRUE (waitForDrive (0.7f)) << "the file at hand loads all the same";

        // An expected request ends the wait as soon as it arrives; an unexpected one can only be
        // ruled out by letting some time pass.
        if (c.downloads > 0)
            testing_support::runMessageLoopUntil ([&] { return downloadRequests() > before; });
        else
            testing_support::runMessageLoopFor (150);

        EXPECT_EQ (downloadRequests() - before, c.downloads);
    }
}

//==============================================================================
/** Every regular file below folder, links not followed, by its raw path. */
std::set<std::string> regularFilesBelow (const juce::File& folder)
{
    std::set<std::string> files;
    std::error_code error;

    // The error_code forms do not throw: a folder that is missing or cannot be read ends the walk,
    // and the files found so far are returned. Paths stay std::string, so bytes that are not UTF-8
    // survive.
    for (std::filesystem::recursive_directory_iterator it (folder.getFullPathName().toStdString(), error), end; ! error && it != end; it.increment (error))
        if (it->is_regular_file (error))
            files.insert (it->path().string());

    return files;
}

// Uses the plain system calls so that the bytes of the path reach the disk unchanged. It returns
// void because the ASSERT_ macros need that, and a failure leaves only this helper, not the
// calling test.
void writeRaw (const std::string& path, const juce::String& text)
{
    const int fd = ::open (path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::write (fd, text.toRawUTF8(), text.getNumBytesAsUTF8()), (ssize_t) text.getNumBytesAsUTF8());
    ::close (fd);
}

// Each row puts one awkward thing into the preset folders, then loads a preset by name before and
// after a rescan. The message thread must do little work, the rescan must end and the number of
// files must stay the same.
TEST_F (PresetRequests, HostilePresetFoldersNeitherHangNorLoseFilesNorHoldTheMessageThread)
{
    const auto folder = presetsFolder();
    const auto factory = SharedConstants::commonPresetsFolder().getChildFile ("Preset Effect/Factory");
    // Collects the user's and the common presets, since the rows put files into both places.
    const auto presetFiles = []
    {
        auto files = regularFilesBelow (SharedConstants::userPresetsFolder());
        files.merge (regularFilesBelow (SharedConstants::commonPresetsFolder()));
        return files;
    };

    // Texts as this product writes them (written and removed again).
    const auto warmPad = presetText ("Warm Pad", 0.3f), factoryText = presetText ("My Factory", 0.6f);
    const auto plain = presetText ("Plain", 0.2f), oddlyNamed = presetText ("Odd", 0.9f);

    const struct
    {
        const char* what;
        std::function<void()> setUp;
        const char* load;
        float drive; // after the load; below 0: nothing loads
    } table[] = {
        { "two links up, in the folder and in a pack",
          [&]
          {
              // A walk that followed these links would come back to the same folders for ever:
              // "up" leads to the parent, which holds this folder again, and the two links inside
              // "User" add branches to the loop.
              writeRaw (folder.getChildFile ("User/Warm Pad.fx").getFullPathName().toStdString(), warmPad);
              ASSERT_EQ (::symlink ("..", folder.getChildFile ("up").getFullPathName().toRawUTF8()), 0);
              ASSERT_EQ (::symlink ("..", folder.getChildFile ("User/up").getFullPathName().toRawUTF8()), 0);
              ASSERT_EQ (::symlink ("../..", folder.getChildFile ("User/up2").getFullPathName().toRawUTF8()), 0);
          },
          "Warm Pad", 0.3f },
        { "a 512 MB preset",
          [&]
          {
              const auto huge = folder.getChildFile ("User/Huge.fx");
              writeRaw (huge.getFullPathName().toStdString(), "<Preset name=\"Huge\" ");
              // Extends the short text to 536,870,912 bytes without writing them; the added part
              // reads as zeros.
              ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) (512LL << 20)), 0);
          },
          "Huge", -1.0f },
        { "a read-only factory file under a name the rescan would change",
          [&]
          {
              // Renaming a file needs write permission on its folder, so with mode 0555 the name
              // "my_factory.fx" stays and the preset must be found as "My Factory" all the same.
              // The end of the test makes the folder writable again.
              ASSERT_TRUE (factory.createDirectory().wasOk());
              writeRaw (factory.getChildFile ("my_factory.fx").getFullPathName().toStdString(), factoryText);
              ::chmod (factory.getChildFile ("my_factory.fx").getFullPathName().toRawUTF8(), 0444);
              ::chmod (factory.getFullPathName().toRawUTF8(), 0555);
          },
          "My Factory", 0.6f },
        { "a name that is not UTF-8 beside a plain one",
          [&]
          {
              // The path is joined as std::string, not with getChildFile, so the two bytes that
              // are not UTF-8 do not pass through a juce::String.
              writeRaw (folder.getChildFile ("User").getFullPathName().toStdString() + "/bad\xff\xfe_name.fx", oddlyNamed);
              writeRaw (folder.getChildFile ("User/Plain.fx").getFullPathName().toStdString(), plain);
          },
          "Plain", 0.2f },
    };

    // The message thread's own work for the load, in processor time: a walk of the
    // folders on it would show, however busy the machine is.
    auto timedLoad = [&] (const juce::String& name)
    {
        effect.clearMetaAndState();
        effect.getParam (0)->setValueInternal (0.0f);
        const auto start = testing_support::threadCpuSeconds();
        effect.loadPreset (name, true);
        return 1000.0 * (testing_support::threadCpuSeconds() - start);
    };

    // Each row adds to the folders of the rows before it.
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.what);
        folder.getChildFile ("User").createDirectory();
        row.setUp();
        // Taken after the row's files are in place, so the later comparison covers only the loads
        // and the rescans.
        const auto filesBefore = presetFiles();

        // Before any rescan: a file the rescan could not rename is found by its display name.
        EXPECT_LT (timedLoad (row.load), 50.0) << "ms on the message thread";

        if (row.drive >= 0.0f)
        {
            ASSERT_TRUE (waitForDrive (row.drive));
        }
        else
        {
            // A refused file gives no signal to wait for, so the drive is checked after a fixed
            // time.
            testing_support::runMessageLoopFor (200);
            EXPECT_FLOAT_EQ (effect.drive(), 0.0f) << "refused, not read";
        }

        // The rescan ends; a processor closed during one closes at once.
        auto& searcher = effect.getPresetSearcher();
        searcher.start (InternalPlugin::PresetSearcher::rescan);
        // The first rescan has to be over before the second processor below starts its own on the
        // same folders.
        EXPECT_TRUE (searcher.waitForThreadToExit (testing_support::patientWaitMs));

        {
            auto closing = std::make_unique<PresetEffect>();
            closing->getPresetSearcher().start (InternalPlugin::PresetSearcher::rescan);
            // A short head start, so that the processor is likely to be closed while its rescan is
            // still at work.
            juce::Thread::sleep (5);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            closing.reset();
            // The rescan of these few files is short: the bound catches a close that hangs.
            EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 10000.0) << "ms to close";
        }

        const auto filesAfter = presetFiles();
        // Numbers are compared and not paths, because a rescan may rename files.
        EXPECT_EQ (filesAfter.size(), filesBefore.size()) << "nothing is lost or made up";
        // Holds for "Huge" as well: a preset that is refused on loading is still listed.
        EXPECT_TRUE (effect.getPresetNames().contains (row.load)) << effect.getPresetNames().joinIntoString (", ");

        if (row.drive >= 0.0f)
        {
            // Loads once more, as the rescan may have changed file names and the catalogue since
            // the first time.
            EXPECT_LT (timedLoad (row.load), 50.0) << "ms on the message thread, after the rescan";
            EXPECT_TRUE (waitForDrive (row.drive));
        }
    }

    EXPECT_EQ (::access ((folder.getChildFile ("User").getFullPathName().toStdString() + "/bad\xff\xfe_name.fx").c_str(), F_OK), 0)
        << "the name that is not UTF-8 is left alone";
    EXPECT_EQ (downloadRequests(), 0) << "every preset here is local";
    ::chmod (factory.getFullPathName().toRawUTF8(), 0755);
}
} // namespace

} // namespace preset_request_tests
