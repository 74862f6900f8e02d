/*
 * Checks how an effect's presets travel between its metadata, the .fx files on disk and the preset
 * catalogue. Tests put files into a temporary data folder or set the effect's metadata, call the
 * writer, the reader, the catalogue or the search thread, and then look at both the files and the
 * trees that result. The account's email in the shared state decides which pack folder a preset is
 * written to, so tests that need a developer account set it and remove it again. Several tests pin
 * down what must survive a failure: older presets, malformed files and different presets that
 * share a display name. Two more cover threading: the message thread must not wait for the
 * loader's lock, and the search thread must not call the processor's virtual getName().
 */
#include "library/LibraryManager.h"
#include "PresetTestEffect.h"
#include "library/PresetFiles.h"
#include "processor/PresetSearcher.h"
#include "base/SafeFiles.h"
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace preset_file_tests
{
namespace
{
using testing_support::PresetEffect;

class PresetFiles : public testing_support::TempDataFolderTest
{
protected:
    // The developer address is set after the reload, on top of freshly read values. Tests act as a
    // normal account until they put this address into the shared user data.
    void SetUp() override
    {
        ProductConfig::reload();
        ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@quill.test");
    }

    static juce::File userPresets() { return SharedConstants::userPresetsFolder().getChildFile ("Preset Effect"); }

    // The parent folder is made first, since writing a file does not create it. A failed ASSERT
    // leaves only this helper, not the test that called it.
    static void put (const juce::File& f, const juce::String& text)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text));
    }

    PresetEffect effect;
};

TEST_F (PresetFiles, NormalAccountsSaveIntoUserAndAPresetNameIsUniqueAcrossPacks)
{
    // Two files share the name to be saved, one loose and one in a pack, and a third has another
    // name. Saving must end with a single Warm Pad, in User, and leave Other alone.
    put (userPresets().getChildFile ("Warm Pad.fx"), "<Preset name=\"Warm Pad\"/>");
    put (userPresets().getChildFile ("Old Pack/Warm Pad.fx"), "<Preset name=\"Warm Pad\"/>");
    put (userPresets().getChildFile ("Old Pack/Other.fx"), "<Preset name=\"Other\"/>");

    effect.getMetaTree().setProperty ("name", "Warm Pad", nullptr);
    effect.getMetaTree().setProperty ("pack", "Drums", nullptr); // ignored for a normal account
    effect.getParam (0)->setValueInternal (0.4f);
    ASSERT_TRUE (effect.writePresetFile().wasOk());

    const auto file = userPresets().getChildFile ("User/Warm Pad.fx");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (userPresets().getChildFile ("Warm Pad.fx").exists());
    EXPECT_FALSE (userPresets().getChildFile ("Old Pack/Warm Pad.fx").exists());
    EXPECT_TRUE (userPresets().getChildFile ("Old Pack/Other.fx").exists());

    const auto preset = readPresetFile (file);
    EXPECT_EQ (preset.getType().toString(), "Preset");
    EXPECT_EQ (preset.getProperty ("preset_name").toString(), "Warm Pad");
    EXPECT_EQ (preset.getProperty ("product_name").toString(), "Preset Effect");
    EXPECT_EQ (preset.getProperty ("product_version").toString(), "9.33");
    // The asset record is the first child although the test added none; the parameter state
    // follows under the effect's own type name.
    EXPECT_EQ (preset.getChild (0).getType().toString(), "asset");
    // 0.4f is not exactly 0.4 when widened to double (about 0.400000006), hence the tolerance.
    EXPECT_NEAR ((double) preset.getChildWithName ("PresetEffect").getChildWithName ("Drive").getProperty ("value"), 0.4, 1.0e-6);
    EXPECT_FALSE (SharedConstants::testsFolder().getChildFile ("vt_debug_recursive.txt").exists()) << "no debug dump by default";
}

TEST_F (PresetFiles, AFailedWriteKeepsTheSameNamedPresetsOfOtherPacks)
{
    put (userPresets().getChildFile ("Warm Pad.fx"), "<Preset name=\"Warm Pad\" take=\"loose\"/>");
    put (userPresets().getChildFile ("Old Pack/Warm Pad.fx"), "<Preset name=\"Warm Pad\" take=\"old pack\"/>");
    // A plain file named User stops the pack folder from being created, so the write fails after
    // the writer has had its chance to remove the older presets. Those may go only once the new
    // file is in place.
    put (userPresets().getChildFile ("User"), "a file where the pack folder belongs");

    effect.getMetaTree().setProperty ("name", "Warm Pad", nullptr);
    EXPECT_TRUE (effect.writePresetFile().failed());

    // The take attribute differs between the two files, so comparing the text shows that neither
    // was removed, rewritten or swapped.
    EXPECT_EQ (userPresets().getChildFile ("Warm Pad.fx").loadFileAsString(), "<Preset name=\"Warm Pad\" take=\"loose\"/>");
    EXPECT_EQ (userPresets().getChildFile ("Old Pack/Warm Pad.fx").loadFileAsString(), "<Preset name=\"Warm Pad\" take=\"old pack\"/>");
}

TEST_F (PresetFiles, MetadataKeysThatXmlCannotNameAreLeftOutOfTheFile)
{
    // Web records and host state bring keys of any form; the file must stay readable.
    effect.getMetaTree().setProperty ("name", "Odd Keys", nullptr);
    // An XML name may hold a dot but no space: "pack.name" is kept, while "file size" and "preview
    // link" are dropped without failing the write.
    effect.getMetaTree().setProperty ("file size", 1234, nullptr);
    effect.getMetaTree().setProperty ("pack.name", "Kept", nullptr);
    auto asset = effect.getMetaTree().getOrCreateChildWithName ("asset", nullptr);
    asset.setProperty ("preview link", "https://cdn.example.test/a.mp3", nullptr);
    asset.setProperty ("id", 7, nullptr);
    // The same rule holds for child types, so this child is left out and the asset is read back
    // with no children.
    asset.appendChild (juce::ValueTree ("sample info"), nullptr);
    ASSERT_TRUE (effect.writePresetFile().wasOk());

    const auto preset = readPresetFile (userPresets().getChildFile ("User/Odd Keys.fx"));
    ASSERT_TRUE (preset.isValid());
    EXPECT_EQ (preset.getProperty ("name").toString(), "Odd Keys");
    EXPECT_EQ (preset.getProperty ("pack.name").toString(), "Kept");
    EXPECT_FALSE (preset.hasProperty ("file size"));
    // The cast compares by number, whether the file gives the id back as 7 or as text.
    EXPECT_EQ ((int) preset.getChildWithName ("asset").getProperty ("id"), 7);
    EXPECT_EQ (preset.getChildWithName ("asset").getNumChildren(), 0);
    EXPECT_TRUE (preset.getChildWithName ("PresetEffect").getChildWithName ("Drive").isValid());
}

TEST_F (PresetFiles, TheMessageThreadNeverWaitsForABusyLoader)
{
    // Top-level with its settings read, as a host's instance is.
    effect.setEffectsHostMode (true);
    ASSERT_TRUE (effect.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    effect.loadSettingsOnce();
    ASSERT_TRUE (effect.waitForLoader (testing_support::patientWaitMs));

    const auto alpha = userPresets().getChildFile ("User/Alpha.fx");
    const auto beta = userPresets().getChildFile ("User/Beta.fx");
    const auto settingsFile = SharedConstants::settingsFolder().getChildFile ("Preset Effect.settings");
    put (alpha, "<Preset name=\"Alpha\"/>");
    put (beta, "<Preset name=\"Beta\"/>");
    // Added before the lock is taken, so the catalogue starts with Alpha alone and Beta's arrival
    // can be told apart.
    effect.addPresetFromFile (alpha);

    // A long loader job holds the lock; it lets go in the end in any case, so that a
    // message thread that does wait gets through, after it, and fails.
    std::atomic<bool> held { false }, release { false }, gaveUp { false };
    std::thread busyLoader ([&]
    {
        const juce::ScopedLock sl (effect.getLoaderLock());
        held = true;
        // Returns when the test sets release or when the wait runs out. The flag below is set
        // while the lock is still held, so a message thread that got through only because of the
        // time-out is certain to read it as true.
        testing_support::waitUntil ([&] { return release.load(); });
        gaveUp = ! release;
    });

    // Without this wait the calls below could finish before the other thread owns the lock, and
    // would prove nothing.
    while (! held)
        juce::Thread::sleep (1);

    // From here to the join the checks are EXPECTs: a failed ASSERT would return with the thread
    // still joinable, and its destructor would end the program.
    EXPECT_EQ (effect.getPresetNames(), juce::StringArray ("Alpha"));
    effect.addPresetFromFile (beta);
    effect.loadNextPreset();     // also what a Program Change up does
    effect.loadPreviousPreset(); // and down
    effect.setQuickLaunchName (0, "Beta");
    effect.saveSettings();
    effect.getMetaTree().setProperty ("name", "Gamma", nullptr);
    // Writing is refused rather than queued, unlike the settings save above, which is put off and
    // made later.
    const auto written = effect.writePresetFile();

    EXPECT_FALSE (gaveUp.load()) << "the message thread waited for the loader";
    EXPECT_EQ (effect.getPresetNames(), juce::StringArray ("Alpha", "Beta"));
    EXPECT_TRUE (written.failed()) << "a preset is not written during a load, and the caller hears so";
    EXPECT_FALSE (userPresets().getChildFile ("User/Gamma.fx").exists());
    EXPECT_FALSE (settingsFile.exists());

    // Released before the join, which would otherwise last until the thread's own wait runs out.
    release = true;
    busyLoader.join();

    // The settings save asked for meanwhile is made once the loader lets go.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return settingsFile.existsAsFile(); }));
    // The settings are a binary ValueTree, and quick launch slot 0 is stored as the property
    // "favorite0".
    juce::FileInputStream in (settingsFile);
    EXPECT_EQ (juce::ValueTree::readFromStream (in).getProperty ("favorite0").toString(), "Beta");
}

TEST_F (PresetFiles, DeveloperAccountsSaveIntoThePackOrCore)
{
    // The address matches the one set in SetUp, so the writer now honours the pack property that
    // it ignores for a normal account.
    effect.sharedState().getUserData().setProperty ("email", "dev@quill.test", nullptr);

    effect.getMetaTree().setProperty ("name", "Kick", nullptr);
    effect.getMetaTree().setProperty ("pack", "Drums", nullptr);
    ASSERT_TRUE (effect.writePresetFile().wasOk());
    EXPECT_TRUE (userPresets().getChildFile ("Drums/Kick.fx").existsAsFile());

    effect.getMetaTree().setProperty ("name", "Snare", nullptr);
    // Without a pack a developer's preset goes to Core, where a normal account's would go to User.
    effect.getMetaTree().removeProperty ("pack", nullptr);
    ASSERT_TRUE (effect.writePresetFile().wasOk());
    EXPECT_TRUE (userPresets().getChildFile ("Core/Snare.fx").existsAsFile());

    effect.sharedState().showDebug = true;
    ASSERT_TRUE (effect.writePresetFile().wasOk());
    EXPECT_TRUE (SharedConstants::testsFolder().getChildFile ("vt_debug_recursive.txt").existsAsFile())
        << "the debug dump goes to the data folder, only with debugging on";
    effect.sharedState().showDebug = false;
    effect.sharedState().getUserData().removeProperty ("email", nullptr);
}

TEST_F (PresetFiles, NamesFromOutsideStayInsideThePresetsFolder)
{
    effect.sharedState().getUserData().setProperty ("email", "dev@quill.test", nullptr);

    // The third column says whether the write must succeed. Separators and other characters a file
    // name cannot hold are replaced, so "AC/DC" becomes AC_DC.fx and is written, whereas a name or
    // pack that is just ".." is refused.
    const struct { const char* name; const char* pack; bool written; } table[] = {
        { "AC/DC", "Rock", true },
        { "../../escape", "Rock", true },
        { "a:b*c", "../../../etc", true },
        { "..", "Rock", false },
        { "ok", "..", false },
        { "/", "Rock", true },            // becomes "_"
    };

    for (const auto& row : table)
    {
        effect.getMetaTree().setProperty ("name", row.name, nullptr);
        effect.getMetaTree().setProperty ("pack", row.pack, nullptr);
        EXPECT_EQ (effect.writePresetFile().wasOk(), row.written) << row.name << " in " << row.pack;
    }

    // The walk starts above the user folder, so a preset that climbed out of the presets folder
    // would be found as well.
    for (const auto& entry : juce::RangedDirectoryIterator (dataFolder.getUserFolder().getParentDirectory(), true, "*.fx", juce::File::findFiles))
        EXPECT_TRUE (SafeFiles::isInside (entry.getFile(), SharedConstants::userPresetsFolder())) << entry.getFile().getFullPathName();

    EXPECT_TRUE (userPresets().getChildFile ("Rock/AC_DC.fx").existsAsFile());
    EXPECT_EQ (readPresetFile (userPresets().getChildFile ("Rock/AC_DC.fx")).getProperty ("name").toString(), "AC/DC")
        << "the preset keeps its name in its metadata";
    effect.sharedState().getUserData().removeProperty ("email", nullptr);
}

TEST_F (PresetFiles, WritingWithoutANameOrWhileBusyFailsAndSaysSo)
{
    const auto noName = effect.writePresetFile();
    EXPECT_TRUE (noName.failed());
    EXPECT_TRUE (noName.getErrorMessage().contains ("name"));
}

TEST_F (PresetFiles, FindPresetFilePrefersTheNewestAndFallsBackToAllUsers)
{
    const auto older = userPresets().getChildFile ("Pack A/Warm Pad.fx");
    const auto newer = userPresets().getChildFile ("Pack B/warm pad.fx");
    put (older, "<Preset name=\"Warm Pad\"/>");
    put (newer, "<Preset name=\"Warm Pad\"/>");
    // Both files are written within moments and could carry the same time, so one is set back two
    // hours to make the order certain.
    older.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (2));

    // Case and underscores do not count in the lookup: "warm_pad" matches both "Warm Pad" and
    // "warm pad", and the newer file wins.
    EXPECT_EQ (findPresetFile ("Preset Effect", "warm_pad"), newer);

    // No user preset has this name, so the lookup goes on to the folder shared by all users; a
    // name found in neither gives an empty File.
    const auto shared = SharedConstants::commonPresetsFolder().getChildFile ("Preset Effect/Factory/Only Here.fx");
    put (shared, "<Preset name=\"Only Here\"/>");
    EXPECT_EQ (findPresetFile ("Preset Effect", "only here"), shared);
    EXPECT_EQ (findPresetFile ("Preset Effect", "Missing"), juce::File());
}

TEST_F (PresetFiles, MalformedFilesAreKeptAndReported)
{
    const auto broken = userPresets().getChildFile ("User/Broken.fx");
    put (broken, "<Preset name=\"Bro");

    EXPECT_FALSE (readPresetFile (broken).isValid());
    EXPECT_TRUE (broken.existsAsFile());

    // The entry exists before the broken file is added, so its absence afterwards shows that the
    // failed read removed it from the catalogue while the file stayed.
    effect.getOrCreatePresetEntry ("Broken");
    effect.addPresetFromFile (broken);
    EXPECT_TRUE (broken.existsAsFile()) << "a file caught mid-write is not deleted";
    EXPECT_FALSE (effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "Broken").isValid());

    // Mutated files never crash the reader.
    const juce::String good = "<Preset name=\"Fine\" pack=\"User\"><asset/><PresetEffect numOfMods=\"1\"/></Preset>";
    // The fixed seed gives the same sequence of random numbers in each run, so a failure can be
    // repeated.
    juce::Random random (7);

    for (int i = 0; i < 200; ++i)
    {
        auto text = good;
        const int at = random.nextInt (text.length());
        // Puts one printable character (32 to 126) at a random place and skips none, one or two of
        // the old ones. With at = 1 and "x", "<Preset" becomes "<xPreset", "<xreset" or "<xeset".
        // Each round starts again from the good text, so changes do not pile up.
        text = text.substring (0, at) + juce::String::charToString ((juce::juce_wchar) (32 + random.nextInt (95))) + text.substring (at + random.nextInt (3));
        put (broken, text);
        // The result does not matter, as a mutation can still be valid XML; the reader only has to
        // return.
        readPresetFile (broken);
    }
}

TEST_F (PresetFiles, AddPresetFromFileFilesLoosePresetsIntoTheirPack)
{
    const auto loose = userPresets().getChildFile ("Bass Line.fx");
    // The preset lies directly in the processor's folder, but its pack attribute says Grooves, and
    // that decides where it is moved. The catalogue lists it as "Bass Line", not in the
    // attribute's spelling "bass_line".
    put (loose, "<Preset name=\"bass_line\" pack=\"Grooves\" id=\"3\"/>");
    effect.addPresetFromFile (loose);

    EXPECT_TRUE (userPresets().getChildFile ("Grooves/Bass Line.fx").existsAsFile());
    EXPECT_FALSE (loose.exists());
    EXPECT_TRUE (effect.getPresetNames().contains ("Bass Line"));
    EXPECT_EQ ((int) effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "Bass Line").getProperty ("id"), 3);
}

TEST_F (PresetFiles, UpdatePresetMetaRules)
{
    auto record = [] (std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        juce::ValueTree r ("Preset");

        for (const auto& [k, v] : props)
            r.setProperty (k, v, nullptr);

        return r;
    };

    // All the steps below act on this one entry, which starts with id 10.
    auto entry = effect.getOrCreatePresetEntry ("Warm Pad");
    entry.setProperty ("id", 10, nullptr);
    entry.setProperty ("tags", "soft", nullptr);
    entry.setProperty ("download_link", "https://x/warm.fx", nullptr);

    struct Step { const char* what; juce::ValueTree rec; bool force; const char* key; juce::var expected; };

    // The order matters, because each step starts from what the one before left. The tags stay
    // "soft" through four records that must not change them, and become "bright" with the first
    // that merges. The last record has id 12 against the entry's 10 under the same display name,
    // so it takes the entry's place.
    const Step steps[] = {
        { "another processor changes nothing", record ({ { "name", "Warm Pad" }, { "product_name", "Other" }, { "tags", "x" } }), false, "tags", "soft" },
        { "a record without product_name is ignored", record ({ { "name", "Warm Pad" }, { "tags", "x" } }), false, "tags", "soft" },
        { "forced without id changes nothing", record ({ { "name", "Warm Pad" }, { "product_name", "Preset Effect" }, { "tags", "x" } }), true, "tags", "soft" },
        { "a conflicting id with another name stops", record ({ { "name", "Cold Pad" }, { "product_name", "Preset Effect" }, { "id", 11 } }), false, "tags", "soft" },
        { "new keys merge", record ({ { "name", "Warm Pad" }, { "product_name", "Preset Effect" }, { "tags", "bright" }, { "group", "g" } }), false, "tags", "bright" },
        { "web-only keys are dropped", record ({ { "name", "Warm Pad" }, { "product_name", "Preset Effect" }, { "group", "g" } }), false, "group", juce::var() },
        { "a preset download link is kept as it was", record ({ { "name", "Warm Pad" }, { "product_name", "Preset Effect" }, { "download_link", "https://y/new.fx" } }), false, "download_link", "https://x/warm.fx" },
        { "a conflicting id replaces the entry", record ({ { "name", "warm pad" }, { "product_name", "Preset Effect" }, { "id", 12 } }), false, "id", 12 },
    };

    for (const auto& s : steps)
    {
        effect.updatePresetMeta (s.rec, s.force);
        // The property lookup compares names exactly. The last step replaces the entry with one
        // spelled "warm pad", so both spellings are tried.
        const auto current = effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "Warm Pad").isValid()
                                 ? effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "Warm Pad")
                                 : effect.getPresetCatalogue().getPresetsTree().getChildWithProperty ("name", "warm pad");
        // A key that was dropped reads as a void var, which equals the default var that step
        // expects.
        EXPECT_EQ (current.getProperty (s.key), s.expected) << s.what;
    }
}

TEST_F (PresetFiles, NormaliseRenamesAndOnlyDropsIdenticalDuplicates)
{
    const auto folder = userPresets().getChildFile ("Pack");
    // The first file only needs its case changed. The names in each of the two pairs differ by an
    // underscore too, so they are separate files even where the file system ignores case.
    put (folder.getChildFile ("warm pad.fx"), "<Preset name=\"A\"/>");
    put (folder.getChildFile ("dup_one.fx"), "<Preset name=\"Same\"/>");
    put (folder.getChildFile ("Dup One.fx"), "<Preset name=\"Same\"/>");
    put (folder.getChildFile ("other_take.fx"), "<Preset name=\"Version 1\"/>");
    put (folder.getChildFile ("Other Take.fx"), "<Preset name=\"Version 2\"/>");

    effect.getPresetSearcher().normalisePresetFolder (folder);

    EXPECT_TRUE (folder.getChildFile ("Warm Pad.fx").existsAsFile());
    EXPECT_EQ (folder.getChildFile ("Warm Pad.fx").loadFileAsString(), "<Preset name=\"A\"/>");
    EXPECT_FALSE (folder.getChildFile ("dup_one.fx").exists()) << "a byte-identical duplicate goes";
    EXPECT_TRUE (folder.getChildFile ("Dup One.fx").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Other Take.fx").existsAsFile());

    // Counted by content, because the test does not fix the name under which the second take is
    // kept; both texts just have to be there.
    int versions = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.fx", juce::File::findFiles))
        if (entry.getFile().loadFileAsString().contains ("Version"))
            ++versions;
    EXPECT_EQ (versions, 2) << "a different preset of the same display name is kept";

    EXPECT_TRUE (effect.getPresetNames().contains ("Warm Pad"));
    EXPECT_TRUE (effect.getPresetNames().contains ("Other Take"));
}

TEST_F (PresetFiles, LibraryEntriesWithoutIdAreFilledFromTheirFiles)
{
    put (userPresets().getChildFile ("User/Warm Pad.fx"), "<Preset name=\"Warm Pad\" tags=\"soft\" pack=\"User\"/>");
    auto list = effect.sharedState().getLibraryManager().getPackList ("Preset Effect");
    // A ValueTree is a handle to shared data, so what the sync changes in the list is seen through
    // these two variables.
    juce::ValueTree local ("Preset"), web ("Preset");
    local.setProperty ("name", "Warm Pad", nullptr);
    web.setProperty ("name", "Warm Pad", nullptr);
    web.setProperty ("id", 9, nullptr);
    list.appendChild (local, nullptr);
    list.appendChild (web, nullptr);

    // Called directly rather than through the search thread, so the results can be checked as soon
    // as it returns.
    effect.getPresetSearcher().syncLibraryEntries();
    EXPECT_EQ (local.getProperty ("tags").toString(), "soft");
    EXPECT_FALSE (web.hasProperty ("tags")) << "entries with a web id are left to the web";
    EXPECT_TRUE (effect.getPresetSearcher().isDone());
}
TEST_F (PresetFiles, SearchThreadsCallNothingVirtualOnTheProcessor)
{
    // A subclass's destructor runs before the base stops the search; a virtual call
    // from the search thread would meet a half-destroyed processor.
    struct WatchedEffect : PresetEffect
    {
        // Counts calls made on the search thread only. The test and the effect itself may ask for
        // the name on other threads without being counted.
        const juce::String getName() const override
        {
            if (juce::Thread::getCurrentThread() == &const_cast<WatchedEffect*> (this)->getPresetSearcher())
                ++callsFromSearch;

            return PresetEffect::getName();
        }

        // Mutable because getName() is const, and atomic because the search thread adds to it
        // while the test thread reads it.
        mutable std::atomic<int> callsFromSearch { 0 };
    } watched;

    put (userPresets().getChildFile ("Pack/warm pad.fx"), "<Preset name=\"Warm Pad\" tags=\"soft\"/>");
    auto list = watched.sharedState().getLibraryManager().getPackList ("Preset Effect");
    juce::ValueTree entry ("Preset");
    entry.setProperty ("name", "Warm Pad", nullptr);
    list.appendChild (entry, nullptr);

    auto& searcher = watched.getPresetSearcher();

    for (auto mode : { InternalPlugin::PresetSearcher::rescan, InternalPlugin::PresetSearcher::librarySync })
    {
        searcher.start (mode);
        // Each pass must have ended before the next is started, and before the count is read.
        ASSERT_TRUE (searcher.waitForThreadToExit (10000));
    }

    EXPECT_EQ (watched.callsFromSearch.load(), 0);
    // These two checks show that both passes did their work, so the count of zero does not come
    // from a search that found nothing to do.
    EXPECT_TRUE (userPresets().getChildFile ("Pack/Warm Pad.fx").existsAsFile()) << "the rescan found the processor's folder";
    EXPECT_EQ (entry.getProperty ("tags").toString(), "soft") << "the library sync found the processor's presets";
}

} // namespace

} // namespace preset_file_tests
