/*
 * Drives a filter effect through its public interface and checks labels, ranges, saved sessions,
 * measured sound, response curve and real-time behaviour. Most sound checks follow one path: set
 * topology and mode, set the knobs, prepare, feed sine or noise blocks, then compare the output
 * level with a limit, a second instance or the filter's own magnitude formula. Session checks edit
 * a saved state tree and load it back while the message loop runs, because loading finishes
 * asynchronously. Topology and mode come before the knobs, since they decide the second and third
 * knobs' ranges and labels.
 */
#include "effects/filter/SweepwellProcessor.h"

#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "ui/effects/SweepwellUI.h"
#include "base/SharedConstants.h"
#include "effects/EffectTestSupport.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"
#include "support/ThreadCpuTime.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace sweepwell_processor_tests
{
namespace
{
using namespace effect_testing;
using P = SweepwellProcessor;

// Counts change notifications so that a test can poll for them. The counter is atomic, so it may
// be read on a thread other than the one delivering the callback.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    std::atomic<int> count { 0 };
};

class SweepwellTest : public testing_support::TempDataFolderTest
{
protected:
    // The framework builds a new fixture for each test, so this transport is set up anew each time
    // and nothing carries over from the test before.
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };

    // The index must belong to an existing parameter, because the pointer is dereferenced at once.
    static MidiParam& knob (SweepwellProcessor& s, int index) { return *s.getParam (index); }

    /** Hands a session to the processor's loader and waits until it is applied. */
    static bool restore (SweepwellProcessor& p, const juce::MemoryBlock& blob)
    {
        ChangeCounter changes;
        // Listening starts before the load is handed over, so a notification sent early in the
        // load is still counted.
        p.addChangeListener (&changes);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // Both conditions matter: a processor that is not busy may not have announced the new
        // state yet, and an announcement may arrive while work is still going on. The result is
        // false if this never comes true before the wait gives up.
        const bool applied = testing_support::runMessageLoopUntil ([&] { return changes.count > 0 && ! p.isBusy(); });
        // The counter lives on this stack frame, so it has to be unregistered before the function
        // returns, even when the wait failed.
        p.removeChangeListener (&changes);
        return applied;
    }

    // Saves the processor's current state, lets the caller change its "Sweepwell" child and
    // serialises the whole tree again. Everything the edit leaves alone therefore stays as the
    // processor wrote it.
    static juce::MemoryBlock blobWithSession (SweepwellProcessor& p, const std::function<void (juce::ValueTree&)>& edit)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        auto state = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
        // A ValueTree is a handle to shared data, so changes made through this child also appear
        // in the parent tree that is written out below.
        auto session = state.getChildWithName ("Sweepwell");
        edit (session);
        juce::MemoryBlock out;
        juce::MemoryOutputStream stream (out, false);
        state.writeToStream (stream);
        return out;
    }

    /** Gain in dB of a sine through the effect (nested: no modulation, no mix). */
    static double levelDb (SweepwellProcessor& s, double frequency, double rate = 48000.0)
    {
        // Preparing before each sine keeps the measurements apart: every frequency starts from a
        // freshly prepared processor. A caller need not prepare it first.
        s.prepareToPlay (rate, 512);
        juce::MidiBuffer midi;
        return sineGainDb ([&] (juce::AudioBuffer<float>& b) { s.processBlock (b, midi); }, frequency, rate, 512, 0.4);
    }

    // Returns one level per frequency, in the order given, so two results can be compared index by
    // index.
    static std::vector<double> responseDb (SweepwellProcessor& s, const std::vector<double>& frequencies)
    {
        std::vector<double> out;

        for (auto f : frequencies)
            out.push_back (levelDb (s, f));

        return out;
    }
};

//==============================================================================
TEST_F (SweepwellTest, IsEffectTwoWithItsParametersModulatorsAndPanel)
{
    // The effect is made by the factory from its type id, so the test covers the registration as
    // well as the class.
    auto effect = createInternalPlugin (P::effectTypeId);
    auto* s = dynamic_cast<SweepwellProcessor*> (effect.get());
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (s->getName(), "Sweepwell");
    EXPECT_EQ (s->getUniqueId(), 2);
    ASSERT_EQ (s->getParameters().size(), P::numParameters);

    // The identifier and the shown label are separate on purpose: "Freq" is shown as "Cutoff" and
    // "Drive" as "Spread", while saved sessions keep the first name of each pair.
    struct Row { int index; const char* identifier; const char* shown; float min, max, defaultValue; const char* unit; };
    const Row rows[] {
        { P::freqIndex, "Freq", "Cutoff", 20.0f, 20000.0f, 1000.0f, "Hz" },
        { P::resIndex, "Res", "Res", 0.01f, 10.0f, 0.707f, "" },
        { P::driveIndex, "Drive", "Spread", 0.0f, 100.0f, 0.0f, "%" },
        { P::slopeIndex, "Slope", "Slope", 12.0f, 96.0f, 12.0f, "dB" },
        { P::modeIndex, "Mode", "Mode", 0.0f, 18.0f, 0.0f, "" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.shown);
        auto& p = knob (*s, r.index);
        EXPECT_EQ (p.getChildName().toString(), r.identifier) << "sessions name the child by the created name";
        EXPECT_EQ (p.getParamName(), r.shown);
        EXPECT_NEAR (p.getCurrentRange().start, r.min, 1.0e-4f);
        EXPECT_NEAR (p.getCurrentRange().end, r.max, 1.0e-3f);
        // The tolerance is a thousandth of the range, because the default passes through a
        // normalised float. That is about 20 Hz for the cutoff (0.001 x 19980) and 0.1 for a
        // percentage.
        EXPECT_NEAR (p.getFullRange().convertFrom0to1 (p.getDefaultValue()), r.defaultValue, 1.0e-3f * (r.max - r.min));
        EXPECT_NEAR (p.getModulatedValue(), r.defaultValue, 1.0e-3f * (r.max - r.min)) << "a new effect plays at its defaults";
        EXPECT_EQ (p.getUnits(), r.unit);
    }

    auto* lfo = s->getLfo();
    ASSERT_NE (lfo, nullptr);
    EXPECT_TRUE (lfo->locked);
    const juce::StringArray lfoNames { "LFO Freq", "LFO %", "LFO Skew", "LFO Phase" };
    const MidiParam* lfoParams[] { &lfo->freqParam, &lfo->ampParam, &lfo->skewParam, &lfo->phaseParam };

    // The four LFO parameters are addressed by consecutive indices from lfoFreqIndex, so both
    // arrays above must keep that same order.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (knob (*s, P::lfoFreqIndex + i).getParamName(), lfoNames[i]);
        // Equal value objects show that the effect's parameter and the LFO's own one share a
        // single value. With two separate values, moving one would leave the other behind.
        EXPECT_EQ (knob (*s, P::lfoFreqIndex + i).getValueObject(), lfoParams[i]->getValueObject()) << lfoNames[i];
    }

    EXPECT_EQ (knob (*s, P::enabledIndex).getValueObject(), s->getEnabledParam().getValueObject());
    EXPECT_EQ (knob (*s, P::mixIndex).getValueObject(), s->getMixParam().getValueObject());
    EXPECT_FLOAT_EQ (knob (*s, P::enabledIndex).getValue(), 1.0f);
    EXPECT_FLOAT_EQ (knob (*s, P::mixIndex).getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ (knob (*s, P::lfoWarpIndex).getDefaultValue(), 0.5f);
    EXPECT_FLOAT_EQ (knob (*s, P::lfoPhaseIndex).getDefaultValue(), 0.5f);

    const auto mods = s->getModulators();
    ASSERT_EQ (mods.size(), 2);
    EXPECT_EQ (mods[1]->getTypeCode(), AutoMod::plainType);
    ASSERT_EQ (lfo->getNumLinks(), 1) << "the LFO sweeps the cutoff, by \"LFO %\"";
    EXPECT_EQ (lfo->getLinks()[0].target->getValueObject(), knob (*s, P::freqIndex).getValueObject());
    // The link to the cutoff exists from the start, but an amount of zero keeps it silent until
    // "LFO %" is raised.
    EXPECT_FLOAT_EQ (lfo->ampParam.getModulatedValue(), 0.0f);
    EXPECT_EQ (s->getOrCreateModulator (AutoMod::lfoType, &knob (*s, P::resIndex)).get() == lfo, false)
        << "the locked LFO is never handed to another parameter";

    // Declared after the effect, so it is destroyed first and the panel never outlives the
    // processor it shows.
    std::unique_ptr<juce::Component> ui (s->createUI());
    auto* panel = dynamic_cast<SweepwellUI*> (ui.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getKnobs().size(), P::numParameters);
    EXPECT_EQ (panel->getKnobs().knob (P::freqIndex)->getParam()->getParamName(), "Cutoff");
    // The layout runs explicitly because the knob bounds are checked next, without the panel ever
    // being put on screen.
    panel->resized();

    for (auto* k : panel->getKnobs())
        EXPECT_TRUE (panel->getLocalBounds().contains (k->getBounds()));

    snapshots::Sheet sheet ("Sweepwell panel", 1, panel->getWidth() + 20, panel->getHeight() + 40);
    sheet.add ("Sweepwell", *panel);
    EXPECT_TRUE (sheet.save ("sweepwell-panel").existsAsFile());
}

TEST_F (SweepwellTest, AnalyserIsItsChildButLaterProcessorsOfTheThreadAreNot)
{
    SweepwellProcessor s;
    EXPECT_EQ (s.getAnalyser().getParent(), &s);
    // Built on the same thread while the first processor is still alive, so a parent left over
    // from constructing the analyser would show up here.
    GainProcessor later;
    EXPECT_EQ (later.getParent(), nullptr);
}

TEST_F (SweepwellTest, KnobsFollowModeAndTopology)
{
    struct Case { int topology, mode, knobIndex; const char* name; float min, max, defaultValue; const char* unit; };
    const Case cases[] {
        { 13, FilterMode::peak, P::resIndex, "Boost", -24.0f, 24.0f, 0.0f, "dB" },
        { 13, FilterMode::peak, P::driveIndex, "Spread", 0.0f, 100.0f, 0.0f, "%" },
        { 18, FilterMode::lowPass, P::driveIndex, "Morph", 0.0f, 100.0f, 0.0f, "%" },
        { 18, FilterMode::lowPass, P::resIndex, "Res", 0.01f, 10.0f, 0.707f, "" },
        { 13, FilterMode::lowPass, P::freqIndex, "Cutoff", 20.0f, 20000.0f, 1000.0f, "Hz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.topology) + " / " + juce::String (c.mode) + " " + c.name);
        // Each case starts from a new processor, so labels and ranges left by an earlier case
        // cannot make a later one pass.
        SweepwellProcessor s;
        ChangeCounter changes;
        s.addChangeListener (&changes);
        s.setTopology (c.topology);
        s.setFilterMode (c.mode);
        // Change notifications arrive as posted messages, so they are delivered before the
        // listener is removed and the count is read.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        s.removeChangeListener (&changes);

        auto& p = knob (s, c.knobIndex);
        EXPECT_EQ (p.getParamName(), c.name);
        EXPECT_NEAR (p.getFullRange().start, c.min, 1.0e-4f);
        EXPECT_NEAR (p.getCurrentRange().end, c.max, 1.0e-3f);
        // For Boost the allowed error is 0.048 dB, a thousandth of the 48 dB between -24 and 24.
        EXPECT_NEAR (p.getFullRange().convertFrom0to1 (p.getDefaultValue()), c.defaultValue, 1.0e-3f * (c.max - c.min));
        EXPECT_EQ (p.getUnits(), c.unit);
        EXPECT_GT (changes.count.load(), 0) << "relabelling announces itself";
    }
}

TEST_F (SweepwellTest, StateKeysStoreThePendingTopologyAndReadDefaults)
{
    SweepwellProcessor s;
    s.setTopology (5); // no block has run: still pending
    juce::ValueTree saved ("Sweepwell");
    s.saveExtraState (saved);
    EXPECT_EQ ((int) saved.getProperty ("topology"), 5);
    EXPECT_EQ ((int) saved.getProperty ("filterType"), FilterMode::lowPass);

    // A void value means that the property is left out of the tree altogether, which is a
    // different case from a stored 0.
    struct Case { juce::var topology, filterType; int expectedTopology, expectedMode; };
    const Case cases[] {
        { 0, 0, 13, 0 },     // a stored 0 is the default model; mode 0 passes through
        { {}, {}, 13, 1 },   // missing keys
        { 16, 7, 16, 7 },
    };

    for (const auto& c : cases)
    {
        SweepwellProcessor t;
        // Starting from 11, which no case expects, shows that a missing or zero key really resets
        // the topology instead of leaving it as it was.
        t.setTopology (11);
        juce::ValueTree tree ("Sweepwell");

        if (! c.topology.isVoid())
            tree.setProperty ("topology", c.topology, nullptr);

        if (! c.filterType.isVoid())
            tree.setProperty ("filterType", c.filterType, nullptr);

        t.loadExtraState (tree);
        EXPECT_EQ (t.getFilter().getPendingTopologyIndex(), c.expectedTopology);
        EXPECT_EQ (t.getFilter().getFilterMode(), c.expectedMode);
    }
}

TEST_F (SweepwellTest, OlderSessionsSetSlopeFromOrderAndTheLfoFromItsChild)
{
    SweepwellProcessor s;
    auto* lfo = s.getLfo();
    const auto blob = blobWithSession (s, [] (juce::ValueTree& session)
    {
        // The default slope is 12, so a slope of 48 after the load can only come from this
        // property.
        session.setProperty ("order", 48.0, nullptr);
        juce::ValueTree child ("LFO");
        // The amount starts at zero, so reading 100 afterwards proves that the child was loaded.
        child.getOrCreateChildWithName ("Amp", nullptr).setProperty ("value", 100.0, nullptr);
        session.addChild (child, -1, nullptr);
    });

    ASSERT_TRUE (restore (s, blob));
    EXPECT_NEAR (knob (s, P::slopeIndex).getModulatedValue(), 48.0f, 1.0e-3f);
    EXPECT_EQ (s.getLfo(), lfo) << "the child loads into the effect's own LFO";
    EXPECT_NEAR (lfo->ampParam.getModulatedValue(), 100.0f, 1.0e-3f);
    // Still exactly one link: loading the child must neither drop the link to the cutoff nor add a
    // second one.
    ASSERT_EQ (lfo->getNumLinks(), 1);
    EXPECT_EQ (lfo->getLinks()[0].target->getValueObject(), knob (s, P::freqIndex).getValueObject());
}

//==============================================================================
TEST_F (SweepwellTest, SessionRoundTripsRestoreKnobsAndMeasuredResponse)
{
    // Gain modes store a boost that lies outside the ranges of the modes before the load.
    struct Case { int topology, mode; float cutoff, second, third, slope; };
    // Analog detunes each instance by up to 1.5 %: two instances' cutoffs lie up to 3 % apart,
    // about 1 dB on a 24 dB slope.
    auto toleranceDb = [] (const Case& c) { return c.topology == 1 ? 1.2 : 0.1; };
    const Case cases[] {
        { 13, FilterMode::peak, 1000.0f, -12.0f, 0.0f, 24.0f },
        { 13, FilterMode::lowShelf, 500.0f, 9.0f, 0.0f, 12.0f },
        { 13, FilterMode::highShelf, 3000.0f, -18.0f, 0.0f, 36.0f },
        { 18, FilterMode::shelfPeakShelf, 1500.0f, 6.0f, 70.0f, 24.0f },
        { 1, FilterMode::lowPass, 800.0f, 2.0f, 30.0f, 24.0f },
        { 11, FilterMode::highPass, 600.0f, 1.5f, 20.0f, 24.0f },
        { 16, FilterMode::bandPass, 1200.0f, 3.0f, 0.0f, 24.0f },
    };
    const std::vector<double> probes { 150.0, 700.0, 1200.0, 4000.0 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.topology) + " / mode " + juce::String (c.mode));
        SweepwellProcessor a;
        // Topology and mode are set before the knobs because they change what the second knob
        // accepts: a boost of -12 does not fit the 0.01 to 10 range it has as "Res".
        a.setTopology (c.topology);
        a.setFilterMode (c.mode);
        const float values[] { c.cutoff, c.second, c.third, c.slope };

        // Relies on cutoff, second knob, third knob and slope having consecutive indices in this
        // order.
        for (int i = 0; i < 4; ++i)
            knob (a, P::freqIndex + i).setUnnormalisedValue (values[i]);

        // Measured before saving, so blocks have already run with the chosen topology when the
        // state is written.
        const auto before = responseDb (a, probes);
        juce::MemoryBlock blob;
        a.getStateInformation (blob);

        SweepwellProcessor b;
        ASSERT_TRUE (restore (b, blob));

        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (knob (b, P::freqIndex + i).getModulatedValue(), values[i], 1.0e-3f * std::abs (values[i]) + 1.0e-3f)
                << knob (b, P::freqIndex + i).getParamName();

        // The label depends on mode and topology, so matching labels show that the second knob was
        // set up again as well as given its value.
        EXPECT_EQ (knob (b, P::resIndex).getParamName(), knob (a, P::resIndex).getParamName());
        const auto after = responseDb (b, probes);

        for (size_t k = 0; k < probes.size(); ++k)
            EXPECT_NEAR (after[k], before[k], toleranceDb (c)) << probes[k] << " Hz";
    }
}

TEST_F (SweepwellTest, SineLevelsMatchTheHoldersMagnitude)
{
    struct Case { int topology, mode; float cutoff, second, slope; };
    const Case cases[] {
        { 13, FilterMode::lowPass, 1000.0f, 0.707f, 24.0f },
        { 13, FilterMode::peak, 2000.0f, 12.0f, 24.0f },
        { 16, FilterMode::highPass, 1500.0f, 1.0f, 24.0f },
    };

    for (const auto& c : cases)
    {
        SweepwellProcessor s;
        s.setTopology (c.topology);
        s.setFilterMode (c.mode);
        knob (s, P::freqIndex).setUnnormalisedValue (c.cutoff);
        knob (s, P::resIndex).setUnnormalisedValue (c.second);
        knob (s, P::slopeIndex).setUnnormalisedValue (c.slope);

        for (double f : { 200.0, 1000.0, 2500.0, 8000.0 })
        {
            // The sine is measured before the formula is asked, so the filter has processed blocks
            // with the new settings by the time its magnitude is read.
            const double measured = levelDb (s, f);
            const double expected = 20.0 * std::log10 (s.getFilter().getMagnitudeForFrequency ((float) f, 48000.0f));
            EXPECT_NEAR (measured, expected, 0.5) << "topology " << c.topology << " mode " << c.mode << " at " << f << " Hz";
        }
    }
}

TEST_F (SweepwellTest, ResponseCurveHasAtMostFiveHundredFlooredPointsAndANewCountIsRecomputed)
{
    SweepwellProcessor s;
    s.prepareToPlay (48000.0, 512);
    s.setFilterMode (FilterMode::highPass);
    knob (s, P::freqIndex).setUnnormalisedValue (10000.0f);
    knob (s, P::slopeIndex).setUnnormalisedValue (48.0f);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    // One silent block runs before the curve is requested, so the filter has already processed
    // with the mode, cutoff and slope set above.
    s.processBlock (block, midi);

    auto& f = s.getFilter();
    s.updateResponseCurve (1200);
    ASSERT_EQ (s.getResponseDb().size(), 500);
    EXPECT_FALSE (f.curveDirty.load());
    EXPECT_DOUBLE_EQ (s.getResponseDb()[0], -20.0 * std::log10 ((double) P::curveFloor)) << "far below -40 dB, stored as 24";

    // The curve stores the negated level, so a cut is positive. Flooring the magnitude therefore
    // puts an upper bound of 24 on the stored values, and a boost comes out negative.
    for (auto v : s.getResponseDb())
        EXPECT_LE (v, 24.0 + 1.0e-6);

    // Point i lies at (i + 1) / count along the axis, so the last of 500 points sits exactly at
    // its end, 20 kHz. The high-pass lets that through, so the floor plays no part in the expected
    // value.
    EXPECT_NEAR (s.getResponseDb()[499], -20.0 * std::log10 (f.getMagnitudeForFrequency (20000.0f, 48000.0f)), 1.0e-3);

    // Not dirty and the same count: nothing is recomputed.
    s.getResponseDb().set (10, 99.0);
    s.updateResponseCurve (500);
    EXPECT_EQ (s.getResponseDb()[10], 99.0);

    // A new count is a new curve, dirty flag or not.
    s.updateResponseCurve (50);
    ASSERT_EQ (s.getResponseDb().size(), 50);
    const auto& axis = SharedConstants::melFrequencyRange();

    for (int i = 0; i < 50; ++i)
    {
        // With 50 points the positions run from 0.02 to 1.0 in equal steps along the axis, never
        // starting at 0.
        const auto m = juce::jmax (f.getMagnitudeForFrequency (axis.convertFrom0to1 ((float) (i + 1) / 50.0f), 48000.0f), P::curveFloor);
        EXPECT_NEAR (s.getResponseDb()[i], -20.0 * std::log10 ((double) m), 1.0e-3) << i;
    }

    // A knob change marks the curve dirty.
    knob (s, P::resIndex).setUnnormalisedValue (4.0f);
    EXPECT_TRUE (f.curveDirty.load());
}

TEST_F (SweepwellTest, ModeParameterIsSavedButLeavesTheSoundAlone)
{
    SweepwellProcessor s;
    // 4 kHz lies two octaves above the default 1 kHz cutoff, where the low-pass already cuts
    // strongly, so a change of filter shape would shift this level.
    const double before = levelDb (s, 4000.0);
    knob (s, P::modeIndex).setUnnormalisedValue (7.0f);
    EXPECT_EQ (s.getFilter().getFilterMode(), FilterMode::lowPass);
    EXPECT_NEAR (levelDb (s, 4000.0), before, 0.01);

    auto session = s.createSessionTree();
    // The value is read from the session tree as well, since a parameter without effect on the
    // sound could otherwise go missing from saved sessions unnoticed.
    EXPECT_NEAR ((double) session.getChildWithName ("Mode").getProperty ("value"), 7.0, 1.0e-3);
}

//==============================================================================
TEST_F (SweepwellTest, LfoPercentMovesTheMeasuredCutoffWithTheLfosPeriod)
{
    // A slot module runs its own modulators; the level of a 2 kHz sine through the
    // low-pass rises and falls as the cutoff sweeps.
    auto envelopeCycles = [&] (float lfoPercent, double& swingDb)
    {
        SweepwellProcessor s;
        s.setSlotModule (true);
        knob (s, P::slopeIndex).setUnnormalisedValue (24.0f);
        knob (s, P::lfoAmpIndex).setUnnormalisedValue (lfoPercent);
        s.getLfo()->freqParam.setUnnormalisedValue (4.0f);
        constexpr double rate = 48000.0;
        // At 2 kHz a cycle takes 24 samples, so each block holds exactly ten cycles. The RMS of a
        // steady sine is then the same in every block, and any swing comes from the filter.
        constexpr int blockSize = 240; // 5 ms
        s.prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, blockSize);
        std::vector<double> levels;
        long n = 0;

        for (int block = 0; block < 400; ++block) // 2 s
        {
            // The sample counter runs on across blocks, so the sine keeps its phase and no clicks
            // at block edges disturb the level.
            for (int i = 0; i < blockSize; ++i, ++n)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 2000.0 * (double) n / rate));

            s.processBlock (b, midi);

            // The first 40 blocks, 200 ms, are left out while the filter settles, which leaves 360
            // levels or 1.8 s. The lower bound of 1e-9 keeps the logarithm finite if a block is
            // silent.
            if (block >= 40)
                levels.push_back (20.0 * std::log10 (juce::jmax (1.0e-9, rms (b.getReadPointer (0), blockSize))));
        }

        const auto [lo, hi] = std::minmax_element (levels.begin(), levels.end());
        swingDb = *hi - *lo;
        const double middle = 0.5 * (*hi + *lo);
        int crossings = 0;

        // A full cycle crosses the middle twice, hence the halving below. At 4 Hz, 1.8 s holds 7.2
        // cycles and so about 14 crossings: 14 / 2 / 1.8 gives 3.9, within the allowed 0.5.
        for (size_t i = 1; i < levels.size(); ++i)
            crossings += (levels[i - 1] < middle) != (levels[i] < middle) ? 1 : 0;

        return crossings / 2.0 / (levels.size() * blockSize / rate); // cycles per second
    };

    double swing = 0.0;
    // The returned rate is ignored here, since crossings of a level that stands still say nothing.
    envelopeCycles (0.0f, swing);
    EXPECT_LT (swing, 0.2) << "LFO % 0 leaves the cutoff still";

    const double hz = envelopeCycles (100.0f, swing);
    EXPECT_GT (swing, 12.0) << "LFO % 100 sweeps the cutoff";
    EXPECT_NEAR (hz, 4.0, 0.5) << "at the LFO's rate";
}

TEST_F (SweepwellTest, OwnLimiterActsOnlyInTopLevelMode)
{
    // A +12 dB sine the open filter passes: only the top-level effect limits it towards -6 dB.
    auto peakOut = [] (bool topLevel)
    {
        SweepwellProcessor s;
        knob (s, P::freqIndex).setUnnormalisedValue (20000.0f);
        s.setSlotModule (! topLevel);

        s.setUsesDefaultPreset (false); // no preset load fading to the dry signal meanwhile

        if (topLevel)
            s.setEffectsHostMode (true);

        // A top-level processor may load its settings first, passing the dry signal meanwhile.
        testing_support::runMessageLoopUntil ([&] { return ! s.isBusy() && ! s.isLoadInProgress(); });

        s.prepareToPlay (96000.0, 512); // no oversampling at this rate
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, 512);
        float peak = 0.0f;
        long n = 0;

        for (int block = 0; block < 200; ++block)
        {
            for (int i = 0; i < 512; ++i, ++n)
                for (int ch = 0; ch < 2; ++ch)
                    b.setSample (ch, i, 4.0f * (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * (double) n / 96000.0));

            s.processBlock (b, midi);

            // Only the second half counts. The first 100 blocks, about 0.53 s at 96 kHz, give the
            // filter and any limiter time to settle, so an initial overshoot is not taken for the
            // final level.
            if (block >= 100)
                peak = juce::jmax (peak, b.getMagnitude (0, 0, 512));
        }

        return peak;
    };

    // The input peaks at 4.0, so 3.5 allows a loss of little more than 1 dB.
    EXPECT_GT (peakOut (false), 3.5f) << "a slot module leaves its level alone";
    // -6 dB is a peak of about 0.50, so the bound of 0.56, about -5 dB, leaves 1 dB of room.
    EXPECT_LT (peakOut (true), 0.56f) << "top level: limited to about -6 dB";
}

//==============================================================================
TEST_F (SweepwellTest, BadSessionValuesLoadWithoutHarm)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Each edit spoils one part of an otherwise valid session, so a failure points at that part
    // alone.
    struct Case { const char* what; std::function<void (juce::ValueTree&)> edit; };
    const Case cases[] {
        { "topology -1", [] (auto& t) { t.setProperty ("topology", -1, nullptr); } },
        { "topology 19", [] (auto& t) { t.setProperty ("topology", 19, nullptr); } },
        { "topology text", [] (auto& t) { t.setProperty ("topology", "Fat Ladder", nullptr); } },
        { "topology 1e30", [] (auto& t) { t.setProperty ("topology", 1.0e30, nullptr); } },
        { "filterType 99", [] (auto& t) { t.setProperty ("filterType", 99, nullptr); } },
        { "filterType NaN", [nan] (auto& t) { t.setProperty ("filterType", nan, nullptr); } },
        { "order NaN", [nan] (auto& t) { t.setProperty ("order", nan, nullptr); } },
        { "order 1e9", [] (auto& t) { t.setProperty ("order", 1.0e9, nullptr); } },
        { "order -1e9", [] (auto& t) { t.setProperty ("order", -1.0e9, nullptr); } },
        { "junk LFO child", [] (auto& t)
          {
              juce::ValueTree junk ("LFO");
              // A property where the loader's format has a child node, and text where it has a
              // number: the junk is wrong in structure as well as in value.
              junk.setProperty ("Freq", "x", nullptr);
              junk.getOrCreateChildWithName ("Amp", nullptr).setProperty ("value", "NaN", nullptr);
              junk.getOrCreateChildWithName ("Phase", nullptr).setProperty ("value", 1.0e30, nullptr);
              junk.addChild (juce::ValueTree ("WaveGenProcessor"), -1, nullptr);
              t.addChild (junk, -1, nullptr);
          } },
        { "knob values NaN", [nan] (auto& t)
          {
              for (auto* name : { "Freq", "Res", "Drive", "Slope" })
                  t.getOrCreateChildWithName (name, nullptr).setProperty ("value", nan, nullptr);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SweepwellProcessor s;
        s.setSlotModule (true);
        // With the LFO at half strength its output reaches the cutoff, so a bad value loaded into
        // the LFO would show in the audio too.
        knob (s, P::lfoAmpIndex).setUnnormalisedValue (50.0f);
        ASSERT_TRUE (restore (s, blobWithSession (s, c.edit)));

        const float slope = knob (s, P::slopeIndex).getModulatedValue();
        // Comparisons with NaN are false, so this also fails for a slope that is not a number.
        EXPECT_TRUE (slope >= 12.0f && slope <= 96.0f) << slope;

        for (int i = P::freqIndex; i < P::numParameters; ++i)
            EXPECT_TRUE (std::isfinite (knob (s, i).getModulatedValue())) << knob (s, i).getParamName();

        // Finite knob values are not enough: a broken coefficient would spread through the
        // filter's feedback, so audio is run after the load as well.
        for (auto signal : { Signal::noise, Signal::sine })
            EXPECT_TRUE (runOnAudioThread (s, 48000.0, 512, signal, 20).lastBlockFinite) << signalName (signal);

        s.updateResponseCurve (100);

        for (auto v : s.getResponseDb())
            ASSERT_TRUE (std::isfinite (v) && v <= 24.0 + 1.0e-6);
    }
}

//==============================================================================
TEST_F (SweepwellTest, AudioThreadNeitherAllocatesLocksNorWritesWithTheLfoSweeping)
{
    SweepwellProcessor s;
    s.setSlotModule (true);
    // Full LFO strength keeps the cutoff moving, so the checks cover the work of updating the
    // filter during a block and not just a filter at rest.
    knob (s, P::lfoAmpIndex).setUnnormalisedValue (100.0f);
    s.getLfo()->freqParam.setUnnormalisedValue (10.0f);

    // One processor goes through all the combinations in turn, so whatever one rate or block size
    // leaves behind meets the next.
    for (double rate : sampleRates)
        for (int blockSize : blockSizes)
        {
            // Short blocks are repeated more often so that they still cover some signal: 64 blocks
            // of 32 samples make 2048 samples, where six would make 192.
            const auto report = runOnAudioThread (s, rate, blockSize, Signal::noise, blockSize < 64 ? 64 : 6);
            EXPECT_EQ (report.allocations, 0u) << rate << " Hz, " << blockSize;
            EXPECT_EQ (report.locks, 0u) << rate << " Hz, " << blockSize;
            EXPECT_EQ (report.writes, 0u) << rate << " Hz, " << blockSize;
            EXPECT_TRUE (report.lastBlockFinite);
        }

    for (auto signal : signals)
    {
        const auto report = runOnAudioThread (s, 48000.0, 512, signal, 8);
        EXPECT_EQ (report.allocations + report.locks + report.writes, 0u) << signalName (signal);
        EXPECT_TRUE (report.lastBlockFinite) << signalName (signal);
    }
}

// A filter's tail decays towards denormal numbers, which many processors handle far more slowly
// than ordinary ones. The cost of silence after loud noise is therefore compared with that of
// silence alone.
TEST_F (SweepwellTest, SilenceAfterALoudBurstCostsNoMoreThanSilence)
{
    auto secondsForSilence = [] (bool burstFirst)
    {
        SweepwellProcessor s;
        s.setFilterMode (FilterMode::peak);
        knob (s, P::slopeIndex).setUnnormalisedValue (96.0f);
        s.prepareToPlay (48000.0, 512);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, 512);

        if (burstFirst)
        {
            // The fixed seed gives the same noise on each run, so timings differ only through the
            // machine.
            juce::Random r (7);

            for (int block = 0; block < 20; ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        b.setSample (ch, i, 100.0f * (r.nextFloat() - 0.5f));

                s.processBlock (b, midi);
            }
        }

        // Processor time of this thread, the cheapest of five rounds: other work on the
        // machine can only make a round dearer, never the one compared cheaper.
        double best = 1.0e9;

        for (int round = 0; round < 5; ++round)
        {
            const auto start = testing_support::threadCpuSeconds();

            for (int block = 0; block < 200; ++block)
            {
                b.clear();
                // clear() marks the buffer as silent, and code that asks for this mark could skip
                // its work. Removing it makes the processor treat the zeros as ordinary samples.
                b.setNotClear();
                s.processBlock (b, midi);
            }

            best = juce::jmin (best, testing_support::threadCpuSeconds() - start);
        }

        return best;
    };

    const double quiet = secondsForSilence (false);
    // The factor of three and the extra millisecond absorb timing noise: a quiet round of 2 ms
    // allows up to 7 ms.
    EXPECT_LT (secondsForSilence (true), 3.0 * quiet + 1.0e-3);
}

TEST_F (SweepwellTest, RelabellingAndTopologyChangesDuringBlocks)
{
    SweepwellProcessor s;
    s.setSlotModule (true);
    knob (s, P::lfoAmpIndex).setUnnormalisedValue (100.0f);
    s.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    // Processes noise without pause while the test thread changes settings. Buffer, source and
    // MIDI data belong to this thread, so only the processor and the atomics are shared.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        SignalSource source (Signal::noise, 48000.0);

        while (! stop.load())
        {
            source.fill (b);
            s.processBlock (b, midi);
            // Once false, this stays false, so one bad block anywhere in the run is still visible
            // at the end. Only this thread writes it.
            finite = finite && isFinite (b);
            ++blocks;
        }
    });

    const int topologies[] { 13, 1, 11, 16, 18, 12, 2, 17 };

    // Eight topologies and seven modes step at different periods, so the 40 rounds form 40
    // different pairs. The curve's point count also changes each round, which forces a
    // recomputation while audio is running.
    for (int round = 0; round < 40; ++round)
    {
        s.setTopology (topologies[round % 8]);
        s.setFilterMode (1 + round % 7);
        knob (s, P::resIndex).setValueInternal ((float) (round % 10) / 10.0f);
        s.updateResponseCurve (100 + round);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // The rounds take only about 80 ms of sleep, so a slow machine might have processed very
    // little by now. Waiting for 50 blocks makes sure that the result means something.
    while (blocks.load() < 50)
        std::this_thread::yield();

    stop = true;
    // The thread uses the processor and the locals above by reference, so it must have ended
    // before they are destroyed and before the cleanup below.
    audio.join();
    EXPECT_TRUE (finite.load());
    // Messages posted by the relabelling are delivered while the processor still exists.
    testing_support::runMessageLoopFor (20);
    DeferredRelease::collect();
}

TEST_F (SweepwellTest, LoadsIntoAChainSlotByItsNativeDescription)
{
    juce::PluginDescription description;

    // If nothing matches, the description stays empty and the name check below stops the test.
    for (const auto& d : getSharedData()->getEffectPluginList())
        if (d.category == "Native" && d.uniqueId == P::effectTypeId)
            description = d;

    ASSERT_EQ (description.name, "Sweepwell");
    getSharedData()->knownPlugins.addType (description);

    EffectsHost chain (nullptr);
    ASSERT_TRUE (chain.loadIntoFreeSlot (description));
    auto* slot = chain.getEffect (0);
    // The slot is filled asynchronously, so the module is only fetched once the slot reports a
    // native effect and is no longer busy.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return slot->isNative() && ! slot->isBusyModule(); }));
    auto* module = dynamic_cast<SweepwellProcessor*> (slot->getNativeModule());
    ASSERT_NE (module, nullptr);

    chain.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;
    const double low = sineGainDb ([&] (auto& b) { chain.processBlock (b, midi); }, 100.0, 48000.0);
    const double high = sineGainDb ([&] (auto& b) { chain.processBlock (b, midi); }, 8000.0, 48000.0);
    EXPECT_NEAR (low, 0.0, 0.5) << "the default low-pass at 1 kHz passes 100 Hz";
    // 8 kHz is three octaves above the cutoff, so a 12 dB slope cuts it by about 36 dB, well past
    // the limit of -20.
    EXPECT_LT (high, -20.0) << "and cuts 8 kHz";

    testing_support::runMessageLoopFor (20);
    DeferredRelease::collect();
}
} // namespace

} // namespace sweepwell_processor_tests
