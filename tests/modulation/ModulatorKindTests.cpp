/*
 * Checks the modulator kinds through their common interface: creation by type code, save and
 * restore, locking, and block processing under load. KindHost gives the first tests a processor
 * whose parameters serve as link targets, and restore() puts a saved blob through its loader while
 * the message loop runs. The stress tests do without a processor and drive one modulator at a time
 * with a registered state: one thread processes blocks while others edit settings, load state or
 * change the rate. Atomics carry the progress between those threads; plain results are read only
 * after the join.
 */
#include "ModulatorTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include "processor/InternalPlugin.h"
#include "base/ProductConfig.h"
#include "modulation/ADSRMod.h"
#include "modulation/CurveMod.h"
#include "modulation/EnvFollMod.h"
#include "modulation/ModulatorFactory.h"
#include "modulation/SeqMod.h"
#include "modulation/WaveGenMod.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace modulator_kind_tests
{
namespace
{
using namespace modulator_testing;

/** A processor that makes its modulators the product's way, by type code. */
class KindHost : public InternalPlugin
{
public:
    KindHost()
        : InternalPlugin (stereoInOut())
    {
        // The tests reach these parameters by index, so their order matters: 0 to 2 are "Engage",
        // "X" and "Y", and 3 is "Cutoff". With a range of 0 to 1, plain and normalised values are
        // the same number.
        for (auto* name : { "Engage", "X", "Y", "Cutoff" })
            addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));

        registerParameters();
        setSlotModule (true);
    }

    const juce::String getName() const override { return "Kind Host"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

// Tells the kind by its class, through dynamic_cast, so a null pointer gives false. Codes without
// a case of their own share the default branch, which asks for a modulator whose own code is
// plainType and does not compare the code passed in.
bool isKind (const AutoMod* m, int code)
{
    switch (code)
    {
        case AutoMod::lfoType:
            return dynamic_cast<const WaveGenMod*> (m) != nullptr;
        case AutoMod::envelopeFollowerType:
            return dynamic_cast<const EnvFollMod*> (m) != nullptr;
        case AutoMod::adsrType:
            return dynamic_cast<const ADSRMod*> (m) != nullptr;
        case AutoMod::stepSequencerType:
            return dynamic_cast<const SeqMod*> (m) != nullptr;
        case AutoMod::curveType:
            return dynamic_cast<const CurveMod*> (m) != nullptr;
        default:
            return m != nullptr && m->getTypeCode() == AutoMod::plainType;
    }
}

// The position in this list is also the modulator's index in the tests below: the session test
// casts mods[0] to WaveGenMod, mods[1] to EnvFollMod and so on, and a reference cast throws if the
// order changes.
constexpr int kindCodes[] = { AutoMod::lfoType, AutoMod::envelopeFollowerType, AutoMod::adsrType, AutoMod::stepSequencerType, AutoMod::curveType };

class ModulatorKinds : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override { ProductConfig::reload(); }
};

/** Hands a blob to a processor and waits until the loader has applied it. */
bool restore (InternalPlugin& p, const juce::MemoryBlock& blob)
{
    struct Counter : juce::ChangeListener
    {
        // JUCE delivers change messages on the message thread, which is the one that runs the loop
        // below.
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        std::atomic<int> count { 0 };
    } changes;

    // Listening starts before the state is handed over, so that a change sent early in the load is
    // counted too.
    p.addChangeListener (&changes);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // Both conditions are needed: the change shows that something was applied, and isBusy() that
    // no work is left. If they are not met within the time limit, the caller gets false.
    const bool applied = testing_support::runMessageLoopUntil ([&]
                                                               { return changes.count > 0 && ! p.isBusy(); },
                                                               4000);
    // The listener is a local object, so it has to be taken off the broadcaster before it goes out
    // of scope.
    p.removeChangeListener (&changes);
    return applied;
}

// Turns everything saveState writes into text, so that two modulators can be compared in one go
// and a mismatch shows up readably in the test output.
juce::String stateOf (AutoMod& m)
{
    juce::ValueTree tree ("mod");
    m.saveState (tree);
    return tree.toXmlString();
}

//==============================================================================
TEST_F (ModulatorKinds, EachKindIsMadeByItsTypeCode)
{
    for (int code : { 0, 1, 2, 3, 4, 5, 6, 7, 42 })
    {
        auto made = ModulatorFactory::create (code);
        // Codes 5, 7 and 42 have no class and must give null; 0 to 4 and 6 must give an object.
        const bool hasClass = code <= 4 || code == 6;
        EXPECT_EQ (made != nullptr, hasClass) << code;

        if (made != nullptr)
        {
            EXPECT_EQ (made->getTypeCode(), code);
            EXPECT_TRUE (isKind (made.get(), code)) << code;
            // The empty slot's editor (the type chooser) and each kind's editor come from
            // the user interface.
            const std::unique_ptr<juce::Component> editor (made->createUI());
            EXPECT_TRUE (editor != nullptr) << code;
        }
    }

    KindHost host;

    for (int i = 0; i < (int) std::size (kindCodes); ++i)
    {
        host.setModulatorType (i, kindCodes[i]);
        EXPECT_TRUE (isKind (host.getModulators()[i].get(), kindCodes[i])) << kindCodes[i];
    }

    // Index 0 holds an LFO at this point, so this also shows that asking for the meta type
    // replaces it with a plain modulator instead of leaving it alone.
    host.setModulatorType (0, AutoMod::metaType);
    EXPECT_TRUE (isKind (host.getModulators()[0].get(), AutoMod::plainType)) << "meta knobs live in their own list";

    auto created = host.getOrCreateModulator (AutoMod::curveType, host.getParam (3));
    EXPECT_TRUE (isKind (created.get(), AutoMod::curveType));
    EXPECT_EQ (created->ownerParam.get(), host.getParam (3));
}

TEST_F (ModulatorKinds, EveryKindSurvivesTheSessionWithItsSettingsAndLinks)
{
    juce::MemoryBlock blob;
    juce::StringArray expected;

    // A different depth per kind, both signs, within the links' -1..1.
    auto depthFor = [] (int i) { return (i % 2 == 0 ? 0.2f : -0.2f) * (float) (i + 1); };

    {
        // The inner scope destroys this host before the restore, so only the blob and the expected
        // texts carry over to the second one.
        KindHost a;

        for (int i = 0; i < (int) std::size (kindCodes); ++i)
            a.setModulatorType (i, kindCodes[i]);

        auto mods = a.getModulators();
        dynamic_cast<WaveGenMod&> (*mods[0]).freqParam.setUnnormalisedValue (3.5f);
        dynamic_cast<WaveGenMod&> (*mods[0]).generator->waveType = 3;
        dynamic_cast<EnvFollMod&> (*mods[1]).envMin = -42.0f;
        dynamic_cast<ADSRMod&> (*mods[2]).attackParam.setUnnormalisedValue (120.0f);
        dynamic_cast<ADSRMod&> (*mods[2]).triggerLevel = 0.25f;
        auto& seq = dynamic_cast<SeqMod&> (*mods[3]);
        seq.drawStepValue (0.3f, 0.7f);
        seq.stepsParam.setUnnormalisedValue (8.0f);
        seq.renderTable(); // the change message would do it later
        auto& curve = dynamic_cast<CurveMod&> (*mods[4]);
        curve.rateParam.setUnnormalisedValue (333.0f);
        // The lambda is called on the spot to build the argument. Its tree gives a count of three
        // points but no properties for the points themselves.
        curve.curve.loadState ([]
                               {
            juce::ValueTree t ("curve");
            t.setProperty ("numPts", 3, nullptr);
            return t; }());

        for (int i = 0; i < mods.size(); ++i)
        {
            // For i = 0 to 4 the depths are about 0.2, -0.4, 0.6, -0.8 and 1.0, and the targets
            // are parameters 0, 1, 2, 3 and 0 again, so one parameter receives two links.
            mods[i]->addLink (a.getParam (i % 4), depthFor (i));
            // Taken after the link is added, so that the text and the blob describe the same final
            // settings.
            expected.add (stateOf (*mods[i]));
        }

        a.getStateInformation (blob);
    }

    KindHost b;
    ASSERT_TRUE (restore (b, blob));
    const auto mods = b.getModulators();
    ASSERT_EQ (mods.size(), (int) std::size (kindCodes));

    for (int i = 0; i < mods.size(); ++i)
    {
        EXPECT_TRUE (isKind (mods[i].get(), kindCodes[i])) << i;
        EXPECT_EQ (stateOf (*mods[i]), expected[i]) << "kind " << kindCodes[i];
        ASSERT_EQ (mods[i]->getNumLinks(), 1);
        // The link has to point at this host's own parameter of the same index; the host that
        // saved it is gone.
        EXPECT_EQ (mods[i]->getLinks()[0].target.get(), b.getParam (i % 4));
        EXPECT_FLOAT_EQ (mods[i]->getLinks()[0].depth, depthFor (i));
    }
}

TEST_F (ModulatorKinds, LockedSequencersOfTheTopLevelProcessorStaySequencers)
{
    KindHost host;
    // Keeping these pointers holds the first objects alive, so a replacement could not reuse an
    // old address and pass the identity checks below by chance.
    std::vector<AutoMod::Ptr> fixed;

    for (int p : { 0, 1, 2 }) // "Engage", "X" and "Y"
    {
        auto m = host.getOrCreateModulator (AutoMod::stepSequencerType, host.getParam (p));
        ASSERT_TRUE (isKind (m.get(), AutoMod::stepSequencerType));
        m->locked = true;
        fixed.push_back (m);
    }

    host.setModulatorType (1, AutoMod::lfoType);
    EXPECT_EQ (host.getModulators()[1].get(), fixed[1].get()) << "a locked modulator keeps its kind";

    // A session that stores an LFO at index 0 and a sequencer with 32 steps at index 2.
    juce::ValueTree state ("state");
    juce::ValueTree session ("KindHost");
    // The session is built by hand: a count, then one child per modulator, named by its index. The
    // child "mod1" carries no type at all, which the locked sequencer must survive as well.
    session.setProperty ("numOfMods", 3, nullptr);
    juce::ValueTree mod0 ("mod0");
    mod0.setProperty ("modType", AutoMod::lfoType, nullptr);
    session.appendChild (mod0, nullptr);
    session.appendChild (juce::ValueTree ("mod1"), nullptr);

    // A separate sequencer writes the stored settings, so the tree has the form that saveState
    // gives it. The 32 steps differ from the 16 expected of a sequencer whose settings were left
    // alone.
    SeqMod stored;
    stored.stepsParam.setUnnormalisedValue (32.0f);
    juce::ValueTree mod2 ("mod2");
    mod2.setProperty ("modType", AutoMod::stepSequencerType, nullptr);
    stored.saveState (mod2);
    session.appendChild (mod2, nullptr);
    state.appendChild (session, nullptr);

    juce::MemoryBlock blob;
    {
        // The stream grows its block ahead of need and trims it to the written size when
        // destroyed, so it must leave this scope before the blob is read.
        juce::MemoryOutputStream out (blob, false);
        state.writeToStream (out);
    }

    ASSERT_TRUE (restore (host, blob));
    const auto mods = host.getModulators();
    ASSERT_EQ (mods.size(), 3);

    // Compares addresses, not kinds: a new sequencer in the place of a locked one would fail here.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (mods[i].get(), fixed[(size_t) i].get()) << i;

    EXPECT_EQ (dynamic_cast<SeqMod&> (*mods[2]).stepsParam.getModulatedValue(), 32.0f) << "the same kind takes the stored state";
    // The state stored for index 0 belongs to an LFO, so this sequencer keeps its 16 steps.
    EXPECT_EQ (dynamic_cast<SeqMod&> (*mods[0]).stepsParam.getModulatedValue(), 16.0f);
}

TEST_F (ModulatorKinds, AnLfoModulatesWorkBlocksOfEverySizeWithoutAllocating)
{
    // Work blocks up to and past what a modulator's state holds, as a host block or
    // as an oversampled one; the parameter must follow the LFO to each block's end.
    struct Case
    {
        bool topLevel; // oversampled at 44.1 kHz
        int hostBlock;
        int workBlock;
    };

    const Case table[] = {
        { false, 4096, 4096 },
        { false, 8192, 8192 },
        { false, 10000, 10000 },
        { false, 16384, 16384 },
        { true, 5000, 10000 },
        { true, 8192, 16384 },
    };

    for (const auto& c : table)
    {
        ScopedTransport transport (48000.0);
        KindHost host;
        if (c.topLevel)
        {
            host.setEffectsHostMode (true);
            ASSERT_TRUE (host.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        }
        host.setUsesDefaultPreset (false);
        host.prepareToPlay (c.topLevel ? 44100.0 : 48000.0, c.hostBlock);
        // Makes sure the case really tests the size it names: a host block of 5000 must be
        // oversampled by 2 to give 10000.
        ASSERT_EQ (host.getBlockProcedure().getOversamplingFactor() * c.hostBlock, c.workBlock);
        // Read after prepareToPlay, so the expected curve uses the rate in force while the blocks
        // are processed.
        const double workRate = transport.shared->deviceSetup.sampleRate; // the rate modulators run at

        auto& target = *host.getParam (3);
        target.setValueInternal (0.5f);
        auto lfo = host.getOrCreateModulator (AutoMod::lfoType, &target);
        auto& wave = dynamic_cast<WaveGenMod&> (*lfo);
        wave.ampParam.setUnnormalisedValue (100.0f); // bipolar: 0.5 +- 0.5
        wave.freqParam.setUnnormalisedValue (0.7f);
        // Read back instead of repeating 0.7, so the expected sine follows the frequency the
        // parameter really reports.
        const double hz = wave.freqParam.getModulatedValue();

        constexpr int numBlocks = 8;
        juce::AudioBuffer<float> buffer (2, c.hostBlock);
        juce::MidiBuffer midi;
        // Sized before the audio thread starts, so that storing the results allocates nothing
        // while the counter is active.
        std::vector<float> seen ((size_t) numBlocks);
        // Starting at 99 makes the checks for zero fail if the thread never stores its counts.
        std::size_t allocations = 99, writes = 99;

        std::thread audio ([&]
                           {
            const testing_support::ScopedAllocationCounter counter;

            for (auto& value : seen)
            {
                buffer.clear();
                host.processBlock (buffer, midi);
                // Read straight after the block, so it holds the modulation at the block's end,
                // which the sine below is evaluated for.
                value = target.getModulatedValue();
            }

            allocations = counter.count();
            writes = counter.writes(); });
        audio.join();

        for (int b = 0; b < numBlocks; ++b)
        {
            // The LFO's value at the last work sample of the block.
            const double lastSample = (double) (b + 1) * c.workBlock - 1.0;
            // For b = 0 and a work block of 4096 at 48000 Hz, the last sample is 4095, about
            // 0.0853 s. At 0.7 Hz that is 0.0597 of a cycle, whose sine is about 0.366, so about
            // 0.683 is expected.
            const double expected = 0.5 + 0.5 * std::sin (juce::MathConstants<double>::twoPi * hz * lastSample / workRate);
            EXPECT_NEAR (seen[(size_t) b], expected, 2.0e-3) << "work block " << c.workBlock << ", block " << b;
        }

        EXPECT_EQ (allocations, 0u) << "work block " << c.workBlock;
        EXPECT_EQ (writes, 0u) << "work block " << c.workBlock;
    }
}

//==============================================================================
/** The range each kind's output must stay in, whatever its settings. */
juce::Range<float> outputRangeOf (int code)
{
    switch (code)
    {
        case AutoMod::lfoType:
            // The bounds come to -0.875 and 1.375. They hold both a swing of +-0.875 around zero
            // and the same swing raised by 0.5, which runs from -0.375 to 1.375.
            return { -0.5f * 1.75f, 0.5f * 2.75f }; // skewed frames reach +-1.75
        case AutoMod::stepSequencerType:
            return { -1.0f, 1.0f };
        default:
            return { 0.0f, 1.0f };
    }
}

/** Message thread: one random edit of the modulator, as a user or the host would make it. */
void randomEdit (AutoMod& m, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // Drives the odds below: pick (rng) == 0 holds for one draw in ten, pick (rng) < 5 for half of
    // them.
    std::uniform_int_distribution<int> pick (0, 9);

    auto randomise = [&] (MidiParam& p)
    { p.setValueInternal (unit (rng)); };

    for (auto* p : { &m.syncParam, &m.rangeParam, &m.loopModeParam })
        if (pick (rng) == 0)
            randomise (*p);

    if (auto* lfo = dynamic_cast<WaveGenMod*> (&m))
    {
        for (auto* p : { &lfo->freqParam, &lfo->ampParam, &lfo->phaseParam, &lfo->skewParam })
            randomise (*p);

        if (pick (rng) == 0)
            lfo->freqParam.setBeatQuantisation (pick (rng) < 5 ? 0 : 3);

        // Gives the odd numbers from -3 to 15, so negative wave types are tried too.
        if (pick (rng) == 0)
            lfo->generator->waveType = pick (rng) * 2 - 3;

        lfo->generator->blepOvertoneDepth = unit (rng) * 100.0f;
    }
    else if (auto* follower = dynamic_cast<EnvFollMod*> (&m))
    {
        for (auto* p : { &follower->attackParam, &follower->releaseParam, &follower->holdParam })
            randomise (*p);

        follower->envMin = -100.0f + 100.0f * unit (rng);
        // One time in ten both ends are equal, which leaves a range of zero width. Otherwise
        // envMax is drawn on its own from -100 to 20 and may land below envMin.
        follower->envMax = pick (rng) == 0 ? follower->envMin.load() : -100.0f + 120.0f * unit (rng);
    }
    else if (auto* adsr = dynamic_cast<ADSRMod*> (&m))
    {
        for (auto* p : { &adsr->attackParam, &adsr->decayParam, &adsr->sustainParam, &adsr->releaseParam, &adsr->attackSlopeParam, &adsr->decaySlopeParam, &adsr->releaseSlopeParam })
            randomise (*p);

        adsr->triggerLevel = unit (rng);
    }
    else if (auto* seq = dynamic_cast<SeqMod*> (&m))
    {
        for (auto* p : { &seq->stepsParam, &seq->shapeParam, &seq->skewParam, &seq->destParam, &seq->amtParam, &seq->lengthParam })
            randomise (*p);

        seq->setDrawing (pick (rng) < 5);
        // The first argument lies between 0 and 1, the value between -1 and 1.
        seq->drawStepValue (unit (rng), unit (rng) * 2.0f - 1.0f);

        // Now and then the steps are reloaded from a tree, so loading also runs while the audio
        // thread is processing.
        if (pick (rng) == 0)
        {
            juce::ValueTree tree ("mod0");
            tree.setProperty ("autoData", pick (rng) < 5 ? juce::var ("0.5 -0.5 1") : juce::var (""), nullptr);
            seq->loadState (tree);
        }
    }
    else if (auto* curveMod = dynamic_cast<CurveMod*> (&m))
    {
        randomise (curveMod->rateParam);
        randomise (curveMod->depthParam);
        auto& curve = curveMod->curve;

        {
            // The lock is held from clearing to the last new point, so that code taking the same
            // lock never sees a half-filled list. It is released before the path is rebuilt.
            const juce::ScopedLock sl (curve.pointLock);
            curve.points.clear();

            // Adds 0 to 9 points, so a curve without points is among the cases.
            for (int i = pick (rng); --i >= 0;)
            {
                auto* p = curve.points.add (new CurvePoint());
                p->x = unit (rng);
                p->y = unit (rng);
                p->curve_y = unit (rng);
                p->curveType = pick (rng) % 3;
            }
        }

        // The points were added with random x positions, so they have to be put in order before
        // the curve can be used.
        curve.sortAndRebuildPath (0.0f, 1.0f);
    }
}

TEST (ModulatorKindStress, TenSecondsOfRandomEditsAndTransportJumpsStayFiniteInRangeAndAllocationFree)
{
    ScopedTransport transport;
    auto& playHead = transport.shared->playHead;
    constexpr int blockLength = 512;
    // 480000 samples in blocks of 512 give 937 blocks; the half block left over is dropped.
    constexpr int numBlocks = 48000 * 10 / blockLength;

    for (int code : kindCodes)
    {
        auto m = ModulatorFactory::create (code);
        ASSERT_NE (m, nullptr);
        auto state = registeredState (*m);
        const auto range = outputRangeOf (code);

        // These two atomics link the threads: edits lets the audio loop go on, and done ends the
        // edit loop.
        std::atomic<bool> done { false };
        std::atomic<int> edits { 0 };
        std::size_t allocations = 0, writes = 0;
        int badSamples = 0;
        float worst = 0.0f;

        std::thread audio ([&]
                           {
            // Each thread has its own generator, as std::mt19937 may not be shared without a lock.
            // The fixed seeds repeat the same draws on each run, though not the same interleaving.
            std::mt19937 rng ((unsigned) code);
            std::uniform_real_distribution<double> ppq (-8.0, 2000.0);
            std::uniform_int_distribution<int> pick (0, 9);
            // Together with the signatures and levels below, this includes values that break a
            // careless division or comparison: a tempo of 0, a signature of 0/4 and an input level
            // that is NaN.
            const double tempos[] = { 0.0, 30.0, 97.5, 120.0, 300.0 };
            const int signatures[] = { 0, 1, 3, 4, 7 };
            const float levels[] = { 0.0f, 0.2f, 0.5f, 0.51f, 1.0f, 3.0f, std::numeric_limits<float>::quiet_NaN() };
            const testing_support::ScopedAllocationCounter counter;

            for (int block = 0; block < numBlocks; ++block)
            {
                // Paced so that edits land between the blocks all the way through.
                testing_support::waitUntil ([&] { return edits.load() >= block / 2; });

                // The transport as a host may move it: jumps, odd tempos and signatures.
                auto& pos = playHead.position;

                if (pick (rng) < 3)
                {
                    pos.setPpqPosition (ppq (rng));
                    pos.setBpm (tempos[pick (rng) % 5]);
                    pos.setTimeSignature (juce::AudioPlayHead::TimeSignature { signatures[pick (rng) % 5], 4 });
                }
                else
                {
                    // Without a jump the position creeps on by 0.02 quarter notes a block; the
                    // fallback covers a position that has not been set yet.
                    pos.setPpqPosition (pos.getPpqPosition().orFallback (0.0) + 0.02);
                }

                // Publishing comes after all changes to the position and before process, so the
                // block runs with the complete new position.
                playHead.publish();

                // One block in ten is short, from 1 sample to 1 + 9 * 37 = 334.
                state->blockLength = pick (rng) == 0 ? 1 + pick (rng) * 37 : blockLength;
                state->inputLevel = levels[(size_t) pick (rng) % std::size (levels)];
                m->process (state);

                // Scans the whole output buffer, not just the blockLength samples of this block.
                for (const auto v : state->output)
                {
                    // The isfinite test is needed beside the range: comparisons with NaN are
                    // false, so NaN would pass both limits. The margin of 1.0e-6 allows for
                    // rounding.
                    if (! std::isfinite (v) || v < range.getStart() - 1.0e-6f || v > range.getEnd() + 1.0e-6f)
                    {
                        ++badSamples;
                        // Holds the latest bad value as an example for the message, not the
                        // largest one.
                        worst = v;
                    }
                }
            }

            allocations = counter.count();
            writes = counter.writes();
            // Set last, once the counts are stored, because it ends the edit loop in the main
            // thread.
            done = true; });

        std::mt19937 rng (1000u + (unsigned) code);

        while (! done.load())
        {
            randomEdit (*m, rng);

            // Counted after the edit is complete, since the audio thread waits for this number
            // before it starts a block.
            if (++edits % 16 == 0)
                testing_support::runMessageLoopFor (1); // change messages: the sequencer re-renders
        }

        audio.join();
        // The last block, 936, waits for 468 edits, which is also numBlocks / 2, so fewer would
        // mean the edits did not keep pace.
        EXPECT_GE (edits.load(), numBlocks / 2) << "kind " << code;
        EXPECT_EQ (badSamples, 0) << "kind " << code << ", e.g. " << worst;
        EXPECT_EQ (allocations, 0u) << "kind " << code;
        EXPECT_EQ (writes, 0u) << "kind " << code;
        // Unregistered only after the join, when no thread is processing with this state any more.
        m->removeModState (state);
    }
}

TEST (ModulatorKindStress, RateChangesAndGeneratorLoadsOnOtherThreadsDoNotRaceTheAudioThread)
{
    // The message thread changes the shared rate and a loader thread loads the LFO's
    // generator while the audio thread runs each kind; run under the thread sanitizer.
    ScopedTransport transport;
    constexpr int numBlocks = 3000;

    for (int code : kindCodes)
    {
        auto m = ModulatorFactory::create (code);
        ASSERT_NE (m, nullptr);
        auto state = registeredState (*m);
        // Null for the other kinds, whose loader thread then ends at once.
        auto* lfo = dynamic_cast<WaveGenMod*> (m.get());

        juce::ValueTree generatorState ("WaveGenProcessor");
        generatorState.setProperty ("phaseAngleTarget", 1.25, nullptr);
        generatorState.setProperty ("skew", 0.3, nullptr);

        std::atomic<bool> done { false };
        std::size_t allocations = 99, writes = 99;
        int badSamples = 0;

        std::thread audio ([&]
                           {
            const testing_support::ScopedAllocationCounter counter;

            for (int block = 0; block < numBlocks; ++block)
            {
                state->blockLength = 256;
                // The level is 1 for blocks 0 to 6, 0 for blocks 7 to 13 and so on, so the input
                // keeps switching between loud and silent during the run.
                state->inputLevel = (block / 7) % 2 == 0 ? 1.0f : 0.0f;
                m->process (state);

                // Only finiteness is checked here; the output range is covered by the test above.
                for (const auto v : state->output)
                    if (! std::isfinite (v))
                        ++badSamples;
            }

            allocations = counter.count();
            writes = counter.writes();
            done = true; });

        std::thread loader ([&]
                            {
            while (lfo != nullptr && ! done.load())
            {
                lfo->generator->loadState (generatorState);
                std::this_thread::yield();
            } });

        const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0 };

        for (int i = 0; ! done.load(); ++i)
        {
            // Goes on until the audio thread is done, so the rate may change between blocks or in
            // the middle of one.
            transport.shared->deviceSetup.sampleRate = rates[i % 4];
            std::this_thread::yield();
        }

        // The audio thread sets done, which is what lets the loader leave its loop and be joined
        // next.
        audio.join();
        loader.join();
        EXPECT_EQ (badSamples, 0) << "kind " << code;
        EXPECT_EQ (allocations, 0u) << "kind " << code;
        EXPECT_EQ (writes, 0u) << "kind " << code;

        m->removeModState (state);
    }
}
} // namespace

} // namespace modulator_kind_tests
