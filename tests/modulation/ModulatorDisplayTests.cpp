/*
 * Tests what a modulator hands to its display: a history of recent output values, a name and a
 * current value. The tests play the producing side themselves, by pushing into displayQueue or
 * calling process, and then read back through the getters. Reading the history also drains the
 * queue, so the order of pushes and reads matters.
 */
#include "modulation/AutoMod.h"
#include "modulation/ModulatorFactory.h"

#include <gtest/gtest.h>

namespace modulator_display_tests
{
namespace
{
TEST (ModulatorDisplay, TheHistoryIsOldestFirstAndMovesOnlyOnceMoreThanTwoValuesWait)
{
    AutoMod m;
    m.displayQueue->pushSingle (0.1f);
    m.displayQueue->pushSingle (0.2f);

    auto h = m.getValueHistory();
    ASSERT_EQ (h.size(), AutoMod::historySize);
    EXPECT_EQ (h.getLast(), 0.0f) << "two waiting values stay queued";

    m.displayQueue->pushSingle (0.3f);
    h = m.getValueHistory();
    EXPECT_EQ (h[AutoMod::historySize - 3], 0.1f);
    EXPECT_EQ (h[AutoMod::historySize - 2], 0.2f);
    EXPECT_EQ (h[AutoMod::historySize - 1], 0.3f);
    EXPECT_EQ (m.displayQueue->getNumReady(), 0);

    // More than the ring holds: only the newest ring-full is kept, in order, across the ring's end.
    for (int i = 0; i < 90; ++i)
        m.displayQueue->pushSingle ((float) i);

    // One read takes in all 90 waiting values, so the last entry is 89 and the first is 90 -
    // historySize.
    h = m.getValueHistory();

    for (int i = 0; i < AutoMod::historySize; ++i)
        ASSERT_EQ (h[i], (float) (90 - AutoMod::historySize + i)) << i;
}

TEST (ModulatorDisplay, TheDisplayNameIsTheNameOrTheKind)
{
    const std::pair<int, const char*> kinds[] = { { AutoMod::plainType, "Mod" }, { AutoMod::lfoType, "LFO" },
                                                  { AutoMod::envelopeFollowerType, "Env Follower" },
                                                  { AutoMod::adsrType, "ADSR" }, { AutoMod::stepSequencerType, "Step Seq" },
                                                  { AutoMod::curveType, "Curve" } };

    for (const auto& [code, name] : kinds)
        EXPECT_EQ (ModulatorFactory::create (code)->getDisplayName(), name) << code;

    EXPECT_EQ (MetaMod().getDisplayName(), "Meta");

    AutoMod named;
    named.setTypeCode (AutoMod::midiType);
    EXPECT_EQ (named.getDisplayName(), "Midi");
    // A name of its own wins over the kind's name; the type code stays midiType.
    named.name = "Wobble";
    EXPECT_EQ (named.getDisplayName(), "Wobble");
}

TEST (ModulatorDisplay, TheCurrentValueIsWhatTheLastBlockPublished)
{
    MetaMod knob;
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    knob.addModState (state);
    // -40 on the knob's own scale is published as -0.4, a hundredth of it.
    knob.metaParam.setUnnormalisedValue (-40.0f);
    state->blockLength = 16;
    knob.process (state);
    EXPECT_FLOAT_EQ (knob.getCurrentValue(), -0.4f);

    // What the audio side writes into the state after the block is not read as the output.
    state->output.getRawDataPointer()[15] = 0.9f;
    // Sample 15 ends the 16-sample block, so a getter that read the state's last sample would
    // return 0.9 here.
    EXPECT_FLOAT_EQ (knob.getCurrentValue(), -0.4f);
}
} // namespace

} // namespace modulator_display_tests
