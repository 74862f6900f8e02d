#include "effects/EffectTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/eq/BiquadCascade.h"
#include "effects/eq/CrossoverEqualiser.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace crossover_equaliser_tests
{
namespace
{
using namespace effect_testing;

/** Log-spaced test frequencies from 20 Hz to 0.45 x the rate. */
std::vector<double> sweepFrequencies (double rate, int count = 24)
{
    std::vector<double> f;
    const double top = 0.45 * rate;

    for (int i = 0; i < count; ++i)
        f.push_back (20.0 * std::pow (top / 20.0, (double) i / (count - 1)));

    return f;
}

/** The gain in dB of a process at about frequency: the frequency is moved to a whole number of
    periods in the measured window, which follows a settling stretch of the same length, and the
    output is read at that frequency alone (one DFT bin), below the input's rounding noise. */
double steadyGainDb (const Process& process, double frequency, double rate)
{
    const int window = juce::jmax (4096, (int) (16.0 * rate / frequency));
    const double f = juce::jmax (1.0, std::round (frequency * window / rate)) * rate / window;
    auto signal = sineBlock (2, 2 * window, f, rate, 0.5f);
    processInBlocks (process, signal, 512);

    std::complex<double> bin;
    const float* y = signal.getReadPointer (0, window);

    for (int i = 0; i < window; ++i)
        bin += (double) y[i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * f * (window + i) / rate);

    return 20.0 * std::log10 (juce::jmax (2.0 * std::abs (bin) / window, 1.0e-15) / 0.5);
}

/** Steady gain in dB of a freshly prepared equaliser at one frequency. */
double equaliserGainDb (double rate, float low, float high, const std::array<float, 4>& gainsDb, double frequency)
{
    CrossoverEqualiser eq;
    eq.setFrequencies (low, high);
    eq.prepare (rate, 512);

    for (int b = 0; b < 4; ++b)
        eq.setBandGain (b, std::pow (10.0f, gainsDb[(size_t) b] / 20.0f));

    return steadyGainDb ([&] (juce::AudioBuffer<float>& b) { eq.process (b); }, frequency, rate);
}

TEST (CrossoverEqualiser, NeutralSettingsSumFlatAtEveryRateAndCrossover)
{
    // Plain Butterworth-Q pairs notch their crossovers by 12 to 18 dB; the tree must stay within 0.1 dB.
    const struct { float low, high; } settings[] = { { 200.0f, 8000.0f }, { 8000.0f, 200.0f }, { 20.0f, 20000.0f },
                                                     { 1000.0f, 1000.0f }, { 60.0f, 400.0f } };

    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& s : settings)
            for (double f : sweepFrequencies (rate, 16))
                EXPECT_NEAR (equaliserGainDb (rate, s.low, s.high, { 0, 0, 0, 0 }, f), 0.0, 0.1)
                    << rate << " Hz rate, crossovers " << s.low << "/" << s.high << ", at " << f << " Hz";
}

TEST (CrossoverEqualiser, MiddleCrossoverIsTheGeometricMeanInAscendingOrder)
{
    for (auto [low, high] : { std::pair { 200.0f, 8000.0f }, std::pair { 8000.0f, 200.0f } })
    {
        CrossoverEqualiser eq;
        eq.setFrequencies (low, high);
        eq.prepare (48000.0, 512);
        const auto x = eq.getCrossovers();
        EXPECT_FLOAT_EQ (x[0], 200.0f);
        EXPECT_NEAR (x[1], 1264.9f, 0.1f);
        EXPECT_FLOAT_EQ (x[2], 8000.0f);
    }

    // With edges a decade apart the "Mid" band alone is 6 dB down at both of them, the
    // Linkwitz-Riley crossover point, and the slopes stay second order (12 dB an octave).
    const std::array<float, 4> midOnly { -80.0f, 0.0f, -80.0f, -80.0f };
    EXPECT_NEAR (equaliserGainDb (48000.0, 100.0f, 10000.0f, midOnly, 100.0), -6.06, 0.1);
    EXPECT_NEAR (equaliserGainDb (48000.0, 10000.0f, 100.0f, midOnly, 1000.0), -6.06, 0.1);
    EXPECT_NEAR (equaliserGainDb (48000.0, 100.0f, 10000.0f, midOnly, 12.5), -36.2, 0.5);
}

TEST (CrossoverEqualiser, BandGainsShapeTheirRegionsAndMinus80dBIsNotSilence)
{
    const struct { float low, high; std::array<float, 4> gains; double frequency, expectedDb, tolerance; } table[] = {
        { 200, 8000, { -80, -80, -80, -80 }, 1000.0, -80.0, 0.05 },   // 10^-4 of an all-pass, not 0
        { 200, 8000, { 6, 0, 0, 0 }, 20.0, 6.0, 0.1 },                // deep in the low band
        { 200, 2000, { 0, 0, 0, -12 }, 20000.0, -12.0, 0.2 },         // deep in the high band
    };

    for (const auto& r : table)
        EXPECT_NEAR (equaliserGainDb (48000.0, r.low, r.high, r.gains, r.frequency), r.expectedDb, r.tolerance)
            << r.frequency << " Hz";
}

TEST (CrossoverEqualiser, FadesInOver10msAndGlidesCrossoversOver50ms)
{
    CrossoverEqualiser eq;
    eq.setFrequencies (200.0f, 8000.0f);
    eq.prepare (48000.0, 48);

    for (int b = 0; b < 4; ++b)
        eq.setBandGain (b, 1.0f);

    auto signal = sineBlock (2, 960, 1000.0, 48000.0, 1.0f);
    const juce::AudioBuffer<float> input (signal);
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { eq.process (b); }, signal, 48);

    const double early = rms (signal.getReadPointer (0, 0), 48), late = rms (signal.getReadPointer (0, 480), 480);
    EXPECT_LT (early, 0.1 * late) << "starts from silence";
    EXPECT_NEAR (rms (signal.getReadPointer (0, 216), 48), 0.5 * late, 0.08 * late) << "halfway up after 5 ms";
    EXPECT_NEAR (late, rms (input.getReadPointer (0, 480), 480), 0.01) << "full level after 10 ms";

    // Freq Lo 200 -> 2000 Hz: retuned every block along a 50 ms line.
    eq.setFrequencies (2000.0f, 8000.0f);
    juce::AudioBuffer<float> block (2, 480);
    block.clear();
    eq.process (block);
    EXPECT_NEAR (eq.getCrossovers()[0], 200.0f + 1800.0f * 0.2f, 1.0f) << "a fifth of the way after 10 ms";
    eq.process (block);
    eq.process (block);
    EXPECT_NEAR (eq.getCrossovers()[0], 200.0f + 1800.0f * 0.6f, 1.0f);
    eq.process (block);
    eq.process (block);
    EXPECT_FLOAT_EQ (eq.getCrossovers()[0], 2000.0f);
    EXPECT_NEAR (eq.getCrossovers()[1], std::sqrt (2000.0f * 8000.0f), 0.5f);
}

//==============================================================================
class MultiBandEQTest : public testing_support::TempDataFolderTest
{
protected:
    MultiBandEQProcessor eq;
};

TEST_F (MultiBandEQTest, MonoBlockIsEqualisedLikeTheLeftChannel)
{
    eq.getParam (MultiBandEQProcessor::midIndex)->setUnnormalisedValue (-20.0f);
    prepareEffect (eq, 48000.0, 256);
    auto stereo = sineBlock (2, 4800, 700.0, 48000.0, 0.5f);
    runBlocks (eq, stereo, 256);

    MultiBandEQProcessor mono;
    mono.getParam (MultiBandEQProcessor::midIndex)->setUnnormalisedValue (-20.0f);
    prepareEffect (mono, 48000.0, 256);
    auto single = sineBlock (1, 4800, 700.0, 48000.0, 0.5f);
    runBlocks (mono, single, 256);

    for (int i = 0; i < 4800; i += 97)
        ASSERT_NEAR (single.getSample (0, i), stereo.getSample (0, i), 1.0e-6f) << i;
}

// The tree turns the phase (an all-pass of three sections); a dry blended in unturned
// notches the sum, down to -25.7 dB at 500 Hz at Mix 50 %. The dry runs through the same
// all-pass, so every Mix of neutral bands stays flat.
TEST_F (MultiBandEQTest, EveryMixOfNeutralBandsIsFlat)
{
    for (double rate : { 48000.0, 96000.0 })
        for (float mix : { 25.0f, 50.0f, 75.0f })
        {
            MultiBandEQProcessor fx;
            fx.setMixAlways (true);
            fx.getParam (MultiBandEQProcessor::mixIndex)->setUnnormalisedValue (mix);
            prepareAndSettle (fx, rate, 256);
            runSilentSecond (fx, 256);
            juce::MidiBuffer midi;

            for (double f : sweepFrequencies (rate, 16))
                EXPECT_NEAR (steadyGainDb ([&] (juce::AudioBuffer<float>& b) { fx.processBlock (b, midi); }, f, rate), 0.0, 0.1)
                    << "Mix " << mix << " % at " << f << " Hz, rate " << rate;
        }
}

// Each channel's dry runs through its own all-pass, carried on from block to block: with
// neutral bands a mix of two different channels comes out as the full wet of each.
TEST_F (MultiBandEQTest, EachChannelsDryIsAlignedWithItsOwnWetAcrossBlocks)
{
    auto input = noiseBlock (2, 24000, 7, 0.5f);
    const auto sine = sineBlock (1, 24000, 300.0, 48000.0, 0.5f);
    input.copyFrom (1, 0, sine, 0, 0, 24000);

    auto run = [&] (float mix, int block)
    {
        MultiBandEQProcessor fx;
        fx.setMixAlways (true);
        fx.getParam (MultiBandEQProcessor::mixIndex)->setUnnormalisedValue (mix);
        prepareAndSettle (fx, 48000.0, block);
        runSilentSecond (fx, block);
        auto out = input;
        runBlocks (fx, out, block);
        return out;
    };

    for (int block : { 64, 256, 2048 })
    {
        const auto wet = run (100.0f, block), mixed = run (40.0f, block);

        for (int ch = 0; ch < 2; ++ch)
        {
            double worst = 0.0;

            for (int i = 0; i < 24000; ++i)
                worst = juce::jmax (worst, (double) std::abs (mixed.getSample (ch, i) - wet.getSample (ch, i)));

            EXPECT_LT (worst, 1.0e-4) << "channel " << ch << ", blocks of " << block;
        }
    }
}

TEST_F (MultiBandEQTest, GlidingCrossoversAndMovingGainsStayOffTheHeap)
{
    const auto report = runOnAudioThread (eq, 48000.0, 512, Signal::noise, 12, [this] (int b)
    {
        eq.getParam (MultiBandEQProcessor::freqLoIndex)->setValueInternal (b % 2 == 0 ? 0.2f : 0.6f, false);
        eq.getParam (MultiBandEQProcessor::hiIndex)->setValueInternal (b % 3 == 0 ? 0.1f : 0.9f, false);
    });
    expectRealtimeSafe (report);
}

//==============================================================================
double cascadeGainDb (BiquadCascade& cascade, double frequency, double rate)
{
    return steadyGainDb ([&] (juce::AudioBuffer<float>& b) { cascade.process (b); }, frequency, rate);
}

TEST (BiquadCascade, FourLowPassSectionsFall48dBPerOctaveAndPassDC)
{
    BiquadCascade cascade;
    cascade.prepare (512);
    cascade.setFilterType (BiquadCascade::lowPass);
    cascade.setNumSections (4);
    cascade.design (48000.0f, 200.0f, 0.70710677f, 1.0f);

    EXPECT_NEAR (cascadeGainDb (cascade, 10.0, 48000.0), 0.0, 0.05);
    // Octaves from 1 to 4 kHz; further up the response sinks below -240 dB, the double-precision floor.
    const double at1k = cascadeGainDb (cascade, 1000.0, 48000.0);
    const double at2k = cascadeGainDb (cascade, 2000.0, 48000.0);
    const double at4k = cascadeGainDb (cascade, 4000.0, 48000.0);
    EXPECT_NEAR (at1k, -112.0, 1.0);
    EXPECT_NEAR (at1k - at2k, 48.0, 1.5);
    EXPECT_NEAR (at2k - at4k, 48.0, 1.5);
    EXPECT_FALSE (cascade.isRamping());
}

TEST (BiquadCascade, BypassedUntilDesignedThenFadesInAlongItsRamps)
{
    BiquadCascade cascade;
    cascade.prepare (64);
    auto signal = sineBlock (2, 512, 100.0, 48000.0, 0.5f);
    const juce::AudioBuffer<float> input (signal);
    cascade.process (signal);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (signal.getSample (1, i), input.getSample (1, i));

    cascade.setFilterType (BiquadCascade::peak);
    cascade.design (48000.0f, 1000.0f, 1.0f, 1.0f); // unity: the target is a plain wire
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { cascade.process (b); }, signal, 64);

    EXPECT_LT (std::abs (signal.getSample (0, 1)), 0.01f) << "coefficients start at 0";
    EXPECT_NEAR (signal.getSample (0, 400), input.getSample (0, 400), 1.0e-3f) << "at the target after about 220 samples";
    EXPECT_TRUE (cascade.isActive());
}

TEST (BiquadCascade, LongBlocksRunInPiecesAndDesignsAboveNyquistStayFinite)
{
    // Prepared for 64, fed 5000 at once: the same as 64 at a time.
    auto run = [] (int blockSize)
    {
        BiquadCascade cascade;
        cascade.prepare (64);
        cascade.setFilterType (BiquadCascade::highShelf);
        cascade.setNumSections (3);
        cascade.design (22050.0f, 15000.0f, 0.7f, 0.25f); // above Nyquist: kept at 0.45 x the rate
        auto signal = sineBlock (2, 5000, 9000.0, 22050.0, 0.5f);
        processInBlocks ([&] (juce::AudioBuffer<float>& b) { cascade.process (b); }, signal, blockSize);
        return signal;
    };

    const auto whole = run (5000), pieces = run (64);

    for (int i = 0; i < 5000; i += 7)
        ASSERT_FLOAT_EQ (whole.getSample (1, i), pieces.getSample (1, i)) << i;

    EXPECT_TRUE (isFinite (whole));
}

TEST (BiquadCascade, DesignsAndRampsOnTheAudioThreadNeitherAllocateNorLock)
{
    BiquadCascade cascade;
    cascade.prepare (256);
    cascade.setNumSections (8);
    juce::AudioBuffer<float> block (2, 256);
    juce::Random random (7);

    testing_support::ScopedAllocationCounter counter;

    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 256; ++i)
            block.setSample (b % 2, i, random.nextFloat() - 0.5f);

        cascade.setFilterType (1 + b % 7);
        cascade.design (48000.0f, 100.0f + 300.0f * (float) b, 0.5f + 0.1f * (float) b, 0.5f + 0.05f * (float) b);
        cascade.process (block);
    }

    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.locks(), 0u);
    EXPECT_TRUE (isFinite (block));
}
} // namespace

} // namespace crossover_equaliser_tests
