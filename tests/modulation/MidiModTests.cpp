/*
 * Checks that a MidiMod carries its source and curve through a saved tree, that its output is all
 * zeros, and that processing allocates nothing. A second test loads out-of-range and non-numeric
 * sources.
 */
#include "ModulatorTestSupport.h"
#include "modulation/MidiMod.h"

#include <gtest/gtest.h>

namespace midi_mod_tests
{
namespace
{
using namespace modulator_testing;

using MidiModFixture = ModulatorFixture<MidiMod>;

TEST_F (MidiModFixture, KeepsItsSourceAndCurveThroughItsStateAndOutputsNothingYet)
{
    mod->setSource (MidiMod::noteSource);
    {
        const juce::ScopedLock sl (mod->curve.pointLock);
        // Moves the second of the curve's two default points, so the restored curve can be told
        // from a fresh one.
        mod->curve.points[1]->y = 0.25f;
    }
    mod->curve.sortAndRebuildPath (0.0f, 1.0f);

    juce::ValueTree stored ("midiMod0");
    mod->saveState (stored);

    MidiMod restored;
    restored.loadState (stored);
    EXPECT_EQ (restored.getTypeCode(), AutoMod::midiType);
    EXPECT_EQ (restored.getSource(), MidiMod::noteSource);
    EXPECT_EQ (restored.curve.getNumPoints(), 2);
    EXPECT_FLOAT_EQ (restored.curve.valueAt (1.0f, false), 0.25f);

    {
        // Covers only processBlocks; runBlocks below collects its output in a container and so
        // stays outside the count.
        const testing_support::ScopedAllocationCounter counter;
        processBlocks (*mod, *state, 4, 512, 0.8f);
        EXPECT_EQ (counter.count(), 0u);
    }

    const auto out = runBlocks (*mod, *state, 1024, 512, 0.8f);
    EXPECT_EQ (out.size(), 1024u);
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));
}

TEST_F (MidiModFixture, ASourceOutsideTheSixIsKeptInRange)
{
    // Numbers are limited to 0..5 and text reads as 0, while NaN keeps the current source.
    const std::pair<juce::var, int> cases[] = { { 5, 5 }, { 9, 5 }, { -3, 0 }, { std::numeric_limits<double>::quiet_NaN(), 2 }, { "x", 0 } };

    for (const auto& [stored, expected] : cases)
    {
        // Starting from 2 each time makes the NaN row's kept value distinct from both limits.
        mod->setSource (2);
        juce::ValueTree tree ("midiMod0");
        tree.setProperty ("midiSource", stored, nullptr);
        mod->loadState (tree);
        EXPECT_EQ (mod->getSource(), expected) << stored.toString();
    }
}
} // namespace

} // namespace midi_mod_tests
