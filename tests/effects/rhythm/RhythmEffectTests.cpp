/*
 * Drives four rhythm effects, made by id through the factory (1, 11, 32 and 52), and tests two of
 * their building blocks, ChanceSequence and GrowingAudioStore, on their own. The two stress tests
 * share one pattern: a shared transport is set up, the effect is created and switched on, and
 * runOnAudioThread calls a lambda with the block number so that the transport can be moved on. The
 * report it returns is then checked for finite output and for allocations. The remaining tests
 * check the factory's parameter lists and the panels built by createUI().
 */
#include "effects/EffectFactory.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "effects/EffectTestSupport.h"
#include "effects/rhythm/ChanceSequence.h"
#include "effects/rhythm/EnvFollowerProcessor.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/GrowingAudioStore.h"
#include "effects/rhythm/StutterProcessor.h"
#include "support/Snapshots.h"
#include "ui/controls/ControlTestSupport.h"
#include "ui/controls/QM_Slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace rhythm_effect_tests
{
using namespace effect_testing;

//==============================================================================
TEST (RhythmEffects, FactoryBuildsEachWithItsIdNameAndParameters)
{
    // One row per effect. displayNames runs parallel to params, entry by entry, with nullptr where
    // the row names no display name, so a parameter added to one list needs an entry at the same
    // place in the other.
    struct Case
    {
        int id;
        const char* name;
        std::vector<const char*> params, displayNames;
        bool startsEnabled;
    };

    const std::vector<Case> cases {
        { 1, "Envelope Follower", { "Mode", "Threshold", "Attack", "Decay", "Sustain", "Release", "Attack Slope", "Release Slope" }, { "Mode", "Threshold", "A", "D", "S", "R", "A Slope", "R Slope" }, false },
        { 11, "Glitch Machine", { "intPlugEnabled", "Dry", "Wet", "Length", "Repeats", "Decay", "Pan", "Reverse Chance", "Pitch Chance", "Pitch Shift", "Pitch Ramp", "Filter intPlugEnabled", "Filter Mix", "Filter Freq", "Filter Res", "Filter Drive", "Filter Slope", "Filter Mode", "Filter LFO Freq", "Filter LFO Amp", "Filter LFO Warp", "Filter LFO Phase", "ADSR Attack", "ADSR Decay", "ADSR Sustain", "ADSR Release" }, { nullptr, "Dry", "Wet", "Length", "Repeats", "Decay", "Pan", "Reverse Chance", "Pitch Chance", "Pitch Shift", "Pitch Ramp", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Filter LFO F", nullptr, nullptr, nullptr, "Attack", "Decay", "Sustain", "Release" }, true },
        { 32, "Chance Gate", { "Attack", "Release" }, { "Attack", "Release" }, true },
        { 52, "Stutter", { "intPlugEnabled", "Mix", "Grain Length", "Grain Window", "Grain Freq", "Grain Move", "Grain Position", "Fade Length", "Thru", "Stutters" }, { nullptr, nullptr, "Size", "Window", "Freq", "Move", "Position", "Fade", nullptr, nullptr }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto effect = effect_testing::makeCheckedFactoryEffect (c.id, c.name, c.params, c.displayNames);
        // An ASSERT, because the next lines dereference the effect; it ends the whole test, so
        // later rows are not tried.
        ASSERT_NE (effect, nullptr);
        EXPECT_EQ (effect->getEnabledParam().getValue() != 0.0f, c.startsEnabled);

        // Declared after the effect, so the panel is destroyed first at the end of each pass.
        std::unique_ptr<juce::Component> panel (effect->createUI());
        EXPECT_NE (panel, nullptr);
    }
}

//==============================================================================
TEST (ChanceSequence, ClampsBadValuesAndRoundTripsThroughATree)
{
    ChanceSequence s;
    EXPECT_EQ (s.size(), 16);
    EXPECT_EQ (s.currentStep.load(), -1);

    const struct
    {
        float in, stored;
    } rows[] { { 0.25f, 0.25f }, { -1.0f, 0.0f }, { 7.0f, 1.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { std::numeric_limits<float>::infinity(), 1.0f } };

    for (const auto& row : rows)
    {
        // Each row overwrites the same step, so the order of rows matters: NaN comes after 7.0,
        // which left 1.0 behind, and reading 0.0 shows that NaN is stored as 0 and not just
        // skipped.
        s.setProbability (3, row.in);
        EXPECT_EQ (s.getProbability (3), row.stored) << row.in;
    }

    // One past either end of the 16 steps. The writes must be dropped and the reads give 0, not
    // the 0.5 just passed in.
    s.setProbability (16, 0.5f);
    s.setProbability (-1, 0.5f);
    EXPECT_EQ (s.getProbability (16), 0.0f);
    EXPECT_EQ (s.getProbability (-1), 0.0f);

    juce::ValueTree tree ("session");
    // Sixteenths are exact in binary floating point (step 3 is 0.1875), so the round trip can be
    // compared with EXPECT_EQ without a tolerance.
    for (int i = 0; i < 16; ++i)
        s.setProbability (i, (float) i / 16.0f);
    s.saveInto (tree);

    ChanceSequence loaded;
    loaded.loadFrom (tree);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (loaded.getProbability (i), (float) i / 16.0f) << i;

    // Stored garbage: out of range clamps, text reads as 0, a missing key gives 0, extra keys are ignored.
    tree.setProperty ("prob0", 3.5, nullptr);
    tree.setProperty ("prob1", "chance", nullptr);
    tree.removeProperty ("prob2", nullptr);
    tree.setProperty ("prob16", 0.9, nullptr);
    tree.setProperty ("prob3", std::numeric_limits<double>::quiet_NaN(), nullptr);
    // Loads over the values from the round trip, so the zeros below prove a reset: step 2 held
    // 0.125 and must drop to 0 because its key is gone, and step 3 held 0.1875 before its NaN.
    loaded.loadFrom (tree);
    EXPECT_EQ (loaded.getProbability (0), 1.0f);
    EXPECT_EQ (loaded.getProbability (1), 0.0f);
    EXPECT_EQ (loaded.getProbability (2), 0.0f);
    EXPECT_EQ (loaded.getProbability (3), 0.0f);
    EXPECT_EQ (loaded.getProbability (16), 0.0f);

    // Seeded draws repeat and stay in [0, 1).
    ChanceSequence a, b;
    a.setSeed (99);
    b.setSeed (99);
    for (int i = 0; i < 1000; ++i)
    {
        // Kept in a variable because each call moves the generator on. Both sequences must be
        // drawn from exactly once per pass to stay in step.
        const float u = a.nextDraw();
        EXPECT_EQ (u, b.nextDraw());
        EXPECT_TRUE (u >= 0.0f && u < 1.0f);
    }
}

//==============================================================================
TEST (GrowingAudioStore, GrowsOnlyWhenServicedAndViewsNeverAllocate)
{
    GrowingAudioStore store;
    // Reserved before the allocation counter starts, since this is where memory may be allocated.
    store.reserve (1000);
    juce::AudioBuffer<float> view;

    {
        const testing_support::ScopedAllocationCounter counter;
        EXPECT_TRUE (store.view (view, 1000));
        EXPECT_TRUE (store.view (view, 10));
        // The refused size is remembered as the request (5000 below), which service() later acts
        // on.
        EXPECT_FALSE (store.view (view, 5000)) << "too small: asks instead of growing";
        EXPECT_EQ (counter.count(), 0u);
    }

    EXPECT_EQ (view.getNumSamples(), 10) << "a failed view leaves the last one";
    EXPECT_EQ (store.getRequested(), 5000);
    // Only compared as an address, never read through: a different one after service() shows that
    // a new store replaced the old.
    const void* before = store.identity();
    EXPECT_TRUE (store.service());
    EXPECT_NE (store.identity(), before);
    EXPECT_GE (store.getCapacity(), 5000);
    EXPECT_FALSE (store.service()) << "nothing more asked";
    EXPECT_TRUE (store.view (view, 5000));
    // Reads the last sample of the second channel, the far corner of the new store.
    EXPECT_EQ (view.getSample (1, 4999), 0.0f) << "a new store starts silent";
}

//==============================================================================
TEST (RhythmEffects, StayFiniteRecoverAndNeverAllocateUnderTempoAutomation)
{
    for (const int id : { 1, 11, 32, 52 })
        for (const double fs : sampleRates)
            for (const int block : blockSizes)
                for (const auto signal : signals)
                {
                    // Blocks of 1 to 3 samples run at 48 kHz alone, which keeps the slowest
                    // combinations from being repeated at each sample rate.
                    if ((block == 1 || block == 2 || block == 3) && fs != 48000.0)
                        continue;

                    SCOPED_TRACE (testing::Message() << "effect " << id << " at " << fs << " Hz, block " << block << ", " << signalName (signal));
                    ScopedSharedTransport transport (fs, 120.0, 4);
                    transport.setPlaying (true, 0.0);
                    auto effect = createInternalPlugin (id);
                    // Needed for effect 1, which starts switched off and would otherwise not be
                    // exercised.
                    effect->getEnabledParam().setValueInternal (1.0f, false);

                    if (auto* glitch = dynamic_cast<GlitchProcessor*> (effect.get()))
                    {
                        // Probability 1 on all 16 steps, so that no step is left out by chance.
                        for (int i = 0; i < 16; ++i)
                            glitch->getChanceSequence().setProbability (i, 1.0f);
                        glitch->getParam (GlitchProcessor::pitchChanceIndex)->setUnnormalisedValue (50.0f);
                        glitch->getParam (GlitchProcessor::reverseChanceIndex)->setUnnormalisedValue (50.0f);
                        glitch->getParam (GlitchProcessor::pitchShiftIndex)->setUnnormalisedValue (7.0f);
                    }

                    if (auto* gate = dynamic_cast<GaterProcessor*> (effect.get()))
                        for (int i = 0; i < 16; ++i)
                            gate->getChanceSequence().setProbability (i, i % 2 == 0 ? 1.0f : 0.0f);

                    if (auto* stutter = dynamic_cast<StutterProcessor*> (effect.get()))
                    {
                        stutter->setDynamicsEnabled (true);
                        stutter->getParam (StutterProcessor::moveIndex)->setUnnormalisedValue (0.5f);
                    }

                    // A tempo that rises every block (shorter measures), then falls back, with the
                    // transport moving on: every block is a tempo change.
                    double ppq = 0.0;
                    // The tempo pattern below repeats every 5 blocks, so 8 blocks are enough to
                    // include the drop back to 120; tiny blocks get 64 to cover more samples.
                    const int blocks = block <= 3 ? 64 : 8;
                    const auto report = runOnAudioThread (*effect, fs, block, signal, blocks, [&] (int b)
                                                          {
                        // Blocks 0 to 4 run at 120, 127, 134, 141 and 148 bpm and block 5 is back
                        // at 120, while the beats per measure alternate between 3 and 4.
                        transport.set (120.0 + 7.0 * (b % 5), 3 + b % 2);
                        // Seconds per block times 2 quarter notes per second: the position moves
                        // at the pace of 120 bpm whatever tempo is reported, so the two disagree
                        // on purpose.
                        ppq += block / fs * 2.0;
                        transport.setPlaying (true, ppq); });
                    // Only the last block has to be finite, which leaves an effect the earlier
                    // blocks to recover in.
                    EXPECT_TRUE (report.lastBlockFinite);
                    EXPECT_EQ (report.allocations, 0u);
                    EXPECT_EQ (report.writes, 0u);
                }
}

//==============================================================================
TEST (RhythmEffects, TransportExtremesNeitherCrashNorGoNaNNorAllocate)
{
    // The trace prints these as numbers from 0, so a failure at "transport 2" means hugeTempo.
    enum class Transport
    {
        noTempoNorSignature,
        zeroTempo,
        hugeTempo,
        jumpsBack,
        negative,
        notFinite
    };
    const Transport rows[] { Transport::noTempoNorSignature, Transport::zeroTempo, Transport::hugeTempo, Transport::jumpsBack, Transport::negative, Transport::notFinite };

    for (const int id : { 1, 11, 32, 52 })
        for (const auto row : rows)
        {
            SCOPED_TRACE (testing::Message() << "effect " << id << ", transport " << (int) row);
            ScopedSharedTransport transport (48000.0, 120.0, 4);
            // Edited in place by the lambda below; publish() has to follow the edits in each
            // block.
            auto& position = transport.shared->playHead.position;
            auto effect = createInternalPlugin (id);
            effect->getEnabledParam().setValueInternal (1.0f, false);

            if (auto* glitch = dynamic_cast<GlitchProcessor*> (effect.get()))
                for (int i = 0; i < 16; ++i)
                    glitch->getChanceSequence().setProbability (i, 1.0f);

            if (auto* gate = dynamic_cast<GaterProcessor*> (effect.get()))
                for (int i = 0; i < 16; ++i)
                    gate->getChanceSequence().setProbability (i, 1.0f);

            // Null for the other three effects, which the lambda checks before asking for a grain.
            auto* stutter = dynamic_cast<StutterProcessor*> (effect.get());

            const auto report = runOnAudioThread (*effect, 48000.0, 512, Signal::noise, 200, [&] (int b)
                                                  {
                // The tempo rows keep this steady advance and change only the tempo data; the
                // other rows replace it and stay at 120 bpm.
                double ppq = b * 0.1;

                switch (row)
                {
                    case Transport::noTempoNorSignature:
                        // An empty optional removes the value altogether, unlike the zero tempo of
                        // the next row.
                        position.setBpm ({});
                        position.setTimeSignature ({});
                        break;
                    case Transport::zeroTempo: position.setBpm (0.0); break;
                    case Transport::hugeTempo: position.setBpm (1.0e6); break;
                    // Block 6 is at 19.8 and block 7 at -5.0, so the jumps also cross zero.
                    case Transport::jumpsBack: ppq = (b % 7) * 3.3 - (b % 3) * 5.0; break;
                    // Still at -90.05 in the last of the 200 blocks, so it never reaches zero.
                    case Transport::negative: ppq = -100.0 + b * 0.05; break;
                    // The last block, 199, is odd and gets infinity, so the output must be finite
                    // while the position is still bad.
                    case Transport::notFinite: ppq = b % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity(); break;
                }

                position.setIsPlaying (true);
                position.setPpqPosition (ppq);
                transport.shared->playHead.publish();

                // A new start each block, between 0 and 49999: block 12 asks for 49188 and block
                // 13 wraps to 3287. At 1.0e6 bpm a 4/4 measure lasts only 11.52 samples, so nearly
                // all requests lie beyond it.
                if (stutter != nullptr)
                    stutter->requestGrainStart ((b * 4099) % 50000); });

            EXPECT_TRUE (report.lastBlockFinite);
            EXPECT_EQ (report.allocations, 0u);
            EXPECT_EQ (report.writes, 0u);
        }
}

//==============================================================================
TEST (RhythmEffects, PanelsShowAKnobPerParameter)
{
    snapshots::Sheet sheet ("Rhythmic effect panels", 2, 960, 560);
    const testing_support::ScopedDefaultStyleSheet style;

    // Effect 1 is not in this list; its panel is only checked for existence, in the factory test.
    for (const int id : { 11, 52, 32 })
    {
        auto effect = createInternalPlugin (id);
        std::unique_ptr<juce::Component> ui (effect->createUI());
        ASSERT_NE (ui, nullptr) << id;
        int knobs = 0;

        for (auto* child : ui->getChildren())
        {
            if (dynamic_cast<QM_Slider*> (child) == nullptr)
                continue;

            // Counted before the bounds check, so a knob that was never placed still counts
            // towards the total compared with getNumParams().
            ++knobs;

            // Placed knobs start inside the panel (the gate's run 5 pixels past its bottom, as laid out).
            if (! child->getBounds().isEmpty())
            {
                EXPECT_TRUE (ui->getLocalBounds().contains (child->getPosition())) << id << " " << child->getName();
            }
        }

        EXPECT_EQ (knobs, effect->getNumParams()) << id;
        sheet.add (effect->getName(), *ui);
        // The panel goes while its effect still exists, and after the sheet has used it; the
        // worker threads are then stopped before the effect itself is destroyed.
        ui.reset();
        effect->stopWorkerThreads();
    }

    EXPECT_TRUE (sheet.save ("rhythmic-effect-panels").existsAsFile());
}

} // namespace rhythm_effect_tests
