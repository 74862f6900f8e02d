/*
 * Drives an effect that records its input into a ring two measures long and, on steps that win a
 * chance draw, replays what was recorded a measure earlier. The fixture prepares it, starts the
 * transport and feeds a signal through in place, block by block. Tests usually put known audio in
 * the first measure and look for the replay in the second. Others change tempo or stop the
 * transport, read the ring back, or check the saved state, the filter's LFO and allocations. A
 * ring that is too small is replaced only once serviceStorage() is called between runs.
 */
#include "dsp/filters/FilterTopology.h"
#include "effects/EffectTestSupport.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace glitch_processor_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int measure = 96000; // 120 bpm, 4/4 at 48 kHz
// 6000 samples: one of the sixteen chance steps in a measure.
constexpr int stepLength = measure / 16;

/** A glitch machine with a flat filter, repeatable draws and an envelope that opens at once. */
struct GlitchFixture
{
    explicit GlitchFixture (int blockSize = block) : hostBlock (blockSize)
    {
        // A flat filter, so replays can be measured sample by sample.
        glitch.getFilter().setMixAlways (true);
        glitch.getFilter().getMixParam().setValueInternal (0.0f, false);
        // Two separate seeds: this one belongs to the effect itself, the next to its step
        // sequence. Both are fixed so the draws repeat from run to run.
        glitch.setChanceSeed (5);
        glitch.getChanceSequence().setSeed (6);
        glitch.setPlayConfigDetails (2, 2, rate, hostBlock);
        glitch.prepareToPlay (rate, hostBlock);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

        // Preparation may still be working after prepareToPlay() returns. The deadline ends the
        // wait in any case, so a stuck effect fails a test rather than hanging it.
        while (glitch.isBusy() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        transport.setPlaying (true, 0.0);
    }

    void set (int index, float value) { glitch.getParam (index)->setUnnormalisedValue (value); }

    // Steps not listed get chance 0, so an empty list silences the sequence.
    void chances (std::initializer_list<int> steps)
    {
        for (int i = 0; i < 16; ++i)
            glitch.getChanceSequence().setProbability (i, 0.0f);
        for (int s : steps)
            glitch.getChanceSequence().setProbability (s, 1.0f);
    }

    /** Runs signal through the effect in blocks; calls perBlock (block start) before each. */
    void run (juce::AudioBuffer<float>& signal, const std::function<void (int)>& perBlock = {})
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < signal.getNumSamples(); start += hostBlock)
        {
            // Called before the block is processed, so state read in perBlock is what the previous
            // block left behind.
            if (perBlock)
                perBlock (start);

            const int n = juce::jmin (hostBlock, signal.getNumSamples() - start);
            // Refers to the signal's own memory: the effect's output replaces the input, and the
            // last piece may be shorter than a host block.
            juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, n);
            glitch.processBlock (piece, midi);
        }
    }

    // The transport is declared before the effect, so it is built first and destroyed last.
    int hostBlock;
    ScopedSharedTransport transport { rate, 120.0, 4 };
    GlitchProcessor glitch;
};

juce::AudioBuffer<float> silence (int n)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    return b;
}

/** Indices of samples of channel 0 from start on whose magnitude exceeds threshold and is a local peak. */
std::vector<int> peaks (const juce::AudioBuffer<float>& b, int start, float threshold)
{
    std::vector<int> found;

    for (int i = juce::jmax (1, start); i < b.getNumSamples() - 1; ++i)
    {
        const float x = std::abs (b.getSample (0, i));

        // The left comparison allows equality and the right one does not, so a flat top counts
        // once, at its last sample: 0, 0.5, 0.5, 0 gives index 2.
        if (x > threshold && x >= std::abs (b.getSample (0, i - 1)) && x > std::abs (b.getSample (0, i + 1)))
            found.push_back (i);
    }

    return found;
}
} // namespace

//==============================================================================
TEST (GlitchProcessor, WithoutChancesOnlyTheDrySignalPasses)
{
    GlitchFixture f;
    f.chances ({});
    auto signal = silence (2 * measure);
    juce::Random r (3);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, r.nextFloat() - 0.5f);

    // A real copy, needed because run() overwrites signal.
    const juce::AudioBuffer<float> input (signal);
    f.run (signal);

    // Past the strips' fade-in the output is the input.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 10000; i < signal.getNumSamples(); ++i)
            ASSERT_NEAR (signal.getSample (ch, i), input.getSample (ch, i), 1.0e-5f) << ch << " " << i;

    EXPECT_EQ (f.glitch.getChanceSequence().currentStep.load(), -1);
}

TEST (GlitchProcessor, AChanceOfOneFiresEveryStep)
{
    GlitchFixture f;
    f.chances ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    // Sixteen repeats of a whole measure outlast any step, so a replay can't end by itself between
    // two checks.
    f.set (GlitchProcessor::repeatsIndex, 16.0f);
    f.set (GlitchProcessor::lengthIndex, 1.0f);
    auto signal = silence (2 * measure);
    int checked = 0;

    f.run (signal, [&] (int start)
           {
        // The step of the last sample written is the one playing.
        if (start >= stepLength + block)
        {
            // start - 1 is the last sample already processed. At start 6656 that is 6655, and 6655
            // / 6000 gives step 1; the modulo brings the second measure back to 0.
            EXPECT_EQ (f.glitch.getChanceSequence().currentStep.load(), ((start - 1) / stepLength) % 16) << start;
            ++checked;
        }
    });

    // 362 of the 375 blocks qualify, so a loop that checked almost nothing would fail here.
    EXPECT_GT (checked, 300);
}

TEST (GlitchProcessor, ARecordedImpulseReplaysOneMeasureLaterAtEveryBlockSizeEachRepeatDecayLower)
{
    const struct
    {
        int repeats;
        // Each repeat is this much quieter than the one before: at 3 dB the third plays at
        // 10^(-6/20), about 0.5.
        float decayDb;
        int blockSize;
    } rows[] { { 3, 3.0f, 512 }, { 1, 3.0f, 1 }, { 4, 1.5f, 64 }, { 2, 3.0f, 2048 }, { 3, 2.0f, 8192 }, { 2, 1.0f, 7 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.repeats << " repeats, " << row.decayDb << " dB, blocks of " << row.blockSize);
        GlitchFixture f (row.blockSize);
        f.chances ({ 2 });
        f.set (GlitchProcessor::lengthIndex, 0.015625f); // 1500 samples
        f.set (GlitchProcessor::repeatsIndex, (float) row.repeats);
        f.set (GlitchProcessor::decayIndex, row.decayDb);

        auto signal = silence (2 * measure);
        // 700 samples into the step, well inside the 1500-sample slice that is replayed. The
        // original sits at 12700 and its first replay at 108700.
        const int impulseAt = 2 * stepLength + 700; // inside step 2 of the first measure
        signal.setSample (0, impulseAt, 1.0f);
        signal.setSample (1, impulseAt, 1.0f);
        f.run (signal);

        // Step 2 of the second measure fires on its first sample and plays the first
        // measure's step from its start: the impulse comes back exactly a measure later.
        const int firstReplay = impulseAt + measure;
        // The search starts at the second measure, which skips the dry impulse.
        const auto found = peaks (signal, measure, 1.0e-3f);
        // Stops the test on a wrong count, since the loop below indexes found by repeat.
        ASSERT_EQ ((int) found.size(), row.repeats);

        for (int k = 0; k < row.repeats; ++k)
        {
            EXPECT_EQ (found[(size_t) k], firstReplay + k * 1500) << k;
            const float expected = std::pow (10.0f, -row.decayDb * (float) k / 20.0f);
            EXPECT_NEAR (signal.getSample (0, found[(size_t) k]), expected, 0.02f) << k;
        }

        // The tail is the length of all repeats together: 3 * 1500 samples at 48 kHz are 0.09375
        // s.
        EXPECT_NEAR (f.glitch.getTailLengthSeconds(), row.repeats * 1500 / rate, 1.0e-9);
    }
}

TEST (GlitchProcessor, AStepThatLosesItsDrawReleasesTheReplayStillPlaying)
{
    // A replay four steps long, fired on step 2 only: step 3 loses its draw and the
    // envelope releases (over 5 ms) the replay it cuts short. Steps that lose while
    // nothing plays before and after change nothing.
    GlitchFixture f;
    f.chances ({ 2 });
    f.set (GlitchProcessor::lengthIndex, 0.25f);
    f.set (GlitchProcessor::repeatsIndex, 1.0f);
    f.set (f.glitch.getFirstEnvelopeIndex() + 3, 5.0f); // release, ms

    auto signal = silence (2 * measure);
    // The second measure stays silent at the input, so whatever sounds there is the replay.
    for (int i = 0; i < measure; ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));

    f.run (signal);

    // Sample 108000. Both windows leave out 1000 samples at each end of their step, which keeps
    // the attack and the 240-sample release out of the measurement.
    const int fired = measure + 2 * stepLength;
    const double playing = rms (signal.getReadPointer (0, fired + 1000), stepLength - 2000);
    const double released = rms (signal.getReadPointer (0, fired + stepLength + 1000), stepLength - 2000);
    EXPECT_GT (playing, 0.2);
    EXPECT_LT (released, 0.01 * playing);
}

TEST (GlitchProcessor, DirectionAndRateFollowTheDraws)
{
    // Two impulses (1 then 0.5, 200 apart) replayed: their order gives the direction,
    // their distance the rate.
    const struct
    {
        float reverse, pitch, shift, ramp;
        bool forward;
        // Expected distance in output samples. Twelve semitones up doubles the speed and halves
        // 200 to 100; twelve down gives 400. With a glide the speed changes on the way, so -1 asks
        // only for more than 100.
        int gap;
    } rows[] {
        { 0.0f, 0.0f, 0.0f, 0.0f, true, 200 },
        { 100.0f, 0.0f, 0.0f, 0.0f, false, 200 },
        { 100.0f, 100.0f, 12.0f, 0.0f, true, 100 }, // pitched glitches play forward
        { 100.0f, 100.0f, -12.0f, 0.0f, true, 400 },
        { 0.0f, 100.0f, 12.0f, 100.0f, true, -1 }, // a glide slows toward normal speed
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "reverse " << row.reverse << ", pitch " << row.pitch << ", shift " << row.shift << ", ramp " << row.ramp);
        GlitchFixture f;
        f.chances ({ 2 });
        f.set (GlitchProcessor::lengthIndex, 0.015625f);
        f.set (GlitchProcessor::repeatsIndex, 1.0f);
        f.set (GlitchProcessor::reverseChanceIndex, row.reverse);
        f.set (GlitchProcessor::pitchChanceIndex, row.pitch);
        f.set (GlitchProcessor::pitchShiftIndex, row.shift);
        f.set (GlitchProcessor::pitchRampIndex, row.ramp);

        auto signal = silence (2 * measure);
        // The louder impulse is recorded first, so finding it first in the replay means forward.
        // Played backwards, the 1500-sample slice puts them at 1149 and 949, the quieter one
        // first.
        signal.setSample (0, 2 * stepLength + 350, 1.0f);
        signal.setSample (0, 2 * stepLength + 550, 0.5f);
        f.run (signal);

        const auto found = peaks (signal, measure, 0.2f);
        ASSERT_EQ (found.size(), 2u);
        const bool forward = signal.getSample (0, found[0]) > signal.getSample (0, found[1]);
        EXPECT_EQ (forward, row.forward);

        if (row.gap > 0)
            EXPECT_EQ (found[1] - found[0], row.gap);
        else
            EXPECT_GT (found[1] - found[0], 100) << "slower than the pitched start";
    }
}

TEST (GlitchProcessor, ATempoChangeMidGlitchResetsAndTheNextStepPlays)
{
    GlitchFixture f;
    f.transport.set (60.0, 4);
    f.chances ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    f.set (GlitchProcessor::lengthIndex, 1.0f);
    f.set (GlitchProcessor::repeatsIndex, 16.0f);
    f.set (GlitchProcessor::reverseChanceIndex, 50.0f);

    // At 60 bpm a measure is 192000 samples, so this holds three of them.
    auto signal = silence (3 * 192000);
    juce::Random r (9);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, r.nextFloat() - 0.5f);

    auto warmUp = silence (block);
    // One block lets the effect meet the slower tempo before storage is serviced; the fixture
    // prepared it at 120 bpm, where two measures take 192000 samples.
    f.run (warmUp);
    ASSERT_TRUE (f.glitch.serviceStorage()) << "two measures at 60 bpm need a larger ring";
    // The transport stops for a block and starts again at 0, so the signal below begins on a
    // measure with the larger ring in place.
    f.transport.setPlaying (false, 0.0);
    f.run (warmUp);
    f.transport.setPlaying (true, 0.0);

    // Two full measures and 51200 samples more, which ends in step 4 of the third measure, as a
    // step is 12000 samples here.
    auto first = juce::AudioBuffer<float> (signal.getArrayOfWritePointers(), 2, 0, 2 * 192000 + 100 * block);
    f.run (first);
    ASSERT_GE (f.glitch.getChanceSequence().currentStep.load(), 0) << "a glitch plays at 60 bpm";
    EXPECT_EQ (f.glitch.getRingLength(), 384000);

    // Faster: the shorter ring fits in the one there is; the glitch stops and positions restart.
    f.transport.set (130.0, 4);
    auto rest = juce::AudioBuffer<float> (signal.getArrayOfWritePointers(), 2, 2 * 192000 + 100 * block, 192000 - 100 * block);
    bool playedAgain = false;
    f.run (rest, [&] (int start)
           {
        // Here exactly one block has run at the new tempo.
        if (start == block)
        {
            EXPECT_EQ (f.glitch.getChanceSequence().currentStep.load(), -1) << "the change stops the glitch";
        }
        // Counts only after two steps at 130 bpm, 11076 samples, plus a block, so the glitch from
        // before the change can't pass for a new one.
        if (start > 2 * 88615 / 16 + block && f.glitch.getChanceSequence().currentStep.load() >= 0)
            playedAgain = true; });

    // 4 beats * 60 / 130 * 48000 gives 88615.4 samples a measure, cut to 88615; the ring spans
    // two.
    EXPECT_EQ (f.glitch.getRingLength(), 2 * 88615);
    EXPECT_TRUE (f.glitch.isRingReady());
    EXPECT_TRUE (playedAgain);
    EXPECT_TRUE (isFinite (rest));
}

TEST (GlitchProcessor, ASlowerTempoWaitsForALargerRingMadeOffTheAudioThread)
{
    GlitchFixture f;
    f.chances ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    auto signal = silence (4 * block);
    f.run (signal);
    ASSERT_TRUE (f.glitch.isRingReady());

    f.transport.set (30.0, 4); // 384000 samples a measure: more than the ring holds
    {
        // The inner scope ends the count before serviceStorage(), which is where the larger ring
        // may be allocated.
        const testing_support::ScopedAllocationCounter counter;
        f.run (signal);
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_FALSE (f.glitch.isRingReady()) << "silent until the larger ring arrives";

    EXPECT_TRUE (f.glitch.serviceStorage());
    // The new ring is checked after another run, once processing has had the chance to take it up.
    f.run (signal);
    EXPECT_TRUE (f.glitch.isRingReady());
    EXPECT_EQ (f.glitch.getRingLength(), 2 * 384000);
}

TEST (GlitchProcessor, AStoppedTransportRecordsNothingWhileARunningGlitchFinishes)
{
    GlitchFixture f;
    f.chances ({ 2 });
    f.set (GlitchProcessor::lengthIndex, 0.0625f);
    f.set (GlitchProcessor::repeatsIndex, 4.0f);

    // Ends 1024 samples after step 2 fires at sample 108000, well before step 3 could draw and cut
    // the glitch short.
    auto signal = silence (measure + 2 * stepLength + 2 * block);
    for (int i = 0; i < measure; ++i)
        signal.setSample (0, i, 0.25f * std::sin ((float) i * 0.05f));
    f.run (signal);
    ASSERT_EQ (f.glitch.getChanceSequence().currentStep.load(), 2);

    // Stopped: the glitch plays on through its repeats on the old audio, then nothing triggers.
    f.transport.setPlaying (false, 0.0);
    // Four repeats of 6000 samples last 24000, of which 1024 have played. The remaining 22976 end
    // before the fifth step of this buffer, which must be exactly silent.
    auto stopped = silence (5 * stepLength);
    f.run (stopped);
    EXPECT_GT (stopped.getRMSLevel (0, 0, stepLength), 0.05f) << "still playing";
    EXPECT_EQ (f.glitch.getChanceSequence().currentStep.load(), -1) << "finished";
    EXPECT_EQ (stopped.getMagnitude (0, 4 * stepLength, stepLength), 0.0f);
}

TEST (GlitchProcessor, ChancesAndTheFilterRoundTripThroughTheSession)
{
    GlitchProcessor source;
    // Quarters are exact in binary, so the values can be compared for equality after the round
    // trip.
    for (int i = 0; i < 16; ++i)
        source.getChanceSequence().setProbability (i, (float) (i % 4) / 4.0f);

    juce::ValueTree tree ("session");
    source.saveExtraState (tree);
    EXPECT_TRUE (tree.getChildWithName (source.getFilter().getSessionType()).isValid());
    EXPECT_EQ ((float) tree.getProperty ("prob3"), 0.75f);

    GlitchProcessor loaded;
    // A range the effect doesn't use, set before loading, shows that loadExtraState() puts its own
    // back.
    loaded.getParam (GlitchProcessor::repeatsIndex)->setRange (0.0f, 100.0f);
    loaded.loadExtraState (tree);

    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (loaded.getChanceSequence().getProbability (i), (float) (i % 4) / 4.0f) << i;

    const auto& repeats = loaded.getParam (GlitchProcessor::repeatsIndex)->getFullRange();
    EXPECT_EQ (repeats.start, 1.0f) << "the effect's own range replaces a stored one";
    EXPECT_EQ (repeats.end, 16.0f);

    // The length reads as a fraction of a measure, also after a load.
    EXPECT_EQ (loaded.getParam (GlitchProcessor::lengthIndex)->displayPrefix, "1/");
}

TEST (GlitchProcessor, PlayingGlitchesUnderTempoAutomationNeverAllocate)
{
    GlitchFixture f;
    f.chances ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    f.set (GlitchProcessor::pitchChanceIndex, 50.0f);
    f.set (GlitchProcessor::reverseChanceIndex, 50.0f);
    f.set (GlitchProcessor::pitchShiftIndex, 5.0f);
    f.set (GlitchProcessor::lengthIndex, 0.1f);

    auto signal = silence (3 * measure);
    juce::Random r (4);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, r.nextFloat() - 0.5f);

    std::size_t allocations = 0;
    int blocksPlaying = 0;
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += block)
    {
        // Faster tempi only, so every ring fits in the one prepared.
        if ((start / block) % 40 == 39)
            f.transport.set (120.0 + (start / block) % 7, 4);

        juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, juce::jmin (block, signal.getNumSamples() - start));
        // Created anew for each block and placed after piece, so it counts processBlock() alone.
        // The first block is left out of the total.
        const testing_support::ScopedAllocationCounter counter;
        f.glitch.processBlock (piece, midi);
        allocations += start > 0 ? counter.count() : 0;
        blocksPlaying += f.glitch.getChanceSequence().currentStep.load() >= 0 ? 1 : 0;
    }

    EXPECT_EQ (allocations, 0u);
    // Guards the result above: a run with few glitches playing would prove little about
    // allocation.
    EXPECT_GT (blocksPlaying, 200);
    EXPECT_TRUE (isFinite (signal));
}

TEST (GlitchProcessor, TheRingKeepsEveryFiniteInputSampleExactlyAndZeroForTheRest)
{
    // Blocks of 700 put the ring's wrap inside a block; the odd values sit on both sides of it.
    GlitchFixture f (700);
    f.chances ({});
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        int at;
        // value goes in and kept is what the ring must hold: NaN and the infinities become 0,
        // while the largest, smallest and negative zero values stay as they are.
        float value, kept;
    } rows[] { { measure + 1000, std::numeric_limits<float>::quiet_NaN(), 0.0f },
               { 2 * measure - 1, inf, 0.0f },
               { 2 * measure, -inf, 0.0f },
               { 2 * measure + 1, std::numeric_limits<float>::max(), std::numeric_limits<float>::max() },
               { 2 * measure + 2, -0.0f, -0.0f },
               { 2 * measure + 3, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min() },
               { measure + 5000, -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max() } };

    auto signal = silence (2 * measure + measure / 2);
    juce::Random r (4);

    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            signal.setSample (ch, i, r.nextFloat() - 0.5f);

    // Copied before the odd values go in, so each of them can be paired with what should be kept.
    auto expected = signal;

    for (const auto& row : rows)
        for (int ch = 0; ch < 2; ++ch)
        {
            signal.setSample (ch, row.at, row.value);
            expected.setSample (ch, row.at, row.kept);
        }

    auto played = signal;
    f.run (played);
    const auto ring = f.glitch.readCapture();
    ASSERT_EQ (ring.getNumSamples(), 2 * measure);

    // Compares bit patterns, because == treats -0 and 0 as equal and would miss a lost sign.
    auto bitsOf = [] (float x)
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof (b));
        return b;
    };

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 2 * measure; ++k)
        {
            // The newest sample written at each place: the last half measure came round again.
            const int t = k < measure / 2 ? k + 2 * measure : k;
            ASSERT_EQ (bitsOf (ring.getReadPointer (ch)[k]), bitsOf (expected.getSample (ch, t))) << ch << " " << k;
        }
}

TEST (GlitchProcessor, ItsFilterLfoHearsNothingOnlyWhileNothingReplaysIntoASilentFilter)
{
    // The LFO forms one value a block while told its target is unheard: that must hold
    // while nothing plays, and never while a replay goes through the filter.
    GlitchFixture f;
    auto* lfo = f.glitch.getFilterLfo();
    ASSERT_NE (lfo, nullptr);

    f.chances ({});
    auto quiet = silence (measure / 2);
    int unheard = 0, blocks = 0;
    f.run (quiet, [&] (int start)
           {
        // Before the first block the flag has not been set by any processing, so that call is
        // skipped.
        if (start > 0)
        {
            unheard += lfo->onlyLastValueRead.load() ? 1 : 0;
            ++blocks;
        }
    });
    EXPECT_EQ (unheard, blocks) << "silence with nothing replaying";

    f.chances ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 });
    // Replays of a full measure leave no gap between steps in which the LFO could rightly go
    // unheard.
    f.set (GlitchProcessor::repeatsIndex, 16.0f);
    f.set (GlitchProcessor::lengthIndex, 1.0f);
    auto loud = silence (2 * measure);
    juce::Random r (9);

    for (int i = 0; i < loud.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            loud.setSample (ch, i, r.nextFloat() - 0.5f);

    int heard = 0;
    blocks = 0;
    f.run (loud, [&] (int start)
           {
        // From the second step on, every block replays.
        if (start >= measure / 2 + stepLength + block)
        {
            heard += lfo->onlyLastValueRead.load() ? 0 : 1;
            ++blocks;
        }
    });
    // Without this, equal counts of zero would pass the next check.
    EXPECT_GT (blocks, 100);
    EXPECT_EQ (heard, blocks) << "replays through the filter";
}

} // namespace glitch_processor_tests
