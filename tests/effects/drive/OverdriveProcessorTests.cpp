/*
 * Checks a drive effect by feeding it sines and noise and measuring what comes out. Parameters are
 * usually set first, then prepareAndSettle is called and, where leftovers of start-up would
 * matter, a silent second runs before the signal that is judged. One test rebuilds the clean
 * signal path by hand as a reference; others look at harmonics, images, ramps, the scope feed and
 * the session round trip. The last ones vary block lengths, rates and signals to catch allocations
 * and non-finite output.
 */
#include "effects/EffectFactory.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/drive/OverdriveProcessor.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace overdrive_processor_tests
{
namespace
{
using namespace effect_testing;
using P = OverdriveProcessor::Param;

class Overdrive : public testing_support::TempDataFolderTest
{
};

void switchOn (OverdriveProcessor& fx) { fx.getParam (P::enabledIndex)->setUnnormalisedValue (1.0f); }

// Reads each channel from index from onwards, so that callers can leave out the start-up
// transient. A range with no samples gives 0.
double peakOf (const juce::AudioBuffer<float>& b, int from = 0)
{
    double peak = 0.0;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < b.getNumSamples(); ++i)
            peak = juce::jmax (peak, (double) std::abs (b.getSample (ch, i)));

    return peak;
}

TEST_F (Overdrive, FactoryMakesItWithItsParameterNamesOrderRangesAndUnits)
{
    struct Row
    {
        int index;
        const char* id;
        const char* shown;
        float start, end;
        const char* units;
    };

    // Hosts and sessions address these parameters by index and name.
    const Row rows[] {
        { 0, "intPlugEnabled", nullptr, 0.0f, 1.0f, nullptr },
        { 1, "Mix", nullptr, 0.0f, 100.0f, "%" },
        { 2, "Pre Gain", "Drive", -100.0f, 24.0f, "dB" },
        { 3, "Fatten", "Fatten", 0.0f, 100.0f, "%" },
        { 4, "Dist B", "Dist B", 0.0f, 100.0f, "%" },
        { 7, "Dist E", "Dist E", 0.0f, 100.0f, "%" },
        { 8, "Low", "Lo", -80.0f, 6.0f, "dB" },
        { 9, "Mid", "Mid", -80.0f, 6.0f, "dB" },
        { 10, "Mid Hi", "Mid-Hi", -80.0f, 6.0f, "dB" },
        { 11, "Hi", "Hi", -80.0f, 6.0f, "dB" },
        { 12, "Threshold", "Threshold", -60.0f, 0.0f, "dB" },
        { 13, "Ratio", "Ratio", 0.1f, 1.0f, "" },
        { 14, "Gain", "Post Gain", 0.0f, 24.0f, "dB" },
    };

    // The two lists run in parallel by parameter index, stored ids first and shown names second.
    // Indices 5 and 6 (Dist C and Dist D) have no entry in rows, so their names are checked here.
    auto effect = makeCheckedFactoryEffect (
        OverdriveProcessor::effectTypeId, "Fuzzwhorl",
        { "intPlugEnabled", "Mix", "Pre Gain", "Fatten", "Dist B", "Dist C", "Dist D", "Dist E", "Low", "Mid", "MidHi", "Hi",
          "Threshold", "Ratio", "Gain" },
        { "Enabled", "Mix", "Drive", "Fatten", "Dist B", "Dist C", "Dist D", "Dist E", "Lo", "Mid", "Mid-Hi", "Hi", "Threshold",
          "Ratio", "Post Gain" });
    ASSERT_NE (effect, nullptr);
    ASSERT_EQ (effect->getParameters().size(), (int) P::numParams);

    for (const auto& r : rows)
    {
        expectParameterAt (*effect, r.index, r.id, r.shown, r.start, r.end);
        auto* param = effect->getParam (r.index);
        ASSERT_NE (param, nullptr);

        if (r.units != nullptr)
        {
            EXPECT_EQ (param->getUnits(), r.units);
        }
    }

    // Starts off, at about +16 dB of drive, with no distortion and no post gain.
    EXPECT_EQ (effect->getParam (P::enabledIndex)->getModulatedValue(), 0.0f);
    // The default sits at 100 / 124 = 0.806 of the knob's travel, on a range skewed to put 0 dB in
    // the middle. JUCE's skew is a power: 0.5 has to map to 0.806, which takes an exponent of
    // 0.31. Then 0.806 to that power is 0.935, and -100 + 0.935 x 124 is about 16 dB.
    EXPECT_NEAR (effect->getParam (P::preGainIndex)->getValue(), 100.0f / 124.0f, 1.0e-5f);
    EXPECT_NEAR (effect->getParam (P::preGainIndex)->getModulatedValue(), 16.0f, 1.0f);
    EXPECT_NEAR (effect->getParam (P::preGainIndex)->getNormalisableRange().convertFrom0to1 (0.5f), 0.0f, 1.0e-3f);
    // Half travel giving 25 % is a square law: 0.5 x 0.5 = 0.25.
    EXPECT_NEAR (effect->getParam (P::fattenIndex)->getNormalisableRange().convertFrom0to1 (0.5f), 25.0f, 1.0e-3f);

    for (int p = P::fattenIndex; p <= P::distEIndex; ++p)
        EXPECT_EQ (effect->getParam (p)->getModulatedValue(), 0.0f);
}

TEST_F (Overdrive, AFreshInstanceIsOffAndPassesTheBlockUntouched)
{
    OverdriveProcessor fx;
    prepareAndSettle (fx, 48000.0, 256);
    runSilentSecond (fx, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            block.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    // Kept because runBlocks works in place. The comparison below is exact, since a switched-off
    // effect must leave the samples alone, not just come close.
    const juce::AudioBuffer<float> input (block);
    runBlocks (fx, block, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i));
}

TEST_F (Overdrive, WithoutDistortionItIsTheGainsHighPassEqualiserAndCompressorInTurn)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    OverdriveProcessor fx;
    switchOn (fx);
    fx.getParam (P::preGainIndex)->setUnnormalisedValue (6.0f);
    fx.getParam (P::postGainIndex)->setUnnormalisedValue (3.0f);
    fx.getParam (P::midIndex)->setUnnormalisedValue (-6.0f);
    fx.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
    prepareAndSettle (fx, rate, blockSize);

    // The same members, set as the effect sets its own, run by hand.
    MultiBandEQProcessor eq;
    CompressorProcessor comp;
    eq.getParam (MultiBandEQProcessor::midIndex)->setUnnormalisedValue (-6.0f);
    using C = CompressorProcessor::Param;
    // Copied after the effect is prepared, so the hand-run compressor gets what the effect's own
    // one holds by then, including settings this test does not name. For the equaliser only the
    // mid band is set, which relies on its other defaults matching the effect's.
    for (int p = 0; p < C::numParams; ++p)
        comp.getParam (p)->setValueInternal (fx.getCompressor().getParam (p)->getValue(), false);

    for (auto* member : std::initializer_list<InternalPlugin*> { &eq, &comp })
        prepareAndSettle (*member, rate, blockSize);

    // All three hear the same silence in the same block length, so their filter and level-tracking
    // states start level with each other.
    for (auto* p : std::initializer_list<juce::AudioProcessor*> { &fx, &eq, &comp })
        runSilentSecond (*p, blockSize);

    // The DC blocker: a 5 Hz Butterworth high-pass, in double precision.
    std::array<juce::dsp::IIR::Filter<double>, 2> highPass;
    for (auto& f : highPass)
        f.coefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (rate, 5.0);

    auto signal = sineBlock (2, 9600, 220.0, rate, 0.4f);
    auto expected = signal;
    runBlocks (fx, signal, blockSize);

    juce::MidiBuffer midi;
    // The order matters: the compressor reacts to level, so the 6 dB before it and the 3 dB after
    // it can't be merged or swapped. Using the effect's own block length keeps anything that is
    // updated once a block in step.
    processInBlocks ([&] (juce::AudioBuffer<float>& b)
                     {
                         b.applyGain (juce::Decibels::decibelsToGain (6.0f));
                         for (int ch = 0; ch < 2; ++ch)
                             for (int i = 0; i < b.getNumSamples(); ++i)
                                 b.setSample (ch, i, (float) highPass[(size_t) ch].processSample ((double) b.getSample (ch, i)));
                         eq.processBlock (b, midi);
                         comp.processBlock (b, midi);
                         b.applyGain (juce::Decibels::decibelsToGain (3.0f));
                     },
                     expected, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_NEAR (signal.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f) << ch << " " << i;
}

TEST_F (Overdrive, EachDistStageAddsItsOwnHarmonicAtTheFundamentalsLevel)
{
    constexpr double rate = 48000.0, f0 = 750.0;

    for (int stage = 0; stage < OverdriveProcessor::numStages; ++stage)
    {
        SCOPED_TRACE ("harmonic " + juce::String (stage + 2));
        OverdriveProcessor fx;
        switchOn (fx);
        // At 0 dB of drive the full-scale sine reaches the stage at amplitude 1. The mix of
        // harmonics a polynomial makes depends on the amplitude, so at another drive the levels
        // checked below would no longer hold.
        fx.getParam (P::preGainIndex)->setUnnormalisedValue (0.0f);
        fx.getParam (P::ratioIndex)->setUnnormalisedValue (1.0f); // no compression
        // Dist B to Dist E lie next to each other in the parameter order: stage 0 is Dist B and
        // makes harmonic 2, here 1500 Hz, and stage 3 is Dist E with harmonic 5, 3750 Hz.
        fx.getParam (P::distBIndex + stage)->setUnnormalisedValue (100.0f);
        prepareAndSettle (fx, rate, 512);

        auto signal = sineBlock (2, 24000, f0, rate, 1.0f);
        runBlocks (fx, signal, 512);
        const auto levels = harmonicLevelsDb (signal.getReadPointer (0), signal.getNumSamples(), f0, rate, 4);

        for (int h = 0; h < 4; ++h)
        {
            if (h == stage)
            {
                EXPECT_NEAR (levels[(size_t) h], 0.0, 1.0) << "harmonic " << h + 2;
            }
            else
            {
                EXPECT_LT (levels[(size_t) h], -40.0) << "harmonic " << h + 2;
            }
        }
    }
}

TEST_F (Overdrive, StagesAtOnceEachAddTheirHarmonicAtTheirOwnLevel)
{
    // A full-scale sine: stage s turns it into harmonic s + 2 at the stage's level.
    constexpr double rate = 48000.0, f0 = 750.0;
    // Levels in percent for Dist B to Dist E, with a block length for each row. Blocks of 512, 37
    // and a single sample must not change how a set level turns into a harmonic.
    const struct { float levels[OverdriveProcessor::numStages]; int blockSize; } rows[] {
        { { 100.0f, 50.0f, 25.0f, 70.0f }, 512 }, { { 10.0f, 0.0f, 90.0f, 40.0f }, 37 }, { { 0.0f, 100.0f, 0.0f, 30.0f }, 1 }
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << row.blockSize);
        OverdriveProcessor fx;
        switchOn (fx);
        fx.getParam (P::preGainIndex)->setUnnormalisedValue (0.0f);
        fx.getParam (P::ratioIndex)->setUnnormalisedValue (1.0f); // no compression

        for (int s = 0; s < OverdriveProcessor::numStages; ++s)
            fx.getParam (P::distBIndex + s)->setUnnormalisedValue (row.levels[s]);

        prepareAndSettle (fx, rate, row.blockSize);
        auto signal = sineBlock (2, 24000, f0, rate, 1.0f);
        runBlocks (fx, signal, row.blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto levels = harmonicLevelsDb (signal.getReadPointer (ch), signal.getNumSamples(), f0, rate, 4);

            for (int h = 0; h < 4; ++h)
            {
                // A level becomes a target in dB: 50 % is a gain of 0.5, so -6 dB, and 10 % is -20
                // dB. For 0 % gainToDecibels would return its floor of -100 dB, so a silent stage
                // gets an upper limit of -40 dB instead.
                if (row.levels[h] > 0.0f)
                    EXPECT_NEAR (levels[(size_t) h], juce::Decibels::gainToDecibels (row.levels[h] / 100.0f), 1.0) << "harmonic " << h + 2;
                else
                    EXPECT_LT (levels[(size_t) h], -40.0) << "harmonic " << h + 2;
            }
        }
    }
}

TEST_F (Overdrive, AHotInputStaysWithinThePolynomialsBoundsInsideEveryStage)
{
    // +24 dB on a full-scale sine: outside -1..1 the polynomials grow as x^5 (1.6e5 at 6.3).
    constexpr double rate = 48000.0;
    // The peak allowed for modes 2 to 5 in turn: 2 for the even ones, 1 for the odd ones. Doubled
    // below for the ringing, the limits are 4 and 2.
    const float bounds[] { 2.0f, 1.0f, 2.0f, 1.0f };

    for (int mode = 2; mode <= 5; ++mode)
    {
        OversamplingStage stage;
        stage.setMode (mode);
        stage.prepare (rate, 512);
        auto signal = sineBlock (2, 4800, 440.0, rate, juce::Decibels::decibelsToGain (24.0f));
        processInBlocks ([&] (juce::AudioBuffer<float>& b) { stage.process (b); }, signal, 512);
        // The clipped sine's edges ring in the half-band filters, but only by so much.
        EXPECT_LT (peakOf (signal, 512), 2.0 * bounds[mode - 2]) << "mode " << mode;
    }

    // And the whole effect at the top of the drive, every stage full.
    OverdriveProcessor fx;
    switchOn (fx);
    fx.getParam (P::preGainIndex)->setUnnormalisedValue (24.0f);
    fx.getParam (P::ratioIndex)->setUnnormalisedValue (1.0f);
    for (int p = P::distBIndex; p <= P::distEIndex; ++p)
        fx.getParam (p)->setUnnormalisedValue (100.0f);
    prepareAndSettle (fx, rate, 512);
    auto signal = sineBlock (2, 9600, 440.0, rate, 1.0f);
    runBlocks (fx, signal, 512);
    // At +24 dB the sine peaks at 15.85 and the stages add at most 2 + 1 + 2 + 1 = 6 before
    // ringing, so about 22 is expected and 100 leaves room. The fifth power of an unclipped 15.85
    // is about a million and would fail at once.
    EXPECT_LT (peakOf (signal, 512), 100.0) << "+24 dB of drive plus the four stages' bounded sum";
}

TEST_F (Overdrive, FattenMapsFullScaleToItselfAndHalfScaleToSixAndAHalfSevenths)
{
    for (const float x : { -1.0f, 0.0f, 1.0f })
        EXPECT_FLOAT_EQ (OverdriveProcessor::fatten (x, 1.0f), x);

    // 6.5 / 7 is 0.929, so half scale rises by about 5.4 dB while zero and full scale stay put,
    // and the negative side mirrors the positive one. An amount of 0 returns the input.
    EXPECT_NEAR (OverdriveProcessor::fatten (0.5f, 1.0f), 6.5f / 7.0f, 1.0e-6f);
    EXPECT_NEAR (OverdriveProcessor::fatten (-0.5f, 1.0f), -6.5f / 7.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (OverdriveProcessor::fatten (0.5f, 0.0f), 0.5f);

    // Through the effect, at 100 % a quiet sine is raised towards the level of a loud one.
    constexpr double rate = 48000.0;
    OverdriveProcessor fx;
    switchOn (fx);
    fx.getParam (P::preGainIndex)->setUnnormalisedValue (0.0f);
    fx.getParam (P::thresholdIndex)->setUnnormalisedValue (0.0f);
    fx.getParam (P::ratioIndex)->setUnnormalisedValue (0.1f);
    fx.getParam (P::fattenIndex)->setUnnormalisedValue (100.0f);
    prepareAndSettle (fx, rate, 512);
    runSilentSecond (fx, 512);

    double levels[2] {};
    const float amplitudes[] { 1.0f, 0.1f };

    for (int k = 0; k < 2; ++k)
    {
        auto signal = sineBlock (2, 24000, 200.0, rate, amplitudes[k]);
        runBlocks (fx, signal, 512);
        // Both sines go through the same instance, the loud one first, so only the second half is
        // measured, 0.25 s after the change of level. Inputs 20 dB apart must come out less than
        // 14 dB apart, so the quiet sine has to gain over 6 dB more than the loud one.
        levels[k] = rmsDb (signal.getReadPointer (0, 12000), 12000);
    }

    // 20 dB apart at the input; (1 + 12 x 0.1) / (1 + 12 x 0.1 x 0.1) is about +6 dB at the quiet sine's peaks.
    EXPECT_LT (levels[0] - levels[1], 14.0);
}

// Fatten's knee makes harmonics far above the rate; run at the base rate they fold back
// into the band (a 7 kHz tone gave images at -23 and -29 dB). Every line of the output
// below 20 kHz that is not a harmonic of the tone must stay 80 dB below it.
TEST_F (Overdrive, FattenLeavesNoImagesWithin80dBOfA7kHzTone)
{
    // The rates slots run at (twice the host's below 96 kHz).
    for (double rate : { 88200.0, 96000.0, 192000.0 })
    {
        OverdriveProcessor fx;
        switchOn (fx);
        fx.getParam (P::preGainIndex)->setUnnormalisedValue (0.0f);
        fx.getParam (P::ratioIndex)->setUnnormalisedValue (1.0f);
        fx.getParam (P::fattenIndex)->setUnnormalisedValue (100.0f);
        prepareAndSettle (fx, rate, 512);
        runSilentSecond (fx, 512);

        // The tone on a bin of the read window, so that its harmonics and their images are
        // on bins too and nothing leaks between them.
        constexpr int order = 15, size = 1 << order;
        // At 96 kHz, 7000 Hz falls on bin 2389.33, rounded to 2389, a tone of 6999.0 Hz. Its
        // fifteenth harmonic would lie at bin 35835 and fold to 35835 - 32768 = 3067. That is no
        // multiple of 2389, so the search below counts it as an image.
        const int toneBin = (int) std::lround (7000.0 * size / rate);
        const int settle = (int) rate / 2;
        auto signal = sineBlock (2, settle + size, toneBin * rate / size, rate, 0.9f);
        runBlocks (fx, signal, 512);

        // JUCE's frequency-only transform works in place and needs twice the transform size; the
        // magnitudes come back at the front of the same vector.
        std::vector<float> spectrum (2 * size, 0.0f);
        std::copy_n (signal.getReadPointer (0, settle), size, spectrum.begin());
        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data(), true);

        double loudestImage = 0.0;
        int where = 0;

        // In the audible band (above it at 96 kHz only the decimation filters' skirts fold).
        for (int k = 2; k < (int) (20000.0 * size / rate); ++k) // DC and its neighbour are the DC blocker's
            if (k % toneBin != 0 && spectrum[(size_t) k] > loudestImage)
            {
                loudestImage = spectrum[(size_t) k];
                where = k;
            }

        EXPECT_LT (20.0 * std::log10 (loudestImage / spectrum[(size_t) toneBin]), -80.0)
            << "at " << rate << " Hz, loudest at " << where * rate / size << " Hz";
    }
}

TEST_F (Overdrive, AStageRampsOverFiveMillisecondsAndStopsOnceBackAtZero)
{
    constexpr double rate = 48000.0;
    OverdriveProcessor fx;
    switchOn (fx);
    fx.getParam (P::preGainIndex)->setUnnormalisedValue (0.0f);
    prepareAndSettle (fx, rate, 48);

    // Each run restarts its sine, but 48 samples are both one block and one whole 1 kHz cycle, so
    // consecutive runs join without a jump. A block is 1 ms, which makes the 5 ms ramp five blocks
    // long.
    auto run = [&] (int blocks)
    {
        auto signal = sineBlock (2, 48 * blocks, 1000.0, rate, 0.5f);
        runBlocks (fx, signal, 48);
    };

    run (2);
    EXPECT_FALSE (fx.isStageActive (2)) << "a stage at 0 costs nothing";

    // Stage numbers count from Dist B as 0, so Dist D is stage 2.
    fx.getParam (P::distDIndex)->setUnnormalisedValue (100.0f);
    run (1);
    EXPECT_TRUE (fx.isStageActive (2));
    run (5); // 240 samples: the 5 ms ramp is over
    fx.getParam (P::distDIndex)->setUnnormalisedValue (0.0f);
    // Four blocks are 192 of the 240 ramp samples. The fifth ends the ramp but still has to render
    // its tail, so the stage counts as active for it, and only the sixth starts with the level at
    // 0. Dropping the stage a block early would cut the fade short.
    run (4);
    EXPECT_TRUE (fx.isStageActive (2)) << "still ramping down after 192 samples";
    run (1);
    EXPECT_TRUE (fx.isStageActive (2)) << "the block in which the ramp reaches 0";
    run (1);
    EXPECT_FALSE (fx.isStageActive (2)) << "skipped once the 240-sample ramp is over";
}

TEST_F (Overdrive, LoadingRestoresBothMembersAndThePreGainRange)
{
    OverdriveProcessor fx;
    const float freshDefault = fx.getParam (P::preGainIndex)->getDefaultValue();
    using C = CompressorProcessor::Param;
    fx.getCompressor().getParam (C::attackIndex)->setUnnormalisedValue (40.0f);
    fx.getToneEqualiser().getParam (MultiBandEQProcessor::freqLoIndex)->setUnnormalisedValue (300.0f);
    fx.getParam (P::preGainIndex)->setUnnormalisedValue (6.0f);

    // Taken while both members hold the values to be restored. The changes after it make sure that
    // the checks see loaded values, not ones that were never touched.
    juce::ValueTree session = fx.createSessionTree();
    fx.getCompressor().getParam (C::attackIndex)->setUnnormalisedValue (5.0f);
    fx.getToneEqualiser().getParam (MultiBandEQProcessor::freqLoIndex)->setUnnormalisedValue (1000.0f);

    // A preset whose "Pre Gain" carries another range still ends at -100..24 dB.
    auto& preGain = *fx.getParam (P::preGainIndex);
    preGain.setRange (-20.0f, 20.0f);
    preGain.setCurrentRange (-10.0f, 10.0f);
    preGain.setSkew (1.0);
    fx.applySessionNow (session);

    EXPECT_NEAR (fx.getCompressor().getParam (C::attackIndex)->getModulatedValue(), 40.0f, 0.05f);
    EXPECT_NEAR (fx.getToneEqualiser().getParam (MultiBandEQProcessor::freqLoIndex)->getModulatedValue(), 300.0f, 1.0f);
    EXPECT_NEAR (preGain.getFullRange().start, -100.0f, 1.0e-4f);
    EXPECT_NEAR (preGain.getFullRange().end, 24.0f, 1.0e-4f);
    EXPECT_NEAR (preGain.getCurrentRange().start, -100.0f, 1.0e-4f);
    EXPECT_NEAR (preGain.getCurrentRange().end, 24.0f, 1.0e-4f);
    // The middle of the knob shows the skew: left at 1.0, a range of -100 to 24 dB would give -38
    // dB here rather than 0.
    EXPECT_NEAR (preGain.getNormalisableRange().convertFrom0to1 (0.5f), 0.0f, 1.0e-3f);
    EXPECT_EQ (preGain.getUnits(), "dB");
    EXPECT_FLOAT_EQ (preGain.getDefaultValue(), freshDefault);
}

TEST_F (Overdrive, ScopeTakesEveryTenthSampleAcrossBlocksOfAnyLength)
{
    OverdriveProcessor fx;
    switchOn (fx);
    prepareAndSettle (fx, 48000.0, 64);
    runSilentSecond (fx, 64); // 48000 samples: the phase is back at 0
    fx.scopeQueue->setSize (1000);
    juce::MidiBuffer midi;
    juce::Random random (3);
    std::vector<float> output; // (left + right) / 2 of every output sample, in order

    // The blocks make 32 samples, so the picks are 0, 10, 20 and 30, and sample 20 lies 8 into the
    // second block, which starts at 12. A count restarted with every block would pick 0, 10, 12
    // and 22, also four points, so the values have to be compared as well as the number.
    for (const int n : { 12, 10, 10 })
    {
        juce::AudioBuffer<float> b (2, n);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, random.nextFloat() - 0.5f);

        fx.processBlock (b, midi);

        for (int i = 0; i < n; ++i)
            output.push_back ((b.getSample (0, i) + b.getSample (1, i)) * 0.5f);
    }

    // Samples 0 and 10 of the first block, then sample 8 of each 10-sample block.
    ASSERT_EQ (fx.scopeQueue->getNumReady(), 4);
    float pushed[4] {};
    fx.scopeQueue->read (pushed, 4);

    for (const auto& [k, sample] : { std::pair { 0, 0 }, { 1, 10 }, { 2, 20 }, { 3, 30 } })
        EXPECT_FLOAT_EQ (pushed[k], output[(size_t) sample]) << "sample " << sample;
}

TEST_F (Overdrive, BlocksOfAnyLengthAndChannelCountAreProcessedWithoutAllocating)
{
    OverdriveProcessor fx;
    switchOn (fx);
    fx.getParam (P::distBIndex)->setUnnormalisedValue (50.0f);
    fx.getParam (P::distEIndex)->setUnnormalisedValue (50.0f);
    prepareAndSettle (fx, 48000.0, 128);
    runSilentSecond (fx, 128);
    juce::MidiBuffer midi;
    juce::Random random (11);

    // The effect is prepared for 128 samples but also gets 1000 and 4096, and one instance
    // switches between stereo and mono, so its working buffers have to cope without growing.
    for (const auto& [channels, n] : { std::pair { 2, 128 }, { 2, 77 }, { 1, 128 }, { 2, 1000 }, { 1, 4096 }, { 2, 3 } })
    {
        juce::AudioBuffer<float> block (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, random.nextFloat() - 0.5f);

        // Starts after the block is built and filled, so that its allocation is not counted.
        const testing_support::ScopedAllocationCounter counter;
        fx.processBlock (block, midi);
        EXPECT_EQ (counter.count(), 0u) << channels << " x " << n;
        EXPECT_EQ (counter.locks(), 0u) << channels << " x " << n;
        EXPECT_TRUE (isFinite (block));
    }
}

TEST_F (Overdrive, StaysFiniteRealtimeSafeAndRecoversForEveryBlockRateAndSignal)
{
    // Each combination gets a new effect, so that a bad value kept from one signal can't spoil the
    // next.
    for (const double rate : sampleRates)
        for (const int block : blockSizes)
            for (const auto signal : signals)
            {
                OverdriveProcessor fx;
                switchOn (fx);
                fx.getParam (P::fattenIndex)->setUnnormalisedValue (50.0f);

                // All four stages run at once, with fatten on top. The callback below then steps
                // Dist C through 0, 0.5 and 1 (normalised) from block to block, so its level keeps
                // moving while audio runs. Blocks under 64 samples get 40 rounds instead of 6.
                for (int p = P::distBIndex; p <= P::distEIndex; ++p)
                    fx.getParam (p)->setUnnormalisedValue (60.0f);

                // Stage levels and modes move between blocks, as automation would.
                const auto report = runOnAudioThread (fx, rate, block, signal, block < 64 ? 40 : 6,
                                                      [&] (int b) { fx.getParam (P::distCIndex)->setValueInternal ((float) (b % 3) * 0.5f, false); });
                SCOPED_TRACE (juce::String (rate) + ", block " + juce::String (block) + ", " + signalName (signal));
                expectRealtimeSafe (report);
            }
}
} // namespace

} // namespace overdrive_processor_tests
