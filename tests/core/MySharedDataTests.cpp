/*
 * Checks the object that getSharedData hands out to its holders: the account data, named settings,
 * plug-in list, tempo maths, commands and device setup it keeps. Tests commonly put files in place
 * first, then ask for the object, then compare its answers with what is in memory or on disk.
 * Because the object is shared while someone holds it, a test that wants the files read again must
 * first let go of all its pointers. Changes to the plug-in list and the link source are announced
 * through the message loop, so those tests run it before they look.
 */
#include "parameters/MySharedData.h"
#include "base/BuiltInEffects.h"
#include "effects/EffectFactory.h"
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "modulation/AutoMod.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <limits>
#include <sys/stat.h>

namespace my_shared_data_tests
{
namespace
{
class SharedDataTest : public testing_support::TempDataFolderTest
{
protected:
    // Reloading on both sides of a test drops values put in with ProductConfig::set, such as the
    // developer addresses, so they cannot leak into the next test.
    void SetUp() override { ProductConfig::reload(); }
    void TearDown() override { ProductConfig::reload(); }

    // The account file has no extension and holds a ValueTree in JUCE's binary form, while the
    // plug-in list beside it is XML.
    static juce::File userFile() { return SharedConstants::settingsFolder().getChildFile ("user"); }
    static juce::File pluginsFile() { return SharedConstants::userDataFolder().getChildFile ("plugins.xml"); }

    // A file that cannot be opened gives an invalid tree. Reading a property from it yields an
    // empty value, so a missing file shows up as a failed comparison and not as a crash.
    static juce::ValueTree readTree (const juce::File& f)
    {
        juce::FileInputStream in (f);
        return in.openedOk() ? juce::ValueTree::readFromStream (in) : juce::ValueTree();
    }

    static void writeTree (const juce::File& f, const juce::ValueTree& t)
    {
        // The parent folder may not exist yet in a fresh data folder, and an output stream does
        // not create it.
        f.getParentDirectory().createDirectory();
        // FileOutputStream opens an existing file at its end, so without this delete a second tree
        // would land behind the first and readers would still see the old one.
        f.deleteFile();
        juce::FileOutputStream out (f);
        t.writeToStream (out);
    }
};

// The object lives as long as its holders. Two calls in a row give the same pointer, and the file
// is read again when a call finds no holder left.
TEST_F (SharedDataTest, HoldersShareOneObjectAndTheNextOneReadsTheFilesAgain)
{
    juce::ValueTree stored ("userData");
    stored.setProperty ("email", "first@example.com", nullptr);
    writeTree (userFile(), stored);

    auto a = getSharedData();
    auto b = getSharedData();
    ASSERT_EQ (a.get(), b.get());
    EXPECT_EQ (a->getUserEmail(), "first@example.com");

    // Both pointers have to go before the next call. If one stayed, getSharedData would return the
    // living object with the first address still in memory.
    a.reset();
    b.reset();

    stored.setProperty ("email", "second@example.com", nullptr);
    writeTree (userFile(), stored);

    auto c = getSharedData();
    EXPECT_EQ (c->getUserEmail(), "second@example.com");
}

// Does nothing, since the test compares only its address and no signal is raised.
void hostCrashHandler (int) {}

// Signal handlers belong to the whole process, so a plug-in that replaced them would take them
// from its host. The test plays the host first, then pretends to be a standalone program.
TEST_F (SharedDataTest, OnlyTheStandaloneProgramTakesOverTheCrashSignals)
{
    const int signals[] = { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS };
    // saved keeps the handlers that were there before the test, one per signal, so the last loop
    // can put them back for the rest of the test run.
    struct sigaction hosts {}, saved[std::size (signals)] {};
    hosts.sa_handler = hostCrashHandler;
    sigemptyset (&hosts.sa_mask);

    for (size_t i = 0; i < std::size (signals); ++i)
        ASSERT_EQ (::sigaction (signals[i], &hosts, &saved[i]), 0);

    // Counts the signals that still lead to hostCrashHandler. Passing a null new action makes
    // sigaction report the current handler without changing it.
    const auto signalsStillTheHosts = [&]
    {
        int kept = 0;

        for (const auto sig : signals)
        {
            struct sigaction current {};
            ::sigaction (sig, nullptr, &current);
            kept += current.sa_handler == hostCrashHandler ? 1 : 0;
        }

        return kept;
    };

    {
        // Constructed directly instead of through getSharedData, so the object certainly begins
        // and ends inside this block whoever else might hold a shared one.
        MySharedData inAHost;
        EXPECT_EQ (signalsStillTheHosts(), (int) std::size (signals)) << "a plug-in leaves the host's handlers alone";
    }

    // Checked again after destruction, because the destructor must not touch the host's handlers
    // either.
    EXPECT_EQ (signalsStillTheHosts(), (int) std::size (signals));

    // The standalone program is the process: there the crash log is wanted.
    const auto wasCreateInstance = juce::JUCEApplicationBase::createInstance;
    // JUCE takes a process for a standalone app when this function pointer is not null. The
    // lambda's own result plays no part in that check.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    {
        MySharedData standalone;
        // None of the six signals may still lead to the host's handler.
        EXPECT_EQ (signalsStillTheHosts(), 0);
    }

    // The pointer is global to the process. Left in place, later tests would create their objects
    // as if in a standalone program.
    juce::JUCEApplicationBase::createInstance = wasCreateInstance;

    for (size_t i = 0; i < std::size (signals); ++i)
        ::sigaction (signals[i], &saved[i], nullptr);
}

// Threads race to make the first object, and all must end up with the same one.
TEST_F (SharedDataTest, GetSharedDataIsSafeFromSeveralThreads)
{
    // The vector has its full size before a thread starts, so each thread writes its own slot and
    // no reallocation moves the slots. Results stay held here, so the object cannot die and be
    // made anew between two calls.
    std::vector<std::shared_ptr<MySharedData>> got (8);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back ([&got, i] { got[i] = getSharedData(); });

    // Joining comes before the comparison, as reading a slot while its thread may still write it
    // would be a data race.
    for (auto& t : threads)
        t.join();

    for (const auto& p : got)
        EXPECT_EQ (p.get(), got.front().get());
}

// A name nobody has used yet gives an empty tree. The inner block ends the object's life, so the
// second half can get its values from the file only.
TEST_F (SharedDataTest, NamedSettingsTreesAreSharedAndRoundTrip)
{
    {
        auto shared = getSharedData();
        auto settings = shared->getSettingsTree ("Brindlex");
        EXPECT_EQ (settings.getNumProperties(), 0);
        settings.setProperty ("colour", 42, nullptr);
        settings.appendChild (juce::ValueTree ("Cutoff"), nullptr);
        // Comparing two ValueTrees asks whether they refer to the same node, not whether their
        // contents match, so an equal copy would fail here.
        EXPECT_EQ (shared->getSettingsTree ("Brindlex"), settings) << "one tree per name";
        ASSERT_TRUE (shared->saveSettingsTree ("Brindlex").wasOk());
    }

    EXPECT_TRUE (SharedConstants::settingsFolder().getChildFile ("Brindlex.settings").existsAsFile());

    auto again = getSharedData();
    const auto restored = again->getSettingsTree ("Brindlex");
    EXPECT_EQ ((int) restored.getProperty ("colour"), 42);
    EXPECT_TRUE (restored.getChildWithName ("Cutoff").isValid());
}

// Saving has two obstacles here: a folder path that cannot hold files, which must report failure
// and keep the earlier file, and a directory under the file's own name, which must give way.
TEST_F (SharedDataTest, SettingsFileSurvivesAFailedWriteAndAFolderInTheWayIsReplaced)
{
    auto shared = getSharedData();
    shared->getSettingsTree ("Sweepwell").setProperty ("mode", 3, nullptr);
    ASSERT_TRUE (shared->saveSettingsTree ("Sweepwell").wasOk());
    const auto file = SharedConstants::settingsFolder().getChildFile ("Sweepwell.settings");
    const auto good = file.loadFileAsString();

    // The settings folder turns into a plain file: the write must fail and say so.
    const auto folder = SharedConstants::settingsFolder();
    // A File is just a path. The real folder moves aside and folder then names the text file
    // written in its place, until the move below brings the directory back.
    folder.moveFileTo (folder.getSiblingFile ("Settings.moved"));
    folder.replaceWithText ("not a folder");
    EXPECT_TRUE (shared->saveSettingsTree ("Sweepwell").failed());
    folder.deleteFile();
    folder.getSiblingFile ("Settings.moved").moveFileTo (folder);
    // The contents equal those from before the failed save, so the failure neither emptied nor
    // shortened the file.
    EXPECT_EQ (file.loadFileAsString(), good);

    file.deleteFile();
    file.createDirectory();
    // With something inside, the directory cannot be removed as an empty one could, so the save
    // has to clear its contents too.
    file.getChildFile ("junk").replaceWithText ("x"); // a folder where the file belongs
    EXPECT_TRUE (shared->saveSettingsTree ("Sweepwell").wasOk());
    EXPECT_TRUE (file.existsAsFile());
}

// Signed out means an id of -1 and the configured placeholder address. Each value then changes in
// the live tree, without a save or reload in between.
TEST_F (SharedDataTest, UserDataAccessors)
{
    auto shared = getSharedData();
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_EQ (shared->getUserEmail(), ProductConfig::getDefault (ProductConfig::Keys::signedOutEmail));
    EXPECT_TRUE (shared->getUserEmail().isNotEmpty());

    // A ValueTree copy refers to the same node, so properties set on user are seen by shared at
    // once.
    auto user = shared->getUserData();
    user.setProperty ("user_name", "quill", nullptr);
    EXPECT_EQ (shared->getUserName(), "quill");
    // The full name wins over user_name once it is set; until then user_name serves as the
    // fallback.
    user.setProperty ("name", "Quill Marsh", nullptr);
    EXPECT_EQ (shared->getUserName(), "Quill Marsh");
    user.setProperty ("id", 17, nullptr);
    EXPECT_TRUE (shared->isLoggedIn());
}

// The configured list is split at commas, and entries are compared whole, ignoring case and
// surrounding spaces.
TEST_F (SharedDataTest, DeveloperGateComparesWholeAddresses)
{
    ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@quill.test, Lead@Quill.Test");
    auto shared = getSharedData();

    // The refused rows contain a listed address with text before or after it, so a substring test
    // would let them through. The empty row shows that a missing address matches nothing.
    const struct { const char* email; bool developer; } table[] = {
        { "dev@quill.test", true },
        { "LEAD@quill.test", true },
        { "  dev@quill.test ", true },
        { "notdev@quill.test", false },
        { "dev@quill.test.evil.example", false },
        { "", false },
    };

    for (const auto& row : table)
    {
        shared->getUserData().setProperty ("email", row.email, nullptr);
        EXPECT_EQ (shared->isDeveloperAccount(), row.developer) << "'" << row.email << "'";
    }
}

// A property change anywhere below the user data triggers a save, while adding a child alone does
// not. The password and session token stay out of the stored copy.
TEST_F (SharedDataTest, UserDataIsSavedOnPropertyChangesOnlyWithoutSecrets)
{
    auto shared = getSharedData();
    auto user = shared->getUserData();
    juce::ValueTree profile ("profile");
    user.appendChild (profile, nullptr);
    EXPECT_FALSE (userFile().existsAsFile()) << "adding a child does not save";

    // profile still refers to the node that was appended, so this counts as a change inside the
    // user data.
    profile.setProperty ("city", "Leeds", nullptr);
    ASSERT_TRUE (userFile().existsAsFile()) << "a property change inside the user data saves";

    user.setProperty ("email", "me@example.com", nullptr);
    user.setProperty ("password", "hunter2", nullptr);
    user.setProperty ("session_token", "abc123", nullptr);

    const auto stored = readTree (userFile());
    EXPECT_EQ (stored.getType().toString(), "userData");
    EXPECT_EQ (stored.getProperty ("email").toString(), "me@example.com");
    EXPECT_EQ (stored.getChildWithName ("profile").getProperty ("city").toString(), "Leeds");
    EXPECT_FALSE (stored.hasProperty ("password"));
    EXPECT_FALSE (stored.hasProperty ("session_token"));
    EXPECT_FALSE (userFile().loadFileAsString().contains ("hunter2"));
    // The test sets no directory itself, so this property is added on the object's side.
    EXPECT_TRUE (stored.hasProperty ("directory"));

    struct stat info {};
    ASSERT_EQ (::stat (userFile().getFullPathName().toRawUTF8(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 means the owner may read
    // and write and nobody else has access.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

// A save is refused while the clock reads 4000 ms and accepted at 10000 ms. The refused one must
// return a failure, so a caller does not believe the data is on disk.
TEST_F (SharedDataTest, ASaveRightAfterTheComputerStartsReportsThatNothingWasWritten)
{
    // Declared before shared, so it is destroyed after it and the clock lambda's reference stays
    // valid for the object's whole life.
    std::atomic<juce::uint32> uptimeMs { 4000 };
    MySharedData shared;
    // Replaced before the first property change, because that change already attempts a save and
    // would otherwise use the real clock.
    shared.millisecondClock = [&] { return uptimeMs.load(); };

    shared.getUserData().setProperty ("email", "early@example.com", nullptr);
    EXPECT_TRUE (shared.saveUserData().failed());
    EXPECT_FALSE (userFile().exists());

    // The next save once the window has passed writes what the skipped one held.
    uptimeMs = 10000;
    EXPECT_TRUE (shared.saveUserData().wasOk());
    EXPECT_EQ (readTree (userFile()).getProperty ("email").toString(), "early@example.com");
}

// Merging brings over both properties and children from a tree whose own type differs from
// userData, and saves the result. Clearing removes both kinds and updates the file as well.
TEST_F (SharedDataTest, MergeAndClearUserData)
{
    auto shared = getSharedData();
    juce::ValueTree reply ("response");
    reply.setProperty ("id", 5, nullptr);
    reply.setProperty ("email", "me@example.com", nullptr);
    reply.appendChild (juce::ValueTree ("subscription"), nullptr);

    shared->mergeUserData (reply);
    EXPECT_EQ (shared->getUserId(), 5);
    EXPECT_TRUE (shared->getUserData().getChildWithName ("subscription").isValid());
    EXPECT_EQ ((int) readTree (userFile()).getProperty ("id"), 5);

    shared->clearUserData();
    EXPECT_FALSE (shared->isLoggedIn());
    EXPECT_EQ (shared->getUserData().getNumChildren(), 0);
    EXPECT_FALSE (readTree (userFile()).hasProperty ("id"));
}

// Bytes that do not form the expected tree are dropped in favour of an empty userData tree, so
// callers get a valid tree and the signed-out id of -1.
TEST_F (SharedDataTest, UnreadableUserFileGivesAnEmptyAccount)
{
    userFile().getParentDirectory().createDirectory();
    userFile().replaceWithText ("this is not a value tree");
    auto shared = getSharedData();
    EXPECT_EQ (shared->getUserData().getType().toString(), "userData");
    EXPECT_EQ (shared->getUserId(), -1);
}

// The directory stored in the account file is taken up when the object is made. The folder really
// exists here, and the file is written before the first call.
TEST_F (SharedDataTest, RemembersTheUserFolder)
{
    const auto folder = dataFolder.getUserFolder().getChildFile ("MyStuff");
    folder.createDirectory();
    juce::ValueTree stored ("userData");
    stored.setProperty ("directory", folder.getFullPathName(), nullptr);
    writeTree (userFile(), stored);

    auto shared = getSharedData();
    EXPECT_EQ (shared->directory, folder);
}

namespace
{
/** How many built-in effects the chooser offers today. */
int offeredBuiltIns()
{
    // Entries not marked as offered are left out, so tests that use this count follow the table of
    // built-ins and not a fixed number.
    const auto all = builtInEffects();
    return (int) std::count_if (all.begin(), all.end(), [] (const BuiltInEffect& e) { return e.offered; });
}
} // namespace

// Pins the chooser's names and ids and the fields filled in for each built-in. An id given to
// another effect by mistake fails here by name.
TEST_F (SharedDataTest, BuiltInEffectsAreListedAsCustomNativeEffects)
{
    auto shared = getSharedData();
    const auto effects = shared->getEffectPluginList();

    const juce::StringArray expectedNames { "Sweepwell", "Multi Band EQ", "Compressor", "Reverb", "Flanger", "Tremolo",
                                            "Vibrato", "Mirelock", "BitCrusher", "Chorus", "Delay",
                                            "Glitch Machine", "RingMod", "Fuzzwhorl", "Gain", "Graphic Equalizer",
                                            "Quindle EQ", "Zestora", "Stutter", "Stereoizer" };
    // Runs parallel to expectedNames: Compressor is at index 2, so its id is 40, and Gain at index
    // 14 has 43. A new name needs its id at the same position.
    const int expectedIds[] = { 2, 5, 40, 10, 8, 37, 38, 39, 17, 15, 4, 11, 35, 18, 43, 42, 6, 41, 52, 54 };

    ASSERT_EQ (effects.size(), expectedNames.size());

    for (int i = 0; i < effects.size(); ++i)
    {
        const auto& d = effects.getReference (i);
        const auto index = expectedNames.indexOf (d.name);
        // Stops the test for an unknown name, whose index of -1 would otherwise read before the
        // start of expectedIds.
        ASSERT_GE (index, 0) << d.name;
        EXPECT_EQ (d.uniqueId, expectedIds[index]) << d.name;
        EXPECT_EQ (d.pluginFormatName, "custom");
        EXPECT_EQ (d.category, "Native");
        EXPECT_EQ (d.manufacturerName, "Quillmarsh Software");
        EXPECT_EQ (d.fileOrIdentifier, d.name);
        EXPECT_EQ (d.numInputChannels, 2);
        EXPECT_EQ (d.numOutputChannels, 2);
        EXPECT_FALSE (d.isInstrument);
        EXPECT_NE (createInternalPlugin (d.uniqueId), nullptr) << d.name << ": the chooser offers only what can be made";
    }

    EXPECT_TRUE (shared->getInstrumentPluginList().isEmpty());

    shared->addBuiltInPluginDescriptions();
    EXPECT_EQ (shared->knownPlugins.getNumTypes(), expectedNames.size()) << "adding again replaces";

    // The built-ins use the format name "custom", which is not one of the two formats registered
    // here.
    EXPECT_EQ (shared->formatManager.getNumFormats(), 2);
    EXPECT_EQ (shared->formatManager.getFormat (0)->getName(), "VST3");
    EXPECT_EQ (shared->formatManager.getFormat (1)->getName(), "VST");
}

// Goes through three lives of the object: one that writes the list, one that reads it back, and
// one that meets a broken file.
TEST_F (SharedDataTest, PluginListFileFollowsEveryChangeAndSurvivesGarbage)
{
    juce::PluginDescription scanned;
    scanned.name = "Far Away Synth";
    scanned.pluginFormatName = "VST3";
    scanned.fileOrIdentifier = "/usr/lib/vst3/far.vst3";
    scanned.uniqueId = 99;
    // This flag decides which of the two lists the plug-in appears in.
    scanned.isInstrument = true;

    {
        auto shared = getSharedData();
        // The write follows a change message, so the file appears only after the message loop has
        // run. Checking straight after the call would be too early.
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return pluginsFile().existsAsFile(); }))
            << "the built-ins added at start are written";

        shared->knownPlugins.addType (scanned);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return pluginsFile().loadFileAsString().contains ("Far Away Synth"); }));
        EXPECT_EQ (shared->getInstrumentPluginList().size(), 1);
        EXPECT_EQ (shared->getEffectPluginList().size(), offeredBuiltIns()) << "instruments are kept apart";
    }

    {
        auto shared = getSharedData();
        EXPECT_EQ (shared->knownPlugins.getNumTypes(), offeredBuiltIns() + 1) << "the list is read back";
    }

    // Cut off in the middle of an attribute, so the parser returns nothing. The object from the
    // block above is gone by now, which makes the next call read this text.
    pluginsFile().replaceWithText ("<KNOWNPLUGINS><PLUGIN name=");
    auto shared = getSharedData();
    EXPECT_EQ (shared->knownPlugins.getNumTypes(), offeredBuiltIns()) << "an unparsable list leaves the built-ins";

    shared->resetPluginList();
    // Waits until the file parses again, which proves that the broken text was replaced.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return juce::XmlDocument::parse (pluginsFile()) != nullptr; }))
        << "rewritten at the next change";
}

// A list an older version wrote still names the "Limiter", which never made an effect,
// and the built-ins as they were then: only the built-ins of today are offered, and
// what was scanned stays.
TEST_F (SharedDataTest, AListWrittenBeforeOffersNoBuiltInThatCannotBeMade)
{
    // A separate list stands in for the stored one, so the file has the XML layout that
    // KnownPluginList itself writes.
    juce::KnownPluginList older;
    juce::PluginDescription limiter;
    limiter.name = limiter.descriptiveName = limiter.fileOrIdentifier = "Limiter";
    limiter.pluginFormatName = "custom";
    limiter.category = "Native";
    limiter.uniqueId = limiter.deprecatedUid = 16;
    older.addType (limiter);

    // Has the id of today's Gain, 43, under another name and identifier. JUCE compares the
    // identifier too when it looks for duplicates, so adding today's Gain would not by itself
    // replace this entry.
    auto renamedGain = limiter;
    renamedGain.name = renamedGain.descriptiveName = renamedGain.fileOrIdentifier = "Old Gain";
    renamedGain.uniqueId = renamedGain.deprecatedUid = 43;
    older.addType (renamedGain);

    juce::PluginDescription scanned;
    scanned.name = "Far Away Delay";
    scanned.pluginFormatName = "VST3";
    scanned.fileOrIdentifier = "/usr/lib/vst3/far.vst3";
    scanned.uniqueId = 99;
    older.addType (scanned);

    pluginsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (older.createXml()->writeTo (pluginsFile()));

    auto shared = getSharedData();
    juce::StringArray names;

    for (const auto& d : shared->getEffectPluginList())
    {
        names.add (d.name);

        // Only built-ins are made through createInternalPlugin; the scanned VST3 entry is exempt.
        if (d.pluginFormatName == "custom")
        {
            EXPECT_NE (createInternalPlugin (d.uniqueId), nullptr) << d.name;
        }
    }

    EXPECT_FALSE (names.contains ("Limiter"));
    EXPECT_FALSE (names.contains ("Old Gain"));
    EXPECT_TRUE (names.contains ("Gain"));
    EXPECT_TRUE (names.contains ("Far Away Delay"));
    EXPECT_EQ (names.size(), offeredBuiltIns() + 1) << "the built-ins of today and what was scanned";
}

// The result is sample rate times 60 / bpm times the numerator. At 48000 Hz and 90 bpm a beat is
// 32000 samples, and 7 beats make 224000.
TEST_F (SharedDataTest, SamplesPerMeasure)
{
    auto shared = getSharedData();
    auto& pos = shared->playHead.position;

    // Tempos that are zero, negative or not finite count as 120. For -60 that gives 96000, where
    // dropping the sign would give 192000. Without a sample rate the answer is 44100.
    const struct { double sampleRate; double bpm; int numerator; int expected; } table[] = {
        { 48000.0, 90.0, 7, 224000 },
        { 48000.0, 120.0, 4, 96000 },
        { 44100.0, 120.0, 1, 44100 },   // numerator below 2 counts as 2
        { 44100.0, 60.0, 40, 882000 },  // above 20 counts as 20
        { 0.0, 120.0, 4, 44100 },       // no sample rate yet
        { 48000.0, 0.0, 4, 96000 },     // a tempo of 0 counts as 120
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 4, 96000 },
        { 48000.0, std::numeric_limits<double>::infinity(), 4, 96000 },
        { 48000.0, -60.0, 4, 96000 },
        { 48000.0, 1.0e-12, 4, std::numeric_limits<int>::max() }, // saturates instead of overflowing
    };

    for (const auto& row : table)
    {
        shared->deviceSetup.sampleRate = row.sampleRate;
        pos.setBpm (row.bpm);
        // The denominator is 8 in each row yet the results count plain beats, so it has no
        // influence on the length.
        pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { row.numerator, 8 });
        // pos refers to the play head's own position, so the edits go straight into it and are
        // then published before the length is asked for.
        shared->playHead.publish();
        EXPECT_EQ (shared->samplesPerMeasure(), row.expected) << row.sampleRate << " Hz " << row.bpm << " bpm " << row.numerator;
    }

    shared->deviceSetup.sampleRate = 48000.0;
    // An empty time signature gives 44100 although the rate is 48000 and the tempo still 1.0e-12
    // from the last row, so this is a fixed fallback and not a computed length.
    pos.setTimeSignature ({});
    shared->playHead.publish();
    EXPECT_EQ (shared->samplesPerMeasure(), 44100) << "without a time signature";
}

// These values hold before a device, a host or MIDI input has supplied anything.
TEST_F (SharedDataTest, StartsWithItsDocumentedDefaults)
{
    auto shared = getSharedData();
    EXPECT_EQ (shared->deviceSetup.sampleRate, 44100.0);
    EXPECT_EQ (shared->deviceSetup.bufferSize, 512);
    EXPECT_FALSE (shared->noAudioProcessing.load());
    EXPECT_EQ (shared->linkColour, juce::Colour (0xff0000ff));

    // The history starts filled with note-ons, so reading a slot before any input still gives a
    // valid message. The write index is 0 all the same.
    for (int i = 0; i < MidiHistory::size; ++i)
    {
        const auto m = shared->recentMidi.get (i);
        EXPECT_TRUE (m.isNoteOn());
        EXPECT_EQ (m.getNoteNumber(), 1);
        EXPECT_EQ (m.getVelocity(), 127);
    }

    EXPECT_EQ (shared->recentMidi.getWriteIndex(), 0);

    EXPECT_EQ (shared->edgeFadeImage.getFormat(), juce::Image::SingleChannel);
    EXPECT_GT (shared->edgeFadeImage.getPixelAt (64, 64).getAlpha(), 200) << "opaque in the middle";
    // Both pixels lie on row 64, one at the left edge and one 20 pixels in, so only the distance
    // from the edge differs.
    EXPECT_LT (shared->edgeFadeImage.getPixelAt (0, 64).getAlpha(), shared->edgeFadeImage.getPixelAt (20, 64).getAlpha())
        << "fading towards the edge";
    EXPECT_EQ (shared->grainImage.getWidth(), 256);
    EXPECT_TRUE (shared->colourNoiseImage.getPixelAt (3, 3).isOpaque());
}

TEST_F (SharedDataTest, RegistryKeepsEachProcessorOnce)
{
    auto shared = getSharedData();
    // Made-up addresses with no object behind them. The registry calls used here may therefore
    // store and compare the pointers but must not follow them.
    auto* a = reinterpret_cast<InternalPlugin*> (0x1000);
    auto* b = reinterpret_cast<InternalPlugin*> (0x2000);

    shared->registerPlugin (a);
    // Registering twice leaves one entry, so the count below is 2 and a single unregister removes
    // it completely.
    shared->registerPlugin (a);
    shared->registerPlugin (b);
    EXPECT_EQ (shared->getNumRegisteredPlugins(), 2);

    shared->unregisterPlugin (a);
    EXPECT_FALSE (shared->isRegistered (a));
    EXPECT_TRUE (shared->isRegistered (b));
    shared->unregisterPlugin (b);
    EXPECT_EQ (shared->getNumRegisteredPlugins(), 0);
}

// The ids 204 and 208 must keep this order, as the array comparison depends on it.
TEST_F (SharedDataTest, Commands)
{
    auto shared = getSharedData();
    juce::Array<juce::CommandID> ids;
    shared->getAllCommands (ids);
    EXPECT_EQ (ids, juce::Array<juce::CommandID> (204, 208));

    juce::ApplicationCommandInfo manage (204), download (208);
    shared->getCommandInfo (204, manage);
    shared->getCommandInfo (208, download);
    EXPECT_EQ (manage.shortName, "Manage Plugins");
    EXPECT_EQ (manage.description, "Manage the plugin list");
    EXPECT_EQ (manage.categoryName, "General");
    EXPECT_EQ (download.shortName, "Download Plugins");
    EXPECT_EQ (download.categoryName, "General");

    int opened = 0;
    shared->onManagePlugins = [&] { ++opened; };
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (204)));
    EXPECT_EQ (opened, 1);
    // An id outside the list is answered with false, which tells JUCE that this target did not
    // handle the command.
    EXPECT_FALSE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (205)));
    EXPECT_EQ (shared->getCommandManager()->getFirstCommandTarget (204), shared.get());
}

// The link source is held without owning it, and listeners hear about it through the message loop.
TEST_F (SharedDataTest, LinkSourceIsWeakAndAnnouncedOnChange)
{
    auto shared = getSharedData();
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    shared->addChangeListener (&counter);

    {
        // This is the only owner in the test, so the modulator is destroyed when the block ends
        // and the link source must then read as null.
        AutoMod::Ptr modulator (new AutoMod());
        shared->setLinkSource (modulator.get());
        shared->setLinkSource (modulator.get());
        // Listeners are called when posted messages are delivered, so the count means nothing
        // before this.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        EXPECT_EQ (counter.count, 1) << "setting the same source again says nothing";
        EXPECT_EQ (shared->getLinkSource(), modulator.get());
    }

    EXPECT_EQ (shared->getLinkSource(), nullptr) << "a destroyed modulator ends linking";
    // counter was declared after shared and is destroyed first, so leaving it registered could
    // leave the broadcaster with a pointer to a dead listener.
    shared->removeChangeListener (&counter);
}

// Asks for two inputs and two outputs. Whether or not the machine has a device, rate and buffer
// size must stay above zero for code that divides by them or allocates from them.
TEST_F (SharedDataTest, AudioDeviceSetupCopesWithoutADevice)
{
    auto shared = getSharedData();
    shared->initAudioDevice (2, 2);
    EXPECT_GT (shared->deviceSetup.sampleRate, 0.0);
    EXPECT_GT (shared->deviceSetup.bufferSize, 0);
    EXPECT_EQ (&shared->getAudioDeviceManager(), shared->deviceManager.get());
}
} // namespace

} // namespace my_shared_data_tests
