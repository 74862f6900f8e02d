/*
 * Saves processor sessions to blobs, loads them into other processors and checks what comes back:
 * parameters, modulators, links and extra values, from current, older, damaged and hostile data.
 * Loading is asynchronous, so a test hands over a blob, lets the message loop or audio blocks run
 * until a change message has arrived and the loader is idle, and then reads the result. The small
 * SessionEffect and its fixed-output modulators make results predictable and can slow a load down,
 * so that saves and second loads can be made to overlap it. The last test uses a full
 * BrindlexProcessor with a slot effect, writes bad numbers into one saved property at a time and
 * looks for values that are not finite or out of range.
 */
#include "toplevel/BrindlexProcessor.h"
#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "library/PresetFiles.h"
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "modulation/ADSRMod.h"
#include "modulation/CurveMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/SeqMod.h"
#include "modulation/WaveGenMod.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "processor/PlugLoadSave.h"

#include <gtest/gtest.h>
#include <thread>

namespace session_state_tests
{
namespace
{
/** A modulator kind with a fixed output and one stored setting, for sessions. */
class StoredMod : public AutoMod
{
public:
    // One class stands in for several kinds: the code given here is what getTypeCode reports after
    // a load, while the behaviour stays the same.
    explicit StoredMod (int code) { typeCode = code; }

    void process (ModState::Ptr state) override
    {
        // Must come before the fill, which writes blockLength floats through a raw pointer and
        // does not check the array's size.
        state->output.resize (state->blockLength);
        juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), level, state->blockLength);
    }

    void saveState (juce::ValueTree tree) override { tree.setProperty ("level", level, nullptr); }

    void loadState (juce::ValueTree tree) override
    {
        // The base class reads its own part of the tree first. A tree without "level" gives 1.0,
        // so a modulator from a hand-built session runs at full output.
        AutoMod::loadState (tree);
        level = tree.getProperty ("level", 1.0f);
    }

    float level = 1.0f;
};

/** A small effect: a gain from its "Drive" parameter, modulators of every kind code. */
class SessionEffect : public InternalPlugin
{
public:
    // The name decides which session child belongs to this processor. The tests find the default
    // one under "SessionEffect", without the space, and pass "Sweepwell" to load sessions stored
    // under that name.
    explicit SessionEffect (juce::String processorName = "Session Effect")
        : InternalPlugin (stereoInOut()), name (std::move (processorName))
    {
        // The order of these calls fixes the indices the tests and the stored links use: 0 mix, 1
        // Drive, 2 Tone, 3 Tone Copy. Tone has to exist before Tone Copy, which is built from
        // getParam (2). With four parameters, 4 is the first index that is out of range.
        addParam (std::make_unique<MidiParam> (getMixParam()));
        auto& drive = addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f)));
        // The tests mostly store a Drive other than 0.5, so a load that did nothing would not pass
        // by luck.
        drive.setDefaultValue (0.5f, true);
        addParam (std::make_unique<MidiParam> ("Tone", juce::NormalisableRange<float> (0.0f, 10.0f)));
        addParam (std::make_unique<MidiParam> ("Tone Copy", *getParam (2))); // shares Tone's value object
        registerParameters();
        setSlotModule (true);
    }

    // The loader thread calls loadExtraState and makeModulator and writes to extra, which belong
    // to this class. It has to stop here, because by the time the base destructor runs these
    // members and overrides are gone.
    ~SessionEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return name; }
    void prepareInternal (double, int) override {}

    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Drive runs from 0 to 1, so its modulated value serves directly as the gain. It is read
        // once and holds for the whole block.
        buffer.applyGain (getParam (1)->getModulatedValue());
    }

    void saveExtraState (juce::ValueTree session) override { session.setProperty ("extra", extra.load(), nullptr); }

    void loadExtraState (juce::ValueTree session) override
    {
        // Set before the sleep below, so a new value of extra does not mean that the load has
        // ended; a test must also wait for isBusy() to turn false.
        extra = (int) session.getProperty ("extra", 0);

        if (slowLoadMs > 0)
            juce::Thread::sleep (slowLoadMs);
    }

    std::atomic<int> extra { 0 }; // written by the loader, read by the test
    // A plain int, unlike extra: the tests set it before they hand over a blob, and the loader
    // only reads it. The sleep keeps the load running long enough for a test to act in the middle
    // of it.
    int slowLoadMs = 0;

protected:
    // Returns null for a code it does not know, which a session with altered bytes can ask for.
    // Meta modulators are not made here: metaType is left out of the accepted range 1 to 6.
    AutoMod::Ptr makeModulator (int code) override
    {
        if (code == AutoMod::plainType)
            return new AutoMod();

        if (code >= 1 && code <= 6 && code != AutoMod::metaType)
            return new StoredMod (code);

        return nullptr;
    }

private:
    juce::String name;
};

struct ChangeCounter : juce::ChangeListener
{
    // JUCE delivers change messages on the message thread, so a test that waits for count has to
    // keep the message loop running.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    std::atomic<int> count { 0 };
};

/** Hands a blob to a processor and waits until the loader has applied it. */
bool restore (InternalPlugin& p, const juce::MemoryBlock& blob)
{
    ChangeCounter changes;
    // Registered before the blob is handed over, so that the message that ends the load cannot be
    // missed.
    p.addChangeListener (&changes);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // Both conditions are needed. Not busy alone is already true before the loader starts, and a
    // change message alone may arrive while the loader is still working. If the wait runs out, the
    // result is false and the caller's ASSERT_TRUE ends the test.
    const bool applied = testing_support::runMessageLoopUntil ([&] { return changes.count > 0 && ! p.isBusy(); });
    // The counter lives on this stack frame, so it has to be removed before the function returns,
    // also after a timeout.
    p.removeChangeListener (&changes);
    return applied;
}

juce::MemoryBlock blobOf (const juce::ValueTree& state)
{
    juce::MemoryBlock block;
    // With false the stream writes from the start of the block instead of appending to it.
    juce::MemoryOutputStream out (block, false);
    state.writeToStream (out);
    return block;
}

class SessionTest : public testing_support::TempDataFolderTest
{
protected:
    // ProductConfig is reached through static calls and so outlives a single test; reloading it
    // keeps one test's settings from reaching the next.
    void SetUp() override { ProductConfig::reload(); }
};

//==============================================================================
TEST_F (SessionTest, BlobRoundTripsEverythingAndTheCopySoundsTheSame)
{
    juce::MemoryBlock blob;
    SessionEffect a;
    a.getParam (1)->setValueInternal (0.3f);
    a.getMixParam().setUnnormalisedValue (60.0f);
    a.getOutputStrip().getVolume().setUnnormalisedValue (-6.0f);
    a.extra = 17;
    a.getMetaTree().setProperty ("name", "Warm Pad", nullptr);
    a.getMetaTree().getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 5, nullptr);

    // Becomes modulator 0 and is linked to Drive. Its level of 0.25 differs from the default of
    // 1.0, so the check on b shows that the modulator's own setting was stored.
    auto lfo = a.getOrCreateModulator (AutoMod::lfoType, a.getParam (1));
    dynamic_cast<StoredMod&> (*lfo).level = 0.25f;
    a.setModulatorType (1, AutoMod::adsrType);
    // Linked through index 3 on purpose: the checks below expect index 2 in the blob, and on b a
    // link whose target is parameter 2.
    a.getModulators()[1]->addLink (a.getParam (3), 0.5f); // Tone Copy shares Tone's value object
    auto meta = a.addMetaModulator();
    meta->metaParam.setUnnormalisedValue (40.0f);
    meta->addLink (a.getParam (2), 0.75f);
    a.getStateInformation (blob);

    const auto state = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
    EXPECT_EQ (state.getProperty ("name").toString(), "Warm Pad");
    EXPECT_EQ (state.getChild (0).getType().toString(), "asset") << "the asset record comes first";
    const auto session = state.getChildWithName ("SessionEffect");
    ASSERT_TRUE (session.isValid());
    EXPECT_EQ ((int) session.getProperty ("numOfMods"), 2);
    EXPECT_EQ ((int) session.getChildWithName ("mod1").getChildWithName ("modLinks").getChild (0).getProperty ("paramIndex"), 2)
        << "a link to a shared value object names the lowest index";
    EXPECT_EQ (session.getProperty ("loaded_preset").toString(), "Warm Pad");

    SessionEffect b;
    ASSERT_TRUE (restore (b, blob));

    EXPECT_NEAR (b.getParam (1)->getValue(), 0.3f, 1.0e-6f);
    EXPECT_NEAR (b.getMixParam().getModulatedValue(), 60.0f, 1.0e-4f);
    EXPECT_NEAR (b.getOutputStrip().getVolume().getModulatedValue(), -6.0f, 1.0e-3f);
    EXPECT_EQ (b.extra.load(), 17);
    ASSERT_EQ (b.getModulators().size(), 2);
    EXPECT_EQ (b.getModulators()[0]->getTypeCode(), AutoMod::lfoType);
    EXPECT_EQ (dynamic_cast<StoredMod*> (b.getModulators()[0].get())->level, 0.25f);
    EXPECT_EQ (b.getModulators()[1]->getTypeCode(), AutoMod::adsrType);
    EXPECT_EQ (b.getModulators()[1]->getLinks()[0].target.get(), b.getParam (2));
    ASSERT_EQ (b.getMetaModulators().size(), 1) << "meta modulators are restored too";
    EXPECT_EQ (b.getMetaModulators()[0]->getLinks()[0].target.get(), b.getParam (2));
    EXPECT_FLOAT_EQ (b.getMetaModulators()[0]->getLinks()[0].depth, 0.75f);
    EXPECT_EQ (b.getMetaTree().getProperty ("name").toString(), "Warm Pad");

    // Same input, same output.
    for (auto* p : { static_cast<InternalPlugin*> (&a), static_cast<InternalPlugin*> (&b) })
        p->prepareToPlay (48000.0, 256);

    // The two processors run in step on equal input, so a setting lost in the blob would show as a
    // difference in sound. Only the left channel of the last block is compared: 30 blocks of 256
    // samples are 7680 samples, or 160 ms at 48 kHz.
    juce::AudioBuffer<float> outA (2, 256), outB (2, 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 30; ++block)
    {
        // Refilled for each block because processBlock works in place. The sample index runs on
        // across blocks, so the sine has no jump at a block edge.
        for (auto* buffer : { &outA, &outB })
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer->setSample (ch, i, std::sin ((float) (block * 256 + i) * 0.03f));

        a.processBlock (outA, midi);
        b.processBlock (outB, midi);
    }

    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (outA.getSample (0, i), outB.getSample (0, i), 1.0e-6f) << i;
}

TEST_F (SessionTest, SessionsWithoutModulatorsAndOlderForms)
{
    SessionEffect a;
    // An empty list has to be stored as an explicit 0. If the count were left out, the load would
    // take it as four, and a processor saved without modulators would come back with some.
    a.setNumModulators (0);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);
    const auto session = juce::ValueTree::readFromData (blob.getData(), blob.getSize()).getChildWithName ("SessionEffect");
    EXPECT_EQ ((int) session.getProperty ("numOfMods"), 0);
    EXPECT_FALSE (session.getChildWithName ("mod0").isValid());

    // A session without "numOfMods" means four.
    juce::ValueTree older ("state");
    juce::ValueTree olderSession ("SessionEffect");
    olderSession.getOrCreateChildWithName ("Drive", nullptr).setProperty ("value", 0.8, nullptr);
    older.appendChild (olderSession, nullptr);

    SessionEffect b;
    ASSERT_TRUE (restore (b, blobOf (older)));
    EXPECT_EQ (b.getModulators().size(), 4);
    EXPECT_NEAR (b.getParam (1)->getValue(), 0.8f, 1.0e-6f);
}

TEST_F (SessionTest, LegacyHexAndAutoFilterBlobsLoad)
{
    juce::ValueTree session ("Sweepwell");
    session.getOrCreateChildWithName ("Drive", nullptr).setProperty ("value", 0.2, nullptr);

    // The inner scope ends the stream before the bytes are used. A MemoryOutputStream trims its
    // block to the written length when it is destroyed, and the hex text below is made from the
    // block's full size.
    juce::MemoryBlock sessionBytes;
    {
        juce::MemoryOutputStream out (sessionBytes, false);
        session.writeToStream (out);
    }

    // In this form the root has no session child. The whole session sits in its "state" property
    // as hex text, so the loader has to turn the text into bytes and the bytes into a tree.
    juce::ValueTree hexOnly ("state");
    hexOnly.setProperty ("state", juce::String::toHexString (sessionBytes.getData(), (int) sessionBytes.getSize()), nullptr);

    SessionEffect hexReader ("Sweepwell");
    ASSERT_TRUE (restore (hexReader, blobOf (hexOnly)));
    EXPECT_NEAR (hexReader.getParam (1)->getValue(), 0.2f, 1.0e-6f);

    juce::ValueTree autoFilter ("state");
    // The child's name does not match the processor's, yet its Drive of 0.9 has to arrive. The two
    // cases store 0.2 and 0.9, both away from the default of 0.5.
    juce::ValueTree legacy ("AutoFilter");
    legacy.getOrCreateChildWithName ("Drive", nullptr).setProperty ("value", 0.9, nullptr);
    autoFilter.appendChild (legacy, nullptr);

    SessionEffect sweepwell ("Sweepwell");
    ASSERT_TRUE (restore (sweepwell, blobOf (autoFilter)));
    EXPECT_NEAR (sweepwell.getParam (1)->getValue(), 0.9f, 1.0e-6f);
}

TEST_F (SessionTest, UnreadableBlobsChangeNothingAndFuzzNeverCrashes)
{
    SessionEffect p;
    p.getMetaTree().setProperty ("name", "Keep Me", nullptr);
    const char garbage[] = "not a value tree at all";
    // The size includes the terminating zero of the text.
    p.setStateInformation (garbage, (int) sizeof (garbage));
    p.setStateInformation (nullptr, 0);
    // Checked without running the message loop first: a blob that cannot be read has to be refused
    // within setStateInformation itself and must leave no load pending.
    EXPECT_EQ (p.getMetaTree().getProperty ("name").toString(), "Keep Me");
    EXPECT_FALSE (p.isLoadInProgress());

    juce::MemoryBlock good;
    SessionEffect source;
    source.addMetaModulator();
    source.getOrCreateModulator (AutoMod::curveType, source.getParam (1));
    source.getStateInformation (good);

    // Counts the entries directly beside the user folder, files and folders alike, before and
    // after the fuzzing, to show that a damaged session cannot make the loader write there.
    const auto outside = dataFolder.getUserFolder().getParentDirectory();
    const auto before = outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    // The fixed seed gives the same byte changes in each run, so a crash can be repeated.
    juce::Random random (42);

    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryBlock mutated (good);
        auto* bytes = static_cast<juce::uint8*> (mutated.getData());

        // The bound is drawn anew on each pass. The first byte is always changed, and a pass with
        // k = 7 needs a draw of 7, so there are between one and eight writes, with small numbers
        // more likely.
        for (int k = 0; k < 1 + random.nextInt (8); ++k)
            bytes[random.nextInt ((int) mutated.getSize())] = (juce::uint8) random.nextInt (256);

        // Rounds 0, 3, 6 and so on also cut the blob short, to anything from 0 bytes to one less
        // than its size.
        const int length = round % 3 == 0 ? random.nextInt ((int) mutated.getSize()) : (int) mutated.getSize();
        SessionEffect target;
        target.setStateInformation (mutated.getData(), length);
        // The result is ignored, because a changed blob may be refused or may load. Surviving is
        // the test: the target must settle and then be destroyed at the end of the round without a
        // crash.
        testing_support::runMessageLoopUntil ([&] { return ! target.isBusy() && ! target.isLoadInProgress(); });
        target.waitForLoader (testing_support::patientWaitMs);
    }

    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), before) << "nothing written beside the data folder";
}

TEST_F (SessionTest, PendingLoadIsReplacedByANewerOne)
{
    SessionEffect p;
    p.getParam (1)->setValueInternal (0.5f); // audible, so the load fades first
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    // Refills the block each time, since processBlock overwrites it. Without fresh input the Drive
    // gain would halve the signal again and again until there was nothing audible left.
    auto runBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 256);

        p.processBlock (block, midi);
    };

    for (int i = 0; i < 40; ++i)
        runBlock();

    auto sessionWithDrive = [] (double drive)
    {
        juce::ValueTree state ("state");
        juce::ValueTree s ("SessionEffect");
        s.getOrCreateChildWithName ("Drive", nullptr).setProperty ("value", drive, nullptr);
        state.appendChild (s, nullptr);
        return blobOf (state);
    };

    const auto first = sessionWithDrive (0.1), second = sessionWithDrive (0.7);
    p.setStateInformation (first.getData(), (int) first.getSize());
    // Loading has two stages: in progress but not busy means that the session has been accepted
    // and the loader has not begun to apply it. No block is played between the two hand-overs, so
    // the fade has no audio to run in and the second blob meets the first still waiting.
    EXPECT_TRUE (p.isLoadInProgress() && ! p.isBusy()) << "audio runs: the load waits for the fade";

    p.setStateInformation (second.getData(), (int) second.getSize());

    // A host save while the load is pending stores the session being loaded.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto savedDrive = juce::ValueTree::readFromData (saved.getData(), saved.getSize())
                                .getChildWithName ("SessionEffect").getChildWithName ("Drive").getProperty ("value");
    EXPECT_DOUBLE_EQ ((double) savedDrive, 0.7);

    ChangeCounter changes;
    p.addChangeListener (&changes);

    // Blocks run until the load has ended, however long a loaded machine takes for it.
    const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

    // restore() would not do here, as it plays no audio. The blocks move the fade on and the
    // message loop delivers the change message, so both have to run in turn. If time runs out the
    // loop just ends, and the check on Drive reports it.
    while ((changes.count == 0 || p.isBusy()) && juce::Time::getMillisecondCounter() < giveUp)
    {
        runBlock();
        testing_support::runMessageLoopFor (2);
    }

    p.removeChangeListener (&changes);
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.7f, 1.0e-6f) << "only the newer load is applied";
}

TEST_F (SessionTest, SaveDuringARunningLoadReturnsTheTarget)
{
    SessionEffect source;
    source.getParam (1)->setValueInternal (0.9f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    SessionEffect p;
    p.slowLoadMs = 400;
    // Differs from the stored 0.9, so a save that took the live parameter instead of the session
    // being loaded would show 0.2.
    p.getParam (1)->setValueInternal (0.2f);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // Without this wait the save could come before the loader starts, and the test would miss the
    // case of a session that is being applied.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.isBusy(); }));

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto session = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("SessionEffect");
    EXPECT_NEAR ((double) session.getChildWithName ("Drive").getProperty ("value"), 0.9, 1.0e-6);
    EXPECT_TRUE (p.waitForLoader (testing_support::patientWaitMs)) << "the save did not stop the load";
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.9f, 1.0e-6f);
}

TEST_F (SessionTest, SavesDuringALoadOfAnOlderSessionStoreItAsHandedOver)
{
    // The older form lacks most of what the loader reads, so applying it adds
    // children (parameters, modulators) to the tree it works on.
    juce::ValueTree state ("state");
    juce::ValueTree session ("SessionEffect");
    // There is no "modType" and no "mod0" here: the "Attack" child alone has to make modulator 1
    // an ADSR, as checked at the end.
    juce::ValueTree mod1 ("mod1");
    mod1.appendChild (juce::ValueTree ("Attack"), nullptr);
    session.appendChild (mod1, nullptr);
    auto drive = session.getOrCreateChildWithName ("Drive", nullptr);
    drive.setProperty ("value", 0.8, nullptr);
    // The older way to store links: the depths stand at the target parameter, one per modulator in
    // order. "0 0.5" gives modulator 0 no link and modulator 1 a link to Drive with depth 0.5.
    drive.setProperty ("mod_scalars", "0 0.5", nullptr);
    state.appendChild (session, nullptr);
    // Copies of a ValueTree share the same node, so a real copy is needed to keep a reference that
    // later changes to session could not reach.
    const auto handedOver = session.createCopy();

    SessionEffect p;
    p.slowLoadMs = 300;
    const auto blob = blobOf (state);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.isBusy(); }));

    // The host saves again and again while the loader applies the session.
    int saves = 0, changed = 0;
    // Ends the loop after 4 seconds even if the load never finishes. The load is held for 300 ms
    // and each save is followed by a pause of 2 ms, which leaves room for well over the ten saves
    // asked for below.
    const auto deadline = juce::Time::getMillisecondCounter() + 4000;

    while (p.isLoadInProgress() && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto stored = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("SessionEffect");
        // isEquivalentTo compares properties and children all the way down, so a single parameter
        // or modulator child added by the loader counts as a change.
        changed += stored.isEquivalentTo (handedOver) ? 0 : 1;
        ++saves;
        juce::Thread::sleep (2);
    }

    EXPECT_GT (saves, 10);
    EXPECT_EQ (changed, 0) << "of " << saves << " saves stored something else than the session being loaded";

    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.8f, 1.0e-5f);
    const auto mods = p.getModulators();
    // The session has no "numOfMods", so four modulators are expected although it describes just
    // one.
    ASSERT_EQ (mods.size(), 4);
    EXPECT_EQ (mods[1]->getTypeCode(), AutoMod::adsrType);
    ASSERT_EQ (mods[1]->getNumLinks(), 1);
    EXPECT_FLOAT_EQ (mods[1]->getLinks()[0].depth, 0.5f);
}

TEST_F (SessionTest, LoadsCompleteWithoutAudioInBoundedTime)
{
    SessionEffect source;
    source.getParam (1)->setValueInternal (0.6f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    // A top-level processor that ran audio and then stopped (device gone, host stopped).
    SessionEffect p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    p.setUsesDefaultPreset (false);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    // 40 blocks of 256 samples are about 213 ms of sound at 48 kHz. The processor has then been
    // heard, so a load would normally ask for a fade.
    for (int i = 0; i < 40; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 256);

        p.processBlock (block, midi);
    }

    // Until a loader would count it as "no audio": no block for longer than that.
    const auto lastBlockMs = juce::Time::getMillisecondCounterHiRes();
    // The pause is measured from the last block by the clock, with 20 ms to spare, so that the
    // processor counts as silent when the blob arrives.
    ASSERT_TRUE (testing_support::waitUntil ([lastBlockMs]
    {
        return juce::Time::getMillisecondCounterHiRes() - lastBlockMs > InternalPlugin::PlugLoadSave::noAudioMs + 20;
    }));
    // The counter is static and may already hold timeouts from other loads in this process, so it
    // is compared with its value from before the load and not with zero.
    const auto timedOutBefore = InternalPlugin::PlugLoadSave::fadeWaitsThatTimedOut().load();
    ASSERT_TRUE (restore (p, blob));

    // A loader that found no audio waiting for its fade goes ahead at once; one that did
    // not would wait for its longest and go ahead only because that ran out.
    EXPECT_EQ (InternalPlugin::PlugLoadSave::fadeWaitsThatTimedOut().load(), timedOutBefore);
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.6f, 1.0e-6f);
}

TEST_F (SessionTest, LoaderRulesForCountsLockedModulatorsAndOlderDepths)
{
    SessionEffect p;
    // Starts with one modulator more than the session stores, so the load also has to shorten the
    // list from four to three.
    p.setNumModulators (4);
    p.setModulatorType (0, AutoMod::stepSequencerType);
    p.getModulators()[0]->locked = true;

    juce::ValueTree state ("state");
    juce::ValueTree s ("SessionEffect");
    s.setProperty ("numOfMods", 3, nullptr);

    juce::ValueTree mod0 ("mod0");                 // locked sequencer, stored as an LFO: stays
    mod0.setProperty ("modType", AutoMod::lfoType, nullptr);
    s.appendChild (mod0, nullptr);

    juce::ValueTree mod1 ("mod1");                 // older form: an "Attack" child makes an ADSR, no links
    mod1.appendChild (juce::ValueTree ("Attack"), nullptr);
    s.appendChild (mod1, nullptr);

    juce::ValueTree mod2 ("mod2");
    mod2.setProperty ("modType", AutoMod::lfoType, nullptr);
    juce::ValueTree links ("modLinks");
    juce::ValueTree outOfRange ("link");
    outOfRange.setProperty ("paramIndex", 4, nullptr); // == number of parameters: dropped
    outOfRange.setProperty ("scalar", 1.0, nullptr);
    links.appendChild (outOfRange, nullptr);
    links.appendChild (juce::ValueTree ("link"), nullptr); // an unresolved target: skipped
    mod2.appendChild (links, nullptr);
    s.appendChild (mod2, nullptr);

    auto tone = s.getOrCreateChildWithName ("Tone", nullptr);
    tone.setProperty ("value", 5.0, nullptr);
    // The list is shorter than the number of modulators: the sequencer gets 0, the ADSR 0.5, and
    // mod2 has no entry and gets no link. Together with the two unusable links above, mod2 ends up
    // with none.
    tone.setProperty ("mod_scalars", "0 0.5", nullptr);
    state.appendChild (s, nullptr);

    ASSERT_TRUE (restore (p, blobOf (state)));

    const auto mods = p.getModulators();
    ASSERT_EQ (mods.size(), 3);
    EXPECT_EQ (mods[0]->getTypeCode(), AutoMod::stepSequencerType);
    EXPECT_EQ (mods[1]->getTypeCode(), AutoMod::adsrType);
    ASSERT_EQ (mods[1]->getLinks().size(), 1) << "only the older per-parameter depth";
    EXPECT_EQ (mods[1]->getLinks()[0].target.get(), p.getParam (2));
    EXPECT_FLOAT_EQ (mods[1]->getLinks()[0].depth, 0.5f);
    EXPECT_EQ (mods[0]->getNumLinks(), 0) << "a depth of 0 adds nothing";
    EXPECT_EQ (mods[2]->getNumLinks(), 0);
}

TEST_F (SessionTest, StoredLinksAreCheckedOnLoad)
{
    // Text, as a preset file stores it: the depth is kept within -1..1 (not a number: 0),
    // and an index that is not a whole number names no parameter.
    const struct { const char* scalar; const char* index; int links; float depth; } table[] = {
        { "0.25", "2", 1, 0.25f },
        { "1e39", "2", 1, 1.0f },
        { "-1e39", "2", 1, -1.0f },
        { "inf", "2", 1, 1.0f },
        { "-inf", "2", 1, -1.0f },
        { "nan", "2", 1, 0.0f },
        { "abc", "2", 1, 0.0f },
        { "0.5", "abc", 0, 0.0f },
        { "0.5", "nan", 0, 0.0f },
        { "0.5", "1.5", 0, 0.0f },
        { "0.5", "1e39", 0, 0.0f },
    };

    // Each row runs once for ordinary and once for meta modulators, so both lists have to follow
    // the same rules. 1e39 fits a double but is beyond the largest float, about 3.4e38, so a plain
    // conversion would give infinity where the table asks for 1. As an index it is far outside the
    // range of an int.
    for (const char* list : { "mod", "metaMod" })
    {
        for (const auto& row : table)
        {
            juce::ValueTree state ("state");
            juce::ValueTree s ("SessionEffect");
            s.setProperty ("numOfMods", 1, nullptr);
            // Both counts are set in each case, although just one of the two lists has a stored
            // child; the other has to be built without one.
            s.setProperty ("numOfMetaMods", 1, nullptr);
            juce::ValueTree mod (juce::String (list) + "0");
            mod.setProperty ("modType", juce::String (list) == "mod" ? AutoMod::lfoType : AutoMod::metaType, nullptr);
            juce::ValueTree link ("link");
            link.setProperty ("paramIndex", row.index, nullptr);
            link.setProperty ("scalar", row.scalar, nullptr);
            mod.getOrCreateChildWithName ("modLinks", nullptr).appendChild (link, nullptr);
            s.appendChild (mod, nullptr);
            state.appendChild (s, nullptr);

            SessionEffect p;
            ASSERT_TRUE (restore (p, blobOf (state)));
            const auto m = juce::String (list) == "mod" ? p.getModulators()[0] : p.getMetaModulators()[0];
            // Stops the test before the modulator is used if the load did not create it.
            ASSERT_NE (m, nullptr);
            const auto links = m->getLinks();
            const auto where = juce::String (list) + " scalar " + row.scalar + ", index " + row.index;
            ASSERT_EQ (links.size(), row.links) << where;

            if (row.links > 0)
            {
                EXPECT_EQ (links[0].target.get(), p.getParam (2)) << where;
                // An exact comparison works because 0.25, 0, 1 and -1 have exact float values. A
                // link stored with depth 0 is kept here, unlike a 0 in the older "mod_scalars",
                // which adds no link.
                EXPECT_EQ (links[0].depth, row.depth) << where;
            }
        }
    }

    // The older per-parameter depths are text too.
    juce::ValueTree state ("state");
    juce::ValueTree s ("SessionEffect");
    s.setProperty ("numOfMods", 2, nullptr);
    // The first entry, 1e39, belongs to modulator 0 and must end at 1; the second, -inf, belongs
    // to modulator 1 and must end at -1.
    s.getOrCreateChildWithName ("Tone", nullptr).setProperty ("mod_scalars", "1e39 -inf", nullptr);
    state.appendChild (s, nullptr);

    SessionEffect p;
    ASSERT_TRUE (restore (p, blobOf (state)));

    for (int i = 0; i < 2; ++i)
    {
        const auto links = p.getModulators()[i]->getLinks();
        ASSERT_EQ (links.size(), 1) << i;
        EXPECT_EQ (links[0].depth, i == 0 ? 1.0f : -1.0f) << i;
    }
}

TEST_F (SessionTest, TwoQuickLoadsApplyOnlyTheSecond)
{
    SessionEffect p;
    p.slowLoadMs = 300;
    std::vector<juce::MemoryBlock> blobs;

    for (double drive : { 0.25, 0.75 })
    {
        SessionEffect source;
        source.getParam (1)->setValueInternal ((float) drive);
        // Gives 25 for the first session and 75 for the second. Both drive values are exact in
        // binary, so the cast to int cuts nothing off.
        source.extra = (int) (drive * 100);
        blobs.emplace_back();
        source.getStateInformation (blobs.back());
    }

    p.setStateInformation (blobs[0].getData(), (int) blobs[0].getSize());
    p.setStateInformation (blobs[1].getData(), (int) blobs[1].getSize());
    // extra can reach 75 only through the second session, and it is set before the slow part of
    // the load, hence the wait for isBusy() as well. A timeout is not checked here, but the two
    // lines below would then fail.
    testing_support::runMessageLoopUntil ([&] { return p.extra == 75 && ! p.isBusy(); });
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.75f, 1.0e-6f);
    EXPECT_EQ (p.extra.load(), 75);
}

//==============================================================================
/** A property of a saved tree that holds a number (or numbers as text), by its path of child indices. */
struct NumberSite
{
    // A path and not a tree handle, since a handle would always lead to the tree it was taken
    // from. The same path can be followed in each fresh copy; an empty one means the root.
    std::vector<int> path;
    juce::Identifier name;
};

bool holdsNumber (const juce::var& v)
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return true;

    const auto text = v.toString().trim();
    // Looks at the characters alone. That lets lists such as "0 0.5" count as numbers, while text
    // with other letters, such as "inf" or a preset name, does not.
    return v.isString() && text.isNotEmpty() && text.containsOnly ("0123456789.-+eE ");
}

// Visits a node's own properties first and then its children. The path is shared by all levels:
// each child index is pushed before the call and popped after it, and each site stores its own
// copy.
void collectNumberSites (const juce::ValueTree& tree, std::vector<int>& path, std::vector<NumberSite>& sites)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (holdsNumber (tree.getProperty (tree.getPropertyName (i))))
            sites.push_back ({ path, tree.getPropertyName (i) });

    for (int c = 0; c < tree.getNumChildren(); ++c)
    {
        path.push_back (c);
        collectNumberSites (tree.getChild (c), path, sites);
        path.pop_back();
    }
}

// Joins the node types along the path and the property name with slashes, as in
// "child/grandchild/property". The root's type is left out.
juce::String describe (const juce::ValueTree& root, const NumberSite& site)
{
    juce::String text;
    auto t = root;

    for (int c : site.path)
    {
        // Assigning a ValueTree makes the handle point to another node, so walking down does not
        // alter the tree.
        t = t.getChild (c);
        text << t.getType().toString() << "/";
    }

    return text + site.name.toString();
}

/** The parameters a modulator keeps: the common ones and those of its kind. */
std::vector<MidiParam*> parametersOf (AutoMod& m)
{
    // The pointers lead into the modulator itself, so they are good only as long as it lives. A
    // kind that matches none of the casts below adds nothing to these three.
    std::vector<MidiParam*> list { &m.syncParam, &m.rangeParam, &m.loopModeParam };

    if (auto* lfo = dynamic_cast<WaveGenMod*> (&m))
        list.insert (list.end(), { &lfo->freqParam, &lfo->ampParam, &lfo->offsetParam, &lfo->phaseParam, &lfo->skewParam });
    else if (auto* follower = dynamic_cast<EnvFollMod*> (&m))
        list.insert (list.end(), { &follower->attackParam, &follower->releaseParam, &follower->attackSlopeParam,
                                   &follower->releaseSlopeParam, &follower->holdParam });
    else if (auto* adsr = dynamic_cast<ADSRMod*> (&m))
        list.insert (list.end(), { &adsr->attackParam, &adsr->decayParam, &adsr->sustainParam, &adsr->releaseParam,
                                   &adsr->attackSlopeParam, &adsr->decaySlopeParam, &adsr->releaseSlopeParam });
    else if (auto* seq = dynamic_cast<SeqMod*> (&m))
        list.insert (list.end(), { &seq->stepsParam, &seq->shapeParam, &seq->skewParam, &seq->destParam, &seq->amtParam, &seq->lengthParam });
    else if (auto* curve = dynamic_cast<CurveMod*> (&m))
        list.insert (list.end(), { &curve->rateParam, &curve->depthParam });
    else if (auto* meta = dynamic_cast<MetaMod*> (&m))
        list.push_back (&meta->metaParam);

    return list;
}

/** Collects what is not a finite number inside its range: base values in 0..1, effective
    values in the full range, modulator outputs and link depths in -1..1. */
struct SanityCheck
{
    juce::StringArray faults;

    void parameter (MidiParam& p, const juce::String& where)
    {
        const float base = p.getValue();
        const float value = p.getModulatedValue();
        const auto& range = p.getFullRange();
        // A range may run downwards, with start above end, so the limits are sorted first.
        const float lo = juce::jmin (range.start, range.end), hi = juce::jmax (range.start, range.end);
        // Allows for float rounding in proportion to the width, but never less than 0.0001: a
        // range from 0 to 10 gets 0.001, one from 0 to 0.5 gets 0.0001.
        const float slack = 1.0e-4f * juce::jmax (1.0f, hi - lo);

        // isfinite has to be asked separately, because a comparison with NaN is false and NaN
        // would slip through the range tests. The base value gets no slack.
        if (! std::isfinite (base) || base < 0.0f || base > 1.0f)
            faults.add (where + p.getName (64) + " base " + juce::String (base));

        if (! std::isfinite (lo) || ! std::isfinite (hi) || ! std::isfinite (value) || value < lo - slack || value > hi + slack)
            faults.add (where + p.getName (64) + " value " + juce::String (value) + " in " + juce::String (lo) + ".." + juce::String (hi));

        const auto& current = p.getCurrentRange();

        if (! std::isfinite (current.start) || ! std::isfinite (current.end) || current.start < lo - slack || current.end > hi + slack)
            faults.add (where + p.getName (64) + " current range " + juce::String (current.start) + ".." + juce::String (current.end));
    }

    void modulators (const juce::ReferenceCountedArray<AutoMod>& list, const juce::String& where)
    {
        for (auto* m : list)
        {
            const auto name = where + "modulator " + juce::String (m->getTypeCode()) + " ";
            const float out = m->getCurrentValue();

            // The output may pass 1 by a rounding error of 0.0001, while a link depth below may
            // not, since the load is expected to clamp it to -1..1 exactly.
            if (! std::isfinite (out) || std::abs (out) > 1.0f + 1.0e-4f)
                faults.add (name + "output " + juce::String (out));

            for (const auto& link : m->getLinks())
                if (! std::isfinite (link.depth) || std::abs (link.depth) > 1.0f)
                    faults.add (name + "depth " + juce::String (link.depth));

            for (auto* p : parametersOf (*m))
                parameter (*p, name);
        }
    }

    void processor (InternalPlugin& p, const juce::String& where)
    {
        for (int i = 0; i < p.getNumParams(); ++i)
            if (auto* q = p.getParam (i))
                parameter (*q, where);

        // Checked by name, so they are covered whether or not they also appear among the numbered
        // parameters. One that does is reported twice if it is bad.
        for (auto* q : { &p.getEnabledParam(), &p.getMixParam() })
            parameter (*q, where);

        modulators (p.getModulators(), where);
        modulators (p.getMetaModulators(), where);
        modulators (p.getMidiModulators(), where);
    }
};

/** A top-level processor with every modulator kind linked, a meta knob and a built-in effect
    in a slot that has a modulator of its own. */
struct FuzzSource
{
    FuzzSource()
    {
        top.setUsesDefaultPreset (false);
        top.setEffectsHostMode (true);

        juce::PluginDescription gain;

        // If no entry matches, the description stays blank. The test does not go on in that case,
        // since it first asserts that loaded is true.
        for (const auto& d : getSharedData()->knownPlugins.getTypes())
            if (d.category == "Native" && d.uniqueId == 43)
                gain = d;

        auto slot = top.getEffectsHost()->getSlot (0);
        slot->setDescription (gain, true);
        loaded = testing_support::runMessageLoopUntil ([&] { return slot->hasPluginLoaded(); });

        // When the slot did not load, this is null and the step is skipped, so the constructor
        // never uses a missing effect.
        if (auto* native = loaded ? slot->getEffect()->getNativeModule() : nullptr)
            native->getOrCreateModulator (AutoMod::lfoType, native->getParam (0))->setLinkDepth (0, 0.5f);

        // The type code also picks the target, so each kind drives a parameter of its own and its
        // link is stored with a different index.
        for (int type : { AutoMod::lfoType, AutoMod::envelopeFollowerType, AutoMod::adsrType, AutoMod::stepSequencerType, AutoMod::curveType })
            top.getOrCreateModulator (type, top.getParam (BrindlexProcessor::firstControlIndex + type));

        top.addMetaModulator()->addLink (top.getParam (BrindlexProcessor::makeupIndex), 0.5f);
        // A range narrower than the full one, so that the saved tree holds range limits too and
        // the fuzz can put bad numbers in them.
        top.getParam (BrindlexProcessor::fadeSpeedIndex)->setCurrentRange (10.0f, 90.0f); // stores its current range
        top.getControlPoint (1).enabled = true;
    }

    BrindlexProcessor top;
    bool loaded = false;
};

/** restore() while audio keeps running (so the load needs no wait for silence), in 1 ms
    steps of the message loop: the fuzz loads hundreds of sessions. */
bool restoreWhilePlaying (InternalPlugin& p, const juce::MemoryBlock& blob, const std::function<void()>& playBlock)
{
    ChangeCounter changes;
    p.addChangeListener (&changes);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    auto* mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

    // Each pass plays one block, which lets a fade move on, and then gives the message loop 1 ms
    // to deliver the change message. restore() does only the second.
    while (! (changes.count > 0 && ! p.isBusy()) && juce::Time::getMillisecondCounter() < deadline)
    {
        playBlock();
        mm->runDispatchLoopUntil (1);
    }

    p.removeChangeListener (&changes);
    // Asks again instead of testing the clock, so a load that finishes in the last pass before the
    // deadline still counts as done.
    return changes.count > 0 && ! p.isBusy();
}

void checkAll (BrindlexProcessor& p, SanityCheck& check, const juce::String& where)
{
    check.processor (p, where);

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        const auto& cp = p.getControlPoint (j);

        for (float c : { cp.start_x, cp.start_y, cp.end_x, cp.end_y })
            if (! std::isfinite (c) || c < 0.0f || c > 1.0f)
                check.faults.add (where + "control point " + juce::String (j) + " coordinate " + juce::String (c));

        // The value is derived from the point's settings and any modulation, so it can be bad even
        // when the four coordinates are in range.
        const float v = p.getControlPointValue (j);

        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            check.faults.add (where + "control point " + juce::String (j) + " value " + juce::String (v));
    }

    // Each step can be null: the processor may have no effects host, a slot may be empty, and an
    // effect may have no native module. These are passed over, and built-in effects get the same
    // checks as the top level.
    if (auto* chain = p.getEffectsHost())
        for (int i = 0; i < chain->getNumSlots(); ++i)
            if (auto* effect = chain->getEffect (i))
                if (auto* native = effect->getNativeModule())
                    check.processor (*native, where + "slot " + juce::String (i) + " ");
}

TEST_F (SessionTest, HostileNumbersInEverySavedPropertyLeaveEverythingFiniteAndInRange)
{
    FuzzSource source;
    ASSERT_TRUE (source.loaded);
    juce::MemoryBlock good;
    source.top.getStateInformation (good);
    const auto original = juce::ValueTree::readFromData (good.getData(), good.getSize());

    std::vector<NumberSite> sites;
    std::vector<int> path;
    collectNumberSites (original, path, sites);
    // Guards the test itself: if collecting broke and found few sites, the loop below would pass
    // after testing next to nothing.
    ASSERT_GT (sites.size(), 200u) << "parameters, links, modulator settings, control points and the slot's session";

    // One target takes the sessions in turn, so whatever a load leaves behind is still there when
    // the next one begins.
    BrindlexProcessor target;
    target.setUsesDefaultPreset (false);
    target.setEffectsHostMode (true);
    target.prepareToPlay (48000.0, 256);

    // Written as text even where the saved property was a number, so the loader's conversion from
    // text is tested at each site.
    const char* hostile[] = { "inf", "-inf", "nan", "1e39", "-1e39", "", "abc" };
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    int blocksPlayed = 0;

    auto playBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                block.setSample (ch, i, 0.5f * std::sin ((float) (blocksPlayed * 256 + i) * 0.05f));

        target.processBlock (block, midi);
        // The buffer is reused, so it is emptied after each block; otherwise a note added once
        // would start again in every later block.
        midi.clear();
        ++blocksPlayed;
    };

    SanityCheck check;
    const auto started = juce::Time::getMillisecondCounter();

    // One counter runs through all pairs of site and value. With seven values, k = 15 is site 2
    // (15 / 7) with value 1 (15 % 7), which is "-inf". The loop ends early once 40 faults are
    // collected, to keep the report readable and the run short.
    for (size_t k = 0; k < sites.size() * std::size (hostile) && check.faults.size() < 40; ++k)
    {
        const auto& site = sites[k / std::size (hostile)];
        const juce::String value (hostile[k % std::size (hostile)]);
        // A fresh copy each time, so exactly one property is bad and a fault can be put down to
        // it.
        auto mutated = original.createCopy();
        auto node = mutated;

        for (int c : site.path)
            node = node.getChild (c);

        node.setProperty (site.name, value, nullptr);
        const auto where = describe (original, site) + " = \"" + value + "\": ";

        if (! restoreWhilePlaying (target, blobOf (mutated), playBlock))
        {
            // The checks are skipped for this session, because the loader may still be changing
            // the values they would read.
            check.faults.add (where + "the load did not finish");
            continue;
        }

        checkAll (target, check, where + "after load: ");
        // Bad settings may show only once the modulators run. The note reaches the first of the
        // four blocks below, so modulators that react to notes are started with the loaded values
        // before the second check.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        for (int b = 0; b < 4; ++b)
            playBlock();

        checkAll (target, check, where + "after blocks: ");
    }

    std::cout << sites.size() << " sites in " << (juce::Time::getMillisecondCounter() - started) << " ms" << std::endl;
    EXPECT_TRUE (check.faults.isEmpty()) << check.faults.joinIntoString ("\n");
}
} // namespace

} // namespace session_state_tests
