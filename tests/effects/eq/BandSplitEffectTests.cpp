/*
 * Checks three band-splitting effects as a host meets them, building each one by its type id
 * through the factory. One test compares every effect with a table of expected names, parameter
 * positions, ranges, units and reset values. The other runs each effect at several rates, block
 * sizes and signals, and passes the resulting report to the shared realtime checks. Both build a
 * new effect for each case, so no filter state or setting carries over from one case to the next.
 */
#include "effects/EffectFactory.h"
#include "effects/EffectTestSupport.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace band_split_effect_tests
{
namespace
{
using namespace effect_testing;

// One expected parameter. The index is written out because a table may skip entries: the graphic
// equaliser lists only 5 of its 33.
struct ParamRow
{
    int index;
    const char* name;
    float start, end;
    const char* units;
    float resetValue; // where a host reset puts it, in units
};

// Since params may be partial, numParams holds the full count, so an added or removed parameter is
// noticed even where no row describes it.
struct EffectRow
{
    int id;
    const char* name;
    int numParams;
    std::vector<ParamRow> params;
};

// Hosts and sessions address these parameters by index and name.
const std::vector<EffectRow> effects {
    { MultiBandEQProcessor::effectTypeId, "MultiBand EQ", 7,
      { { 0, "Mix", 0.0f, 100.0f, "%", 100.0f },
        { 1, "Low", -80.0f, 6.0f, "dB", 0.0f },
        { 2, "Mid", -80.0f, 6.0f, "dB", 0.0f },
        { 3, "Mid Hi", -80.0f, 6.0f, "dB", 0.0f },
        { 4, "Hi", -80.0f, 6.0f, "dB", 0.0f },
        { 5, "Freq Lo", 20.0f, 20000.0f, "Hz", 20.0f },
        { 6, "Freq Hi", 20.0f, 20000.0f, "Hz", 20.0f } } },
    { GraphicEQProcessor::effectTypeId, "Graphic Equalizer", 33,
      { { 0, "Mix", 0.0f, 100.0f, "%", 100.0f },
        { 1, "Q", 0.1f, 20.0f, "", 0.7071f },
        { 2, "0Band 21", -100.0f, 20.0f, "dB", 0.0f },
        { 17, "15Band 881", -100.0f, 20.0f, "dB", 0.0f },
        { 32, "30Band 20000", -100.0f, 20.0f, "dB", 0.0f } } },
    { MBandCompressorProcessor::effectTypeId, "Multiband Compressor", 24,
      { { 0, "Lo Mix", 0.0f, 100.0f, "%", 100.0f },
        { 1, "Mid Mix", 0.0f, 100.0f, "%", 100.0f },
        { 2, "Hi Mix", 0.0f, 100.0f, "%", 100.0f },
        { 3, "Lo Threshold", -60.0f, 0.0f, "dB", -12.0f },
        { 4, "Lo Ratio", 0.1f, 1.0f, "", 0.1f },
        { 5, "Lo Attack", 0.01f, 400.0f, "ms", 5.0f },
        { 6, "Lo Release", 0.1f, 5000.0f, "ms", 100.0f },
        { 7, "Lo Lookahead", 0.0f, 10.0f, "ms", 0.0f },
        { 8, "Lo Gain", -80.0f, 24.0f, "dB", 0.0f },
        { 9, "Lo Knee", 0.0f, 1.0f, "", 0.5f },
        { 10, "Mid Threshold", -60.0f, 0.0f, "dB", -12.0f },
        { 14, "Mid Lookahead", 0.0f, 10.0f, "ms", 0.0f },
        { 16, "Mid Knee", 0.0f, 1.0f, "", 0.5f },
        { 17, "Hi Threshold", -60.0f, 0.0f, "dB", -12.0f },
        { 20, "Hi Release", 0.1f, 5000.0f, "ms", 100.0f },
        { 22, "Hi Gain", -80.0f, 24.0f, "dB", 0.0f },
        { 23, "Hi Knee", 0.0f, 1.0f, "", 0.5f } } },
};

class BandSplitEffects : public testing_support::TempDataFolderTest
{
};

TEST_F (BandSplitEffects, FactoryMakesThemWithTheirNamesParameterOrderRangesUnitsAndResetValues)
{
    for (const auto& e : effects)
    {
        auto effect = createInternalPlugin (e.id);
        // An ASSERT leaves the whole test, because the lines below dereference the pointer; the
        // effects later in the table are then not checked.
        ASSERT_NE (effect, nullptr) << e.name;
        EXPECT_EQ (effect->getName(), e.name);
        ASSERT_EQ (effect->getParameters().size(), e.numParams) << e.name;

        for (const auto& p : e.params)
        {
            auto* param = effect->getParam (p.index);
            ASSERT_NE (param, nullptr);
            SCOPED_TRACE (juce::String (e.name) + ": " + p.name);
            EXPECT_EQ (param->getName (100), p.name);
            // Looks the parameter up in two ways, by the effect's own index and by its place in
            // the processor's list, and wants the same object from both.
            EXPECT_EQ (effect->getParameters()[p.index], param) << "registered in this order";
            EXPECT_NEAR (param->getNormalisableRange().start, p.start, 1.0e-4f);
            EXPECT_NEAR (param->getNormalisableRange().end, p.end, 1.0e-3f);
            EXPECT_EQ (param->getUnits(), p.units);

            // A reset once gave a graphic band +14.6 dB, "Q" 0.1 and a crossover band +5.4 dB.
            param->setValueNotifyingHost (param->getDefaultValue());
            // The tolerance is a thousandth of the range: 0.086 dB for a band from -80 to 6 dB,
            // 0.12 dB for one from -100 to 20 dB.
            EXPECT_NEAR (param->getModulatedValue(), p.resetValue, 1.0e-3f * (p.end - p.start));
        }
    }

    // Mid-travel is 0 dB for the band gains and 0.7071 for "Q".
    MultiBandEQProcessor mbeq;
    // This holds only for a skewed range: the linear middle of -80 to 6 dB would be -37 dB.
    EXPECT_NEAR (mbeq.getParam (1)->getNormalisableRange().convertFrom0to1 (0.5f), 0.0f, 1.0e-3f);
    GraphicEQProcessor graphic (31);
    // A linear range from 0.1 to 20 would give 10.05 here.
    EXPECT_NEAR (graphic.getParam (1)->getNormalisableRange().convertFrom0to1 (0.5f), 0.7071f, 1.0e-3f);
    // Parameter 2 is the first band, after "Mix" and "Q". The linear middle of -100 to 20 dB would
    // be -40 dB.
    EXPECT_NEAR (graphic.getParam (2)->getNormalisableRange().convertFrom0to1 (0.5f), 0.0f, 1.0e-2f);
}

TEST_F (BandSplitEffects, StayFiniteRealtimeSafeAndRecoverForEveryBlockRateAndSignal)
{
    for (const int id : { MultiBandEQProcessor::effectTypeId, GraphicEQProcessor::effectTypeId, MBandCompressorProcessor::effectTypeId })
        for (const double rate : { 44100.0, 96000.0, 192000.0 })
            for (const int block : blockSizes)
                for (const auto signal : signals)
                {
                    auto effect = createInternalPlugin (id);
                    // Short blocks get a higher count because they cover so little time: at 44.1
                    // kHz, 6 blocks of 32 samples last about 4 ms, 40 of them about 29 ms.
                    const auto report = runOnAudioThread (*effect, rate, block, signal, block < 64 ? 40 : 6);
                    SCOPED_TRACE (juce::String (id) + " at " + juce::String (rate) + ", block " + juce::String (block) + ", " + signalName (signal));
                    expectRealtimeSafe (report);
                }
}
} // namespace

} // namespace band_split_effect_tests
