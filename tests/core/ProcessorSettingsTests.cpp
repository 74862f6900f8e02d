/*
 * Checks how settings travel between a processor's parameters, a tree shared by all instances of
 * one name, and a file in the settings folder. A SettingsEffect that becomes top-level starts a
 * loader job which reads the settings once, so tests wait for the loader before they compare
 * values. Destroying the processor or calling saveSettings() merges its own changes into the
 * shared tree and writes the file, which the tests then read back directly. Changes to Live are
 * applied on the message thread, so those tests run the message loop until the effect shows.
 */
#include "processor/InternalPlugin.h"
#include "processor/PlugLoadSave.h"
#include "parameters/MySharedData.h"
#include "base/SharedConstants.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace processor_settings_tests
{
namespace
{
/** A processor with one parameter of each settings kind: "Drive" lives in the
    session, "Hold" in the settings (with its value), plus the base's Enabled and Live. */
class SettingsEffect : public InternalPlugin
{
public:
    // With liveAtStart, Live is switched on before any settings job can run, so a test can tell a
    // value kept from construction from one that was read.
    explicit SettingsEffect (juce::String processorName, bool liveAtStart = false)
        : InternalPlugin (stereoInOut()), name (std::move (processorName))
    {
        addParam (std::make_unique<MidiParam> (getMixParam()));
        addParam (std::make_unique<MidiParam> ("Enabled", getEnabledParam()));
        addParam (std::make_unique<MidiParam> (getLiveParam()));
        addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 10.0f)));
        // settingsMode 1 stores the value along with the settings. Drive keeps the default mode,
        // so the settings file holds its inversion but not its value.
        addParam (std::make_unique<MidiParam> ("Hold", juce::NormalisableRange<float> (0.0f, 1.0f))).settingsMode = 1;
        registerParameters();

        if (liveAtStart)
            getLiveParam().setUnnormalisedValue (1.0f);
    }

    // The loader may be inside settingsLoaded(), which uses members of this class, so it has to
    // end before they are destroyed.
    ~SettingsEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return name; }
    // With an empty prefix the fallback name is empty too, so only stored names show. With
    // "Program ", index 3 gives "Program 3".
    const juce::String getProgramName (int index) override { return programPrefix.isEmpty() ? juce::String() : programPrefix + juce::String (index); }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    // Runs at the end of a settings job that was not cut short. The sleep comes first to hold the
    // job open, and the counter goes up last, so whoever sees the new count can also rely on
    // buttonModeAtJobEnd.
    void settingsLoaded (juce::ValueTree) override
    {
        if (slowSettingsMs > 0)
            juce::Thread::sleep (slowSettingsMs);

        buttonModeAtJobEnd = getEnabledParam().buttonMode;
        ++settingsLoads;
    }

    /** The settings job the top-level switch starts stops before reading anything, as
        one that a load replaces does: the processor is top-level with its settings unread. */
    void loadSettings() override
    {
        // The exchange clears the flag, so one request cuts short one job. The exit signal is set
        // before the base class starts, which then finds it and returns without reaching
        // settingsLoaded().
        if (std::exchange (cutShortNextSettingsJob, false))
            if (auto* job = juce::Thread::getCurrentThread())
                job->signalThreadShouldExit();

        InternalPlugin::loadSettings();
    }

    // The indexes follow the order of the addParam() calls: Mix 0, Enabled 1, Live 2, Drive 3,
    // Hold 4. A parameter inserted before these two shifts both.
    MidiParam& drive() { return *getParam (3); }
    MidiParam& hold() { return *getParam (4); }

    /** Top-level and with its settings read, as a host's instance is after start-up. */
    void becomeTopLevelAndLoad()
    {
        // The switch already starts a settings job. The explicit request after it adds no second
        // read, so settingsLoads is 1 once the wait is over.
        setEffectsHostMode (true);
        loadSettingsOnce();
        EXPECT_TRUE (waitForLoader (testing_support::patientWaitMs));
    }

    juce::String programPrefix;
    // Atomic because the loader thread increments it while the test's thread polls it.
    std::atomic<int> settingsLoads { 0 };
    // A plain int read by the loader thread, so set it before the job starts.
    int slowSettingsMs = 0;
    // Stays -1 until a settings job gets through; after that it holds the mode Enabled had while
    // the loader was still running.
    int buttonModeAtJobEnd = -1;
    bool cutShortNextSettingsJob = false; // set before the job starts

private:
    juce::String name;
};

// Joins the name as it stands, so it suits only names without path separators.
// MySharedData::getSettingsFile() is the one that strips those.
juce::File settingsFileOf (const juce::String& name)
{
    return SharedConstants::settingsFolder().getChildFile (name + ".settings");
}

// A file that can't be opened gives an invalid tree, whose properties read as empty. Tests for an
// empty value should therefore first make sure the file was there.
juce::ValueTree readSettingsFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.openedOk() ? juce::ValueTree::readFromStream (in) : juce::ValueTree();
}

/** Runs a block's worth of MIDI through a parameter's learned triggers. */
void feed (MidiParam& p, const juce::MidiMessage& m)
{
    // One event at position 0 per call makes every message a block of its own, so a press and its
    // release are never handled together.
    juce::MidiBuffer buffer;
    buffer.addEvent (m, 0);
    p.handleIncomingMidi (buffer, {}, p.getValue());
}

// The cast selects the overload with a velocity of 0 to 127; the other one takes a float from 0 to
// 1.
juce::MidiMessage noteOn (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 127); }
juce::MidiMessage noteOff (int note) { return juce::MidiMessage::noteOff (1, note); }

using ProcessorSettings = testing_support::TempDataFolderTest;
} // namespace

//==============================================================================
TEST_F (ProcessorSettings, FirstStartKeepsDefaultsAndTheNextStartReadsWhatWasSaved)
{
    const juce::String name ("First Start");
    const auto file = settingsFileOf (name);

    {
        // The scope matters: the file is written when this processor is destroyed, so everything
        // after the block looks at the finished save.
        SettingsEffect p (name, true);
        p.setEffectsHostMode (true); // starts the settings job
        ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
        EXPECT_EQ (p.settingsLoads.load(), 1);

        EXPECT_EQ (p.getLiveParam().getModulatedValue(), 1.0f) << "no stored Live: the constructed value stays";
        EXPECT_FALSE (p.isArmedToRecord());

        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (p.getQuickLaunchName (i), "") << i;

        // Ten stored, empty names: each falls back to its program name; past them there is none.
        p.programPrefix = "Program ";

        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (p.getQuickLaunchName (i), "Program " + juce::String (i)) << i;

        EXPECT_EQ (p.getQuickLaunchName (10), "");
        p.programPrefix = {};

        EXPECT_FALSE (file.exists()) << "nothing is written before the processor goes";

        // One change of each kind: a name, the record flag, a settings value, a MIDI mapping and
        // an inversion, which must all come back, and a session value, which must not.
        p.setQuickLaunchName (3, "Lead Preset");
        p.setArmedToRecord (true);
        p.hold().setValueInternal (0.75f);
        p.hold().addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 20, 0), {}));
        p.drive().setInverted (true);
        p.drive().setValueInternal (0.3f);
    }

    ASSERT_TRUE (file.existsAsFile());
    const auto stored = readSettingsFile (file);
    ASSERT_TRUE (stored.isValid()) << "binary ValueTree form";
    EXPECT_EQ (stored["pluginName"].toString(), name);
    EXPECT_TRUE ((bool) stored["armToRec"]);
    EXPECT_FALSE (stored.hasProperty ("loaded")) << "the once-marker is not a setting";

    for (int i = 0; i < 10; ++i)
    {
        const juce::Identifier key ("favorite" + juce::String (i));
        ASSERT_TRUE (stored.hasProperty (key)) << i;
        EXPECT_EQ (stored[key].toString(), i == 3 ? "Lead Preset" : "") << i;
    }

    // Live keeps its value directly on its child. The other parameters nest a second child of the
    // same name: the outer one carries "inverted", the inner one "value" and "midiMap".
    EXPECT_EQ ((double) stored.getChildWithName ("Live")["value"], 1.0);
    EXPECT_TRUE ((bool) stored.getChildWithName ("Drive")["inverted"]);
    EXPECT_FALSE (stored.getChildWithName ("Drive").getChildWithName ("Drive").hasProperty ("value")) << "a session parameter keeps no value here";
    const auto hold = stored.getChildWithName ("Hold").getChildWithName ("Hold");
    EXPECT_NEAR ((double) hold["value"], 0.75, 1.0e-6);
    EXPECT_EQ (hold.getChildWithName ("midiMap").getNumChildren(), 1);
    EXPECT_TRUE (stored.getChildWithName ("Enabled").getChildWithName ("Enabled").hasProperty ("value"));

    // As Live starts off here, the 1.0 expected below can only have come from the file.
    SettingsEffect again (name); // Live off at construction
    again.setEffectsHostMode (true);
    // Two requests arrive while the first job may still be running and a third after it has ended.
    // Neither case may lead to a second read.
    again.loadSettingsOnce();
    again.loadSettingsOnce();
    ASSERT_TRUE (again.waitForLoader (testing_support::patientWaitMs));
    again.loadSettingsOnce();
    ASSERT_TRUE (again.waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (again.settingsLoads.load(), 1) << "settings are read once";

    EXPECT_EQ (again.getLiveParam().getModulatedValue(), 1.0f);
    EXPECT_TRUE (again.isArmedToRecord());
    EXPECT_EQ (again.getQuickLaunchName (3), "Lead Preset");
    EXPECT_NEAR (again.hold().getValue(), 0.75f, 1.0e-6f);
    EXPECT_EQ (again.hold().getMidiMappings().size(), 1);
    EXPECT_TRUE (again.drive().isInverted());
    EXPECT_FLOAT_EQ (again.drive().getModulatedValue(), 0.0f) << "the session parameter's value is not a setting";

    // The stored Live reaches Enabled once the message thread has applied it.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return again.getEnabledParam().buttonMode == 2; }));
    EXPECT_EQ (again.getEnabledParam().getValueObject()->getColour(), juce::Colour (0xffadd8e6));
}

TEST_F (ProcessorSettings, ASettingsLoadCutShortIsTriedAgainByTheNextRequest)
{
    const juce::String name ("Cut Short");

    {
        // Leaves a file with the record flag set. A new processor starts unarmed, so
        // isArmedToRecord() shows whether the settings were really read.
        SettingsEffect first (name);
        first.becomeTopLevelAndLoad();
        first.setArmedToRecord (true);
    }

    SettingsEffect p (name);
    // Has to be set before the switch to top-level, because that call starts the job which
    // consumes the flag.
    p.cutShortNextSettingsJob = true;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (p.settingsLoads.load(), 0);
    EXPECT_FALSE (p.isArmedToRecord());

    // A request of its own, stopped in turn before it could read anything (a load
    // replaced it, or the processor is closing).
    p.cutShortNextSettingsJob = true;
    p.loadSettingsOnce();
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (p.settingsLoads.load(), 0);
    EXPECT_FALSE (p.isArmedToRecord());

    // The flag was used up by the previous job, so this one runs to its end. It may start at all
    // only because a job that was cut short does not count as the one read.
    p.loadSettingsOnce();
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (p.settingsLoads.load(), 1) << "the next request loads the settings after all";
    EXPECT_TRUE (p.isArmedToRecord());
}

TEST_F (ProcessorSettings, TheFirstTopLevelLoadReadsTheSettingsAfterTheSession)
{
    const juce::String name ("Load Then Settings");
    juce::MemoryBlock blob;

    {
        // The source never becomes top-level, so it leaves no settings file behind and hands over
        // nothing but its session state, with Drive at 4.
        SettingsEffect source (name);
        source.drive().setUnnormalisedValue (4.0f);
        source.getStateInformation (blob);
    }

    SettingsEffect p (name);
    p.cutShortNextSettingsJob = true;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    ASSERT_EQ (p.settingsLoads.load(), 0) << "top-level with the settings unread: the load's end asks for them";
    // The counter is shared by all processors in the test program, so only the difference across
    // this load means anything.
    const auto selfStartsBefore = InternalPlugin::PlugLoadSave::startsFromTheLoaderItself().load();
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    // Both conditions are needed: the count goes up inside the job, at a moment when the processor
    // is still busy.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.settingsLoads.load() == 1 && ! p.isBusy(); }));
    EXPECT_EQ (InternalPlugin::PlugLoadSave::startsFromTheLoaderItself().load(), selfStartsBefore)
        << "the loader must not stop itself to start the settings job";
    EXPECT_FLOAT_EQ (p.drive().getModulatedValue(), 4.0f);
    EXPECT_EQ (p.getQuickLaunchName (9), "") << "the settings were read";

    // The same session again. This time the settings have been read, so the end of the load must
    // not ask for them and the count stays at 1.
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    testing_support::runMessageLoopUntil ([&] { return ! p.isBusy(); });
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (p.settingsLoads.load(), 1) << "later loads leave the settings alone";
}

TEST_F (ProcessorSettings, StoredLiveIsAppliedOnTheMessageThreadOnceTheJobHasEnded)
{
    const juce::String name ("Stored Live");
    const auto shared = getSharedData(); // held, so the processor finds this tree
    // Puts Live straight into the shared tree, without a file or another processor, so the job
    // below has a stored value to find.
    shared->updateSettingsTree (name, [] (juce::ValueTree& t)
    {
        t.getOrCreateChildWithName ("Live", nullptr).setProperty ("value", 1.0, nullptr);
    });

    SettingsEffect p (name);
    // Without the delay the job could end before the message loop runs, and the test would not
    // show that applying Live waits for the loader.
    p.slowSettingsMs = 150; // the message loop runs while the job still holds the parameters
    p.setEffectsHostMode (true);
    p.loadSettingsOnce();

    // Enabled starts in mode 1 and goes to 2 when Live is applied. The loop gets there only after
    // the job, which is why buttonModeAtJobEnd is still 1.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.getEnabledParam().buttonMode == 2; }));
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (p.buttonModeAtJobEnd, 1) << "not applied while the loader ran";
    EXPECT_EQ (p.getLiveParam().getModulatedValue(), 1.0f);
    EXPECT_EQ (p.getEnabledParam().getValueObject()->getColour(), juce::Colour (0xffadd8e6));
}

TEST_F (ProcessorSettings, LiveModeColoursEnabledAndDecidesHowMidiDrivesIt)
{
    SettingsEffect p ("Live Switch");
    auto& enabled = p.getEnabledParam();
    // Range and integer flag are put out of shape on purpose, so the checks after setLiveMode()
    // prove that it restores an integer switch from 0 to 1.
    enabled.setRange (0.0f, 5.0f);
    enabled.getValueObject()->isInteger = false;
    // Two triggers on one parameter are needed to tell "a note was released" from "no note is held
    // any more".
    enabled.addMidiMapping (MidiMapping (noteOn (36), {}));
    enabled.addMidiMapping (MidiMapping (noteOn (38), {}));

    p.setLiveMode (true);
    EXPECT_EQ (enabled.getValueObject()->getColour(), juce::Colour (0xffadd8e6));
    EXPECT_EQ (p.getLiveParam().getModulatedValue(), 1.0f);
    EXPECT_EQ (enabled.buttonMode, 2);
    EXPECT_EQ (enabled.getFullRange().start, 0.0f);
    EXPECT_EQ (enabled.getFullRange().end, 1.0f);
    EXPECT_EQ (enabled.getCurrentRange().start, 0.0f);
    EXPECT_EQ (enabled.getCurrentRange().end, 1.0f);
    EXPECT_TRUE (enabled.getValueObject()->isInteger);
    EXPECT_TRUE (enabled.isBoolean());

    struct Step { juce::MidiMessage message; float enabledAfter; const char* why; };

    // In mode 2 Enabled follows the held notes. With 36 and 38 down, releasing 36 leaves one held
    // and the value at 1; it falls to 0 with the release of 38.
    const Step held[] = {
        { noteOn (36), 1.0f, "first trigger" },
        { noteOn (38), 1.0f, "second trigger" },
        { noteOff (36), 1.0f, "38 still held: the 0 is ignored" },
        { noteOff (38), 0.0f, "last trigger released" },
    };

    for (const auto& s : held)
    {
        feed (enabled, s.message);
        EXPECT_EQ (enabled.getModulatedValue(), s.enabledAfter) << s.why;
    }

    // The last release left Enabled at 0. Leaving Live must switch it on again, or the processor
    // would stay off with no key held.
    p.setLiveMode (false);
    EXPECT_EQ (enabled.getValueObject()->getColour(), juce::Colour (0xffffd700));
    EXPECT_EQ (p.getLiveParam().getModulatedValue(), 0.0f);
    EXPECT_EQ (enabled.buttonMode, 1);
    EXPECT_EQ (enabled.getModulatedValue(), 1.0f) << "on again, as before Live";

    // In mode 1 a press flips the value and both notes act on the same state: from 1, note 36
    // gives 0, its release changes nothing, and note 38 gives 1.
    const Step toggle[] = {
        { noteOn (36), 0.0f, "a press turns it off" },
        { noteOff (36), 0.0f, "a release does nothing" },
        { noteOn (38), 1.0f, "the next press turns it on" },
    };

    for (const auto& s : toggle)
    {
        feed (enabled, s.message);
        EXPECT_EQ (enabled.getModulatedValue(), s.enabledAfter) << s.why;
    }

    // Moving the Live parameter itself switches the mode on the message thread.
    p.getLiveParam().setUnnormalisedValue (1.0f);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return enabled.buttonMode == 2; }));
    EXPECT_EQ (enabled.getValueObject()->getColour(), juce::Colour (0xffadd8e6));
}

TEST_F (ProcessorSettings, QuickLaunchNames)
{
    SettingsEffect p ("Quick Launch");

    for (int i = 0; i < 10; ++i)
        p.setQuickLaunchName (i, i == 2 ? "Pad" : "");

    // Ten names are stored, at 0 to 9, so index 12 lies past the end. "Bass" is appended at 10 and
    // no gap is filled, which leaves 11 and 12 without an entry.
    p.setQuickLaunchName (12, "Bass");

    p.programPrefix = "Program ";
    const struct { int index; const char* expected; } table[] = {
        { 2, "Pad" },
        { 0, "Program 0" }, // an empty entry falls back to the program name
        { 10, "Bass" },     // an index past the end appends
        { 11, "" },         // past the stored names: no fallback
        { 12, "" },
        { -1, "" },
    };

    for (const auto& row : table)
        EXPECT_EQ (p.getQuickLaunchName (row.index), row.expected) << row.index;

    // Without a program name to fall back on, an empty entry stays empty.
    p.programPrefix = {};
    EXPECT_EQ (p.getQuickLaunchName (0), "");
}

TEST_F (ProcessorSettings, AFolderWhereTheFileBelongsIsReplacedByTheFile)
{
    const juce::String name ("Folder Case");
    const auto file = settingsFileOf (name);
    // Creating the inner file also creates its missing parent, so a folder now sits at the exact
    // path of the settings file.
    ASSERT_TRUE (file.getChildFile ("junk").create().wasOk());

    {
        // Loading has to cope with the folder, and the save at the end of the scope has to replace
        // it, with the file inside it, by a plain file.
        SettingsEffect p (name);
        p.becomeTopLevelAndLoad();
        EXPECT_EQ (p.settingsLoads.load(), 1) << "a folder reads as no settings";
        p.setQuickLaunchName (0, "Kept");
    }

    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (readSettingsFile (file)["favorite0"].toString(), "Kept");
}

TEST_F (ProcessorSettings, ProcessorsThatAreNotTopLevelNeverWriteSettings)
{
    {
        SettingsEffect p ("Built In");
        // setEffectsHostMode() was not called, so the request is dropped. The explicit save below
        // and the destruction at the end of the scope must write nothing either.
        p.loadSettingsOnce();
        EXPECT_FALSE (p.isBusy()) << "no settings job outside top-level mode";
        p.setQuickLaunchName (0, "x");
        p.setArmedToRecord (true);
        p.saveSettings();
        EXPECT_EQ (p.settingsLoads.load(), 0);
    }

    // The shared state keeps the account in the same folder; no settings file joins it.
    EXPECT_TRUE (SharedConstants::settingsFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*.settings").isEmpty());
}

TEST_F (ProcessorSettings, SettingsFilesStayOneComponentInsideTheSettingsFolder)
{
    auto shared = getSharedData();
    const auto folder = SharedConstants::settingsFolder();

    // Separators are removed and dots stay, so "../../Escape" becomes "....Escape", an ordinary
    // file name that no longer leads out of the folder.
    const struct { const char* name; const char* fileName; } table[] = {
        { "Brindlex", "Brindlex.settings" },
        { "../../Escape", "....Escape.settings" },
        { "a/b\\c", "abc.settings" },
    };

    for (const auto& row : table)
    {
        const auto file = MySharedData::getSettingsFile (row.name);
        ASSERT_TRUE (file.has_value()) << row.name;
        EXPECT_EQ (file->getParentDirectory(), folder) << row.name;
        EXPECT_EQ (file->getFileName(), row.fileName);

        // Gives the name a tree with content, so the save that follows goes through the real write
        // and not just the path calculation.
        shared->updateSettingsTree (row.name, [] (juce::ValueTree& t) { t.setProperty ("k", 1, nullptr); });
        ASSERT_TRUE (shared->saveSettingsTree (row.name).wasOk()) << row.name;
        EXPECT_TRUE (file->existsAsFile());
    }

    // The search starts one level above the user folder, so a file that had climbed out of the
    // settings folder would be found as well.
    for (const auto& f : dataFolder.getUserFolder().getParentDirectory().findChildFiles (juce::File::findFiles, true, "*.settings"))
        EXPECT_EQ (f.getParentDirectory(), folder) << f.getFullPathName();

    // Nothing usable is left of these names: empty, separators only, spaces only. They get no
    // path, and saving reports failure instead of writing a file without a name.
    for (auto* unusable : { "", "///", "  " })
    {
        EXPECT_FALSE (MySharedData::getSettingsFile (unusable).has_value()) << "'" << unusable << "'";
        EXPECT_TRUE (shared->saveSettingsTree (unusable).failed());
    }
}

TEST_F (ProcessorSettings, InstancesOfOneNameShareSettingsAndKeepEachOthersChanges)
{
    const juce::String name ("Two Instances");
    const auto file = settingsFileOf (name);

    // Held by pointer so the test can destroy them one at a time and so choose the order in which
    // they save.
    auto a = std::make_unique<SettingsEffect> (name);
    auto b = std::make_unique<SettingsEffect> (name);
    // Both load before either one changes anything, so each starts from the same empty names.
    a->becomeTopLevelAndLoad();
    b->becomeTopLevelAndLoad();

    a->setQuickLaunchName (0, "From A");
    b->setQuickLaunchName (1, "From B");
    b->hold().setValueInternal (0.25f);

    // A key that neither processor owns (the standalone program's device state).
    const auto shared = getSharedData(); // the state every processor shares
    shared->updateSettingsTree (name, [] (juce::ValueTree& t) { t.setProperty ("audioDevice", "<DEVICESETUP/>", nullptr); });

    // Saves a's change to entry 0 while b is alive and still holds its older, empty entry 0.
    a.reset();
    EXPECT_EQ (readSettingsFile (file)["favorite0"].toString(), "From A");

    SettingsEffect c (name);
    c.becomeTopLevelAndLoad();
    EXPECT_EQ (c.getQuickLaunchName (0), "From A") << "a load after another instance saved sees its values";
    EXPECT_EQ (c.getQuickLaunchName (1), "") << "b has not saved yet";

    // b loaded before "From A" existed, so its own entry 0 is still empty. Writing everything b
    // holds would erase that name; only what b changed since its load, entry 1 and Hold, may go
    // in.
    b.reset();
    const auto afterB = readSettingsFile (file);
    EXPECT_EQ (afterB["favorite0"].toString(), "From A") << "b did not change it, so b does not overwrite it";
    EXPECT_EQ (afterB["favorite1"].toString(), "From B");
    EXPECT_EQ (afterB["audioDevice"].toString(), "<DEVICESETUP/>");
    EXPECT_NEAR ((double) afterB.getChildWithName ("Hold").getChildWithName ("Hold")["value"], 0.25, 1.0e-6);

    c.setQuickLaunchName (2, "From C");
    c.saveSettings();
    const auto afterC = readSettingsFile (file);
    EXPECT_EQ (afterC["favorite1"].toString(), "From B");
    EXPECT_EQ (afterC["favorite2"].toString(), "From C");
    EXPECT_TRUE (afterC.isEquivalentTo (shared->copySettingsTree (name))) << "the file holds the shared tree";
}

TEST_F (ProcessorSettings, MergingChangesTouchesOnlyWhatChanged)
{
    // Three trees take part: base is what the instance last saw, changed is what it holds now, and
    // target is the shared tree as others have left it. Only differences between base and changed
    // count as the instance's own.
    juce::ValueTree base ("s");
    base.setProperty ("same", 1, nullptr);
    base.setProperty ("edited", 1, nullptr);
    base.setProperty ("dropped", 1, nullptr);
    base.appendChild (juce::ValueTree ("Kept").setProperty ("v", 1, nullptr), nullptr);
    base.appendChild (juce::ValueTree ("Edited").setProperty ("v", 1, nullptr), nullptr);
    base.appendChild (juce::ValueTree ("Gone"), nullptr);

    auto changed = base.createCopy();
    changed.setProperty ("edited", 2, nullptr);
    changed.setProperty ("added", 3, nullptr);
    changed.removeProperty ("dropped", nullptr);
    changed.getChildWithName ("Edited").setProperty ("v", 2, nullptr);
    changed.removeChild (changed.getChildWithName ("Gone"), nullptr);
    changed.appendChild (juce::ValueTree ("New"), nullptr);

    // Meanwhile another instance stored its own values, and nobody has stored "unstored" yet.
    changed.setProperty ("unstored", 4, nullptr);
    base.setProperty ("unstored", 4, nullptr);
    changed.appendChild (juce::ValueTree ("Unstored"), nullptr);
    base.appendChild (juce::ValueTree ("Unstored"), nullptr);

    // The 9s and "foreign" stand for another instance's work and must survive. "unstored" and
    // "Unstored" are taken out here, although base and changed agree on them.
    auto target = base.createCopy();
    target.setProperty ("same", 9, nullptr);
    target.getChildWithName ("Kept").setProperty ("v", 9, nullptr);
    target.setProperty ("foreign", 7, nullptr);
    target.removeProperty ("unstored", nullptr);
    target.removeChild (target.getChildWithName ("Unstored"), nullptr);

    // For example, "edited" went from 1 to 2, so target gets 2; "same" is 1 in both trees, so
    // target keeps its 9; "dropped" is missing from changed, so it is removed.
    MySharedData::applySettingsChanges (target, base, changed);

    EXPECT_EQ ((int) target["same"], 9) << "unchanged here: the other instance's value stays";
    EXPECT_EQ ((int) target["edited"], 2);
    EXPECT_EQ ((int) target["added"], 3);
    EXPECT_FALSE (target.hasProperty ("dropped"));
    EXPECT_EQ ((int) target["foreign"], 7);
    EXPECT_EQ ((int) target.getChildWithName ("Kept")["v"], 9);
    EXPECT_EQ ((int) target.getChildWithName ("Edited")["v"], 2);
    // The children were added as Kept 0, Edited 1, Gone 2. Removing the child and appending its
    // new version would have moved it to the end.
    EXPECT_EQ (target.indexOf (target.getChildWithName ("Edited")), 1) << "a replaced child keeps its place";
    EXPECT_FALSE (target.getChildWithName ("Gone").isValid());
    EXPECT_TRUE (target.getChildWithName ("New").isValid());
    EXPECT_EQ ((int) target["unstored"], 4) << "a key the shared tree lacks is filled in even when unchanged";
    EXPECT_TRUE (target.getChildWithName ("Unstored").isValid());
    // Comparing ValueTrees with == asks whether both refer to the same node, not whether the
    // contents match. A shared node would let later edits by the instance leak into the shared
    // tree.
    EXPECT_FALSE (changed.getChildWithName ("New") == target.getChildWithName ("New")) << "the shared tree gets a copy";
}

TEST_F (ProcessorSettings, InstancesLoadAndSaveAtTheSameTimeWithoutCorruptingTheSharedTree)
{
    const juce::String name ("Stress");
    SettingsEffect a (name), b (name);
    a.becomeTopLevelAndLoad();
    b.becomeTopLevelAndLoad();
    // The reference comes from a, which lives until the end of the test.
    auto& shared = a.sharedState();
    // A save finds the loader idle only now; in the loop it may be put off to a retry.
    a.saveSettings();
    ASSERT_EQ (shared.copySettingsTree (name)["pluginName"].toString(), name);

    const auto start = juce::Time::getMillisecondCounter();
    int rounds = 0;
    auto goOn = [&]
    {
        // 600 ms of rounds, and however long a loaded machine takes for twenty of them.
        const auto elapsed = juce::Time::getMillisecondCounter() - start;
        // A fast machine stops at 200 rounds or 600 ms, whichever comes first. One that has done
        // only 8 rounds after 600 ms goes on to 20, unless the patience limit ends the loop
        // earlier.
        return rounds < 200 && (elapsed < 600 || rounds < 20) && elapsed < (juce::uint32) testing_support::patientWaitMs;
    };

    // Loader threads copy and read the shared tree while the message thread changes,
    // merges, copies and writes it.
    for (; goOn(); ++rounds)
    {
        // Jobs are started directly because loadSettingsOnce() would read a single time and leave
        // the later rounds without a loader to compete with.
        a.startSettingsJob();
        b.startSettingsJob();

        shared.updateSettingsTree (name, [rounds] (juce::ValueTree& t) { t.setProperty ("round", rounds, nullptr); });
        // The two indexes are five apart, so within a round the instances never write the same
        // name; over several rounds each one overwrites the other's entries.
        a.setQuickLaunchName (rounds % 10, "A" + juce::String (rounds));
        b.setQuickLaunchName ((rounds + 5) % 10, "B" + juce::String (rounds));
        b.getQuickLaunchName (rounds % 10);

        (rounds % 2 == 0 ? a : b).saveSettings(); // waits for its own job, not the other's
        const auto copy = shared.copySettingsTree (name);
        ASSERT_EQ (copy["pluginName"].toString(), name);
    }

    ASSERT_TRUE (a.waitForLoader (testing_support::patientWaitMs));
    ASSERT_TRUE (b.waitForLoader (testing_support::patientWaitMs));
    // Lets queued messages, such as a save put off to a retry, run before the final changes are
    // made.
    testing_support::runMessageLoopFor (20);

    // Once quiet, each instance still hands on exactly its own change.
    a.setQuickLaunchName (0, "Final A");
    b.setQuickLaunchName (1, "Final B");
    a.saveSettings();
    b.saveSettings();

    // Fails if the patience limit ended the loop before twenty rounds were done.
    EXPECT_GE (rounds, 20);
    const auto stored = readSettingsFile (settingsFileOf (name));
    ASSERT_TRUE (stored.isValid());
    EXPECT_TRUE (stored.isEquivalentTo (shared.copySettingsTree (name)));
    // The counter goes up after each round's body, so the last value stored is one less: 37 rounds
    // leave 36.
    EXPECT_EQ ((int) stored["round"], rounds - 1);

    // Every key once: merges replaced children instead of piling them up.
    juce::StringArray childNames;

    for (const auto& child : stored)
        childNames.add (child.getType().toString());

    // One child for each parameter the processor adds. A merge that appended instead of replacing
    // would give more.
    EXPECT_EQ (childNames.size(), 5) << childNames.joinIntoString (" ");

    for (auto* key : { "Mix", "Enabled", "Live", "Drive", "Hold" })
        EXPECT_TRUE (childNames.contains (key)) << key;

    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (stored.hasProperty ("favorite" + juce::String (i))) << i;

    EXPECT_EQ (stored["favorite0"].toString(), "Final A");
    EXPECT_EQ (stored["favorite1"].toString(), "Final B");
}

} // namespace processor_settings_tests
