/*
 * Feeds a spectrum analyser with known audio and checks its display points, its measure ring and
 * its behaviour across threads. Audio enters through processBlock, analyseBlock or
 * pushInputAndOutput, waits in queues bounded by the transform size, and is read back as points by
 * getSpectrum and getDiffSpectrum. Preparing picks a transform size of its own, so tests that need
 * a certain size set it after prepare. A separate path writes blocks into a ring one measure long,
 * at a place given by the play head. The realtime and stress tests count allocations and locks on
 * the audio side while size, tempo and ring change on other threads.
 */
#include "effects/EffectFactory.h"
#include "base/SharedConstants.h"
#include "effects/EffectTestSupport.h"
#include "effects/analysis/FFTProcessor.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace fft_processor_tests
{
namespace
{
using effect_testing::FixedPlayHead;
using effect_testing::ScopedSharedTransport;
using effect_testing::Signal;

/** Counts the analyser's change messages once the message loop has delivered them. */
struct ChangeCounter : public juce::ChangeListener
{
    // Registers for the counter's whole lifetime. The broadcaster is held by reference and used
    // again in the destructor, so it must outlive the counter.
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    // Change messages are asynchronous, so the posted ones are run first; reading count directly
    // could miss them. The result is a running total, which callers set back to 0 between cases.
    int delivered()
    {
        testing_support::deliverPostedMessages();
        return count;
    }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

// Both channels carry the same wave and the phase starts at 0 on each call, so blocks from two
// calls do not join into one continuous sine.
juce::AudioBuffer<float> sine (double frequency, double rate, int length, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

    return b;
}

// Draws from the caller's generator, one channel after the other, so left and right differ and a
// second call continues the sequence instead of repeating it.
juce::AudioBuffer<float> noise (int length, juce::Random& random, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (2, length);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));

    return b;
}

// Copies the points out, so that a comparison made after another read does not depend on what the
// analyser's own array holds by then.
std::vector<float> points (const float* p, int n) { return { p, p + n }; }

/** The display point whose centre lies nearest to frequency. */
int nearestPoint (double frequency, int numPoints)
{
    // Scans the points instead of inverting the frequency scale. The strict comparison below keeps
    // the lower point on a tie.
    int best = 0;
    double bestDistance = 1.0e9;

    for (int j = 0; j < numPoints; ++j)
    {
        // Divides by numPoints, not numPoints - 1, so the last point lies below the top of the
        // range: with 48 points it sits at 47/48.
        const double f = SharedConstants::melFrequencyRange().convertFrom0to1 ((float) j / (float) numPoints);

        if (std::abs (f - frequency) < bestDistance)
        {
            bestDistance = std::abs (f - frequency);
            best = j;
        }
    }

    return best;
}

// Gives each test a new analyser, because the framework builds a fresh fixture per test. Neither
// size nor queued audio carries over from one test to the next.
class FFTProcessorTest : public testing_support::TempDataFolderTest
{
protected:
    /** Prepares the analyser as a host would, at rate with blocks of blockSize. */
    void prepare (double rate, int blockSize = 512)
    {
        // Channel counts, rate and block size are set first, since prepareToPlay in JUCE does not
        // store them in the processor itself.
        analyser.setPlayConfigDetails (2, 2, rate, blockSize);
        analyser.prepareToPlay (rate, blockSize);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        analyser.processBlock (b, midi);
    }

    FFTProcessor analyser;
};

//==============================================================================
TEST_F (FFTProcessorTest, IsBuiltInEffectTwelveSwitchedOnWithoutAPresetOrPanel)
{
    auto effect = createInternalPlugin (FFTProcessor::effectTypeId);
    auto* fft = dynamic_cast<FFTProcessor*> (effect.get());
    // Fatal on failure, since the checks below dereference the pointer.
    ASSERT_NE (fft, nullptr);
    EXPECT_EQ (fft->getName(), "FFT Processor");
    EXPECT_EQ (fft->getUniqueId(), 12);
    EXPECT_EQ (fft->createUI(), nullptr);
    EXPECT_EQ (fft->getFFTSize(), 2048);
    EXPECT_EQ (fft->getWindowType(), 1);
    EXPECT_EQ (fft->getLastPushTime(), 0u);
    EXPECT_FALSE (fft->getUsesDefaultPreset());
    EXPECT_EQ (fft->getEnabledParam().getValue(), 1.0f);
    EXPECT_TRUE (fft->getEnabledParam().getValueObject()->isInteger);
}

TEST_F (FFTProcessorTest, SizeStaysAPowerOfTwoWithinItsRangeAndOnlyAChangeIsAnnounced)
{
    // The rows run in order, and announced depends on the size the row before left behind. 3000
    // rounds up to 4096 and is announced, and asking for 4096 next is silent. Likewise 1 << 30 is
    // cut to 65536, which is already the size, so no message is due.
    struct Case { int asked, expected; bool announced; };
    const Case cases[] {
        { 3000, 4096, true },        { 4096, 4096, false },  { 0, 16, true },
        { -5, 16, false },           { 17, 32, true },       { 65537, 65536, true },
        { 1 << 30, 65536, false },   { std::numeric_limits<int>::max(), 65536, false },
        { std::numeric_limits<int>::min(), 16, true }, { 512, 512, true },
    };

    ChangeCounter changes (analyser);
    // Delivers and discards messages posted before the table starts, so the first row counts only
    // its own change.
    changes.delivered();
    changes.count = 0;

    for (const auto& c : cases)
    {
        analyser.setFFTSize (c.asked);
        EXPECT_EQ (analyser.getFFTSize(), c.expected) << "asked " << c.asked;
        EXPECT_EQ (changes.delivered(), c.announced ? 1 : 0) << "asked " << c.asked;
        changes.count = 0;
    }
}

TEST_F (FFTProcessorTest, LengthInMillisecondsFollowsTheHostRateOncePrepared)
{
    analyser.setFFTLengthMs (100.0f); // no rate known yet: nothing changes
    EXPECT_EQ (analyser.getFFTSize(), 2048);

    prepare (44100.0);
    EXPECT_EQ (analyser.getFFTSize(), 8192); // a tenth of a second at prepare

    // Lengths become samples at 44100 Hz and round up to a power of two: 50 ms is 2205 samples,
    // giving 4096, and 250 ms is 11025, giving 16384. Zero and negative lengths end at the lower
    // limit, while huge and NaN ones end at the upper.
    struct Case { float ms; int expected; };
    const Case cases[] { { 50.0f, 4096 }, { 250.0f, 16384 }, { 100.0f, 8192 }, { 0.0f, 16 },
                         { -40.0f, 16 }, { 1.0e9f, 65536 }, { std::nanf (""), 65536 } };

    for (const auto& c : cases)
    {
        analyser.setFFTLengthMs (c.ms);
        EXPECT_EQ (analyser.getFFTSize(), c.expected) << c.ms << " ms";
    }

    // Preparing again goes back to a tenth of a second, whatever was asked in between: 9600
    // samples round up to 16384, although the last row left the size at 65536.
    prepare (96000.0);
    EXPECT_EQ (analyser.getFFTSize(), 16384);
}

TEST_F (FFTProcessorTest, QueuesOnlyTheNewestSamplesAndNothingWhenSwitchedOff)
{
    prepare (48000.0, 8192);
    // Needed after prepare, which at 48 kHz would choose 8192 (4800 samples rounded up).
    analyser.setFFTSize (2048);

    auto block = sine (1000.0, 48000.0, 100);
    process (block);
    EXPECT_EQ (analyser.getNumQueuedSamples(), 100);
    EXPECT_NE (analyser.getLastPushTime(), 0u);

    analyser.setFFTSize (1024); // a new size starts with empty queues
    EXPECT_EQ (analyser.getNumQueuedSamples(), 0);

    auto longBlock = sine (1000.0, 48000.0, 3000);
    process (longBlock);
    // The queue stops at N - 1 samples: of the 3000 pushed at N 1024, 1023 are held.
    EXPECT_EQ (analyser.getNumQueuedSamples(), 1023);

    // Empties the queues again, so that a count of 0 after the next block proves that nothing was
    // pushed.
    analyser.setFFTSize (2048);
    analyser.getEnabledParam().setUnnormalisedValue (0.0f);
    // Lets the clock move on, so that a push made in spite of the switch would show as a new time
    // stamp.
    juce::Thread::sleep (20);
    const auto before = analyser.getLastPushTime();
    process (longBlock);
    EXPECT_EQ (analyser.getNumQueuedSamples(), 0);
    EXPECT_EQ (analyser.getLastPushTime(), before);
}

TEST_F (FFTProcessorTest, LeavesItsAudioUntouched)
{
    prepare (48000.0);
    const auto run = [this] (juce::AudioBuffer<float>& b) { process (b); };

    EXPECT_NEAR (effect_testing::sineGainDb (run, 1000.0, 48000.0), 0.0, 1.0e-4);
    // The level check alone would miss a delay, as a delayed steady sine has the same level; the
    // impulse shows it.
    EXPECT_EQ (effect_testing::impulseDelay (run), 0);
}

TEST_F (FFTProcessorTest, SpectrumKeepsItsPointsUntilMoreThanAnEighthOfNIsQueued)
{
    prepare (48000.0);
    analyser.setFFTSize (2048);

    auto first = sine (1000.0, 48000.0, 2048);
    process (first);
    const auto before = points (analyser.getSpectrum (200, true), 200);

    // An eighth of 2048 is 256, so this block reaches the limit without passing it and the old
    // points must stay. The other frequency and level would make a new analysis visible.
    auto few = sine (5000.0, 48000.0, 256, 0.9f);
    process (few);
    EXPECT_EQ (points (analyser.getSpectrum (200, true), 200), before);

    // These 257 samples pass the limit by themselves, so the result does not hinge on whether the
    // earlier 256 still count.
    auto more = sine (5000.0, 48000.0, 257, 0.9f);
    process (more);
    EXPECT_NE (points (analyser.getSpectrum (200, true), 200), before);
}

TEST_F (FFTProcessorTest, SinesPeakAtTheirFrequencyForEverySize)
{
    // The shared rate differs: the display axis must follow the analysed audio's own rate.
    ScopedSharedTransport transport (96000.0, 120.0, 4);
    constexpr double rate = 48000.0;
    constexpr int numPoints = 48; // coarse enough that a 512-point FFT resolves every point near 440 Hz
    prepare (rate, 4096);

    // Sizes above 4096 also hand analyseBlock a block longer than the length given to prepare.
    for (int n = 512; n <= 16384; n *= 2)
    {
        for (double frequency : { 440.0, 1000.0, 8000.0 })
        {
            analyser.setFFTSize (n);
            auto block = sine (frequency, rate, n);
            analyser.analyseBlock (block);
            const float* spectrum = analyser.getSpectrum (numPoints, true);
            const int peak = (int) (std::max_element (spectrum, spectrum + numPoints) - spectrum);

            // One point of tolerance is needed because a sine rarely falls on a bin. At N 512 the
            // bins are 93.75 Hz apart, so 440 Hz lies between 375 and 468.75 Hz.
            EXPECT_LE (std::abs (peak - nearestPoint (frequency, numPoints)), 1) << frequency << " Hz at N " << n ;
            // Passing through 16 also makes the next setFFTSize a real change when it asks for the
            // same n again; an unchanged size would not be one.
            analyser.setFFTSize (16); // the next case starts from empty queues
        }
    }
}

TEST_F (FFTProcessorTest, DifferenceSpectrumReadsTheOutputOverTheInputInDecibels)
{
    prepare (48000.0);
    analyser.setFFTSize (4096);
    juce::Random random (7);
    auto in = noise (4096, random);
    juce::AudioBuffer<float> out (in);
    // The output is exactly twice the input, so the noise cancels at each frequency and the
    // difference is flat: 20 x log10 (2) = 6.0206 dB.
    out.applyGain (2.0f);

    // Without input-side data the difference is the output's level alone.
    analyser.pushInputAndOutput (juce::AudioBuffer<float> (2, 0), out);
    const auto outputOnly = points (analyser.getDiffSpectrum (300), 300);
    // Pushes the same output again before reading, so both displays are compared on the same 4096
    // samples. The log spectrum is a plain log10 of the magnitude while the difference is in dB,
    // hence the factor of 20 below.
    const auto logSpectrum = [&]
    {
        analyser.pushInputAndOutput (juce::AudioBuffer<float> (2, 0), out);
        return points (analyser.getSpectrum (300, true), 300);
    }();

    for (int i = 0; i < 300; ++i)
        EXPECT_NEAR (outputOnly[(size_t) i], 20.0f * logSpectrum[(size_t) i], 1.0e-3f) << "point " << i;

    analyser.pushInputAndOutput (in, out);
    const auto diff = points (analyser.getDiffSpectrum (300), 300);
    int measured = 0;

    // A log value of exactly 0 marks leading points that have no bins, and silence reads -10, so
    // -9 keeps points near that floor out of the ratio check.
    for (int i = 0; i < 300; ++i)
        if (logSpectrum[(size_t) i] != 0.0f && logSpectrum[(size_t) i] > -9.0f) // points with bins and content
        {
            EXPECT_NEAR (diff[(size_t) i], 6.0206f, 0.01f) << "point " << i;
            ++measured;
        }

    // Guards the filter above: were most points skipped, the loop would pass without having
    // measured much.
    EXPECT_GT (measured, 250);
}

TEST_F (FFTProcessorTest, NonFiniteAudioLeavesFiniteSpectraOnceCleanAudioReturns)
{
    prepare (48000.0);
    analyser.setFFTSize (1024);
    effect_testing::SignalSource source (Signal::nonFinite, 48000.0);
    juce::AudioBuffer<float> block (2, 512);

    // Six blocks of 512 make 3072 samples, three times N, so bad samples have time to pass through
    // the whole analysis window.
    for (int b = 0; b < 6; ++b)
    {
        source.fill (block);
        process (block);
        analyser.pushInputAndOutput (block, block);

        const float* spectrum = analyser.getSpectrum (200, true);
        const auto diff = points (analyser.getDiffSpectrum (200), 200);

        for (int i = 0; i < 200; ++i)
        {
            ASSERT_TRUE (std::isfinite (spectrum[i])) << "block " << b << ", point " << i;
            ASSERT_TRUE (std::isfinite (diff[(size_t) i])) << "block " << b << ", point " << i;
        }
    }

    // Once N clean samples have arrived, the sine shows again.
    const float* spectrum = analyser.getSpectrum (100, true);
    EXPECT_GT (*std::max_element (spectrum, spectrum + 100), 0.0f);
}

TEST_F (FFTProcessorTest, ForwardThenInverseTransformGivesTheSamplesBack)
{
    prepare (48000.0);
    analyser.setFFTSize (256);
    juce::AudioBuffer<float> warmUp (2, 16);
    warmUp.clear();
    analyser.pushInputAndOutput (warmUp, warmUp); // takes the new size over, as a block start does

    juce::Random random (3);
    std::vector<float> samples (256), back (256);
    for (auto& s : samples)
        s = random.nextFloat() - 0.5f;

    std::vector<std::complex<float>> bins (256);
    analyser.forwardTransform (samples.data(), bins, false);
    // The pair must have unity gain overall. Without scaling by 1/N in one of the two, the samples
    // would come back 256 times too large.
    analyser.inverseTransform (back.data(), bins);

    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR (back[i], samples[i], 1.0e-4f) << i;

    // 100 bins are fewer than the 256 the size needs. The value 9 is a marker that any write to
    // the first bin would replace.
    std::vector<std::complex<float>> tooFew (100, { 9.0f, 9.0f });
    analyser.forwardTransform (samples.data(), tooFew, true); // refused: nothing outside the array is touched
    EXPECT_EQ (tooFew[0], std::complex<float> (9.0f, 9.0f));
}

//==============================================================================
TEST (WarpSpectrum, MapsBinsOntoTheDisplayAxisWithItsEdgeRules)
{
    constexpr float rate = 48000.0f;
    constexpr int numPoints = 200;
    // Prefilled with 123, so that a point the function leaves unwritten cannot pass for a 0.
    std::vector<float> out ((size_t) numPoints, 123.0f);

    // Silence at a small N: leading points without bins stay 0, the rest read -10, and
    // a point whose neighbours enclose no bin repeats the one before.
    std::vector<std::complex<float>> silent (64);
    // At N 64 the bins lie 750 Hz apart, much wider than the spacing of 200 points at the low end,
    // which is why several leading points have no bin.
    warpSpectrum (silent.data(), 64, out.data(), numPoints, rate, nullptr, true);
    EXPECT_EQ (out[0], 0.0f);
    int firstWithBins = 0;
    while (firstWithBins < numPoints && out[(size_t) firstWithBins] == 0.0f)
        ++firstWithBins;
    EXPECT_GT (firstWithBins, 1);
    // Without this, an output of zeros throughout would make the loop below run no checks and
    // pass.
    ASSERT_LT (firstWithBins, numPoints);
    for (int j = firstWithBins; j < numPoints; ++j)
        EXPECT_FLOAT_EQ (out[(size_t) j], -10.0f) << j;

    // A single bin between points: the points after it without bins of their own repeat it.
    std::vector<std::complex<float>> one (64);
    one[3] = { 3.0f, 4.0f }; // magnitude 5 at 2250 Hz
    warpSpectrum (one.data(), 64, out.data(), numPoints, rate, nullptr, false);
    // max_element returns the first of equal values, so where points repeat the bin's value, peak
    // is the lowest of them.
    const int peak = (int) (std::max_element (out.begin(), out.end()) - out.begin());
    EXPECT_GT (out[(size_t) peak], 0.0f);
    EXPECT_LE (out[(size_t) peak], 5.0f);
    EXPECT_LE (std::abs (peak - nearestPoint (2250.0, numPoints)), 2);

    // Phases come from the weighted bin sum.
    std::vector<float> phases ((size_t) numPoints, 0.0f);
    // Only one bin is non-zero, so a positive weight scales its sum without turning it, and the
    // phase stays atan2 (4, 3), about 0.927 rad.
    warpSpectrum (one.data(), 64, out.data(), numPoints, rate, phases.data(), false);
    EXPECT_NEAR (phases[(size_t) peak], std::atan2 (4.0f, 3.0f), 1.0e-5f);

    // Non-finite bins give 0 (-10 in log scale), never NaN.
    std::vector<std::complex<float>> bad (1024, { 1.0f, 0.0f });
    bad[100] = { std::numeric_limits<float>::quiet_NaN(), 0.0f };
    bad[200] = { std::numeric_limits<float>::infinity(), 0.0f };
    warpSpectrum (bad.data(), 1024, out.data(), numPoints, rate, nullptr, true);
    for (int j = 0; j < numPoints; ++j)
        EXPECT_TRUE (std::isfinite (out[(size_t) j])) << j;
}

//==============================================================================
struct RingPositionCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    bool hasPlayHead;
    // Play head position in samples; it may be negative, as in a host's pre-roll.
    juce::int64 time;
    // Ring index of the block's first sample, from 0 to 88199.
    int expectedStart;
};

class MeasureRingPosition : public FFTProcessorTest, public ::testing::WithParamInterface<RingPositionCase> {};

TEST_P (MeasureRingPosition, BlockLandsAtTheNonNegativeRemainderOfThePlayHeadTime)
{
    const auto& c = GetParam();
    ScopedSharedTransport transport (44100.0, 120.0, 4); // 88200 samples a measure
    FixedPlayHead head (c.time);

    if (c.hasPlayHead)
        analyser.setPlayHead (&head);

    prepare (44100.0);
    analyser.setMeasureRingEnabled (true);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // Marks the first sample on the left and the last on the right, so the checks cover both ends
    // of the block and catch swapped channels.
    block.setSample (0, 0, 1.0f);
    block.setSample (1, 511, -1.0f);
    analyser.analyseBlock (block); // the block as it is, without the input strip's fade-in

    const auto ring = analyser.getMeasureRing();
    ASSERT_NE (ring, nullptr);
    ASSERT_EQ (ring->getLength(), 88200);
    EXPECT_EQ (ring->buffer.getSample (0, c.expectedStart), 1.0f);
    // Starting at 88000, the last sample falls at 88511, which wraps to 311, and the next write
    // position is 312.
    EXPECT_EQ (ring->buffer.getSample (1, (c.expectedStart + 511) % 88200), -1.0f);
    EXPECT_EQ (analyser.getMeasureRingWritePos(), (c.expectedStart + 512) % 88200);
    // The head is a local and is destroyed before the fixture's analyser, so the pointer to it is
    // cleared first.
    analyser.setPlayHead (nullptr);
}

// The C++ remainder of a negative time is negative, so a measure must be added: -88200 x 3 - 5
// leaves -5, which becomes 88195. A later measure leaves just its offset, here 5.
INSTANTIATE_TEST_SUITE_P (Table, MeasureRingPosition,
                          ::testing::Values (RingPositionCase { "no_play_head", false, 0, 0 },
                                             RingPositionCase { "negative_time", true, -100, 88100 },
                                             RingPositionCase { "far_negative_time", true, -88200 * 3 - 5, 88195 },
                                             RingPositionCase { "later_measure", true, 88200 * 7 + 5, 5 },
                                             RingPositionCase { "wraps_at_the_end", true, 88000, 88000 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST_F (FFTProcessorTest, MeasureRingIsBoundedAndReplacedOffTheAudioThread)
{
    ScopedSharedTransport transport (44100.0, 120.0, 4);
    prepare (44100.0);
    analyser.setMeasureRingEnabled (true);
    ASSERT_EQ (analyser.getMeasureRing()->getLength(), 88200);

    // 1 bpm in 20/4 would be 52,920,000 samples: the ring stops at a minute.
    transport.set (1.0, 20);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    process (block);
    EXPECT_EQ (analyser.getMeasureRing()->getLength(), 88200); // the audio thread does not reallocate
    // The replacement happens here, on the calling thread, and the length is cut to 60 x 44100 =
    // 2646000 samples.
    analyser.updateMeasureRing();
    EXPECT_EQ (analyser.getMeasureRing()->getLength(), 60 * 44100);

    // Three beats at 90 bpm last 2 s, so the ring shrinks back to its first length.
    transport.set (90.0, 3);
    analyser.updateMeasureRing();
    EXPECT_EQ (analyser.getMeasureRing()->getLength(), 88200);
}

//==============================================================================
class FFTProcessorRealtime : public FFTProcessorTest, public ::testing::WithParamInterface<double> {};

// One analyser goes through the block sizes and signals in turn, so each run also starts from
// whatever state the run before left.
TEST_P (FFTProcessorRealtime, BlocksNeitherAllocateNorLockNorPostForEverySizeAndSignal)
{
    const double rate = GetParam();
    ScopedSharedTransport transport (rate, 120.0, 4);
    analyser.setMeasureRingEnabled (true);

    for (int blockSize : effect_testing::blockSizes)
        for (auto signal : effect_testing::signals)
        {
            const auto report = effect_testing::runOnAudioThread (analyser, rate, blockSize, signal);
            const auto where = juce::String (rate) + " Hz, block " + juce::String (blockSize) + ", " + effect_testing::signalName (signal);
            EXPECT_EQ (report.allocations, 0u) << where;
            EXPECT_EQ (report.locks, 0u) << where;
            EXPECT_EQ (report.writes, 0u) << where;
        }
}

INSTANTIATE_TEST_SUITE_P (Rates, FFTProcessorRealtime, ::testing::ValuesIn (effect_testing::sampleRates),
                          [] (const auto& testCase) { return std::to_string ((int) testCase.param); });

TEST_F (FFTProcessorTest, BlocksStayRealtimeSafeAcrossSizeAndTempoChanges)
{
    ScopedSharedTransport transport (48000.0, 120.0, 4);
    analyser.setMeasureRingEnabled (true);
    // Five sizes against four tempos, indexed by b % 5 and b % 4, give 20 different pairs before
    // one repeats.
    const int sizes[] { 64, 65536, 512, 16, 8192 };
    const double tempos[] { 60.0, 133.0, 1.0, 240.0 };

    // Between blocks another thread changes size and tempo and replaces the ring,
    // as the display and the history would.
    const auto report = effect_testing::runOnAudioThread (
        analyser, 48000.0, 512, Signal::noise, 40,
        [&] (int b)
        {
            std::thread other ([&]
            {
                analyser.setFFTSize (sizes[b % 5]);
                transport.set (tempos[b % 4], 3 + b % 5);

                // Replacing the ring on every third step only leaves blocks in between that run
                // with a ring whose length no longer fits the tempo.
                if (b % 3 == 0)
                    analyser.updateMeasureRing();
            });
            // Joining at once keeps each change strictly between blocks; changes that overlap a
            // block are left to the stress test.
            other.join();
        });

    EXPECT_EQ (report.allocations, 0u);
    EXPECT_EQ (report.locks, 0u);
    EXPECT_EQ (report.writes, 0u);

    // The light entry of an owner, likewise.
    juce::AudioBuffer<float> in (2, 8192), out (2, 8192);
    in.clear();
    out.clear();
    // Starting at 99 makes the checks fail if the thread never stores its counts.
    std::size_t pushAllocations = 99, pushLocks = 99;
    std::thread audio ([&]
    {
        analyser.pushInputAndOutput (in, out);
        // Changed before the counter starts, so the cost of the call itself is not counted, while
        // the push that first meets the new size is.
        analyser.setFFTSize (4096);
        const testing_support::ScopedAllocationCounter counter;
        analyser.pushInputAndOutput (in, out);
        analyser.analyseBlock (out);
        pushAllocations = counter.count();
        pushLocks = counter.locks();
    });
    audio.join();
    EXPECT_EQ (pushAllocations, 0u);
    EXPECT_EQ (pushLocks, 0u);
}

//==============================================================================
TEST_F (FFTProcessorTest, StressPushingReadingAndResizingTogether)
{
    prepare (48000.0, 512);
    std::atomic<bool> stop { false };
    // Non-zero starting values, so that a pusher which never reports cannot pass.
    std::atomic<std::size_t> pushAllocations { 99 }, pushLocks { 99 };
    std::atomic<bool> readerSawNonFinite { false };
    std::atomic<int> reads { 0 };

    std::thread pusher ([&]
    {
        juce::AudioBuffer<float> block (2, 512), other (2, 300);
        juce::MidiBuffer midi;
        juce::Random random (11);
        effect_testing::SignalSource source (Signal::noise, 48000.0);
        source.fill (block);
        source.fill (other);
        analyser.processBlock (block, midi); // the first block is not counted

        // An owner's own transforms (as spectral effects make them) on the same thread.
        std::vector<float> samples (FFTProcessor::maxFFTSize, 0.25f);
        std::vector<std::complex<float>> bins (FFTProcessor::maxFFTSize);

        // Created after the buffers and the first block, whose allocations are allowed; from here
        // on the thread must make none.
        const testing_support::ScopedAllocationCounter counter;

        while (! stop.load())
        {
            analyser.processBlock (block, midi);
            analyser.pushInputAndOutput (other, block);
            // The size may change at any moment, so bins has room for the largest transform and is
            // never too short for the current one.
            analyser.forwardTransform (samples.data(), bins, true);
        }

        pushAllocations = counter.count();
        pushLocks = counter.locks();
    });

    std::thread readerThread ([&]
    {
        while (! stop.load())
        {
            // This pointer is read only after getDiffSpectrum has run, so the two results must not
            // share an array.
            const float* s = analyser.getSpectrum (500, true);
            const float* d = analyser.getDiffSpectrum (200);

            for (int i = 0; i < 200; ++i)
                if (! std::isfinite (s[i]) || ! std::isfinite (d[i]))
                    readerSawNonFinite = true;

            analyser.getNumQueuedSamples();
            ++reads;
        }
    });

    for (int i = 0; i < 1000; ++i)
    {
        // Cycles through 64 to 8192. Each size differs from the one before, so each of the 1000
        // calls is a real change.
        analyser.setFFTSize (64 << (i % 8));

        // Runs the message loop now and then, so that posted change messages are delivered while
        // the other threads work.
        if (i % 50 == 0)
            testing_support::runMessageLoopFor (1);
    }

    stop = true;
    // Both threads are joined before their results are read, as the pusher stores its counts only
    // after leaving its loop.
    pusher.join();
    readerThread.join();

    EXPECT_EQ (pushAllocations.load(), 0u);
    EXPECT_EQ (pushLocks.load(), 0u);
    EXPECT_FALSE (readerSawNonFinite.load());
    // Without a single read, the check for non-finite values above would pass without having
    // tested anything.
    EXPECT_GT (reads.load(), 0);
}
} // namespace

} // namespace fft_processor_tests
