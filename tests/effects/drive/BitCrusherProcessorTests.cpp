/*
 * Runs the bit crusher through known input and compares its output, sample by sample where the
 * result is exact, with a formula worked out in the test. The fixture prepares a processor until
 * its settings have settled, then feeds it blocks in one of two ways: padded and shifted back by
 * the latency, or raw with the delay left in. Later tests go beyond the audio to the LFO links,
 * saved sessions, scope queues and real-time behaviour. The processors read their sample rate from
 * a shared transport that the fixture keeps alive. Settings made after preparation apply to the
 * next block, so the order of set, process and check matters in each test.
 */
#include "effects/EffectFactory.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/drive/BitCrusherProcessor.h"
#include "modulation/WaveGenMod.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace bit_crusher_processor_tests
{
namespace
{
using namespace effect_testing;
using P = BitCrusherProcessor::Param;

// Each test gets a fresh fixture, so neither the scratch buffer nor the transport object carries
// over from one test to the next.
class BitCrusher : public testing_support::TempDataFolderTest
{
protected:
    /** Prepared at 48 kHz and past the base's fade-in, with noise off and the image untouched. */
    void prepareClean (BitCrusherProcessor& fx, int blockSize)
    {
        // Noise and spread are set before preparation, so the settling run already works towards
        // these values and no ramp of theirs is left for the first block under test.
        fx.getParam (P::noiseIndex)->setUnnormalisedValue (-100.0f);
        fx.getParam (P::spreadIndex)->setUnnormalisedValue (100.0f);
        prepareAndSettle (fx, 48000.0, blockSize);
        // One second at 48 kHz, run in blocks of the prepared size. Tests that compare exact
        // samples rely on every ramp having ended here.
        juce::AudioBuffer<float> silence (2, 48000);
        silence.clear();
        runBlocks (fx, silence, blockSize);
    }

    // Leaves the latency in the output. Use it where blocks must follow each other without a gap:
    // process() puts silent samples after each block, which would shift hold groups and scope
    // positions.
    void processRaw (BitCrusherProcessor& fx, juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        fx.processBlock (b, midi);
    }

    /** What the crusher makes of b, lined up with b: everything it puts out comes its
        latency late, so the run goes on over that many silent samples. */
    void process (BitCrusherProcessor& fx, juce::AudioBuffer<float>& b)
    {
        // Read on each call and not stored, so the alignment follows whatever the processor
        // reports at that moment.
        const int latency = fx.getLatencySamples();
        const int n = b.getNumSamples();
        // A failed ASSERT leaves only this helper: the calling test goes on with b unprocessed.
        // Blocks longer than 16384 less the latency need runBlocks() or a larger scratch buffer.
        ASSERT_LE (n + latency, lined.getNumSamples());
        // Refers to the memory of lined and owns none, so nothing is allocated for samples here.
        // It takes the channel count of b, which lets mono blocks through the same path.
        juce::AudioBuffer<float> run (lined.getArrayOfWritePointers(), b.getNumChannels(), n + latency);
        // Wipes what the last call left behind. Without it the extra samples after the block would
        // hold old output in place of silence.
        run.clear();

        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            run.copyFrom (ch, 0, b, ch, 0, n);

        // Block and padding go in as a single call of n + latency samples, which can be longer
        // than the block size given to prepareClean().
        processRaw (fx, run);

        // Output sample latency + i belongs to input sample i, so reading from latency onwards
        // lines the two up. The padding has also pushed the end of the block out of the delay
        // before the next call.
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            b.copyFrom (ch, 0, run, ch, latency, n);
    }

    // Held by the fixture so that process() can run inside an allocation counter without adding
    // allocations of its own.
    juce::AudioBuffer<float> lined { 2, 16384 };

    // As a fixture member it outlives the processors, which are locals of the test bodies.
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
};

juce::AudioBuffer<float> noise (int n, int seed, float level = 0.9f) { return noiseBlock (2, n, seed, level); }

// Counts the links from all modulators to the filter cutoff. It compares value objects and not
// parameter pointers, because the crusher's parameter is a proxy: a link may target another
// parameter object that shares the same value.
int linksToFilterFrequency (BitCrusherProcessor& fx)
{
    int count = 0;

    for (const auto& mod : fx.getModulators())
        for (const auto& link : mod->getLinks())
            if (link.target != nullptr && link.target->getValueObject() == fx.getParam (P::filterFreqIndex)->getValueObject())
                ++count;

    return count;
}

TEST_F (BitCrusher, FactoryMakesItWithItsParameterNamesOrderRangesAndStartValues)
{
    // One expected parameter. Equal start and end mean the range is not checked, and a value of -1
    // means the start value is not checked, so a row of three -1 entries tests only name and
    // position.
    struct Row
    {
        int index;
        const char* shown;
        float start, end;
        float value; // at construction, in units
    };

    // Hosts and sessions address these parameters by index and name.
    const Row rows[] {
        { 2, "Noise", -100.0f, 0.0f, -60.0f },
        { 3, "Bits", 2.0f, 24.0f, 2.0f },
        { 4, "Rate Redux", 1.0f, 200.0f, 1.0f },
        { 5, "Noise Mode", 0.0f, 1.0f, 1.0f },
        { 6, "Spread", 0.0f, 200.0f, 150.0f },
        { 7, "Filter intPlugEnabled", 0.0f, 1.0f, -1.0f },
        { 9, "Filter Freq", -1.0f, -1.0f, -1.0f },
        { 12, "Freq", -1.0f, -1.0f, -1.0f },
        { 13, "Amp", -1.0f, -1.0f, -1.0f },
        { 14, "Skew", -1.0f, -1.0f, -1.0f },
        { 15, "Phase", -1.0f, -1.0f, -1.0f },
    };

    // Seven of its own, then a proxy of each of the filter's eleven, four of them bound to the LFO.
    auto effect = makeCheckedFactoryEffect (
        BitCrusherProcessor::effectTypeId, "BitCrusher",
        { "intPlugEnabled", "Mix", "Noise", "Bits", "Rate Reduction", "Noise Mode", "Spread", "Filter intPlugEnabled",
          "Filter Mix", "Filter Freq", "Filter Res", "Filter Drive", "Filter Slope", "Filter Mode", "Filter LFO Freq",
          "Filter LFO Amp", "Filter LFO Warp", "Filter LFO Phase" },
        { "Enabled", "Mix", "Noise", "Bits", "Rate Redux", "Noise Mode", "Spread", "Filter intPlugEnabled", "Filter Mix",
          "Filter Freq", "Filter Res", "Filter Drive", "Freq", "Amp", "Skew", "Phase", "Filter LFO Warp", "Filter LFO Phase" });
    ASSERT_NE (effect, nullptr);
    ASSERT_EQ (effect->getParameters().size(), (int) P::numParams);

    // Only indices 8 to 15 carry the group name. The filter's on/off switch at 7 and the last two
    // LFO proxies at 16 and 17 are expected to have an empty one.
    for (int i = 0; i < P::numParams; ++i)
        EXPECT_EQ (effect->getParamGroupName (i), i >= 8 && i <= 15 ? "Filter" : "") << i;

    for (const auto& [index, units] : { std::pair { (int) P::noiseIndex, "dB" }, { (int) P::spreadIndex, "%" }, { (int) P::bitsIndex, "" } })
        EXPECT_EQ (effect->getParam (index)->getUnits(), units) << index;

    for (const auto& r : rows)
    {
        auto* param = effect->getParam (r.index);
        SCOPED_TRACE (r.shown);
        EXPECT_EQ (effect->getParameters()[r.index], param) << "registered in this order";
        EXPECT_EQ (param->getParamName(), r.shown);

        if (r.end > r.start)
        {
            EXPECT_NEAR (param->getNormalisableRange().start, r.start, 1.0e-4f);
            EXPECT_NEAR (param->getNormalisableRange().end, r.end, 1.0e-3f);
        }

        // Noise is named separately because its real start value, -60 dB, is negative and would
        // otherwise be taken for the unchecked mark.
        if (r.value >= 0.0f || r.index == P::noiseIndex)
        {
            EXPECT_NEAR (param->getModulatedValue(), r.value, 1.0e-3f);
        }
    }

    auto& crusher = dynamic_cast<BitCrusherProcessor&> (*effect);
    ASSERT_NE (crusher.getFilterLfo(), nullptr);
    // Same value object, not merely equal values: turning the crusher's knob must move the LFO's
    // own parameter.
    EXPECT_EQ (crusher.getParam (P::lfoFreqIndex)->getValueObject(), crusher.getFilterLfo()->freqParam.getValueObject());
    EXPECT_EQ (crusher.getParam (P::lfoPhaseIndex)->getValueObject(), crusher.getFilterLfo()->phaseParam.getValueObject());
    EXPECT_EQ (linksToFilterFrequency (crusher), 2);

    // Resets: 16 bits, -20 dB of noise, 100 % spread.
    for (const auto& [index, value] : { std::pair { (int) P::bitsIndex, 16.0f }, { (int) P::noiseIndex, -20.0f }, { (int) P::spreadIndex, 100.0f } })
    {
        auto* param = effect->getParam (index);
        // The default is where a reset goes, and it differs from the value at construction: bits
        // start at 2 but reset to 16, noise goes from -60 to -20 dB, spread from 150 to 100 %.
        param->setValueNotifyingHost (param->getDefaultValue());
        EXPECT_NEAR (param->getModulatedValue(), value, 1.0e-2f) << index;
    }
}

TEST_F (BitCrusher, BitsQuantiseTowardsZeroAndHoldRepeatsTheFirstSampleOfEachGroup)
{
    BitCrusherProcessor fx;
    prepareClean (fx, 64);

    // 16 bits, no hold: the input quantised towards zero to multiples of 1/65536.
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (16.0f);
    auto block = noise (64, 1);
    const auto input = block;
    process (fx, block);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
        {
            const float x = input.getSample (ch, i);
            // The scaling is done in double so the expected value picks up no float rounding
            // before the truncation.
            const float expected = (float) (std::trunc ((double) x * 65536.0) / 65536.0);
            ASSERT_FLOAT_EQ (block.getSample (ch, i), expected) << ch << " " << i;
        }

    // 2 bits (step 0.25): 0.3 and -0.3 land on 0.25 and -0.25.
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (2.0f);
    // One sample per channel: 0.3 / 0.25 = 1.2 truncates to 1, giving 0.25, and -1.2 truncates to
    // -1, giving -0.25. Rounding down would give -0.5 on the right, so the negative sample tells
    // the two apart.
    juce::AudioBuffer<float> pair (2, 1);
    pair.setSample (0, 0, 0.3f);
    pair.setSample (1, 0, -0.3f);
    process (fx, pair);
    EXPECT_FLOAT_EQ (pair.getSample (0, 0), 0.25f);
    EXPECT_FLOAT_EQ (pair.getSample (1, 0), -0.25f);

    // Hold 4 over 10 samples keeps samples 0, 4 and 8.
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);
    fx.getParam (P::rateReductionIndex)->setUnnormalisedValue (4.0f);
    // Multiples of 1/16 are exact at 24 bits, so only the hold can change them. Samples 4 to 7 all
    // become 4/16, and the last group is cut short: 8 and 9 both become 8/16.
    juce::AudioBuffer<float> ramp (2, 10);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 10; ++i)
            ramp.setSample (ch, i, (float) i / 16.0f);
    process (fx, ramp);

    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (ramp.getSample (0, i), (float) (i - i % 4) / 16.0f) << i;
}

TEST_F (BitCrusher, CrushMatchesTheRemainderFormForEveryDepthHoldAndChannelCount)
{
    // A depth, a hold and a block shape. The list includes a hold of 200 on 64 samples, where the
    // first sample fills the whole block, and a block of a single sample.
    struct Case
    {
        float bits;
        int hold, channels, blockLength;
    };

    const Case cases[] { { 2.0f, 1, 2, 37 }, { 8.0f, 1, 1, 64 }, { 16.0f, 3, 2, 37 },
                         { 24.0f, 7, 1, 50 }, { 12.0f, 200, 2, 64 }, { 5.0f, 2, 2, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bits) + " bits, hold " + juce::String (c.hold) + ", " + juce::String (c.channels) + " ch");
        BitCrusherProcessor fx;
        prepareClean (fx, 64);
        fx.getParam (P::bitsIndex)->setUnnormalisedValue (c.bits);
        fx.getParam (P::rateReductionIndex)->setUnnormalisedValue ((float) c.hold);

        // Over full scale too, and values just off a step either side of zero.
        const int n = c.blockLength;
        juce::AudioBuffer<float> block (c.channels, n);
        // Seeded from the case itself, so a failure repeats with the same samples.
        juce::Random random (c.hold * 100 + c.channels);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (i % 5 == 0 ? 2.5f : 1.0f));

        const auto input = block;
        process (fx, block);
        const float step = 1.0f / std::pow (2.0f, c.bits);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Index of the first sample in the group of i: with hold 3, samples 6, 7 and 8 all
                // read sample 6.
                const float x = input.getSample (ch, i - i % c.hold);
                // fmod takes the sign of x, so subtracting it truncates towards zero: for x = -0.3
                // and step 0.25 the remainder is -0.05 and the result -0.25. The comparison is
                // exact, with no tolerance.
                ASSERT_EQ (block.getSample (ch, i), x - std::fmod (x, step)) << ch << " " << i;
            }
    }
}

TEST_F (BitCrusher, RateReductionHoldsItsGroupsAcrossBlocksOfAnyLength)
{
    // The groups run on from the first sample of the run, wherever the blocks end.
    constexpr int total = 1500;
    const auto input = noise (total, 11);

    // Each hold meets blocks shorter than itself. With hold 200 and blocks of 1, a held sample has
    // to survive 199 block ends.
    for (const int hold : { 3, 10, 200 })
        for (const int size : { 1, 7, 64 })
        {
            SCOPED_TRACE (testing::Message() << "hold " << hold << ", blocks of " << size);
            // A new processor for each pair, so the hold count starts at the first sample and not
            // wherever the previous run stopped.
            BitCrusherProcessor fx;
            prepareClean (fx, 64);
            fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);
            fx.getParam (P::rateReductionIndex)->setUnnormalisedValue ((float) hold);
            // The output comes the crusher's latency late.
            const int latency = fx.getLatencySamples();
            // Room for the input followed by the latency in silence, so the last input samples
            // still come out before the run ends.
            juce::AudioBuffer<float> out (2, total + latency);
            out.clear();
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, 0, input, ch, 0, total);
            processInBlocks ([&] (juce::AudioBuffer<float>& b) { processRaw (fx, b); }, out, size);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < total; ++i)
                {
                    const float x = input.getSample (ch, i - i % hold);
                    // 0x1p-24f is the step at 24 bits. With hold 200, sample 450 is expected to be
                    // the crushed input sample 400, read from the output latency samples later.
                    ASSERT_EQ (out.getSample (ch, i + latency), x - std::fmod (x, 0x1p-24f)) << ch << " " << i;
                }
        }
}

TEST_F (BitCrusher, NoiseFilterRingsOutAfterTheNoiseIsSilencedThenAddsNothing)
{
    BitCrusherProcessor fx;
    prepareClean (fx, 256);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);
    fx.getParam (P::noiseModeIndex)->setUnnormalisedValue (0.0f);
    // The index after the cutoff is the filter's resonance, as the name list in the factory test
    // shows.
    fx.getParam (P::filterFreqIndex + 1)->setUnnormalisedValue (4.0f); // a resonant filter rings on
    fx.getParam (P::noiseIndex)->setUnnormalisedValue (-20.0f);

    // Twenty blocks with noise on give the filter something to ring with before the noise is cut.
    for (int b = 0; b < 20; ++b)
    {
        auto block = noise (256, b, 0.2f);
        process (fx, block);
    }

    fx.getParam (P::noiseIndex)->setUnnormalisedValue (-100.0f);
    double tail = 0.0;
    // Stays at -1 if no block differs from its input. The check on tail then fails, so a filter
    // that never rang cannot pass.
    int lastBlockWithTail = -1;

    for (int b = 0; b < 200; ++b)
    {
        auto block = noise (256, 1000 + b, 0.2f);
        const auto input = block;
        {
            // The scope covers only the processing call. Making the input and copying it allocate,
            // so they stay outside, and the assertion comes before the counter goes away.
            const testing_support::ScopedAllocationCounter counter;
            process (fx, block);
            ASSERT_EQ (counter.count() + counter.locks() + counter.writes(), 0u) << "block " << b;
        }
        // Largest distance between output and input in this block. Crushing at 24 bits accounts
        // for less than 2^-24, about 6e-8, so anything above the 1e-6 limit below is the filter's
        // tail.
        float difference = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                difference = juce::jmax (difference, std::abs (block.getSample (ch, i) - input.getSample (ch, i)));

        if (b == 0)
            tail = difference;

        if (difference > 1.0e-6f)
            lastBlockWithTail = b;
    }

    EXPECT_GT (tail, 1.0e-3) << "the filter's tail goes on after the noise stops";
    // At least the last ten blocks, 190 to 199, must match their input.
    EXPECT_LT (lastBlockWithTail, 190) << "then the crushed signal comes through alone";
}

TEST_F (BitCrusher, SpreadNarrowsToMonoKeepsTheImageAtOneHundredAndWidensAbove)
{
    BitCrusherProcessor fx;
    prepareClean (fx, 256);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);

    fx.getParam (P::spreadIndex)->setUnnormalisedValue (0.0f);
    auto block = noise (256, 2, 0.5f);
    const auto input = block;
    process (fx, block);

    for (int i = 0; i < 256; ++i)
    {
        // Both sides must be identical, while the mean of the inputs is only approximate because
        // each sample is also crushed to 24 bits.
        EXPECT_EQ (block.getSample (0, i), block.getSample (1, i)) << i;
        EXPECT_NEAR (block.getSample (0, i), 0.5f * (input.getSample (0, i) + input.getSample (1, i)), 1.0e-6f) << i;
    }

    fx.getParam (P::spreadIndex)->setUnnormalisedValue (100.0f);
    // Starts again from the stereo input, since the block now holds the mono result.
    block = input;
    process (fx, block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i) - std::fmod (input.getSample (ch, i), 0x1p-24f)) << i;

    fx.getParam (P::spreadIndex)->setUnnormalisedValue (200.0f);
    process (fx, block);
    // Above 100 % the test looks at the widener's settings and not at the audio: the top of the
    // range must put both its mix and its width at full.
    EXPECT_FLOAT_EQ (fx.getStereoizer().getParam (StereoizerProcessor::mixIndex)->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (fx.getStereoizer().getParam (StereoizerProcessor::widthIndex)->getValue(), 1.0f);
}

TEST_F (BitCrusher, WidenedAtItsDefaultSpreadAMonoSignalComesOutWholeAfterTheReportedLatency)
{
    // At 150 % the widener's left channel is the signal itself, mixed half and half with
    // the dry side: lined up, the left output is the input, its latency late; a dry
    // side that did not wait would comb-filter it.
    BitCrusherProcessor fx;
    fx.getParam (P::noiseIndex)->setUnnormalisedValue (-100.0f);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);
    // The test relies on the start value of the spread, which it never sets. This stops it if that
    // value changes.
    ASSERT_NEAR (fx.getParam (P::spreadIndex)->getModulatedValue(), 150.0f, 1.0e-3f);
    prepareAndSettle (fx, 48000.0, 512);
    const int latency = fx.getLatencySamples();
    EXPECT_EQ (latency, fx.getStereoizer().getLatencySamples());
    // With no latency a dry side that failed to wait would go unnoticed, so the test needs a delay
    // above zero.
    ASSERT_GT (latency, 0);

    constexpr int total = 48000;
    juce::AudioBuffer<float> signal (2, total);

    for (int i = 0; i < total; ++i)
    {
        const double t = juce::MathConstants<double>::twoPi * i / 48000.0;
        // Three sines with different phases and a combined peak of at most 0.6. A misaligned mix
        // would weaken or cancel some frequencies more than others, which a single tone could
        // miss.
        const auto x = (float) (0.3 * std::sin (110.0 * t) + 0.2 * std::sin (1234.0 * t + 1.0) + 0.1 * std::sin (5000.0 * t + 2.0));
        signal.setSample (0, i, x);
        signal.setSample (1, i, x);
    }

    const auto input = signal;
    runBlocks (fx, signal, 512);

    float worst = 0.0f;

    // Skips the first quarter of a second, while the output settles. It also keeps i - latency
    // from going below zero for latencies up to 12000 samples.
    for (int i = 12000; i < total; ++i)
        worst = juce::jmax (worst, std::abs (signal.getSample (0, i) - input.getSample (0, i - latency)));

    EXPECT_LT (worst, 2.0e-3f);
}

TEST_F (BitCrusher, NoiseFollowsTheCrushedLeftChannelAndStaysWithinFullScale)
{
    BitCrusherProcessor fx;
    prepareClean (fx, 512);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);
    fx.getParam (P::noiseIndex)->setUnnormalisedValue (0.0f);
    // Two places before the cutoff is the filter's on/off switch, so these offsets depend on the
    // parameter order checked in the factory test.
    fx.getParam (P::filterFreqIndex - 2)->setUnnormalisedValue (0.0f); // the filter switched off: raw noise

    // Noise mode on: silence in gives silence out.
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    process (fx, silence);
    // Exact zero, not just quiet: noise that follows a silent signal has to be multiplied by
    // nothing.
    EXPECT_EQ (silence.getMagnitude (0, 512), 0.0f);

    // Noise mode off: Gaussian noise at unit gain around the signal.
    fx.getParam (P::noiseModeIndex)->setUnnormalisedValue (0.0f);
    juce::AudioBuffer<float> quiet (2, 48000);
    quiet.clear();
    runBlocks (fx, quiet, 512);
    const double level = rms (quiet.getReadPointer (0), 48000);
    EXPECT_GT (level, 0.1);
    EXPECT_LT (level, 1.5) << "the noise gain never exceeds 1";
}

TEST_F (BitCrusher, RawNoiseIsGaussianWithTailsAndNoMemory)
{
    // Noise alone, unfiltered and not following the signal, on each channel: the shape of
    // a normal distribution (the share within one deviation, the tails past three, the
    // fourth moment), centred, and no likeness between neighbouring samples.
    BitCrusherProcessor fx;
    prepareClean (fx, 512);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);
    fx.getParam (P::noiseIndex)->setUnnormalisedValue (0.0f);
    fx.getParam (P::noiseModeIndex)->setUnnormalisedValue (0.0f);
    // The filter passes what it is given.
    fx.getFilter().setMixAlways (true);
    // Mix at zero leaves the dry signal only, so the statistics below describe the generator and
    // not the filter's colouring, which would tie neighbouring samples together.
    fx.getFilter().getMixParam().setValueInternal (0.0f, false);

    // Past the ramps of the new settings first.
    juce::AudioBuffer<float> settle (2, 48000);
    settle.clear();
    runBlocks (fx, settle, 512);

    constexpr int n = 96000;
    // Silent input, so all that is in the buffer after the run is noise.
    juce::AudioBuffer<float> out (2, n);
    out.clear();
    runBlocks (fx, out, 512);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch == 0 ? "left" : "right");
        const float* x = out.getReadPointer (ch);
        double sum = 0.0, sum2 = 0.0;

        for (int i = 0; i < n; ++i)
        {
            sum += x[i];
            sum2 += (double) x[i] * x[i];
        }

        const double mean = sum / n;
        // Variance as the mean of the squares less the square of the mean.
        const double deviation = std::sqrt (sum2 / n - mean * mean);
        ASSERT_GT (deviation, 0.1);
        double fourth = 0.0, lag = 0.0;
        int withinOne = 0, beyondThree = 0;

        for (int i = 0; i < n; ++i)
        {
            // Samples are scaled to units of their own deviation, so the checks on shape hold at
            // any noise level.
            const double z = (x[i] - mean) / deviation;
            fourth += z * z * z * z;
            withinOne += std::abs (z) < 1.0 ? 1 : 0;
            beyondThree += std::abs (z) > 3.0 ? 1 : 0;

            // Starts at the second sample, since the first has no neighbour before it. The mean of
            // these products is the correlation one sample apart.
            if (i > 0)
                lag += z * (x[i - 1] - mean) / deviation;
        }

        EXPECT_NEAR (mean / deviation, 0.0, 0.03);
        // Shares of a normal distribution. Beyond three deviations 0.0027 of 96000 is about 259
        // samples, and the tolerance allows about 115 either way. Uniform noise would have none
        // there, and a fourth moment of 1.8 in place of 3.
        EXPECT_NEAR ((double) withinOne / n, 0.6827, 0.012);
        EXPECT_NEAR ((double) beyondThree / n, 0.0027, 0.0012);
        EXPECT_NEAR (fourth / n, 3.0, 0.15);
        // For independent samples the spread of this estimate is about 1 / sqrt (96000), or 0.003,
        // so 0.03 leaves wide room for chance.
        EXPECT_NEAR (lag / n, 0.0, 0.03);
    }
}

TEST_F (BitCrusher, InstancesOnTwoAudioThreadsDrawTheirOwnNoise)
{
    // Run under the thread sanitizer too: a generator shared by the instances would race here.
    BitCrusherProcessor a, b;

    // Both get the same preparation and settings before any thread starts, so equal output could
    // only come from equal noise.
    for (auto* fx : { &a, &b })
    {
        prepareClean (*fx, 256);
        fx->getParam (P::noiseIndex)->setUnnormalisedValue (0.0f);
        fx->getParam (P::noiseModeIndex)->setUnnormalisedValue (0.0f);
    }

    juce::AudioBuffer<float> x (2, 256 * 64), y (2, 256 * 64);
    x.clear();
    y.clear();
    // Each thread has its own processor and buffer. The joins must come before the buffers are
    // read.
    std::thread first ([&] { runBlocks (a, x, 256); });
    std::thread second ([&] { runBlocks (b, y, 256); });
    first.join();
    second.join();

    // Past the latency, where both are silent.
    int same = 0;
    // The leading samples are zero in both buffers and would count as matches, although they say
    // nothing about the noise.
    for (int i = a.getLatencySamples(); i < x.getNumSamples(); ++i)
        same += x.getSample (0, i) == y.getSample (0, i) ? 1 : 0;

    EXPECT_LT (same, 16);
    EXPECT_GT (rms (x.getReadPointer (0), x.getNumSamples()), 0.1);
}

TEST_F (BitCrusher, WithoutASharedRateTheBlockPassesUnchanged)
{
    BitCrusherProcessor fx;
    prepareClean (fx, 128);
    transport.shared->deviceSetup.sampleRate = 0.0;
    auto block = noise (128, 3);
    const auto input = block;
    // processRaw(), because an unchanged block has no delay: shifting it back by the latency would
    // compare the wrong samples.
    processRaw (fx, block);
    // Put back before the assertions, since a failing ASSERT leaves the test at once and would
    // skip it.
    transport.shared->deviceSetup.sampleRate = 48000.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i));
}

TEST_F (BitCrusher, SaveAndLoadKeepTheFilterTheBitsRangeAndTheLfoLinks)
{
    BitCrusherProcessor fx;
    fx.getFilter().getParam (SweepwellProcessor::resIndex)->setValueInternal (0.8f, false);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (12.0f);
    // The stored value is normalised, so it only means 12 bits together with the range. That is
    // why the range's end is checked again after the loads.
    const float bitsStored = fx.getParam (P::bitsIndex)->getValue();

    // Repeated so that anything a load adds instead of replaces piles up: one extra link per load
    // would show as 12 links, not 2.
    for (int cycle = 0; cycle < 10; ++cycle)
    {
        const auto session = fx.createSessionTree();
        fx.applySessionNow (session);
    }

    EXPECT_EQ (linksToFilterFrequency (fx), 2) << "the sweep does not deepen with each load";
    EXPECT_NEAR (fx.getFilter().getParam (SweepwellProcessor::resIndex)->getValue(), 0.8f, 1.0e-3f);
    EXPECT_FLOAT_EQ (fx.getParam (P::bitsIndex)->getValue(), bitsStored) << "one stored value, one bit depth";
    EXPECT_NEAR (fx.getParam (P::bitsIndex)->getModulatedValue(), 12.0f, 1.0e-3f);
    EXPECT_NEAR (fx.getParam (P::bitsIndex)->getNormalisableRange().end, 24.0f, 1.0e-4f);
}

TEST_F (BitCrusher, ASessionWithoutItsLfoLeavesTheKnobsTheEditorAndTheDisplayOnTheLfoThatRuns)
{
    BitCrusherProcessor fx;
    fx.setSlotModule (true); // in a slot its modulators run
    fx.getParam (P::lfoFreqIndex)->setUnnormalisedValue (4.0f);

    // A session that kept no modulators: the list's LFO is made anew on load.
    auto session = fx.createSessionTree();
    session.setProperty ("numOfMods", 0, nullptr);
    session.removeChild (session.getChildWithName ("mod0"), nullptr);
    fx.applySessionNow (session);

    const auto mods = fx.getModulators();
    ASSERT_EQ (mods.size(), 1);
    auto* running = dynamic_cast<WaveGenMod*> (mods[0].get());
    ASSERT_NE (running, nullptr);
    // The crusher's accessor must lead to the LFO in the modulator list, not to the one that
    // existed before the load.
    EXPECT_EQ (fx.getFilterLfo(), running);
    EXPECT_TRUE (running->locked) << "the modulator editors cannot change its kind";
    EXPECT_EQ (linksToFilterFrequency (fx), 2);
    EXPECT_EQ (fx.getParam (P::lfoFreqIndex)->getValueObject(), running->freqParam.getValueObject());
    EXPECT_EQ (fx.getParam (P::lfoPhaseIndex)->getValueObject(), running->phaseParam.getValueObject());
    EXPECT_NEAR (running->freqParam.getModulatedValue(), 4.0f, 1.0e-3f) << "the session's knob value carries over";

    // The LFO the editor shows is the one the blocks run: its display value moves.
    prepareClean (fx, 256);
    float lowest = 1.0e9f, highest = -1.0e9f;

    // Forty blocks are at least 10240 samples, about 0.21 s, which is most of a cycle at 4 Hz and
    // enough for the display value to move.
    for (int b = 0; b < 40; ++b)
    {
        auto block = noise (256, b);
        process (fx, block);
        lowest = juce::jmin (lowest, fx.getFilterLfo()->getCurrentValue());
        highest = juce::jmax (highest, fx.getFilterLfo()->getCurrentValue());
    }

    EXPECT_GT (highest - lowest, 0.1f);
}

TEST_F (BitCrusher, WhileItsFilterIsSilentTheCutoffFollowsTheLfoSoTheSweepReturnsWhereItWouldBe)
{
    // Two in slots, their LFOs at 4 Hz from the same start: one with noise throughout, the
    // other with noise off for a while, then on. While the filter is silent its LFO is told
    // nothing it drives is heard; the two cutoffs move alike all the way through.
    BitCrusherProcessor always, returns;

    for (auto* fx : { &always, &returns })
    {
        fx->setSlotModule (true);
        fx->getParam (P::lfoFreqIndex)->setUnnormalisedValue (4.0f);
        prepareClean (*fx, 256);
    }

    always.getParam (P::noiseIndex)->setUnnormalisedValue (-20.0f);
    auto* cutoffAlways = always.getParam (P::filterFreqIndex);
    auto* cutoffReturns = returns.getParam (P::filterFreqIndex);
    float lowest = 1.0f, highest = 0.0f;

    // Noise is off in the second processor for 250 blocks, about 1.33 s or five LFO cycles, so a
    // cutoff that stood still would have drifted well away before it returns.
    for (int b = 0; b < 400; ++b)
    {
        const bool noiseOff = b < 250;

        // Set before the block is processed, so block 250 itself must already report that the
        // filter is heard.
        if (b == 250)
            returns.getParam (P::noiseIndex)->setUnnormalisedValue (-20.0f);

        auto x = noise (256, b), y = noise (256, b);
        processRaw (always, x);
        processRaw (returns, y);

        // Compared in every block, the silent ones included, so a cutoff that only catches up when
        // the noise returns would fail.
        ASSERT_NEAR (cutoffReturns->getModulatedValueNormalised(), cutoffAlways->getModulatedValueNormalised(), 1.0e-5f) << "block " << b;
        lowest = juce::jmin (lowest, cutoffReturns->getModulatedValueNormalised());
        highest = juce::jmax (highest, cutoffReturns->getModulatedValueNormalised());
        // The flag has to change in the same block as the noise setting, in step with noiseOff,
        // while the processor with constant noise never raises it.
        EXPECT_EQ (returns.getFilterLfo()->onlyLastValueRead.load(), noiseOff) << "block " << b;
        EXPECT_FALSE (always.getFilterLfo()->onlyLastValueRead.load()) << "block " << b;
    }

    EXPECT_GT (highest - lowest, 0.05f) << "the cutoff sweeps";
}

TEST_F (BitCrusher, ScopeTakesEveryTenthSampleAcrossBlocksOfAnyLength)
{
    BitCrusherProcessor fx;
    prepareClean (fx, 64);
    fx.getParam (P::bitsIndex)->setUnnormalisedValue (24.0f);

    // Resized after preparation, and large enough for everything the loop below pushes.
    for (auto& q : fx.scopeQueues)
        q->setSize (1000);

    std::vector<float> left;
    int total = 0;

    // None of these lengths is a multiple of ten, so the count has to run on across blocks. The
    // second block covers samples 25 to 36 and must push sample 30, its sixth; the last one, 81 to
    // 87, pushes none.
    for (const int n : { 25, 12, 7, 25, 12, 7 })
    {
        auto block = noise (n, total + 1);
        processRaw (fx, block);
        // Gathers the output, not the input: the scope must show what leaves the processor,
        // latency included.
        for (int i = 0; i < n; ++i)
            left.push_back (block.getSample (0, i));
        total += n;
    }

    // Rounded up, because sample 0 is taken too: 88 samples give 9 entries, 0 to 80.
    ASSERT_EQ (fx.scopeQueues[0]->getNumReady(), (total + 9) / 10);
    std::vector<float> pushed ((size_t) fx.scopeQueues[0]->getNumReady());
    fx.scopeQueues[0]->read (pushed.data(), (int) pushed.size());

    for (size_t k = 0; k < pushed.size(); ++k)
        EXPECT_EQ (pushed[k], left[10 * k]) << "sample " << 10 * k;
}

TEST_F (BitCrusher, StaysFiniteRealtimeSafeAndRecoversForEveryBlockRateAndSignal)
{
    for (const double rate : sampleRates)
        for (const int block : blockSizes)
            for (const auto signal : signals)
            {
                // A new processor for each combination, so a bad state left by one signal cannot
                // spoil or hide the result of the next.
                BitCrusherProcessor fx;
                fx.getParam (P::noiseIndex)->setUnnormalisedValue (-20.0f);
                fx.getParam (P::rateReductionIndex)->setUnnormalisedValue (3.0f);
                // Short blocks get more rounds, 40 against 6, since each covers so little time.
                // The callback moves the spread back and forth between even and odd blocks, so the
                // checks also cover a setting that changes during the run.
                const auto report = runOnAudioThread (fx, rate, block, signal, block < 64 ? 40 : 6,
                                                      [&] (int b) { fx.getParam (P::spreadIndex)->setValueInternal (b % 2 == 0 ? 0.3f : 0.9f, false); });
                SCOPED_TRACE (juce::String (rate) + ", block " + juce::String (block) + ", " + signalName (signal));
                expectRealtimeSafe (report);
            }
}
} // namespace

} // namespace bit_crusher_processor_tests
