#include "../online/OnlineTestFixture.h"

#include "PresetTestEffect.h"
#include "base/DataFiles.h"
#include "library/PresetFiles.h"
#include "processor/PresetSearcher.h"
#include "processor/Preset_Scanner.h"
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "ui/windows/DisplayMessage.h"

#include <algorithm>
#include <mutex>
#include <vector>
#include "support/MessageLoop.h"

namespace preset_library_upkeep_tests
{
namespace
{
using online_testing::StandInServer;
using testing_support::PresetEffect;

/** Records the "Drive" of every session the loader applies, and the threads that
    tell the processor's listeners about a new preset. */
class RecordingEffect : public PresetEffect
{
public:
    RecordingEffect() { addListener (&watch); }
    // The workers are stopped first, because they can still call loadExtraState() and the
    // listener, which use members that go as soon as this body ends.
    ~RecordingEffect() override
    {
        stopWorkerThreads();
        removeListener (&watch);
    }

    // The parameters already hold the new session here, so drive() gives its value and the tree is
    // not needed. The lock is there because the loader adds values while the test may be reading
    // them.
    void loadExtraState (juce::ValueTree) override
    {
        const std::lock_guard<std::mutex> sl (lock);
        loadedDrives.push_back (drive());
    }

    // Returns a copy made under the lock, so the caller can sort or walk it while loads go on.
    std::vector<float> getLoadedDrives()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return loadedDrives;
    }

    int changesOffMessageThread() const { return watch.offMessageThread.load(); }

private:
    struct ThreadWatch : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Loading a preset must tell listeners on the message thread, since hosts react to this
        // call; any other thread is counted. The counter is atomic because that thread is not the
        // one that reads it.
        void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override
        {
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offMessageThread;
        }

        std::atomic<int> offMessageThread { 0 };
    };

    ThreadWatch watch;
    std::mutex lock;
    std::vector<float> loadedDrives;
};

class PresetUpkeep : public online_testing::OnlineTest
{
protected:
    // The base fixture is set up first, then the adaptor is pointed at this effect's user data.
    // Messages to the user are collected as text so that tests can compare them.
    void SetUp() override
    {
        OnlineTest::SetUp();
        API_Adaptor::setUserData (effect.sharedState().getUserData()); // signIn() signs the processor's account in
        previousSink = setDisplayMessageSink ([this] (const juce::String& text) { shownTexts.add (text); });
    }

    // The sink captures this fixture, so it is replaced before the fixture goes away.
    void TearDown() override
    {
        setDisplayMessageSink (previousSink);
        OnlineTest::TearDown();
    }

    static juce::File processorFolder() { return SharedConstants::userPresetsFolder().getChildFile ("Preset Effect"); }

    // Gives the library's own list rather than a copy: entries appended to it are the ones the
    // searcher works on.
    juce::ValueTree packList() { return effect.sharedState().getLibraryManager().getPackList ("Preset Effect"); }

    static juce::ValueTree entry (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree e ("Preset");

        for (const auto& [key, value] : properties)
            e.setProperty (key, value, nullptr);

        return e;
    }

    /** Saves a preset through the processor's writer (into pack when the account is a
        developer's, else into "User"); returns its file. */
    juce::File makePreset (const juce::String& name, float drive, const juce::String& pack = {})
    {
        // Cleared first, so that a pack or asset left by an earlier preset does not end up in this
        // file.
        effect.clearMetaAndState();
        effect.getMetaTree().setProperty ("name", name, nullptr);

        if (pack.isNotEmpty())
            effect.getMetaTree().setProperty ("pack", pack, nullptr);

        effect.getParam (0)->setValueInternal (drive);
        EXPECT_TRUE (effect.writePresetFile().wasOk());
        // Leaves the effect blank with its drive at 0, so a later drive of, say, 0.8 can only come
        // from a load.
        effect.clearMetaAndState();
        effect.getParam (0)->setValueInternal (0.0f);
        // Looked up by name, because the account decides which folder the writer used.
        return findPresetFile ("Preset Effect", name);
    }

    static void put (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    // The configured address and the one signed in with must be the same, or the writer would put
    // presets into User whatever their pack.
    void signInAsDeveloper()
    {
        ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@quill.test");
        signIn ("dev@quill.test", 1);
    }

    /** Fast polls, so that an action's waits take milliseconds. */
    void useFastTiming()
    {
        AdminTiming timing;
        // An action gives a load 31 checks to start, so at 10 ms each a load that never comes
        // costs about 0.3 s.
        timing.loadPollMs = 10;
        timing.idleChecks = 3;
        timing.idlePollMs = 5;
        effect.setAdminTiming (timing);
    }

    // Starts an action and pumps messages until its thread has ended and no load is left, as the
    // loads it asks for begin on the message thread. The scanner can still be null at first, which
    // counts as not finished. False means that the time ran out.
    bool runAction (int action, int timeoutMs = testing_support::patientWaitMs)
    {
        effect.runAdminAction (action);
        return testing_support::runMessageLoopUntil ([&]
        {
            auto* scanner = effect.getPresetScanner();
            return scanner != nullptr && ! scanner->isThreadRunning() && ! effect.isLoadInProgress();
        }, timeoutMs);
    }

    bool waitForDrive (float expected, int timeoutMs = testing_support::patientWaitMs)
    {
        return testing_support::runMessageLoopUntil ([&]
        {
            // The drive may already be right while the load is still finishing, so both conditions
            // are needed. The tolerance covers the value's way through the preset file.
            return std::abs (effect.drive() - expected) < 1.0e-4f && ! effect.isLoadInProgress();
        }, timeoutMs);
    }

    juce::StringArray shownTexts;
    DisplayMessageSink previousSink;
    // Declared last, so it is destroyed first, while the members above it still exist.
    RecordingEffect effect;
};

//==============================================================================
TEST_F (PresetUpkeep, CleaningThePackListDropsBadLooseAndDuplicateEntriesAndDeletesNoFile)
{
    // One file for each place an entry can point to: directly in this processor's folder, outside
    // the presets folder, and in another processor's folder. Only the first may be moved.
    const auto loose = processorFolder().getChildFile ("Loose One.fx");
    const auto elsewhere = dataFolder.getUserFolder().getChildFile ("Documents/Song.fx");
    const auto otherProcessor = SharedConstants::userPresetsFolder().getChildFile ("Other Effect/Theirs.fx");

    for (const auto& file : { loose, elsewhere, otherProcessor })
        put (file, "<Preset name=\"" + file.getFileNameWithoutExtension() + "\"/>");

    struct Case { juce::ValueTree entry; bool kept; const char* what; };

    // A pack equal to the processor's own folder name marks a loose preset. Display names are
    // compared without regard to case or underscores, so "warm pad" and "Warm_Pad" in Drums are
    // duplicates and the later one stays, while the same name in Keys does not count. An entry
    // needs an id or a path to be kept.
    const std::vector<Case> cases {
        { entry ({ { "name", "" }, { "id", 1 }, { "pack", "Drums" } }), false, "empty display name" },
        { entry ({ { "name", "  _ " }, { "id", 2 }, { "pack", "Drums" } }), false, "blank display name" },
        { entry ({ { "name", "Loose One" }, { "id", 3 }, { "pack", "Preset Effect" }, { "path", loose.getFullPathName() } }), false, "loose preset" },
        { entry ({ { "name", "Song" }, { "pack", "Preset Effect" }, { "path", elsewhere.getFullPathName() } }), false, "loose entry naming a file elsewhere" },
        { entry ({ { "name", "Theirs" }, { "pack", "Preset Effect" }, { "path", otherProcessor.getFullPathName() } }), false, "loose entry naming another processor's preset" },
        { entry ({ { "name", "No Where" }, { "pack", "Drums" } }), false, "neither id nor path" },
        { entry ({ { "name", "Local Only" }, { "pack", "Drums" }, { "path", "/somewhere/Local Only.fx" } }), true, "a path is enough" },
        { entry ({ { "name", "warm pad" }, { "id", 10 }, { "pack", "Drums" } }), false, "earlier duplicate" },
        { entry ({ { "name", "Warm Pad" }, { "id", 11 }, { "pack", "Keys" } }), true, "same name, other pack" },
        { entry ({ { "name", "Warm_Pad" }, { "id", 12 }, { "pack", "Drums" }, { "state", "00ff" } }), true, "later duplicate" },
    };

    auto list = packList();

    for (const auto& c : cases)
        list.appendChild (c.entry, nullptr);

    effect.getPresetSearcher().cleanPackList();

    // An entry taken out of the list has no parent any more, so the parent tells whether it was
    // kept.
    for (const auto& c : cases)
        EXPECT_EQ (c.entry.getParent() == list, c.kept) << c.what;

    EXPECT_FALSE (cases.back().entry.hasProperty ("state")) << "a kept entry loses its legacy state";
    EXPECT_EQ (cases.back().entry.getProperty ("name").toString(), "Warm_Pad") << "the name itself is not rewritten";

    EXPECT_FALSE (loose.exists());
    EXPECT_TRUE (processorFolder().getChildFile ("User/Loose One.fx").existsAsFile()) << "a loose preset is filed into User";
    EXPECT_TRUE (elsewhere.existsAsFile()) << "a file outside the presets folder is never touched";
    EXPECT_TRUE (otherProcessor.existsAsFile());
}

TEST_F (PresetUpkeep, RefreshingAnEntryKeepsItsValuesTakesThePackFromTheFolderAndLeavesTheCurrentAssetAlone)
{
    // The folder says Drums and the pack attribute says Elsewhere, so the test can see which of
    // the two the refresh believes.
    put (processorFolder().getChildFile ("Drums/Warm Pad.fx"),
         R"(<Preset name="Warm Pad" tags="from file" comments="file note" pack="Elsewhere" state="00ff" product_name="Preset Effect">)"
         R"(<asset id="77" download_link="https://media.example.test/API/Media/1/Pad.wav"/></Preset>)");

    // This entry has tags but no comments: the refresh must keep "mine" and fill in only what is
    // missing from the file.
    auto refreshed = entry ({ { "name", "Warm Pad" }, { "tags", "mine" }, { "state", "abcd" } });
    // Its file cannot be parsed, yet the entry must still lose its legacy state and gain an asset
    // child.
    auto unreadable = entry ({ { "name", "Broken" }, { "state", "abcd" } });
    put (processorFolder().getChildFile ("Drums/Broken.fx"), "<Preset name=");
    // Shares its name with the file in Drums but has a web id, so its pack must stay Keys.
    auto withId = entry ({ { "name", "Warm Pad" }, { "id", 5 }, { "pack", "Keys" } });

    auto list = packList();

    for (auto* e : { &refreshed, &unreadable, &withId })
        list.appendChild (*e, nullptr);

    // The current preset has an asset record without an id: a stranger's must not land in it.
    effect.getMetaTree().setProperty ("name", "Current", nullptr);
    effect.getMetaTree().getOrCreateChildWithName ("asset", nullptr);

    effect.getPresetSearcher().syncLibraryEntries();
    ASSERT_TRUE (effect.getPresetSearcher().isDone());

    EXPECT_EQ (refreshed.getProperty ("tags").toString(), "mine") << "existing values win";
    EXPECT_EQ (refreshed.getProperty ("comments").toString(), "file note");
    EXPECT_EQ (refreshed.getProperty ("pack").toString(), "Drums") << "the pack is the file's folder";
    EXPECT_FALSE (refreshed.hasProperty ("state"));
    EXPECT_TRUE (refreshed.getChildWithName ("asset").isValid());
    EXPECT_EQ (refreshed.getParent(), list) << "an entry filled from its file has a path and stays";

    // The file's asset record is stored in the library under id 77, where other code can find it
    // by that id.
    EXPECT_TRUE (effect.sharedState().getLibraryManager().getSampleById (77).isValid()) << "the asset record goes to the library";
    const auto currentAsset = effect.getMetaTree().getChildWithName ("asset");
    EXPECT_EQ (currentAsset.getNumProperties(), 0) << "the current preset's asset is unchanged";

    EXPECT_FALSE (unreadable.hasProperty ("state"));
    EXPECT_TRUE (unreadable.getChildWithName ("asset").isValid());
    EXPECT_TRUE (processorFolder().getChildFile ("Drums/Broken.fx").existsAsFile()) << "an unreadable file stays";

    EXPECT_EQ (withId.getProperty ("pack").toString(), "Keys") << "entries with a web id are not refreshed";
}

TEST_F (PresetUpkeep, RescanMovesAFileInTheWayAsideAndSortsNamesNaturally)
{
    const auto presetsRoot = SharedConstants::userPresetsFolder();
    presetsRoot.getParentDirectory().createDirectory();
    // The presets folder itself is a plain file here, so the rescan cannot create or read anything
    // beneath it until that file is out of the way.
    ASSERT_TRUE (presetsRoot.replaceWithText ("not a folder"));

    // Names in mixed case and out of order. Together with preset_2.fx from the shared folder they
    // must come out sorted without regard to case and with numbers compared by value, so 2 comes
    // before 10.
    effect.getPresetCatalogue().setNames ({ "gamma", "Preset 10", "Beta", "alpha" });
    put (SharedConstants::commonPresetsFolder().getChildFile ("Preset Effect/Core/preset_2.fx"), "<Preset name=\"Preset 2\"/>");

    auto& searcher = effect.getPresetSearcher();
    searcher.start (InternalPlugin::PresetSearcher::rescan);
    ASSERT_TRUE (searcher.waitForThreadToExit (5000));

    EXPECT_EQ (searcher.getMode(), InternalPlugin::PresetSearcher::rescanDone);
    EXPECT_EQ (effect.getPresetNames().joinIntoString (", "), "alpha, Beta, gamma, Preset 2, Preset 10");

    EXPECT_TRUE (presetsRoot.isDirectory());
    const auto aside = presetsRoot.getSiblingFile ("Presets (moved aside)");
    ASSERT_TRUE (aside.existsAsFile()) << "the file is moved aside, not deleted";
    EXPECT_EQ (aside.loadFileAsString(), "not a folder");

    // Comparing two ValueTrees asks whether they are the same underlying object, so an equal copy
    // would fail here.
    EXPECT_EQ (effect.getPresetCatalogue().getPresetsTree(), packList()) << "the preset records are the library's list";
}

TEST_F (PresetUpkeep, OnlyATopLevelProcessorSyncsWithTheLibrary)
{
    put (processorFolder().getChildFile ("User/Warm Pad.fx"), "<Preset name=\"Warm Pad\" tags=\"soft\"/>");
    auto waiting = entry ({ { "name", "Warm Pad" } });
    packList().appendChild (waiting, nullptr);

    // Long enough for two ticks, at about 400 and 800 ms, so a processor that did sync would have
    // done so by now.
    testing_support::runMessageLoopFor (1000); // the searcher's timer ticks every 400 ms
    EXPECT_FALSE (effect.getPresetSearcher().isDone());
    EXPECT_FALSE (waiting.hasProperty ("tags"));

    // A second processor of the same kind works on the same library list, which is why the entry
    // added through the first one gets filled.
    PresetEffect topLevel;
    topLevel.setEffectsHostMode (true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return topLevel.getPresetSearcher().isDone(); }));
    EXPECT_EQ (waiting.getProperty ("tags").toString(), "soft");
    topLevel.setEffectsHostMode (false);
}

TEST_F (PresetUpkeep, MessageThreadEditsDuringACleanShareTheLibraryLock)
{
    auto& searcher = effect.getPresetSearcher();
    // The rescan is run to its end first, so that the thread started below does nothing but the
    // library sync.
    searcher.start (InternalPlugin::PresetSearcher::rescan);
    ASSERT_TRUE (searcher.waitForThreadToExit (5000));

    auto list = packList();

    // 3000 entries with 1500 names give each name exactly twice, 1500 apart: "Preset 7" has the
    // ids 7 and 1507. Such a list keeps the clean busy while this thread edits.
    for (int i = 0; i < 3000; ++i)
        list.appendChild (entry ({ { "name", "Preset " + juce::String (i % 1500) }, { "id", i }, { "pack", "Drums" } }), nullptr);

    searcher.start (InternalPlugin::PresetSearcher::librarySync);

    // One record is reused with a new name each round. It has no id, so it merges into the entry
    // it finds and cannot replace it through an id conflict.
    juce::ValueTree record ("Preset");
    record.setProperty ("product_name", "Preset Effect", nullptr);
    record.setProperty ("tags", "edited", nullptr);
    int edits = 0;

    // Goes on for as long as the search runs, and for 50 edits at least, in case the search is
    // over before the first one.
    while (searcher.isThreadRunning() || edits < 50)
    {
        // A fresh name adds an entry while the clean is removing others, so both threads change
        // the same child list.
        effect.getOrCreatePresetEntry ("Fresh " + juce::String (edits));
        record.setProperty ("name", "Preset " + juce::String (edits % 1500), nullptr);
        effect.updatePresetMeta (record, false);
        ++edits;
    }

    ASSERT_TRUE (searcher.isDone());
    // Of the ids 7 and 1507 the later one must remain: the edits may change its tags but not which
    // duplicate is kept.
    EXPECT_EQ (list.getChildWithProperty ("name", "Preset 7").getProperty ("id").toString(), "1507") << "the later duplicate stays";
}

//==============================================================================
TEST_F (PresetUpkeep, AnUnusableRecordNewerThanADownloadStillLetsTheRequestedPresetLoad)
{
    // Makes a real preset, keeps its text and deletes the file, so that the load below has to go
    // to the server.
    const auto served = [this]
    {
        const auto file = makePreset ("Warm Pad", 0.8f);
        auto text = file.loadFileAsString();
        file.deleteFile();
        return text;
    }();

    server.setFile ("presets/download_preset/", StandInServer::textBlock (served));
    effect.loadPreset ("Warm Pad", false);
    ASSERT_EQ (effect.getRequestedPresetName(), "Warm Pad");

    // The download lands while the message thread is busy; a useless preset record follows it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

    // Sleeps without pumping messages, so the finished download stays in the queue and the next
    // reply is stored behind it.
    while (effect.getApi().getNumResults() == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    ASSERT_EQ (effect.getApi().getNumResults(), 1);
    // The record has an empty name and cannot be used. Being newer than the download, it must not
    // hide it or block it.
    effect.getApi().storeResult (endpoint ("presets/get_preset/").withParameter ("preset_name", "Other"), R"({"preset":{"name":"","id":3}})");

    ASSERT_TRUE (waitForDrive (0.8f, 3000));
    EXPECT_EQ (effect.getPresetName(), "Warm Pad");
    EXPECT_EQ (effect.getApi().getNumResults(), 0) << "the unusable reply is dropped, not kept for later";
}

TEST_F (PresetUpkeep, AUserInfoReplyIsStoredOnlyForTheSignedInAccount)
{
    // The second case has nobody signed in, and the third differs only in case, which does not
    // make it another account.
    struct Case { const char* signedInAs; const char* replyFor; bool stored; };

    for (const auto& c : { Case { "amy@example.test", "bob@example.test", false },
                           Case { "", "amy@example.test", false },
                           Case { "amy@example.test", "AMY@example.test", true } })
    {
        SCOPED_TRACE (juce::String (c.signedInAs) + " / " + c.replyFor);
        effect.sharedState().clearUserData();

        if (juce::String (c.signedInAs).isNotEmpty())
            signIn (c.signedInAs, 5);

        server.setJson ("registration/get_user_info/", R"({"email":")" + juce::String (c.replyFor) + R"(","name":"Replied","id":9})");
        effect.getApi().request (endpoint ("registration/get_user_info/").withParameter ("email", c.replyFor), true);

        if (c.stored)
        {
            EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.sharedState().getUserName() == "Replied"; }));
        }
        else
        {
            // Nothing is expected to happen, so there is no condition to wait for; the loop just
            // runs long enough for the reply to arrive.
            testing_support::runMessageLoopFor (100);
        }

        EXPECT_EQ (effect.sharedState().getUserName() == "Replied", c.stored);

        if (! c.stored)
        {
            EXPECT_EQ (effect.sharedState().isLoggedIn(), juce::String (c.signedInAs).isNotEmpty()) << "no account is signed in by a reply";
        }
    }
}

TEST_F (PresetUpkeep, ADownloadOfAnotherProductsPresetIsNeitherFiledNorLoaded)
{
    // Starts from a file the writer made, so that the product name and the pack are the only
    // things that set it apart from a preset that would load.
    auto xml = juce::XmlDocument::parse (makePreset ("Warm Pad", 0.8f));
    findPresetFile ("Preset Effect", "Warm Pad").deleteFile();
    xml->setAttribute ("product_name", "Other Effect");
    xml->setAttribute ("pack", "Drums");
    server.setFile ("presets/download_preset/", StandInServer::textBlock (xml->toString()));

    effect.loadPreset ("Warm Pad", false);
    // The requested name is cleared once the reply has been dealt with. The extra 200 ms leave
    // time for a load that was started by mistake to show.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.getRequestedPresetName().isEmpty(); }));
    testing_support::runMessageLoopFor (200);

    EXPECT_FALSE (processorFolder().getChildFile ("Drums/Warm Pad.fx").exists()) << "not filed into a pack";
    // makePreset() left the drive at 0 and the file holds 0.8, so a load would be visible here.
    EXPECT_FLOAT_EQ (effect.drive(), 0.0f) << "not loaded";
    EXPECT_TRUE (effect.getLoadedDrives().empty());
}

//==============================================================================
TEST_F (PresetUpkeep, TreeDumpIsIndentedTextWithCrLfLineEnds)
{
    juce::ValueTree tree ("Preset");
    tree.setProperty ("name", "Warm Pad", nullptr);
    tree.setProperty ("id", 3, nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("link", "x", nullptr);
    asset.appendChild (juce::ValueTree ("empty"), nullptr);
    tree.appendChild (asset, nullptr);

    const auto file = dataFolder.getUserFolder().getChildFile ("dump.txt");
    ASSERT_TRUE (dumpTreeAsText (tree, file, 0));
    // The second dump is appended to the same file. The last argument is the depth, at two spaces
    // a level: depth 2 puts the asset tag at four spaces and its property at six.
    ASSERT_TRUE (dumpTreeAsText (asset, file, 2));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(),
               "<Preset>\r\n"
               "  name [isObject: 0] = Warm Pad\r\n"
               "  id [isObject: 0] = 3\r\n"
               "  <asset>\r\n"
               "    link [isObject: 0] = x\r\n"
               "    <empty>\r\n"
               "    </empty>\r\n"
               "  </asset>\r\n"
               "</Preset>\r\n"
               "    <asset>\r\n"
               "      link [isObject: 0] = x\r\n"
               "      <empty>\r\n"
               "      </empty>\r\n"
               "    </asset>\r\n");

    // The text printed for an object is not fixed, so only the part in front of it is compared.
    juce::ValueTree withObject ("t");
    withObject.setProperty ("o", juce::var (new juce::DynamicObject()), nullptr);
    const auto objectFile = dataFolder.getUserFolder().getChildFile ("object.txt");
    ASSERT_TRUE (dumpTreeAsText (withObject, objectFile, 0));
    EXPECT_TRUE (objectFile.loadFileAsString().startsWith ("<t>\r\n  o [isObject: 1] = "));

    // The writer's debug dump holds one preset, the last one written.
    effect.sharedState().showDebug = true;
    makePreset ("One", 0.1f);
    // Since dumpTreeAsText() appends, the writer has to start its dump file afresh for each
    // preset, or "One" would still be in it.
    makePreset ("Two", 0.2f);
    effect.sharedState().showDebug = false;
    const auto dump = SharedConstants::testsFolder().getChildFile ("vt_debug_recursive.txt").loadFileAsString();
    EXPECT_TRUE (dump.startsWith ("<Preset>\r\n"));
    EXPECT_TRUE (dump.contains ("name [isObject: 0] = Two\r\n"));
    EXPECT_FALSE (dump.contains ("= One\r\n"));
}

TEST_F (PresetUpkeep, RefreshAllPresetsShowsItsProgressAndUploadsOnlyWrittenPresets)
{
    signInAsDeveloper();
    useFastTiming();
    // The upload gets an empty JSON object as its reply, so that the action can carry on with the
    // next preset.
    server.setJson ("presets/upload_preset/", "{}");

    makePreset ("A", 0.1f, "Drums");
    makePreset ("C", 0.3f, "Drums");

    // B's own pack names a folder its file cannot be written into.
    auto b = juce::XmlDocument::parse (makePreset ("B", 0.2f, "Drums"));
    b->setAttribute ("pack", "Blocked");
    ASSERT_TRUE (b->writeTo (processorFolder().getChildFile ("Drums/B.fx")));
    // Blocked/B.fx is itself a folder with a file in it, so writing a preset to that path fails.
    put (processorFolder().getChildFile ("Blocked/B.fx/keep.txt"), "a folder in the way");

    // The catalogue's order is the order of the work, and the percentages follow from it: 1 of 3
    // is 33.3, 2 of 3 is 66.7, and the last is 100.0.
    effect.getPresetCatalogue().setNames ({ "A", "B", "C" });
    ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::refreshAllPresets));
    // The texts are posted to the message thread and may come in after the action's own thread has
    // ended.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return shownTexts.size() >= 3; }));

    EXPECT_EQ (shownTexts.joinIntoString (" | "), "REFRESH - A 33.3 | REFRESH - B 66.7 | REFRESH - C 100.0");

    juce::StringArray uploaded;

    for (const auto& request : server.getRequests ("presets/upload_preset/"))
    {
        uploaded.add (request.field ("name"));
        EXPECT_EQ (request.files.size(), 1u);
    }

    EXPECT_EQ (uploaded.joinIntoString (", "), "A, C") << "B was not written, so not uploaded";
    // B was loaded like the others; only its write failed, and that is what kept it from being
    // uploaded.
    EXPECT_EQ (effect.getLoadedDrives().size(), 3u);
    EXPECT_EQ (effect.changesOffMessageThread(), 0) << "loads start on the message thread";
}

TEST_F (PresetUpkeep, DownloadAllPackPresetsLoadsEachPresetOfThePack)
{
    signInAsDeveloper();
    useFastTiming();
    // Both presets are on disk already, so the action can load them without the server having to
    // serve them.
    makePreset ("Kick One", 0.2f, "Drums");
    makePreset ("Snare Two", 0.4f, "Drums");
    server.setJson ("presets/get_pack/", R"({"name":"Drums","id":4,"presets":{"p1":"Kick One","p2":"Snare Two"}})");

    // The current preset's pack names the pack to fetch. It is set last, because makePreset()
    // clears the metadata.
    effect.getMetaTree().setProperty ("pack", "Drums", nullptr);
    ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::downloadAllPackPresets));

    const auto requests = server.getRequests ("presets/get_pack/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].field ("product_name"), "Preset Effect");
    EXPECT_EQ (requests[0].field ("pack_name"), "Drums");

    // Each preset of the reply once, in whatever order the reply's record lists them.
    auto drives = effect.getLoadedDrives();
    // Sorted, as the order of the loads is not part of what is checked.
    std::sort (drives.begin(), drives.end());
    ASSERT_EQ (drives.size(), 2u);
    EXPECT_NEAR (drives[0], 0.2f, 1.0e-4f);
    EXPECT_NEAR (drives[1], 0.4f, 1.0e-4f);
    EXPECT_EQ (effect.changesOffMessageThread(), 0) << "loads start on the message thread";
}

TEST_F (PresetUpkeep, ExportSkipsUserLooseSharedAndExportedPresetsAndItsZipInstallsBack)
{
    signInAsDeveloper();
    useFastTiming();
    const auto installers = dataFolder.getUserFolder().getChildFile ("Desktop/pack_installers");
    // The installers folder does not exist yet, so its mere presence later shows that something
    // was exported.
    ProductConfig::set (ProductConfig::Keys::packInstallersFolder, installers.getFullPathName());

    const auto kick = makePreset ("Kick", 0.2f, "Drums");
    makePreset ("Mine", 0.3f, "User");
    // Copies of Kick under other names, so that the place they lie in is the only reason to skip
    // them: directly in the processor's folder here, and in the folder for all users below.
    put (processorFolder().getChildFile ("Loose.fx"), kick.loadFileAsString().replace ("Kick", "Loose"));
    put (SharedConstants::commonPresetsFolder().getChildFile ("Preset Effect/Drums/Shared.fx"), kick.loadFileAsString().replace ("Kick", "Shared"));

    const auto sample = SharedConstants::userDownloadsFolder().getChildFile ("API/Media/1/Kick Sample.wav");
    put (sample, "RIFF");
    // The link's path below the server address matches the sample's path below the downloads
    // folder, apart from an underscore where the local file name has a space. The export has to
    // find the file in spite of that.
    effect.getOrCreatePresetEntry ("Kick").getOrCreateChildWithName ("asset", nullptr)
        .setProperty ("download_link", server.getBaseUrl() + "API/Media/1/Kick_Sample.wav", nullptr);

    const auto packRoot = installers.getChildFile ("Preset_Effect/Drums");
    const auto exportedKick = packRoot.getChildFile ("Presets/Preset Effect/Drums/Kick.fx");

    for (auto name : { "Mine", "Loose", "Shared" })
    {
        SCOPED_TRACE (name);
        effect.getMetaTree().setProperty ("name", name, nullptr);
        ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::exportCurrent));
        // The whole folder must be absent, so a skipped preset leaves not even an empty pack
        // folder behind.
        EXPECT_FALSE (installers.exists()) << "nothing exported";
    }

    effect.getMetaTree().setProperty ("name", "Kick", nullptr);
    ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::exportCurrent));
    ASSERT_TRUE (exportedKick.existsAsFile());
    EXPECT_EQ (exportedKick.loadFileAsString(), kick.loadFileAsString());
    EXPECT_EQ (packRoot.getChildFile ("Downloads/API/Media/1/Kick Sample.wav").loadFileAsString(), "RIFF") << "the asset goes with it";

    // The marker text would be overwritten by a second export, so finding it unchanged proves that
    // the preset was skipped.
    ASSERT_TRUE (exportedKick.replaceWithText ("exported before"));
    ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::exportCurrent));
    EXPECT_EQ (exportedKick.loadFileAsString(), "exported before") << "an exported preset is not exported again";
    // Removed so that the export of all packs below writes the real preset again instead of
    // skipping it and zipping the marker.
    ASSERT_TRUE (exportedKick.deleteFile());

    // All packs the processor knows of, then one zip per pack.
    effect.getPresetCatalogue().getPacksTree().getOrCreateChildWithName ("Drums", nullptr).setProperty ("name", "Drums", nullptr);
    effect.getPresetCatalogue().getPacksTree().getOrCreateChildWithName ("User", nullptr).setProperty ("name", "User", nullptr);
    ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::exportAllPacks));
    EXPECT_TRUE (shownTexts.contains ("EXPORT - Drums : Kick 0.0%"));

    const auto zipFile = installers.getChildFile ("Preset_Effect/Drums.zip");
    ASSERT_TRUE (zipFile.existsAsFile());
    {
        // The block closes the zip before the file is copied and, further down, overwritten.
        juce::ZipFile zip (zipFile);
        juce::StringArray entries;

        for (int i = 0; i < zip.getNumEntries(); ++i)
            entries.add (zip.getEntry (i)->filename);

        // Sorted, because the order of the entries within the zip does not matter.
        entries.sort (false);
        EXPECT_EQ (entries.joinIntoString (", "), "Downloads/API/Media/1/Kick Sample.wav, Presets/Preset Effect/Drums/Kick.fx");
    }

    const auto original = kick.loadFileAsString();
    ASSERT_TRUE (kick.deleteFile());
    // The installer picks up zips from the user data folder. The preset was deleted just before,
    // so its return can only come from there.
    ASSERT_TRUE (zipFile.copyFileTo (SharedConstants::userDataFolder().getChildFile ("Drums.zip")));
    installZipPacks();
    EXPECT_EQ (kick.loadFileAsString(), original) << "the installer puts the preset back where it was";

    // A zip that cannot be made complete leaves the previous one in place.
    ASSERT_TRUE (zipFile.replaceWithText ("previous zip"));
    // A link to a file that does not exist cannot be read into the zip. The new zip therefore
    // fails, and may not take the old one's place.
    ASSERT_TRUE (juce::File::createSymbolicLink (packRoot.getChildFile ("gone.wav"), "/nonexistent/gone.wav", true));
    ASSERT_TRUE (runAction (InternalPlugin::Preset_Scanner::exportAllPacks));
    EXPECT_EQ (zipFile.loadFileAsString(), "previous zip");
}

TEST_F (PresetUpkeep, ASecondActionStopsTheFirstAndDestroyingTheProcessorEndsAnAction)
{
    // The pack's preset is nowhere to be had: the action waits for a load that never starts.
    server.setJson ("presets/get_pack/", R"({"name":"Drums","presets":{"p1":"Missing"}})");
    server.setJson ("presets/download_preset/", {}, 404);

    // A poll long enough that an action which waited for its load to start (31 checks,
    // 31 s) could not pass for one that stopped at once (it checks every 10 ms).
    AdminTiming slow;
    slow.loadPollMs = 1000;
    // 31 checks of 1000 ms make 31 s, and half of that is 15.5 s: far above what stopping at once
    // takes, and far below the full wait.
    constexpr double halfTheWaitMs = 31 * 1000 / 2.0;

    // The action must really be inside its wait for a load before it is interrupted; otherwise the
    // times measured below would say nothing about ending that wait.
    auto waitForLoadWait = [] (InternalPlugin& p)
    {
        return testing_support::runMessageLoopUntil ([&]
        {
            return p.getPresetScanner() != nullptr && p.getPresetScanner()->isWaitingForLoad();
        });
    };

    effect.setAdminTiming (slow);
    effect.runAdminAction (InternalPlugin::Preset_Scanner::downloadAllPackPresets);
    ASSERT_TRUE (waitForLoadWait (effect));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The call itself has to stop the running action before it starts the next, so the time it
    // takes is the time the first needed to let go.
    effect.runAdminAction (InternalPlugin::Preset_Scanner::exportCurrent);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, halfTheWaitMs);
    EXPECT_EQ (effect.getPresetScanner()->getMode(), InternalPlugin::Preset_Scanner::exportCurrent);
    EXPECT_FALSE (effect.getPresetScanner()->isWaitingForLoad());
    // Lets the second action finish before the other processor below is started on its own.
    testing_support::runMessageLoopUntil ([&] { return ! effect.getPresetScanner()->isThreadRunning(); });

    auto doomed = std::make_unique<PresetEffect>();
    doomed->setAdminTiming (slow);
    doomed->runAdminAction (InternalPlugin::Preset_Scanner::downloadAllPackPresets);
    ASSERT_TRUE (waitForLoadWait (*doomed));

    const auto destroyStart = juce::Time::getMillisecondCounterHiRes();
    // The destructor has to end the waiting thread, which would otherwise go on using a processor
    // that no longer exists, and it must do so without sitting through the whole wait.
    doomed.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - destroyStart, halfTheWaitMs);
}
} // namespace

} // namespace preset_library_upkeep_tests
