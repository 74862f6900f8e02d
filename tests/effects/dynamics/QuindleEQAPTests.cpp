/*
 * Tests a ten-band equaliser and, in two of the tests, a compressor as well: stored ids and names,
 * drawn curves against measured audio, channel routing, saved state, knob resets and behaviour on
 * the audio thread. Band edits are made through the processor or on the band object, audio blocks
 * take the knob values over, and updateResponseCurves redraws the curves when asked. Tests that
 * compare levels therefore run audio first, and leave out the start of a signal when they measure.
 */
#include "EffectRunSupport.h"
#include "effects/EffectFactory.h"
#include "base/SharedConstants.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/QuindleEQAP.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quindle_eqap_tests
{
namespace
{
using namespace effect_testing;

class QuindleTest : public testing_support::TempDataFolderTest
{
protected:
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    QuindleEQAP eq;
};

// Gives the displayed names in index order. Joined into one string, the list shows a renamed,
// missing or moved parameter in a single comparison.
juce::StringArray paramNames (InternalPlugin& p)
{
    juce::StringArray names;

    for (int i = 0; i < p.getNumParams(); ++i)
        names.add (p.getParam (i)->getParamName());

    return names;
}

TEST_F (QuindleTest, IdsNamesParameterOrderAndStateKeysStayAsStored)
{
    // A band's knobs are stored under their own ids and shown as its mode (peak) names them.
    juce::StringArray quindle { "Mix", "Post Gain" }, quindleIds { "Mix", "Post Gain" };
    // Ids count the bands from 1 while the code counts them from 0. Two global entries and four
    // for each of ten bands make 42, from "Mix" to "Slope 10".
    for (int n = 1; n <= 10; ++n)
    {
        for (const char* k : { "Cutoff", "Boost", "Spread", "Slope" })
            quindle.add (k);

        for (const char* k : { "Freq ", "Res ", "Drive ", "Slope " })
            quindleIds.add (k + juce::String (n));
    }

    const juce::StringArray compressor { "Enabled", "Mix", "PreGain", "Threshold", "Ratio", "Attack", "Release", "Knee",
                                         "Lookahead", "PostGain", "AutoMakeup", "Sidechain", "Mid Side Mode", "Stereo Link",
                                         "AutoRelease", "Use Peak", "Soft Clip", "Saturation", "TanH Saturation", "Enable EQ" };

    // The id is both what the factory is asked for and what the effect must report. The keys are
    // samples of the saved state, not the full list; in the equaliser's, the band number starts at
    // 0, so set9 belongs to the last band.
    const struct { int id; const char* name; juce::StringArray params; juce::StringArray keys; } table[] = {
        { 6, "Quindle EQ", quindle, { "enabled0", "set9", "use_L3", "use_R3", "topology5", "filterType0", "useLimiter", "limThreshold", "limAtt", "limRel" } },
        { 40, "Compressor", compressor, { "compressorMode", "midCompBy", "sideCompBy", "useMidSideMode", "filterType9", "useLimiter" } },
    };

    for (const auto& row : table)
    {
        auto effect = createInternalPlugin (row.id);
        ASSERT_NE (effect, nullptr) << row.id;
        EXPECT_EQ (effect->getName(), row.name);
        EXPECT_EQ (effect->getUniqueId(), row.id);
        EXPECT_EQ (paramNames (*effect).joinIntoString (","), row.params.joinIntoString (",")) << row.name;

        // Nothing has been changed on this effect, so the keys have to be written for default
        // values too.
        juce::ValueTree tree ("extra");
        effect->saveExtraState (tree);
        for (const auto& key : row.keys)
            EXPECT_TRUE (tree.hasProperty (juce::Identifier (key))) << row.name << " " << key;

        // Declared after the effect, so the editor is destroyed before the effect that created it.
        std::unique_ptr<juce::Component> ui (effect->createUI());
        EXPECT_NE (ui, nullptr);
    }

    QuindleEQAP fresh;
    juce::StringArray ids;
    for (int i = 0; i < fresh.getNumParams(); ++i)
        ids.add (fresh.getParam (i)->getParameterID());
    EXPECT_EQ (ids.joinIntoString (","), quindleIds.joinIntoString (","));

    CompressorProcessor comp;
    // True asks for the input side: the main bus is 0 and the side chain 1.
    EXPECT_EQ (comp.getBusCount (true), 2);
    EXPECT_EQ (comp.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FLOAT_EQ (comp.getParam (CompressorProcessor::thresholdIndex)->getModulatedValue(), -15.0f);
}

TEST_F (QuindleTest, FreshInstanceMatchesItsSummedCurveAfterTheFadeIn)
{
    prepareEffect (eq, 48000.0, 512);
    auto first = sineBlock (2, 512, 1000.0, 48000.0, 0.1f);
    runBlocks (eq, first); // the bands take their knobs from the parameters in a block
    eq.updateResponseCurves (1000);
    const auto& f = eq.getCurveFrequencies();
    const auto& m = eq.getSummedMagnitudes();
    ASSERT_EQ (f.size(), 1000);
    EXPECT_NEAR (f.getLast(), 20000.0, 1.0);

    // Fresh bands: four peaks at about 94, 429, 1452 and 4940 Hz.
    for (int b = 0; b < 4; ++b)
        EXPECT_NEAR (eq.getBandParam (b, 0).getModulatedValue(), (std::array<float, 4> { 94.0f, 429.0f, 1452.0f, 4940.0f })[(size_t) b],
                     (float) (b + 1) * 3.0f);

    // Sixteen points of the curve, j = 40 to 940, each tested with a sine at exactly that point's
    // frequency.
    for (int j = 40; j < 1000; j += 60)
    {
        auto signal = sineBlock (2, 24000, f[j], 48000.0, 0.1f); // -20 dBFS
        const juce::AudioBuffer<float> input (signal);
        runBlocks (eq, signal);
        // Both levels come from the same second half, so the onset is left out and the level of
        // the sine itself cancels. The curve holds linear magnitudes, hence the conversion to
        // decibels for the comparison.
        const double measured = rmsDb (signal.getReadPointer (0, 12000), 12000) - rmsDb (input.getReadPointer (0, 12000), 12000);
        EXPECT_NEAR (measured, 20.0 * std::log10 (m[j]), 0.5) << f[j] << " Hz";
    }
}

TEST_F (QuindleTest, RightOnlyBandLeavesTheLeftBitExactAndStaysOutOfTheSum)
{
    auto& band = *eq.getBand (0);
    band.useLeft = false;
    // Knob 1 is the one shown as "Boost" in the peak mode. It is raised far enough for the right
    // channel to differ clearly from its input.
    eq.getBandParam (0, 1).setUnnormalisedValue (8.0f);
    prepareEffect (eq, 48000.0, 512);

    auto warm = sineBlock (2, 24000, 94.0, 48000.0, 0.1f);
    runBlocks (eq, warm); // past the fades
    // With bands 1 to 3 off, band 0 is the only one of the four starting bands still at work, and
    // it is set to leave the left channel alone.
    eq.getBand (1)->bandEnabled = false;
    eq.getBand (2)->bandEnabled = false;
    eq.getBand (3)->bandEnabled = false;
    auto signal = sineBlock (2, 8192, 94.0, 48000.0, 0.1f);
    const juce::AudioBuffer<float> input (signal);
    runBlocks (eq, signal);

    // Compared for exact equality, because running the left channel through a filter, even one
    // close to unity, could change the last bits.
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (signal.getSample (0, i), input.getSample (0, i)) << i;
    EXPECT_GT (std::abs (rmsDb (signal.getReadPointer (1, 4096), 4096) - rmsDb (input.getReadPointer (1, 4096), 4096)), 3.0);

    // The sum must be exactly 1 at each point, although band 0 is enabled and has a clear peak of
    // its own.
    eq.updateResponseCurves (500);
    for (double v : eq.getSummedMagnitudes())
        ASSERT_DOUBLE_EQ (v, 1.0);
    // Linear magnitudes again: 2.0 is about 6 dB.
    const auto& own = eq.getBandResponse (0)->magnitudes;
    EXPECT_GT (*std::max_element (own.begin(), own.end()), 2.0) << "its own curve is kept";
}

TEST_F (QuindleTest, CurvesPathsSelectionAndBandEditsFollowTheirRules)
{
    prepareEffect (eq, 48000.0, 512);
    // The number of points is kept between 250 and 1000: 100 is raised, 5000 is lowered and 600
    // passes. 600 comes last so that the repeated call below asks for the size already drawn.
    for (const auto& [asked, got] : { std::pair { 100, 250 }, std::pair { 5000, 1000 }, std::pair { 600, 600 } })
    {
        eq.updateResponseCurves (asked);
        EXPECT_EQ (eq.getNumCurvePoints(), got);
    }

    // The curves move on only when something in them changed.
    const auto version = eq.getResponseVersion();
    eq.updateResponseCurves (600);
    EXPECT_EQ (eq.getResponseVersion(), version);
    eq.setBandFilterMode (1, FilterMode::lowPass);
    // Marked by hand, so the redraw below does not depend on the mode change setting this flag.
    eq.getBand (1)->curveDirty = true;
    eq.updateResponseCurves (600);
    EXPECT_NE (eq.getResponseVersion(), version);
    // Valid bands are 0 to 9; both neighbours of that range give a null pointer, which callers
    // have to check for.
    EXPECT_EQ (eq.getBandResponse (10), nullptr);
    EXPECT_EQ (eq.getBandResponse (-1), nullptr);

    // Out-of-range bands are ignored; a relabel gives the knobs the model's descriptors.
    eq.setBandTopology (10, 3);
    eq.setBandFilterMode (-1, 1);
    eq.setBandTopology (2, 3);
    // No audio block has run since the request, so the index is read as pending, while the knob
    // already carries the new model's name.
    EXPECT_EQ (eq.getBand (2)->getPendingTopologyIndex(), 3);
    EXPECT_EQ (eq.getBandParam (2, 0).getParamName(), eq.getBand (2)->getParameterInfo (0).name);

    // Selecting a never-set band places it without touching its Freq value.
    const float freq = eq.getBandParam (6, 0).getValue();
    eq.selectBand (6);
    EXPECT_TRUE (eq.getBand (6)->bandSet.load());
    EXPECT_TRUE (eq.getBand (6)->bandEnabled.load());
    // The placement at 1000 Hz goes to the band's own target. The parameter is compared exactly
    // with the value read before the selection, so even a write of a nearby value would fail.
    EXPECT_FLOAT_EQ (eq.getBand (6)->getCutoffTarget(), 1000.0f);
    EXPECT_EQ (eq.getBandParam (6, 0).getValue(), freq);
    EXPECT_EQ (eq.getSelectedBand(), 6);
}

TEST_F (QuindleTest, ExtraStateRoundTripsAndBadStoredValuesLoadAsDefaults)
{
    // Marked as set but not enabled, so the two flags have to be stored apart: after loading,
    // bandSet is true and bandEnabled false.
    eq.getBand (4)->bandSet = true;
    eq.getBand (4)->useRight = false;
    eq.setBandTopology (4, 2);
    eq.setBandFilterMode (4, FilterMode::highShelf);
    eq.getLimiter().setThreshold (-9.0f);
    juce::ValueTree tree ("extra");
    eq.saveExtraState (tree);

    QuindleEQAP other;
    other.loadExtraState (tree);
    EXPECT_TRUE (other.getBand (4)->bandSet.load());
    EXPECT_FALSE (other.getBand (4)->bandEnabled.load());
    EXPECT_FALSE (other.getBand (4)->useRight.load());
    EXPECT_EQ (other.getBand (4)->getPendingTopologyIndex(), 2);
    EXPECT_EQ (other.getBand (4)->getFilterMode(), FilterMode::highShelf);
    EXPECT_FLOAT_EQ (other.getLimiter().threshold.load(), -9.0f);

    // Bands 0 and 1 each get a topology and a mode that must be refused: 25 and -2, 8 and 14. The
    // tree holds nothing else, so the flags checked below show what an absent key gives.
    juce::ValueTree bad ("extra");
    bad.setProperty ("topology0", 25, nullptr);
    bad.setProperty ("topology1", -2, nullptr);
    bad.setProperty ("filterType0", 8, nullptr);
    bad.setProperty ("filterType1", 14, nullptr);
    other.loadExtraState (bad);
    for (int b : { 0, 1 })
    {
        EXPECT_EQ (other.getBand (b)->getPendingTopologyIndex(), defaultFilterTopology) << b;
        EXPECT_EQ (other.getBand (b)->getFilterMode(), FilterMode::peak) << b;
        EXPECT_FALSE (other.getBand (b)->bandSet.load()) << "absent keys read false";
        // Also absent from the tree, yet this one must read true, unlike bandSet: a shared default
        // for all flags would be wrong.
        EXPECT_TRUE (other.getBand (b)->useLeft.load());
    }
}

// A host's reset of a band knob lands on the default its model and mode give it, in
// units, whatever the knob's travel: the frequency knob runs on a Mel scale, the others
// on a skew for their centre.
TEST_F (QuindleTest, AHostsResetOfABandKnobLandsOnItsModesDefault)
{
    struct ModelAndMode
    {
        int topology, mode;
    };

    // The default model is tried in seven modes, model 18 in three combined ones and two more
    // models in one mode each.
    const ModelAndMode rows[] {
        { defaultFilterTopology, FilterMode::lowPass },  { defaultFilterTopology, FilterMode::highPass },
        { defaultFilterTopology, FilterMode::bandPass }, { defaultFilterTopology, FilterMode::notch },
        { defaultFilterTopology, FilterMode::lowShelf }, { defaultFilterTopology, FilterMode::highShelf },
        { defaultFilterTopology, FilterMode::peak },     { 18, FilterMode::lowBandHigh },
        { 18, FilterMode::lowNotchHigh },                { 18, FilterMode::shelfPeakShelf },
        { 9, FilterMode::peak },                         { 6, FilterMode::lowShelf },
    };

    for (const auto& row : rows)
    {
        // The same band serves all the rows, so each row also has to replace the names, ranges and
        // defaults left by the row before.
        const int band = 3;
        eq.setBandTopology (band, row.topology);
        eq.setBandFilterMode (band, row.mode);

        for (int k = 0; k < 4; ++k)
        {
            // Read after both edits, since the descriptor depends on the model and on the mode.
            const auto info = eq.getBand (band)->getParameterInfo (k);

            // A model and mode may leave a knob without a name; such a knob is skipped.
            if (info.name.isEmpty())
                continue;

            auto& knob = eq.getBandParam (band, k);
            SCOPED_TRACE ("topology " + juce::String (row.topology) + ", mode " + juce::String (row.mode) + ", " + info.name);
            // Moved away first; a knob already resting on its default would pass without any
            // reset.
            knob.setValueNotifyingHost (0.97f);
            knob.setValueNotifyingHost (knob.getDefaultValue());
            const auto reset = knob.convertFrom0to1 (knob.getValue());
            // The tolerance grows with the value: 0.05 for a default of 0, and 0.05 + 0.1 = 0.15
            // for one of 1000.
            EXPECT_NEAR (reset, info.defaultValue, 0.05f + 1.0e-4f * std::abs (info.defaultValue)) << "range " << info.min << ".." << info.max;
        }
    }

    // A fresh band's frequency knob in its peak mode, as a host first sees it.
    QuindleEQAP fresh;
    auto& freq = fresh.getBandParam (0, 0);
    EXPECT_NEAR (freq.convertFrom0to1 (freq.getDefaultValue()), 1000.0f, 0.1f);
}

TEST_F (QuindleTest, TopologyAndModeChangesWhileAudioRuns)
{
    std::atomic<bool> done { false };
    prepareEffect (eq, 48000.0, 256);

    // Audio on its own thread while the message thread edits bands and draws curves.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        SignalSource source (Signal::noise, 48000.0);
        // 600 blocks of 256 samples are 3.2 s of audio, processed as fast as the thread can go.
        for (int i = 0; i < 600; ++i)
        {
            source.fill (block);
            eq.processBlock (block, midi);
        }
        done = true;
    });

    // Edits go on until the audio thread has finished, so the number of rounds varies from run to
    // run. In each round the topology, the mode and the routing go to three different bands: 0, 1
    // and 2 in round 0.
    for (int round = 0; ! done.load(); ++round)
    {
        eq.setBandTopology (round % 4, (round * 7) % numFilterTopologies);
        eq.setBandFilterMode ((round + 1) % 4, (round % 2) == 0 ? FilterMode::peak : FilterMode::lowShelf);
        eq.getBand ((round + 2) % 4)->useLeft = (round % 3) != 0;
        eq.updateResponseCurves (300);
    }

    // The thread uses the fixture's processor and the local flag by reference, so it must end
    // before they do. Nothing is compared here: the test passes when both threads get through.
    audio.join();
}

//==============================================================================
TEST_F (QuindleTest, BothEffectsStayFiniteRealtimeSafeAndRecoverForEveryBlockRateAndSignal)
{
    for (const int id : { QuindleEQAP::effectTypeId, CompressorProcessor::effectTypeId })
        for (const double rate : { 44100.0, 96000.0, 192000.0 })
            for (const int block : blockSizes)
                for (const auto signal : signals)
                {
                    // A new effect for each combination, so no state is carried from one signal or
                    // rate to the next.
                    auto effect = createInternalPlugin (id);
                    // Small blocks get more rounds to cover a useful stretch: 40 blocks of 16
                    // samples are 640 samples, 6 blocks of 64 are 384.
                    const auto report = runOnAudioThread (*effect, rate, block, signal, block < 64 ? 40 : 6);
                    EXPECT_EQ (report.allocations, 0u) << id << " " << rate << " " << block << " " << signalName (signal);
                    EXPECT_EQ (report.locks, 0u) << id << " " << block << " " << signalName (signal);
                    EXPECT_EQ (report.writes, 0u) << id << " " << block << " " << signalName (signal);
                    // Only the last block is judged, so the effect must have recovered by then
                    // from whatever the signal did to it earlier.
                    EXPECT_TRUE (report.lastBlockFinite) << id << " " << rate << " " << block << " " << signalName (signal);
                }
}
} // namespace

} // namespace quindle_eqap_tests
