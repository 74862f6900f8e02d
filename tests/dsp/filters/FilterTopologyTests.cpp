/*
 * Pins what the model factory and its lookups return: which class each index builds, the display
 * names, the knob descriptors, the mode rules and the table of stage roots. Most tests walk a list
 * of literal expected values, and in the larger ones SCOPED_TRACE adds the row to a failure
 * message. Models come straight from createTopology and live for one row or one test, so no filter
 * state passes between cases. Only the mode storage test prepares its models, and none here
 * processes audio; the other checks read a freshly built model or call free functions.
 */
#include "dsp/filters/AdvancedComb.h"
#include "dsp/filters/BiquadFilter.h"
#include "dsp/filters/CleanSVF.h"
#include "dsp/filters/CombResonator.h"
#include "dsp/filters/FormantFilter.h"
#include "dsp/filters/Korg35Filter.h"
#include "dsp/filters/MetamorphFilter.h"
#include "dsp/filters/LadderFilter.h"
#include "dsp/filters/LinearSVF.h"
#include "dsp/filters/MirrorSVF.h"
#include "dsp/filters/ModernLadderFilter.h"
#include "dsp/filters/MorphFilter.h"
#include "dsp/filters/MultiPeakFilter.h"
#include "dsp/filters/OberheimFilter.h"
#include "dsp/filters/SallenKeyFilter.h"
#include "dsp/filters/SaturatedSVF.h"
#include "dsp/filters/SaturatedStageSVF.h"
#include "dsp/filters/SkewedMirror.h"
#include "dsp/filters/UnifiedSVF.h"

#include <gtest/gtest.h>
#include <typeindex>

namespace filter_topology_tests
{
namespace
{
struct FactoryCase
{
    // Passed to createTopology as it is, so a row may hold a number outside the valid range to pin
    // the fallback.
    int index;
    // A type_index rather than a type_info, because a type_info can't be copied into an aggregate.
    std::type_index type;
    // Expected result of isMorphType(), true in two rows only: 14 and 18.
    bool morph;
};

// Stands for index 0 and for the three out-of-range rows alike. Objects at namespace scope are
// initialised in the order of their definition within a file, so this has to stay above
// factoryCases, which copies it.
const std::type_index clean = typeid (CleanSVF);

// Every index builds its own model; Metamorph (14) is a morph model.
const FactoryCase factoryCases[] {
    // The index is written out in each row instead of being taken from its position, since the
    // last three rows (19, -1 and 1000) break the sequence. A new model at 19 would take over the
    // first of them.
    FactoryCase { 0, clean, false },
    FactoryCase { 1, typeid (SaturatedSVF), false },
    FactoryCase { 2, typeid (SaturatedStageSVF), false },
    FactoryCase { 3, typeid (UnifiedSVF), false },
    FactoryCase { 4, typeid (OberheimFilter), false },
    FactoryCase { 5, typeid (Korg35Filter), false },
    FactoryCase { 6, typeid (BiquadFilter), false },
    FactoryCase { 7, typeid (SallenKeyFilter), false },
    FactoryCase { 8, typeid (MultiPeakFilter), false },
    FactoryCase { 9, typeid (CombResonator), false },
    FactoryCase { 10, typeid (AdvancedComb), false },
    FactoryCase { 11, typeid (LadderFilter), false },
    FactoryCase { 12, typeid (ModernLadderFilter), false },
    FactoryCase { 13, typeid (LinearSVF), false },
    FactoryCase { 14, typeid (MetamorphFilter), true },
    FactoryCase { 15, typeid (FormantFilter), false },
    FactoryCase { 16, typeid (MirrorSVF), false },
    FactoryCase { 17, typeid (SkewedMirror), false },
    FactoryCase { 18, typeid (MorphFilter), true },
    FactoryCase { 19, clean, false }, // out of range: the fallback
    FactoryCase { -1, clean, false },
    FactoryCase { 1000, clean, false },
};

TEST (FilterFactory, BuildsTheModelOfEachIndex)
{
    for (const auto& c : factoryCases)
    {
        // The trace lasts until the end of the loop body, so it covers each check made for this
        // index.
        SCOPED_TRACE ("index " + std::to_string (c.index));
        const auto model = createTopology (c.index);

        // ASSERT leaves the test at once, where EXPECT would go on to dereference a null pointer
        // below.
        ASSERT_NE (model, nullptr);
        // typeid on the dereferenced pointer gives the class actually built, since the base class
        // is polymorphic; on the pointer itself it would give the same type for each row.
        EXPECT_EQ (std::type_index (typeid (*model)), c.type);
        EXPECT_EQ (model->isMorphType(), c.morph);
        // No setter has run yet, so this and the next line pin the starting state: low pass, at
        // channel position 0.
        EXPECT_EQ (model->getFilterMode(), FilterMode::lowPass);
        EXPECT_EQ (model->getChannelPosition(), 0.0f);
    }
}

TEST (FilterTopologyNames, OnlyMenuModelsHaveADisplayName)
{
    EXPECT_EQ (getTopologyDisplayName (13), "Clean");
    EXPECT_EQ (getTopologyDisplayName (18), "Morph");
    EXPECT_EQ (getTopologyDisplayName (11), "Vintage Ladder");

    int named = 0;

    for (int i = 0; i < numFilterTopologies; ++i)
        named += getTopologyDisplayName (i).isNotEmpty() ? 1 : 0;

    // An exact count over all indexes, so giving a model a name or taking one away means changing
    // this number as well.
    EXPECT_EQ (named, 12);
    // Having no name doesn't mean having no model: index 0 still builds a CleanSVF and index 3 a
    // UnifiedSVF.
    EXPECT_TRUE (getTopologyDisplayName (0).isEmpty());
    EXPECT_TRUE (getTopologyDisplayName (3).isEmpty());
}

//==============================================================================
struct DescriptorCase
{
    int topology;
    // 0 to 3, in the order of the arguments of setParameters(): cutoff, resonance or boost, drive,
    // slope. Other values stand for a knob that doesn't exist.
    int knob;
    // Picks between the two descriptor sets of a model: true for the one used in the shelf and
    // peak modes.
    bool gainSet;
    TopologyParameterInfo expected;
};

// The values run in the order name, min, max, default, centre, unit. Default and centre are
// separate: this knob starts at 1000 but has its centre at 2000.
const TopologyParameterInfo cutoffInfo { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" };
const TopologyParameterInfo resInfo { "Res", 0.01f, 10.0f, 0.707f, 2.0f, {} };
const TopologyParameterInfo boostInfo { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
// A centre of -1 lies outside the range 12 to 96, so it can't be a position of this knob, unlike
// the 2000 of the cutoff.
const TopologyParameterInfo slopeInfo { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB" };

// Both sets are listed where a model departs from the standard in each, because an override in one
// doesn't imply the other. Topology 2 shows it: Drive defaults to 25 in the ordinary set and to 20
// in the gain set.
const DescriptorCase descriptorCases[] {
    // The standard sets, kept whole by UnifiedSVF.
    DescriptorCase { 3, 0, false, cutoffInfo },
    DescriptorCase { 3, 1, false, resInfo },
    DescriptorCase { 3, 2, false, { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 3, 3, false, slopeInfo },
    DescriptorCase { 3, 0, true, cutoffInfo },
    DescriptorCase { 3, 1, true, boostInfo },
    DescriptorCase { 3, 2, true, { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 3, 3, true, slopeInfo },
    // The cascades rename the third knob in both sets and keep the rest.
    DescriptorCase { 13, 1, false, resInfo },
    DescriptorCase { 13, 2, false, { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 13, 2, true, { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 0, 2, false, { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 0, 1, true, boostInfo },
    DescriptorCase { 18, 1, false, resInfo },
    DescriptorCase { 18, 2, false, { "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 18, 2, true, { "Morph", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 18, 3, true, slopeInfo },
    // Analog and Warm name the third knob "Drive", default 25 %; Analog's is skewed.
    DescriptorCase { 1, 1, false, resInfo },
    DescriptorCase { 1, 2, false, { "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%" } },
    DescriptorCase { 1, 2, true, { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" } },
    DescriptorCase { 1, 3, true, slopeInfo },
    DescriptorCase { 2, 1, true, boostInfo },
    DescriptorCase { 2, 2, false, { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%" } },
    DescriptorCase { 2, 2, true, { "Drive", 0.0f, 100.0f, 20.0f, -1.0f, "%" } },
    DescriptorCase { 2, 3, false, slopeInfo },
    // The mirrors keep the standard sets.
    DescriptorCase { 16, 2, false, { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 16, 2, true, { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 17, 1, true, boostInfo },
    DescriptorCase { 17, 3, false, slopeInfo },
    // The ladders' gain set: Drive and Shape, both defaulting to 50 %.
    DescriptorCase { 11, 1, false, resInfo },
    DescriptorCase { 11, 2, false, { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 11, 3, false, slopeInfo },
    DescriptorCase { 11, 1, true, boostInfo },
    DescriptorCase { 11, 2, true, { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" } },
    DescriptorCase { 11, 3, true, { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" } },
    DescriptorCase { 12, 2, true, { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" } },
    DescriptorCase { 12, 3, true, { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" } },
    // The combs' own sets; Formant and Metamorph keep the standard ones.
    DescriptorCase { 9, 0, false, { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" } },
    DescriptorCase { 9, 1, false, { "Res", 0.1f, 20.0f, 1.0f, 2.0f, {} } },
    DescriptorCase { 9, 2, false, { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" } },
    DescriptorCase { 9, 3, false, { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" } },
    DescriptorCase { 9, 0, true, { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" } },
    DescriptorCase { 9, 1, true, boostInfo },
    DescriptorCase { 9, 2, true, { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" } },
    DescriptorCase { 9, 3, true, { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" } },
    DescriptorCase { 10, 0, false, cutoffInfo },
    DescriptorCase { 10, 1, false, { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" } },
    DescriptorCase { 10, 2, false, { "Shape", 0.01f, 10.0f, 1.0f, 2.0f, {} } },
    DescriptorCase { 10, 3, false, { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, {} } },
    DescriptorCase { 10, 0, true, cutoffInfo },
    DescriptorCase { 10, 1, true, { "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%" } },
    DescriptorCase { 10, 2, true, boostInfo },
    DescriptorCase { 10, 3, true, { "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, {} } },
    DescriptorCase { 14, 1, false, resInfo },
    DescriptorCase { 14, 2, false, { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 14, 2, true, { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 14, 3, true, slopeInfo },
    DescriptorCase { 15, 0, false, cutoffInfo },
    DescriptorCase { 15, 1, true, boostInfo },
    DescriptorCase { 15, 2, false, { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" } },
    DescriptorCase { 15, 3, false, slopeInfo },
    // A knob that does not exist has an empty descriptor: leave it alone.
    DescriptorCase { 13, 4, false, {} },
    DescriptorCase { 13, -1, true, {} },
};

TEST (FilterDescriptors, DescribeEachKnob)
{
    for (const auto& c : descriptorCases)
    {
        SCOPED_TRACE ("topology " + std::to_string (c.topology) + " knob " + std::to_string (c.knob) + (c.gainSet ? " gain set" : " ordinary set"));
        const auto model = createTopology (c.topology);
        const auto& info = model->getParameterInfo (c.knob, c.gainSet);

        // Field by field, so a failure shows which one differs; a field added to the descriptor
        // needs its own line here. The floats are compared exactly, so a descriptor value that
        // picks up rounding fails.
        EXPECT_EQ (info.name, c.expected.name);
        EXPECT_EQ (info.min, c.expected.min);
        EXPECT_EQ (info.max, c.expected.max);
        EXPECT_EQ (info.defaultValue, c.expected.defaultValue);
        EXPECT_EQ (info.centre, c.expected.centre);
        EXPECT_EQ (info.unit, c.expected.unit);
    }
}

TEST (FilterModes, GainSetServesExactlyTheGainModes)
{
    const auto model = createTopology (13);

    // Starts one below zero and ends one above the last named mode, and so also passes the unused
    // numbers 0 and 8.
    for (int mode = -1; mode <= 12; ++mode)
    {
        const bool gain = mode == 5 || mode == 6 || mode == 7 || mode == 11;
        EXPECT_EQ (FilterMode::isGainMode (mode), gain) << "mode " << mode;
        // Knob 1 tells the sets apart by name. Mode 5 must give "Boost" and mode 4 "Res", which
        // ties the choice of set to isGainMode().
        EXPECT_EQ (model->getParameterInfoForMode (1, mode).name, gain ? "Boost" : "Res") << "mode " << mode;
    }
}

TEST (FilterModes, DisplayNames)
{
    // Numbers without a mode, here 0, 8 and 12, give an empty name.
    const std::vector<std::pair<int, juce::String>> names { { 1, "LP" }, { 2, "HP" }, { 3, "BP" }, { 4, "Notch" }, { 5, "LShelf" }, { 6, "HShelf" }, { 7, "Peak" }, { 9, "LP-BP-HP" }, { 10, "LP-Notch-HP" }, { 11, "LS-Peak-HS" }, { 0, "" }, { 8, "" }, { 12, "" } };

    for (const auto& [mode, name] : names)
        EXPECT_EQ (FilterMode::getDisplayName (mode), name) << "mode " << mode;

    // Short names differ from the display names for the shelves ("LS" against "LShelf") but not
    // for the peak.
    EXPECT_EQ (FilterMode::getShortName (5), "LS");
    EXPECT_EQ (FilterMode::getShortName (6), "HS");
    EXPECT_EQ (FilterMode::getShortName (7), "Peak");
}

TEST (FilterModes, AnyModeNumberIsStored)
{
    for (auto topology : { 0, 1, 2, 3, 11, 12, 13, 16, 17, 18 })
    {
        const auto model = createTopology (topology);
        model->prepare ({ 48000.0, 512, 1 });

        for (auto mode : { 0, 8, 12, 99, -3 })
        {
            // One model takes all five numbers in turn, so each must replace the one before it.
            // The number is kept unclamped even if the sound falls back: the Morph model treats 0
            // and 8 as low pass yet still reports them.
            model->setFilterMode (mode);
            EXPECT_EQ (model->getFilterMode(), mode) << "topology " << topology;
        }
    }
}

//==============================================================================
TEST (FilterStageRootTable, HoldsTheRootsOfTheQualityRange)
{
    // Eight rows of 256 floats, one row after another. Row n - 1 holds the nth root of a quality
    // running from 0.1 to 20, so n equal stages multiply back to the whole: the last entry of row
    // 1 is 4.472136, whose square is 20, and the first of row 7 is 0.749894, whose eighth power is
    // 0.1.
    const auto* table = getStageRootTable();
    ASSERT_NE (table, nullptr);
    EXPECT_EQ (table, getStageRootTable()); // built once

    EXPECT_NEAR (table[0], 0.1f, 1.0e-6f);
    EXPECT_NEAR (table[255], 20.0f, 1.0e-4f);
    EXPECT_NEAR (table[256 + 255], 4.472136f, 1.0e-5f);
    EXPECT_NEAR (table[7 * 256], 0.749894f, 1.0e-5f);

    // Strict growth also rules out two equal neighbours. Columns start at 1 because each is
    // compared with the one before it, and rows are never compared with each other.
    for (int row = 0; row < 8; ++row)
        for (int column = 1; column < 256; ++column)
            EXPECT_GT (table[row * 256 + column], table[row * 256 + column - 1]) << "row " << row;
}

TEST (FilterStageRootTable, LookupClampsPositionAndStageCount)
{
    const auto* table = getStageRootTable();

    // Stage counts start at 1 and rows at 0, so one stage reads row 0. The position is held to 0
    // to 1, and 1.5 therefore gives the last column.
    EXPECT_EQ (readStageRoot (1, 1.5f), table[255]);
    EXPECT_EQ (readStageRoot (1, -0.2f), table[0]);
    // Halfway along 255 steps is 127.5, and column 128 is expected. The comparison is exact, so a
    // value interpolated between two columns would fail.
    EXPECT_EQ (readStageRoot (2, 0.5f), table[256 + 128]);
    // Counts beyond the table use its nearest row: 12 stages read the row for eight, and 0 stages
    // the row for one.
    EXPECT_EQ (readStageRoot (12, 1.0f), table[7 * 256 + 255]);
    EXPECT_EQ (readStageRoot (0, 0.0f), table[0]);
}
} // namespace

} // namespace filter_topology_tests
