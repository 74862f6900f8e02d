#include "core/InternalPlugin.h"
#include "core/PresetFiles.h"
#include "core/ProductConfig.h"
#include "core/SharedConstants.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
/** A modulator kind with a fixed output and one stored setting, for sessions. */
class StoredMod : public AutoMod
{
public:
    explicit StoredMod (int code) { typeCode = code; }

    void process (ModState::Ptr state) override
    {
        state->output.resize (state->blockLength);
        juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), level, state->blockLength);
    }

    void saveState (juce::ValueTree tree) override { tree.setProperty ("level", level, nullptr); }

    void loadState (juce::ValueTree tree) override
    {
        AutoMod::loadState (tree);
        level = tree.getProperty ("level", 1.0f);
    }

    float level = 1.0f;
};

/** A small effect: a gain from its "Drive" parameter, modulators of every kind code. */
class SessionEffect : public InternalPlugin
{
public:
    explicit SessionEffect (juce::String processorName = "Session Effect")
        : InternalPlugin (stereoInOut()), name (std::move (processorName))
    {
        addParam (std::make_unique<MidiParam> (mixParam));
        auto& drive = addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f)));
        drive.setDefaultValue (0.5f, true);
        addParam (std::make_unique<MidiParam> ("Tone", juce::NormalisableRange<float> (0.0f, 10.0f)));
        addParam (std::make_unique<MidiParam> ("Tone Copy", *getParam (2))); // shares Tone's value object
        registerParameters();
        isSlotModule = true;
    }

    ~SessionEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return name; }
    void prepareInternal (double, int) override {}

    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.applyGain (getParam (1)->getModulatedValue());
    }

    void saveExtraState (juce::ValueTree session) override { session.setProperty ("extra", extra.load(), nullptr); }

    void loadExtraState (juce::ValueTree session) override
    {
        extra = (int) session.getProperty ("extra", 0);

        if (slowLoadMs > 0)
            juce::Thread::sleep (slowLoadMs);
    }

    std::atomic<int> extra { 0 }; // written by the loader, read by the test
    int slowLoadMs = 0;

protected:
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
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    std::atomic<int> count { 0 };
};

/** Hands a blob to a processor and waits until the loader has applied it. */
bool restore (InternalPlugin& p, const juce::MemoryBlock& blob)
{
    ChangeCounter changes;
    p.addChangeListener (&changes);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    const bool applied = testing_support::runMessageLoopUntil ([&] { return changes.count > 0 && ! p.isBusy(); }, 4000);
    p.removeChangeListener (&changes);
    return applied;
}

juce::MemoryBlock blobOf (const juce::ValueTree& state)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    state.writeToStream (out);
    return block;
}

class SessionTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override { ProductConfig::reload(); }
};

//==============================================================================
TEST_F (SessionTest, BlobRoundTripsEverythingAndTheCopySoundsTheSame)
{
    juce::MemoryBlock blob;
    SessionEffect a;
    a.getParam (1)->setValueInternal (0.3f);
    a.mixParam.setUnnormalisedValue (60.0f);
    a.outputStrip.getVolume().setUnnormalisedValue (-6.0f);
    a.extra = 17;
    a.metaTree.setProperty ("name", "Warm Pad", nullptr);
    a.metaTree.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 5, nullptr);

    auto lfo = a.getOrCreateModulator (AutoMod::lfoType, a.getParam (1));
    dynamic_cast<StoredMod&> (*lfo).level = 0.25f;
    a.setModulatorType (1, AutoMod::adsrType);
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
    EXPECT_NEAR (b.mixParam.getModulatedValue(), 60.0f, 1.0e-4f);
    EXPECT_NEAR (b.outputStrip.getVolume().getModulatedValue(), -6.0f, 1.0e-3f);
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

    juce::AudioBuffer<float> outA (2, 256), outB (2, 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 30; ++block)
    {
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

    juce::MemoryBlock sessionBytes;
    {
        juce::MemoryOutputStream out (sessionBytes, false);
        session.writeToStream (out);
    }

    juce::ValueTree hexOnly ("state");
    hexOnly.setProperty ("state", juce::String::toHexString (sessionBytes.getData(), (int) sessionBytes.getSize()), nullptr);

    SessionEffect hexReader ("Sweepwell");
    ASSERT_TRUE (restore (hexReader, blobOf (hexOnly)));
    EXPECT_NEAR (hexReader.getParam (1)->getValue(), 0.2f, 1.0e-6f);

    juce::ValueTree autoFilter ("state");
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
    p.metaTree.setProperty ("name", "Keep Me", nullptr);
    const char garbage[] = "not a value tree at all";
    p.setStateInformation (garbage, (int) sizeof (garbage));
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (p.getMetaTree().getProperty ("name").toString(), "Keep Me");
    EXPECT_FALSE (p.isLoadInProgress());

    juce::MemoryBlock good;
    SessionEffect source;
    source.addMetaModulator();
    source.getOrCreateModulator (AutoMod::curveType, source.getParam (1));
    source.getStateInformation (good);

    const auto outside = dataFolder.getUserFolder().getParentDirectory();
    const auto before = outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    juce::Random random (42);

    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryBlock mutated (good);
        auto* bytes = static_cast<juce::uint8*> (mutated.getData());

        for (int k = 0; k < 1 + random.nextInt (8); ++k)
            bytes[random.nextInt ((int) mutated.getSize())] = (juce::uint8) random.nextInt (256);

        const int length = round % 3 == 0 ? random.nextInt ((int) mutated.getSize()) : (int) mutated.getSize();
        SessionEffect target;
        target.setStateInformation (mutated.getData(), length);
        testing_support::runMessageLoopUntil ([&] { return ! target.isBusy() && ! target.isLoadInProgress(); }, 500);
        target.waitForLoader (2000);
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
    EXPECT_TRUE (p.loadPending.load()) << "audio runs: the load waits for the fade";

    p.setStateInformation (second.getData(), (int) second.getSize());

    // A host save while the load is pending stores the session being loaded.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto savedDrive = juce::ValueTree::readFromData (saved.getData(), saved.getSize())
                                .getChildWithName ("SessionEffect").getChildWithName ("Drive").getProperty ("value");
    EXPECT_DOUBLE_EQ ((double) savedDrive, 0.7);

    ChangeCounter changes;
    p.addChangeListener (&changes);

    for (int i = 0; i < 200 && (changes.count == 0 || p.isBusy()); ++i)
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
    p.getParam (1)->setValueInternal (0.2f);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.isBusy(); }, 2000));

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto session = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("SessionEffect");
    EXPECT_NEAR ((double) session.getChildWithName ("Drive").getProperty ("value"), 0.9, 1.0e-6);
    EXPECT_TRUE (p.waitForLoader (4000)) << "the save did not stop the load";
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.9f, 1.0e-6f);
}

TEST_F (SessionTest, SavesDuringALoadOfAnOlderSessionStoreItAsHandedOver)
{
    // The older form lacks most of what the loader reads, so applying it adds
    // children (parameters, modulators) to the tree it works on.
    juce::ValueTree state ("state");
    juce::ValueTree session ("SessionEffect");
    juce::ValueTree mod1 ("mod1");
    mod1.appendChild (juce::ValueTree ("Attack"), nullptr);
    session.appendChild (mod1, nullptr);
    auto drive = session.getOrCreateChildWithName ("Drive", nullptr);
    drive.setProperty ("value", 0.8, nullptr);
    drive.setProperty ("mod_scalars", "0 0.5", nullptr);
    state.appendChild (session, nullptr);
    const auto handedOver = session.createCopy();

    SessionEffect p;
    p.slowLoadMs = 300;
    const auto blob = blobOf (state);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.isBusy(); }, 2000));

    // The host saves again and again while the loader applies the session.
    int saves = 0, changed = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 4000;

    while (p.isLoadInProgress() && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        const auto stored = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("SessionEffect");
        changed += stored.isEquivalentTo (handedOver) ? 0 : 1;
        ++saves;
        juce::Thread::sleep (2);
    }

    EXPECT_GT (saves, 10);
    EXPECT_EQ (changed, 0) << "of " << saves << " saves stored something else than the session being loaded";

    ASSERT_TRUE (p.waitForLoader (4000));
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.8f, 1.0e-5f);
    const auto mods = p.getModulators();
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
    p.effectsHostMode = true;
    p.usesDefaultPreset = false;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    for (int i = 0; i < 40; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 256);

        p.processBlock (block, midi);
    }

    juce::Thread::sleep (150);
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (restore (p, blob));
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1500u);
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.6f, 1.0e-6f);
}

TEST_F (SessionTest, LoaderRulesForCountsLockedModulatorsAndOlderDepths)
{
    SessionEffect p;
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

TEST_F (SessionTest, TwoQuickLoadsApplyOnlyTheSecond)
{
    SessionEffect p;
    p.slowLoadMs = 300;
    std::vector<juce::MemoryBlock> blobs;

    for (double drive : { 0.25, 0.75 })
    {
        SessionEffect source;
        source.getParam (1)->setValueInternal ((float) drive);
        source.extra = (int) (drive * 100);
        blobs.emplace_back();
        source.getStateInformation (blobs.back());
    }

    p.setStateInformation (blobs[0].getData(), (int) blobs[0].getSize());
    p.setStateInformation (blobs[1].getData(), (int) blobs[1].getSize());
    testing_support::runMessageLoopUntil ([&] { return p.extra == 75 && ! p.isBusy(); }, 5000);
    EXPECT_NEAR (p.getParam (1)->getValue(), 0.75f, 1.0e-6f);
    EXPECT_EQ (p.extra.load(), 75);
}
} // namespace
