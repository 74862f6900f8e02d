/*
 * Drives whole processors block by block and checks what a host, an owner or a display can see:
 * samples, MIDI, meters, latency, load and preset requests. Most tests use Inverter, whose output
 * is the input with its sign turned, so that dry, wet and mixed signals are told apart by value. A
 * top-level processor is switched to effects host mode, waits for its loader and is then prepared;
 * slot effects are prepared directly. Work posted to the message thread happens only while a test
 * runs the message loop. The twins near the end compare the short path for steady blocks with the
 * full procedure, and the gain effect has tests of its own.
 */
#include "effects/utility/GainProcessor.h"
#include "base/LevelMetering.h"
#include "processor/InternalPlugin.h"
#include "support/LevelHistory.h"
#include "support/AllocationCounter.h"
#include "support/HostNotificationCounter.h"
#include "support/MessageLoop.h"
#include "support/MidiTraffic.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace block_processing_tests
{
namespace
{
/** A processor whose processing is easy to recognise: it inverts the signal. */
class Inverter : public InternalPlugin
{
public:
    Inverter() : InternalPlugin (stereoInOut())
    {
        addParam (std::make_unique<MidiParam> (getMixParam()));
        registerParameters();
    }

    // The loader calls loadExtraState and counts in sessionsApplied, so the threads have to stop
    // while this part of the object still exists.
    ~Inverter() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Inverter"; }
    // Keeps what the procedure passes on, which is the oversampled rate and block length where
    // oversampling is on.
    void prepareInternal (double rate, int block) override { preparedRate = rate; preparedBlock = block; }

    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // Without memory or delay of its own, the inversion lets tests work out each output sample
        // from the input and the mix alone.
        buffer.applyGain (-1.0f);

        // At least a millisecond, which gives the load measurement a known lower bound.
        if (slow)
            juce::Thread::sleep (1);

        // Placed on channel 2, so it differs from the channel 1 notes that the tests send in.
        if (addNote)
            midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100), 0);
    }

    // While this is true the block procedure gives out the dry signal.
    bool isBusy() override { return busy; }
    void loadExtraState (juce::ValueTree) override { ++sessionsApplied; }
    void loadNextPreset() override { ++nextCalls; }
    void loadPreviousPreset() override { ++previousCalls; }

    double preparedRate = 0.0;
    int preparedBlock = 0;
    bool busy = false, addNote = false, slow = false;
    int nextCalls = 0, previousCalls = 0;
    std::atomic<int> sessionsApplied { 0 }; // by the loader
};

/** Passes blocks through, or inverts them. */
struct Switchable : Inverter
{
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // With invert off the base is not called at all, so slow and addNote have no effect
        // either.
        if (invert)
            Inverter::processInternal (buffer, midi);
    }

    bool invert = false;
    bool mixedAfterBlock = false; // as an owner that mixes its dry and wet does
};

/** Makes `p` top-level and prepares it at a rate that needs no oversampling. */
void prepareTopLevelWithoutOversampling (Switchable& p, double rate, int maxBlock)
{
    // The order matters: the switch to host mode starts reading the settings, and that must be
    // done before the preset choice and the preparation.
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    p.setUsesDefaultPreset (false);
    p.prepareToPlay (rate, maxBlock);
    // A failed assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ (p.getBlockProcedure().getOversamplingFactor(), 1);
}

void fill (juce::AudioBuffer<float>& b, float value)
{
    // Asking for the write pointer also takes back a buffer's clear flag, so a filled block is not
    // mistaken for silence.
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, b.getNumSamples());
}

/** Runs blocks of a constant until the strips and fades have settled. */
void settle (InternalPlugin& p, int blockSize, float value = 0.5f, int blocks = 100)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        // Filled again each time because processBlock leaves its output in the same buffer. The
        // number of blocks must cover the 100 ms strip ramps: 100 blocks of 256 samples at 96 kHz
        // last about 267 ms.
        fill (b, value);
        p.processBlock (b, midi);
    }
}

float runOne (InternalPlugin& p, int blockSize, float value, int sample = -1)
{
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer midi;
    fill (b, value);
    p.processBlock (b, midi);
    // By default the last sample of the left channel, where a ramp within the block has gone
    // furthest.
    return b.getSample (0, sample < 0 ? blockSize - 1 : sample);
}

/** Block b of a random run: noise, louder on the left, of a random length that is now
    and then longer than a level ring's slack. */
void fillRandomBlock (juce::AudioBuffer<float>& buffer, juce::Random& random, int b, int maxBlock)
{
    // Every ninth block, the first included, may reach maxBlock; the others have 1 to 400 samples.
    const int n = 1 + random.nextInt (b % 9 == 0 ? maxBlock : 400);
    // The last argument keeps the memory already there, so the buffer made at full size is reused
    // for every length.
    buffer.setSize (2, n, false, false, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (c == 0 ? 0.5f : 0.1f));
}

//==============================================================================
TEST (BlockProcessing, OversamplingFactorRules)
{
    // The rates are activations one after another on the same processor; factor and hookRate are
    // what must hold after the last one.
    struct Case { bool topLevel; std::vector<double> rates; int factor; double hookRate; };

    const Case table[] = {
        { true, { 44100.0 }, 2, 88200.0 },
        { true, { 96000.0 }, 1, 96000.0 },
        { true, { 48000.0, 96000.0 }, 2, 192000.0 },  // never lowered again
        { false, { 44100.0 }, 1, 44100.0 },           // slot effects are never oversampled
    };

    for (const auto& c : table)
    {
        Inverter p;
        if (c.topLevel)
        {
            p.setEffectsHostMode (true);
            ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        }

        for (auto rate : c.rates)
            p.prepareToPlay (rate, 256);

        EXPECT_EQ (p.getBlockProcedure().getOversamplingFactor(), c.factor);
        EXPECT_EQ (p.preparedRate, c.hookRate);
        // The hook hears of work samples: a top-level processor at 44100 Hz with blocks of 256 is
        // prepared for 88200 Hz and 512, a slot effect for the host's own figures.
        EXPECT_EQ (p.preparedBlock, 256 * (c.topLevel ? c.factor : 1));

        if (c.topLevel)
        {
            EXPECT_EQ (p.sharedState().deviceSetup.sampleRate, c.hookRate);
        }
    }
}

TEST (BlockProcessing, TopLevelOutputMetersEqualABruteForceWindowWhetherOrNotTheyReadTheInputStrips)
{
    // Without oversampling, a top-level processor's output meters read the input strip's
    // samples while a block comes out as it went in, and their own otherwise; either way
    // they show the last 100 ms of what the output strip takes (its queues get the same).
    // While no meter is open they measure nothing; opened again, they show silence for
    // the time they sat out, and read the input strip's samples again once a window
    // has passed through both alike.
    std::optional<LevelMetering::Reader> meter;
    constexpr double rate = 96000.0;
    constexpr int maxBlock = 1024;
    Switchable p;
    ASSERT_NO_FATAL_FAILURE (prepareTopLevelWithoutOversampling (p, rate, maxBlock));
    // The meter window of 100 ms is 9600 samples at this rate.
    const int length = (int) rate / 10;

    const struct
    {
        const char* what;
        int blocks;
        bool invert;
        float inDb, outDb;
        // Says whether the output strip reads the input strip's samples once the step is over. It
        // is checked only in metered steps, so its value in the others has no effect.
        bool following, metered = true;
    } steps[] = {
        { "passing through", 120, false, 0.0f, 0.0f, true },
        { "inverting", 20, true, 0.0f, 0.0f, false },
        { "passing through again", 80, false, 0.0f, 0.0f, true },
        { "output turned down", 30, false, 0.0f, -6.0f, false },
        { "output back at unity", 120, false, 0.0f, 0.0f, true },
        { "input turned down", 80, false, -6.0f, 0.0f, true },
        { "no meter open", 30, false, 0.0f, 0.0f, false, false },
        { "no meter open, inverting", 10, true, 0.0f, 0.0f, false, false },
        { "a meter open again", 120, false, 0.0f, 0.0f, true },
        { "no meter open while following", 5, false, 0.0f, 0.0f, false, false },
        { "a meter open again, output turned down", 30, false, 0.0f, -6.0f, false },
    };

    juce::Random random (8);
    std::array<testing_support::LevelHistory, 2> taken;
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        // The step's settings are made between blocks; the strips then ramp to their new volumes
        // during the first blocks of the step.
        p.invert = step.invert;
        p.getInputStrip().getVolume().setUnnormalisedValue (step.inDb);
        p.getOutputStrip().getVolume().setUnnormalisedValue (step.outDb);

        // When a meter has just been opened, the expected history gets a full window of zeros,
        // which pushes out whatever was taken before.
        if (testing_support::openMeterIf (meter, step.metered))
            for (auto& h : taken)
                h.addSilence (length);

        for (int b = 0; b < step.blocks; ++b)
        {
            fillRandomBlock (buffer, random, b, maxBlock);
            midi.clear();
            p.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
            {
                auto& h = taken[(size_t) c];
                // Taken before the check for an open meter, so that the samples of unmetered
                // blocks do not stay behind in the queue and turn up in a later window.
                h.take (c == 0 ? p.getOutputStrip().getLeftQueue() : p.getOutputStrip().getRightQueue());
                ASSERT_EQ (p.getOutputStrip().measuresLevels(), step.metered) << "block " << b;

                if (! step.metered)
                    continue;

                const auto rms = h.rms (length);
                const auto peak = h.peak (length);
                // The sum behind the RMS may be rounded differently, hence a relative tolerance;
                // for a silent window it shrinks to zero and the level must be exactly zero.
                ASSERT_NEAR (p.getOutputStrip().getRmsLevel (c), rms, 1.0e-6 * rms) << "block " << b << " channel " << c;
                // A peak is one of the samples themselves, so it has to match exactly.
                ASSERT_EQ (p.getOutputStrip().getPeakLevel (c), peak) << "block " << b << " channel " << c;
            }
        }

        // Looked at only after the last block of a step, since following starts again when the
        // volume ramps and a whole window have passed. The 120 blocks of the longer steps come to
        // roughly 28000 samples, or 0.3 s, against 100 ms of ramp and 100 ms of window.
        if (step.metered)

        {

            EXPECT_EQ (p.getOutputStrip().isFollowingLevels(), step.following);

        }
    }
}

TEST (BlockProcessing, TopLevelMetersOnOneStripOrBothShowWhatEachTakesAndLeaveTheOtherUnmeasured)
{
    // A meter reads the strip it shows and no other. The output strip reads the input strip's
    // samples only while both are read (an unread input strip takes none); read alone, it
    // takes its own. Whichever strips are read, each read strip shows the last 100 ms of
    // what it takes, and an unread one measures nothing. A strip read again shows silence
    // for the time it sat out.
    constexpr double rate = 96000.0;
    constexpr int maxBlock = 1024;
    Switchable p;
    ASSERT_NO_FATAL_FAILURE (prepareTopLevelWithoutOversampling (p, rate, maxBlock));
    const int length = (int) rate / 10;

    const struct
    {
        // Each step gives which strips are read and whether the output strip must follow the input
        // strip at its end. Following is expected in just the steps where both are read.
        const char* what;
        int blocks;
        bool inputRead, outputRead, following;
    } steps[] = {
        { "output read alone", 120, false, true, false },
        { "both read", 120, true, true, true },
        { "input let go while followed", 40, false, true, false },
        { "input read alone", 60, true, false, false },
        { "both read again", 120, true, true, true },
        { "output let go", 30, true, false, false },
        { "neither read", 20, false, false, false },
        { "both read once more", 120, true, true, true },
    };

    // Index 0 is the input strip and 1 the output strip, in readers, taken and read alike.
    ChannelStripParams* strips[] = { &p.getInputStrip(), &p.getOutputStrip() };
    LevelMetering::StripReader readers[2];
    std::array<std::array<testing_support::LevelHistory, 2>, 2> taken;
    juce::Random random (9);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        const bool read[] = { step.inputRead, step.outputRead };

        for (size_t s = 0; s < 2; ++s)
        {
            // Asked before the readers change below: only a strip that was unread until now starts
            // over with a silent window, while one that stays read keeps its history.
            if (read[s] && ! readers[s].isReading())
                for (auto& h : taken[s])
                    h.addSilence (length);

            // The new reader is made before the assignment lets the old one go, so a strip read in
            // two steps running does not fall unread in between. An empty reader lets the strip
            // go.
            readers[s] = read[s] ? strips[s]->makeLevelReader() : LevelMetering::StripReader {};
        }

        for (int b = 0; b < step.blocks; ++b)
        {
            fillRandomBlock (buffer, random, b, maxBlock);
            midi.clear();
            p.processBlock (buffer, midi);

            for (size_t s = 0; s < 2; ++s)
            {
                // Checked from the very first block of the step, so a strip must start or stop
                // measuring in the block after its reader came or went.
                ASSERT_EQ (strips[s]->measuresLevels(), read[s]) << "block " << b << ", strip " << s;

                for (int c = 0; c < 2; ++c)
                {
                    auto& h = taken[s][(size_t) c];
                    // Unread strips are emptied too, so that old samples do not reach the history
                    // once the strip is read again.
                    h.take (c == 0 ? strips[s]->getLeftQueue() : strips[s]->getRightQueue());

                    if (! read[s])
                        continue;

                    const auto rms = h.rms (length);
                    ASSERT_NEAR (strips[s]->getRmsLevel (c), rms, 1.0e-6 * rms) << "block " << b << ", strip " << s << ", channel " << c;
                    ASSERT_EQ (strips[s]->getPeakLevel (c), h.peak (length)) << "block " << b << ", strip " << s << ", channel " << c;
                }
            }
        }

        // Following concerns the output strip alone, so a step that does not read it has nothing
        // to check.
        if (step.outputRead)
        {
            EXPECT_EQ (p.getOutputStrip().isFollowingLevels(), step.following);
        }
    }
}

TEST (BlockProcessing, TopLevelOutputMetersReadTheInputStripsThroughBlocksOfThePreparedLength)
{
    // Blocks as long as the host prepared, longer than the level rings' usual slack, still
    // let the output meters read the input strip's samples, and the levels stay exact.
    const LevelMetering::Reader meter;
    constexpr double rate = 96000.0;
    const int length = (int) rate / 10;

    // The first length is an ordinary one, the second a block that is longer than the level rings'
    // usual slack.
    for (const int block : { 256, 2048 })
    {
        SCOPED_TRACE ("block " + std::to_string (block));
        Switchable p;
        ASSERT_NO_FATAL_FAILURE (prepareTopLevelWithoutOversampling (p, rate, block));

        juce::Random random (block);
        std::array<testing_support::LevelHistory, 2> taken;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        int followingBlocks = 0;
        // The run lasts 0.6 s: 225 blocks of 256 samples or 28 of 2048.
        const int blocks = (int) (0.6 * rate) / block;

        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (c == 0 ? 0.5f : 0.1f));

            midi.clear();
            p.processBlock (buffer, midi);
            // Counted over the run because the state after the last block would not show a strip
            // that falls out of following now and then.
            followingBlocks += p.getOutputStrip().isFollowingLevels() ? 1 : 0;

            for (int c = 0; c < 2; ++c)
            {
                auto& h = taken[(size_t) c];
                h.take (c == 0 ? p.getOutputStrip().getLeftQueue() : p.getOutputStrip().getRightQueue());
                const auto rms = h.rms (length);
                ASSERT_NEAR (p.getOutputStrip().getRmsLevel (c), rms, 1.0e-6 * rms) << "block " << b << " channel " << c;
                ASSERT_EQ (p.getOutputStrip().getPeakLevel (c), h.peak (length)) << "block " << b << " channel " << c;
            }
        }

        // Past the strips' 100 ms ramps and one window of alike samples, every block.
        EXPECT_TRUE (p.getOutputStrip().isFollowingLevels());
        // A quarter of a second is allowed for the ramps and the window, rounded up to whole
        // blocks: 94 of the 225 short blocks, leaving at least 131, and 12 of the 28 long ones,
        // leaving at least 16.
        EXPECT_GE (followingBlocks, blocks - (int) std::ceil (0.25 * rate / block));
    }
}

TEST (BlockProcessing, TopLevelOutputLimiterGivesWhatItGivesAloneWhicheverWayTheBlockPeakIsFound)
{
    // Without oversampling the output strip hands the limiter the block peak it measured
    // while comparing (with a meter open); the output must be what the limiter alone makes
    // of the same blocks, sample for sample, for blocks that come out as they went in or
    // not, and while no meter is open and the limiter finds the peak itself.
    std::optional<LevelMetering::Reader> meter;
    constexpr double rate = 96000.0;
    constexpr int maxBlock = 1024;
    Switchable p;
    ASSERT_NO_FATAL_FAILURE (prepareTopLevelWithoutOversampling (p, rate, maxBlock));

    // A second limiter with the same settings, fed the same signal in the same blocks. Its gain
    // carries over from block to block, so it must see every block that the processor sees.
    SimpleLimiter alone;
    alone.setThreshold (p.getOutputLimiter().threshold.load());
    alone.setAttack (p.getOutputLimiter().attack.load());
    alone.setRelease (p.getOutputLimiter().release.load());
    // The hold length is not copied but only compared: if it differed, the outputs would part for
    // a reason that has nothing to do with the block peak.
    ASSERT_EQ (alone.getHoldLength(), p.getOutputLimiter().getHoldLength());

    enum class Signal { silence, under, rightOver, spikeAtEnd, bothOver };
    // Silence comes first because the strips still fade in, which the lone limiter knows nothing
    // of; zeros stay zeros at every strip gain, so both agree until the strips stand at unity.
    const struct
    {
        const char* what;
        Signal signal;
        int blocks;
        bool invert, metered = true;
    } steps[] = {
        { "silence while the strips fade in", Signal::silence, 100, false },
        { "under the threshold", Signal::under, 60, false },
        { "right channel over it", Signal::rightOver, 40, false },
        { "under again while the gain recovers", Signal::under, 60, false },
        { "one sample over, last in the block", Signal::spikeAtEnd, 60, false },
        { "both over, inverted", Signal::bothOver, 30, true },
        { "one sample over, inverted", Signal::spikeAtEnd, 60, true },
        { "no meter open, right channel over", Signal::rightOver, 30, false, false },
        { "no meter open, one sample over", Signal::spikeAtEnd, 30, false, false },
        { "under, passing through", Signal::under, 60, false },
    };

    juce::Random random (21);
    juce::AudioBuffer<float> block (2, maxBlock), expected (2, maxBlock);
    juce::MidiBuffer midi;
    // Runs on through all steps, so the single loud sample keeps changing sides between left and
    // right.
    int blockNumber = 0;
    float lowestGain = 1.0f;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        p.invert = step.invert;

        testing_support::openMeterIf (meter, step.metered);

        for (int b = 0; b < step.blocks; ++b, ++blockNumber)
        {
            // Now and then longer than a level ring's slack, and of every remainder by 16.
            const int n = 1 + random.nextInt (b % 9 == 0 ? maxBlock : 400);
            block.setSize (2, n, false, false, true);

            for (int c = 0; c < 2; ++c)
            {
                // Random samples are scaled to this level: 1.5 and 1.2 go past full scale, and 0.5
                // serves both the quiet steps and the blocks that carry one spike.
                const float level = step.signal == Signal::silence ? 0.0f
                                    : step.signal == Signal::rightOver && c == 1 ? 1.5f
                                    : step.signal == Signal::bothOver ? 1.2f
                                                                       : 0.5f;

                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * level);
            }

            // The spike is the last sample of a block of arbitrary length, where a peak search
            // working in groups of samples would most easily miss it.
            if (step.signal == Signal::spikeAtEnd)
                block.setSample (blockNumber % 2, n - 1, 1.3f);

            expected.makeCopyOf (block, true);

            // Inverted before the limiter, as the processor does it: the processing comes ahead of
            // the output strip and its limiter.
            if (step.invert)
                expected.applyGain (-1.0f);

            alone.process (expected);
            lowestGain = std::min (lowestGain, alone.appliedGain.load());
            midi.clear();
            p.processBlock (block, midi);

            // Compares the bits, so that even a zero of the other sign counts as a difference.
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (std::memcmp (block.getReadPointer (c), expected.getReadPointer (c), (size_t) n * sizeof (float)), 0)
                    << "block " << b << " of " << n << " samples, channel " << c;
        }
    }

    EXPECT_TRUE (p.getOutputStrip().isFollowingLevels()) << "the last blocks came out as they went in";
    // Guards the test itself: if no block had been limited, the two outputs would agree without
    // showing anything about the peak.
    EXPECT_LT (lowestGain, 0.8f) << "the limiter must have pulled the loud blocks down";
}

TEST (BlockProcessing, ReportedLatencyMatchesTheMeasuredImpulseDelay)
{
    Inverter p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    p.setUsesDefaultPreset (false);
    p.prepareToPlay (44100.0, 512);
    // At 44100 Hz the work is oversampled, so there is a delay to measure; a zero here would leave
    // the test empty.
    ASSERT_GT (p.getLatencySamples(), 0);

    // Silence for 40 blocks, about 0.46 s, lets the fades end without leaving any signal in the
    // filters.
    settle (p, 512, 0.0f, 40);

    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer midi;
    b.clear();
    // One full sample at position 0 on both channels, so the place of the output's peak is the
    // delay itself. It has to come out within these 512 samples.
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    p.processBlock (b, midi);

    int peakAt = 0;
    // Searched by magnitude, as the inverted impulse comes out negative.
    for (int i = 1; i < 512; ++i)
        if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peakAt)))
            peakAt = i;

    EXPECT_NEAR (peakAt, p.getLatencySamples(), 1);
}

TEST (BlockProcessing, ChannelCountChangesWhileOversamplingKeepTheDelayAndAllocateNothing)
{
    Inverter p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    p.setUsesDefaultPreset (false);
    p.prepareToPlay (44100.0, 512);
    const int latency = p.getLatencySamples();
    ASSERT_GT (latency, 0);
    settle (p, 512, 0.0f, 40);

    // Mono, back to stereo, and more channels than any layout allows (they repeat the processed ones).
    const int layouts[] = { 1, 2, 1, 3, 2 };
    // All buffers are made before the thread starts, since making one inside the counted part
    // would be an allocation of the test's own.
    std::vector<juce::AudioBuffer<float>> buffers;

    for (int channels : layouts)
        buffers.emplace_back (channels, 512);

    juce::MidiBuffer midi;
    // Start values that fail the checks, should the thread not get as far as storing its counts.
    std::size_t allocations = 99, writes = 99;

    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;

        for (auto& b : buffers)
        {
            // Four silent blocks clear the filters of the previous layout's impulse before the
            // next one is sent.
            for (int block = 0; block < 4; ++block)
            {
                b.clear();
                p.processBlock (b, midi);
            }

            b.clear();

            // Every channel gets the impulse, the third one too, although it is going to be
            // overwritten with a repeat of a processed channel.
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                b.setSample (ch, 0, 1.0f);

            p.processBlock (b, midi);
        }

        allocations = counter.count();
        writes = counter.writes();
    });
    audio.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (writes, 0u);
    EXPECT_EQ (p.getLatencySamples(), latency);

    for (auto& b : buffers)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            const auto* x = b.getReadPointer (ch);
            // Looks for the sample with the greatest magnitude; the impulse comes out inverted and
            // spread by the oversampling filters.
            const auto peakAt = (int) (std::max_element (x, x + 512, [] (float u, float v) { return std::abs (u) < std::abs (v); }) - x);
            EXPECT_NEAR (peakAt, latency, 1) << b.getNumChannels() << " channels, channel " << ch;
            // The sign shows that the channel was processed, and the threshold of 0.3 leaves room
            // for the filters to lower the peak.
            EXPECT_LT (x[peakAt], -0.3f) << b.getNumChannels() << " channels, channel " << ch << ": processed (inverted)";
        }
    }
}

TEST (BlockProcessing, ActivationsTellTheHostOfALatencyChangeOnlyWhenItChanged)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // The host is told of other changes through the same call, so only those marked as
            // latency changes count.
            if (details.latencyChanged)
                ++changes;
        }

        int changes = 0;
    };

    struct Case
    {
        const char* what;
        bool topLevel;
        std::vector<std::pair<double, int>> activations; // rate, block size
        // The notifications expected over all activations together. The first oversampled one
        // takes the latency from zero to the filters' delay; the later ones find it unchanged and
        // stay quiet.
        int changes;
        bool delayed;
    };

    const Case table[] = {
        { "oversampled, activated three times", true, { { 44100.0, 512 }, { 44100.0, 512 }, { 44100.0, 512 } }, 1, true },
        { "oversampled, new block sizes", true, { { 44100.0, 512 }, { 44100.0, 64 }, { 44100.0, 2048 } }, 1, true },
        { "factor kept at a higher rate", true, { { 48000.0, 256 }, { 96000.0, 256 }, { 48000.0, 256 } }, 1, true },
        { "never oversampled", true, { { 96000.0, 512 }, { 96000.0, 512 } }, 0, false },
        { "slot effect", false, { { 44100.0, 512 }, { 44100.0, 512 } }, 0, false },
    };

    for (const auto& c : table)
    {
        Inverter p;
        if (c.topLevel)
        {
            p.setEffectsHostMode (true);
            ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        }
        p.setUsesDefaultPreset (false);
        LatencyListener listener;
        // Added before the first activation, because that is the one expected to report the
        // change.
        p.addListener (&listener);

        for (const auto& [rate, block] : c.activations)
            p.prepareToPlay (rate, block);

        EXPECT_EQ (listener.changes, c.changes) << c.what;
        EXPECT_EQ (p.getLatencySamples() > 0, c.delayed) << c.what;
        // The listener is declared after the processor and so is destroyed before it; it must be
        // taken off while it still exists.
        p.removeListener (&listener);
    }
}

TEST (BlockProcessing, MixBlendsDryAndWetAndEnabledRampsToDry)
{
    Inverter p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    p.setUsesDefaultPreset (false);
    p.prepareToPlay (96000.0, 480);
    // At 50 per cent the output is half of 0.5 and half of -0.5, which gives zero.
    p.getMixParam().setUnnormalisedValue (50.0f);
    settle (p, 480, 0.5f);

    // Half inverted plus half dry cancels out.
    EXPECT_NEAR (runOne (p, 480, 0.5f), 0.0f, 1.0e-4f);

    p.getMixParam().setUnnormalisedValue (100.0f);
    // Three blocks of 5 ms are enough here, as only the mix has to move; the strips have long
    // settled.
    settle (p, 480, 0.5f, 3);
    EXPECT_NEAR (runOne (p, 480, 0.5f), -0.5f, 1.0e-4f);

    // Enabled off reaches the dry signal within 5 ms (480 samples at 96 kHz).
    p.getEnabledParam().setUnnormalisedValue (0.0f);
    juce::AudioBuffer<float> b (2, 480);
    juce::MidiBuffer midi;
    fill (b, 0.5f);
    p.processBlock (b, midi);
    // The ramp has 480 steps from -0.5 to 0.5, so sample 100 stands near -0.29 and the sign turns
    // at about sample 240.
    EXPECT_LT (b.getSample (0, 100), 0.0f) << "still ramping";
    EXPECT_NEAR (b.getSample (0, 479), 0.5f, 0.01f) << "dry by the end of the 5 ms ramp";
    // The first sample of the next block, which shows that the ramp does not start over.
    EXPECT_NEAR (runOne (p, 480, 0.5f, 0), 0.5f, 1.0e-4f);
}

TEST (BlockProcessing, EnabledRampTakesFiveMillisecondsOfHostSamplesInWorkBufferSamples)
{
    // The ramp is as many steps as 5 ms of host samples, one step per work-buffer sample:
    // oversampled by two (below 96 kHz) it is over after half the host samples.
    struct Row { double rate; int factor; };

    for (const auto row : { Row { 44100.0, 2 }, Row { 48000.0, 2 }, Row { 96000.0, 1 } })
    {
        Inverter p;
        p.setEffectsHostMode (true);
        ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        p.setUsesDefaultPreset (false);
        p.prepareToPlay (row.rate, 32);
        // Blocks of 32 are short, so it takes 400 of them to pass the strip ramps: 133 ms at 96
        // kHz, and longer at the lower rates.
        settle (p, 32, 0.5f, 400);

        p.getEnabledParam().setUnnormalisedValue (0.0f);
        int samplesToDry = 0;

        // Up to 1280 host samples are searched. If the signal did not turn dry within them, the
        // count would end at 1280 and fail below.
        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> b (2, 32);
            juce::MidiBuffer midi;
            fill (b, 0.5f);
            p.processBlock (b, midi);

            // Counts host samples up to the first one that equals the dry input; the goto leaves
            // both loops with the count as it stands.
            for (int i = 0; i < 32; ++i, ++samplesToDry)
                if (std::abs (b.getSample (0, i) - 0.5f) < 1.0e-3f)
                    goto dry;
        }
    dry:
        // At 44100 Hz the ramp has 220 steps, taken in 110 host samples; at 48000 Hz 240 steps in
        // 120; at 96000 Hz, without oversampling, 480 in 480.
        const int expected = (int) std::floor (0.005 * row.rate) / row.factor;
        EXPECT_NEAR (samplesToDry, expected, 48) << row.rate << " Hz: the oversampling filters add their delay";
    }
}

TEST (BlockProcessing, BlocksWorkedInPlaceTakeAClearedBlockAsSilenceAndRepeatTheFirstTwoChannels)
{
    // Without oversampling the work is done in the host's block: memory behind a block
    // flagged clear is silence whatever it holds, and channels past two repeat 0 and 1.
    const testing_support::ScopedTempDataFolder dataFolder; // a top-level processor keeps settings

    for (bool topLevel : { false, true })
    {
        SCOPED_TRACE (topLevel ? "top-level at 96 kHz" : "effect");
        Inverter p;
        if (topLevel)
        {
            p.setEffectsHostMode (true);
            ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        }

        p.setUsesDefaultPreset (false);
        // At 96 kHz even the top-level processor has factor 1, so both rounds work in the host's
        // block.
        p.prepareToPlay (96000.0, 256);
        settle (p, 256, 0.5f);

        juce::AudioBuffer<float> b (4, 256);
        juce::MidiBuffer midi;
        // The last two channels hold values far outside the rest, so any of them left in the
        // output would stand out.
        const float inputs[] = { 0.5f, 0.25f, 9.0f, -9.0f };

        for (int ch = 0; ch < 4; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), inputs[ch], 256);

        p.processBlock (b, midi);

        // Channels 2 and 3 must come out as -0.5 and -0.25, the processed channels 0 and 1.
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR (b.getSample (ch, 255), -inputs[ch % 2], 1.0e-4f) << "channel " << ch;

        b.clear();

        for (int ch = 0; ch < 4; ++ch)
            juce::FloatVectorOperations::fill (const_cast<float*> (b.getReadPointer (ch)), 1.0f, 256); // keeps the clear flag

        // Makes sure that the ones written above did not take back the flag, or the next block
        // would be an ordinary loud one.
        ASSERT_TRUE (b.hasBeenCleared());
        p.processBlock (b, midi);

        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ (b.findMinMax (ch, 0, 256), juce::Range<float>()) << "channel " << ch;
    }
}

TEST (BlockProcessing, SlotEffectsMixOnlyWhenAskedTo)
{
    Inverter p;
    p.prepareToPlay (48000.0, 256);
    // Set to half, which would cancel the signal if a slot effect took notice of it.
    p.getMixParam().setUnnormalisedValue (50.0f);
    settle (p, 256, 0.5f);
    EXPECT_NEAR (runOne (p, 256, 0.5f), -0.5f, 1.0e-4f) << "no dry/wet mix outside top-level mode";

    // From here on the effect mixes by itself, so the same 50 per cent now brings the output to
    // zero.
    p.setMixAlways (true);
    settle (p, 256, 0.5f, 10);
    EXPECT_NEAR (runOne (p, 256, 0.5f), 0.0f, 1.0e-4f);

    // An owner that mixes the processor's dry and wet after its block, as the ring
    // modulator does its stages.
    Inverter stage;
    // Set before the preparation; processBlock then leaves the wet signal unmixed for the owner.
    stage.setMixedByOwner (true);
    stage.prepareToPlay (48000.0, 256);
    stage.getMixParam().setUnnormalisedValue (50.0f);

    auto ownerBlock = [&stage]
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        fill (b, 0.5f);
        stage.processBlock (b, midi);
        // Must follow processBlock on the same buffer, as it blends that block's dry copy into the
        // wet signal found there.
        stage.applyDryWetMix (b);
        return b.getSample (0, 255);
    };

    for (int i = 0; i < 100; ++i)
        ownerBlock();

    EXPECT_NEAR (ownerBlock(), 0.0f, 1.0e-4f) << "the owner's mix reads this block's dry copy";
}

TEST (BlockProcessing, LoadTimelineCrossfadesToDryAndBack)
{
    Inverter p;
    // Blocks of 480 samples at 48 kHz last 10 ms, which makes the fade times below easy to count.
    p.prepareToPlay (48000.0, 480);
    settle (p, 480, 0.5f);
    ASSERT_NEAR (runOne (p, 480, 0.5f), -0.5f, 1.0e-4f) << "processed signal";

    // A session with another "Mix", handed over by the host while audio runs.
    Inverter source;
    source.getMixParam().setUnnormalisedValue (40.0f);
    juce::MemoryBlock session;
    source.getStateInformation (session);
    // Without a difference between the two mixes, the comparison at the end could not tell whether
    // the session was applied.
    ASSERT_NE (p.getMixParam().getValue(), source.getMixParam().getValue());

    // The load fades to dry over 50 ms (5 blocks of 10 ms), then hands over to the loader.
    p.setStateInformation (session.getData(), (int) session.getSize());
    EXPECT_TRUE (p.isLoadInProgress()) << "the load waits for the fade";
    for (int i = 0; i < 5; ++i)
        runOne (p, 480, 0.5f);
    EXPECT_NEAR (runOne (p, 480, 0.5f), 0.5f, 1.0e-4f) << "dry within 50 ms";
    // No message loop has run so far, so even a finished fade cannot have started the loader.
    EXPECT_EQ (p.sessionsApplied.load(), 0) << "the loader starts on the message thread";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p.isLoadInProgress() && p.sessionsApplied.load() > 0; }));
    // Runs on after the first load so that a second one, if any, would be counted.
    testing_support::runMessageLoopFor (100);
    EXPECT_EQ (p.sessionsApplied.load(), 1) << "one load";
    EXPECT_FLOAT_EQ (p.getMixParam().getValue(), source.getMixParam().getValue()) << "the loader applied the session";

    // No block has run since the fade ended, so the output still stands at dry and stays there
    // while busy is set.
    p.busy = true;
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (runOne (p, 480, 0.5f, i * 13), 0.5f, 1.0e-6f) << "dry while the loader runs";

    p.busy = false;
    // Five blocks make the 50 ms of the fade back.
    for (int i = 0; i < 5; ++i)
        runOne (p, 480, 0.5f);
    EXPECT_NEAR (runOne (p, 480, 0.5f), -0.5f, 1.0e-4f) << "processed again within 50 ms";
}

TEST (BlockProcessing, NoAudioProcessingGivesSilenceAndNoMidi)
{
    Inverter p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    fill (b, 0.7f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);

    // The block holds both sound and a note beforehand, so the two checks below show that the call
    // itself removed them.
    p.sharedState().noAudioProcessing = true;
    p.processBlock (b, midi);
    p.sharedState().noAudioProcessing = false;

    EXPECT_EQ (b.getMagnitude (0, 64), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
}

TEST (BlockProcessing, UnpreparedProcessorPassesBlocksThrough)
{
    Inverter p;
    juce::AudioBuffer<float> b (2, 32);
    fill (b, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    // An inverted block would read -0.25, so the positive value shows that no processing took
    // place.
    EXPECT_EQ (b.getSample (1, 31), 0.25f);
}

TEST (BlockProcessing, CpuLoadNeedsMoreThan64WorkSamples)
{
    // The processing takes at least a millisecond, longer than any of these blocks lasts,
    // so a measured block reads above 1 (and far below a figure in the wrong unit); a
    // fresh processor reads 0 until then.
    Inverter p;
    p.slow = true;
    p.prepareToPlay (96000.0, 128);
    // 64 samples are still too few to be measured, so the figure keeps its initial zero although
    // this block slept as well.
    runOne (p, 64, 0.1f);
    EXPECT_EQ (p.getBlockProcedure().getCpuLoad(), 0.0f);
    runOne (p, 65, 0.1f);
    // 65 samples at 96 kHz last 0.68 ms, so a millisecond of work gives a load of at least 1.4.
    EXPECT_GT (p.getBlockProcedure().getCpuLoad(), 1.0f);
    EXPECT_LT (p.getBlockProcedure().getCpuLoad(), 1000.0f);

    Inverter top;
    top.slow = true;
    top.setEffectsHostMode (true);
    ASSERT_TRUE (top.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    top.setUsesDefaultPreset (false);
    top.prepareToPlay (44100.0, 64);
    // 33 host samples become 66 work samples, just over the limit. They last 0.75 ms, so the load
    // is again above 1.
    runOne (top, 33, 0.1f);
    EXPECT_GT (top.getBlockProcedure().getCpuLoad(), 1.0f) << "at factor 2 the work buffer holds twice the host block";
    EXPECT_LT (top.getBlockProcedure().getCpuLoad(), 1000.0f);
}

TEST (BlockProcessing, ProgramChangesStepThroughPresets)
{
    // The counts are totals over the whole sequence. Each program is compared with the one before
    // it: 5, 15, 5 is a step of ten up and then ten down, so one of each, while 5 to 17 is too far
    // to count.
    struct Case { std::vector<int> programs; int next; int previous; };

    const Case table[] = {
        { { 5, 6 }, 1, 0 },
        { { 5, 17 }, 0, 0 },       // a jump of more than ten
        { { 5, 4 }, 0, 1 },
        { { 5 }, 0, 0 },           // the first one only sets the reference
        { { 5, 5 }, 0, 0 },
        { { 5, 15, 5 }, 1, 1 },
        { { 20, 10 }, 0, 1 },
    };

    for (const auto& c : table)
    {
        Inverter p;
        p.setEffectsHostMode (true);
        ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        p.setUsesDefaultPreset (false);
        p.prepareToPlay (96000.0, 64);

        for (int program : c.programs)
        {
            juce::AudioBuffer<float> b (2, 64);
            b.clear();
            juce::MidiBuffer midi;
            // One program change to a block, so the comparison has to reach across blocks.
            midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
            p.processBlock (b, midi);
        }

        // The steps arrive through the message thread: wait for those expected, then a
        // little longer for any that should not come.
        testing_support::runMessageLoopUntil ([&] { return p.nextCalls >= c.next && p.previousCalls >= c.previous; });
        testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
        EXPECT_EQ (p.nextCalls, c.next) << ::testing::PrintToString (c.programs);
        EXPECT_EQ (p.previousCalls, c.previous) << ::testing::PrintToString (c.programs);
    }

    Inverter slot;
    slot.prepareToPlay (96000.0, 64);
    for (int program : { 1, 2 })
    {
        juce::AudioBuffer<float> b (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        slot.processBlock (b, midi);
    }
    // Nothing is expected, so there is no condition to wait for; the loop just runs long enough
    // for a step to have arrived.
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
    EXPECT_EQ (slot.nextCalls, 0) << "slot effects ignore Program Change";
}

TEST (BlockProcessing, MidiActivityAttacksAndDecays)
{
    Inverter p;
    p.prepareToPlay (96000.0, 64);
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;

    // Full velocity reads as exactly one.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    p.processBlock (b, midi);
    EXPECT_FLOAT_EQ (p.getBlockProcedure().getMidiInActivity(), 1.0f);

    // Each block without MIDI multiplies the value by 0.9.
    const float expected[] = { 0.9f, 0.81f, 0.729f };
    for (float e : expected)
    {
        juce::MidiBuffer none;
        p.processBlock (b, none);
        EXPECT_NEAR (p.getBlockProcedure().getMidiInActivity(), e, 1.0e-5f);
    }

    // The value falls below 0.1 at the 22nd quiet block (0.9 to the power 22 is 0.098). Three have
    // passed, so 30 more are plenty.
    for (int i = 0; i < 30; ++i)
    {
        juce::MidiBuffer none;
        p.processBlock (b, none);
    }
    EXPECT_EQ (p.getBlockProcedure().getMidiInActivity(), 0.0f) << "cut to zero once below 0.1";

    juce::MidiBuffer soft;
    // 16383 is the highest value a 14-bit pitch wheel can take. The activity was at zero before,
    // so what is read next comes from this message alone.
    soft.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
    p.processBlock (b, soft);
    EXPECT_GT (p.getBlockProcedure().getMidiInActivity(), 1.0f) << "a full pitch-wheel deflection reads slightly above one";
}

TEST (BlockProcessing, TopLevelReturnsWhatProcessingLeftAndRecordsHistory)
{
    Inverter top;
    top.setEffectsHostMode (true);
    ASSERT_TRUE (top.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    top.setUsesDefaultPreset (false);
    top.addNote = true;
    top.prepareToPlay (96000.0, 64);

    // The history is a ring, so its place is noted first and the checks below count on from there,
    // modulo its size.
    const int before = top.sharedState().recentMidi.getWriteIndex();
    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 5);
    top.processBlock (b, midi);

    EXPECT_EQ (midi.getNumEvents(), 2) << "the incoming controller and the added note";
    EXPECT_GT (top.getBlockProcedure().getMidiOutActivity(), 0.0f);
    // One step only: the incoming controller is recorded, the note added by the processing is not.
    EXPECT_EQ (top.sharedState().recentMidi.getWriteIndex(), (before + 1) % MidiHistory::size);
    EXPECT_TRUE (top.sharedState().recentMidi.get (before).isController());

    Inverter slot;
    slot.addNote = true;
    slot.prepareToPlay (96000.0, 64);
    juce::MidiBuffer incoming;
    incoming.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 5);
    slot.processBlock (b, incoming);
    EXPECT_EQ (incoming.getNumEvents(), 1) << "a slot effect returns the incoming MIDI unchanged";
    // The slot effect received a controller too, yet the history stands where the top-level
    // processor left it.
    EXPECT_EQ (top.sharedState().recentMidi.getWriteIndex(), (before + 1) % MidiHistory::size);
}

TEST (BlockProcessing, TheDefaultPresetIsRequestedOnceFromTheMessageThread)
{
    Inverter p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    // Unlike most tests here, this one leaves the default preset switched on.
    p.prepareToPlay (96000.0, 64);
    runOne (p, 64, 0.0f);
    EXPECT_FALSE (p.isPresetLoadRequested()) << "the audio thread only posts the request";

    // The posted request takes effect only now that messages are handled.
    testing_support::runMessageLoopUntil ([&] { return p.isPresetLoadRequested(); });
    EXPECT_EQ (p.getRequestedPresetName(), "Default");
}

TEST (BlockProcessing, AStateHandedOverBeforeTheFirstBlockIsNotReplacedByTheDefaultPreset)
{
    // A session without a preset name, as a host stores one the user never saved as a preset.
    Inverter source;
    // A mix other than the default, so that the session can be recognised after the load.
    source.getMixParam().setUnnormalisedValue (40.0f);
    juce::MemoryBlock session;
    source.getStateInformation (session);

    Inverter p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    p.prepareToPlay (96000.0, 64);

    // The host reopens its session and starts playing at once: the first block runs
    // before the message thread has started the load.
    p.setStateInformation (session.getData(), (int) session.getSize());
    // The risky moment: the state is handed over but not yet applied, and the first block is the
    // one that may ask for the default preset.
    runOne (p, 64, 0.0f);

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p.isLoadInProgress() && p.sessionsApplied.load() == 1; }));
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
    // Another block after the load, with time for messages, in case the request for the default
    // preset was only put off.
    runOne (p, 64, 0.0f);
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);

    EXPECT_EQ (p.getRequestedPresetName(), "") << "the default preset would replace the host's session";
    EXPECT_EQ (p.sessionsApplied.load(), 1);
    EXPECT_FLOAT_EQ (p.getMixParam().getValue(), source.getMixParam().getValue());
}

TEST (BlockProcessing, APlugInHostHearsOfTheValuesJobsChangedOnlyOnceItHasTakenTheInstance)
{
    Inverter source;
    source.getMixParam().setUnnormalisedValue (40.0f);
    juce::MemoryBlock session;
    source.getStateInformation (session);
    // Read back into a tree because loadSessionTree is called directly below, without the fade and
    // hand-over of setStateInformation.
    const auto tree = juce::ValueTree::readFromData (session.getData(), session.getSize());

    // As a plug-in host's instance: the host builds its parameter list on its own thread
    // meanwhile, and a change told then can reach a list that is not there yet.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    Inverter p;
    // The type is taken up by the next processor made, so it is set back at once and later
    // instances are not affected.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    testing_support::HostNotificationCounter host (p.getParameters());
    host.watchCallingThread();

    p.loadSessionTree (tree);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p.isLoadInProgress(); }));
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
    // The value has been applied by now, so the zero count that follows means a notification held
    // back and not a load that did not happen.
    EXPECT_FLOAT_EQ (p.getMixParam().getValue(), source.getMixParam().getValue());
    EXPECT_EQ (host.count(), 0u) << "told before the host had taken the instance";

    // The preparation is the sign that the host has taken the instance; after it, the waiting
    // change may be told.
    p.prepareToPlay (48000.0, 64);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return host.count() > 0; })) << "the change waited for the host";
}

TEST (BlockProcessing, OnScreenKeyboardNotesJoinTheNextBlockOnce)
{
    Inverter top;
    top.setEffectsHostMode (true);
    ASSERT_TRUE (top.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    top.setUsesDefaultPreset (false);
    top.prepareToPlay (96000.0, 64);
    juce::AudioBuffer<float> b (2, 64);

    // Lists the notes in the order the block holds them.
    auto notesOf = [] (const juce::MidiBuffer& midi)
    {
        std::vector<int> notes;

        for (const auto m : midi)
            notes.push_back (m.getMessage().getNoteNumber());

        return notes;
    };

    top.getKeyboardState().noteOn (1, 62, 0.5f); // played on the screen, on the message thread
    juce::MidiBuffer midi;
    // Placed at sample 3, while the key pressed on screen has no place in a block of its own.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);
    b.clear();
    top.processBlock (b, midi);

    // The key from the screen comes first, ahead of the block's own note at sample 3.
    EXPECT_EQ (notesOf (midi), (std::vector<int> { 62, 60 }));
    EXPECT_TRUE (top.getKeyboardState().isNoteOn (1, 60)) << "the block's note reaches the keyboard state";
    EXPECT_TRUE (top.getKeyboardState().isNoteOn (1, 62));

    juce::MidiBuffer next;
    b.clear();
    top.processBlock (b, next);
    // An empty buffer goes in, so a note in it could only be a repeat from the previous block.
    EXPECT_TRUE (next.isEmpty()) << "neither note comes again";
}

TEST (BlockProcessing, TheDefaultPresetIsAskedForOnlyWithoutAPresetNameAndTheBlockReadsNoTree)
{
    // The name may come from the meta tree or from the state tree; either one alone must hold back
    // the default preset. With forgetAgain both trees are replaced after the name was set, which
    // must count as having none.
    struct Case { const char* metaName; const char* loadedPreset; bool forgetAgain; bool requested; };

    const Case table[] = {
        { "", "", false, true },
        { "Warm Pad", "", false, false },
        { "", "Warm Pad", false, false },
        { "Warm Pad", "", true, true }, // trees replaced: no name any more
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (juce::String (c.metaName) + "|" + c.loadedPreset + (c.forgetAgain ? "|cleared" : ""));
        Inverter p;
        p.setEffectsHostMode (true);
        ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        p.prepareToPlay (96000.0, 64);

        // Written straight into the tree, so no load is started that could itself stop the
        // request.
        if (*c.metaName != 0)
            p.getMetaTree().setProperty ("name", c.metaName, nullptr);

        if (*c.loadedPreset != 0)
            p.setStateProperty ("loaded_preset", c.loadedPreset);

        if (c.forgetAgain)
            p.clearMetaAndState();

        juce::AudioBuffer<float> b (2, 64);
        juce::MidiBuffer midi;
        fill (b, 0.0f);
        p.processBlock (b, midi); // first-use work settles

        // Values that cannot pass, in case the thread ends without storing real counts.
        struct Counts { std::size_t allocations = 99, writes = 99, locks = 99; } counts;
        std::thread audio ([&]
        {
            const testing_support::ScopedAllocationCounter counter;

            for (int i = 0; i < 4; ++i)
            {
                fill (b, 0.1f);
                p.processBlock (b, midi);
            }

            counts = { counter.count(), counter.writes(), counter.locks() };
        });
        audio.join();

        // Reading the name from a tree takes the string pool's lock and races with trees being replaced.
        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.writes, 0u);
        EXPECT_EQ (counts.locks, 0u);

        // Where a request is expected, the wait is long but ends as soon as it comes; where none
        // is, a short wait has to run its full length.
        testing_support::runMessageLoopUntil ([&] { return p.isPresetLoadRequested(); }, c.requested ? testing_support::patientWaitMs : testing_support::handOffWaitMs);
        EXPECT_EQ (p.isPresetLoadRequested(), c.requested);
    }
}

TEST (BlockProcessing, SysExOfAnyLengthPassesTopLevelAndSlotModuleBlocksWhole)
{
    const testing_support::ScopedTempDataFolder dataFolder; // a top-level processor keeps settings
    std::unique_ptr<juce::AudioProcessor> topLevel (createPluginFilter());
    // Slot modules are ordinary processors with a flag set; the block procedure treats them unlike
    // a top-level one.
    GainProcessor slotModule;
    slotModule.setSlotModule (true);

    struct Case { const char* name; juce::AudioProcessor& processor; bool recordsHistory; };
    const Case table[] = { { "top-level", *topLevel, true }, { "slot module", slotModule, false } };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // A reference cast throws if the processor is of another class, which would end the test
        // here.
        auto& p = dynamic_cast<InternalPlugin&> (c.processor);
        p.setUsesDefaultPreset (false);
        p.prepareToPlay (48000.0, 256);
        ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));

        const testing_support::MidiTraffic traffic;
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;
        // Room for the events is set aside before counting starts, so that filling the buffer on
        // the audio thread does not allocate.
        testing_support::MidiTraffic::reserve (midi);
        traffic.fill (midi, 0, 256);
        p.processBlock (b, midi); // first-use work settles

        struct Counts { std::size_t allocations = 99, writes = 99; } counts;
        std::thread audio ([&]
        {
            const testing_support::ScopedAllocationCounter counter;

            // Numbers go on from block 0, which was used for the first run.
            for (int i = 1; i <= 8; ++i)
            {
                fill (b, 0.1f);
                traffic.fill (midi, i, 256);
                p.processBlock (b, midi);
            }

            counts = { counter.count(), counter.writes() };
        });
        audio.join();

        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.writes, 0u);

        // The SysEx leaves the block whole, in order, after the notes and controllers were read.
        std::vector<int> sysExSizes;

        // The buffer still holds the output of the last block. SysEx is recognised by its first
        // and last bytes, so a message that was cut short would be missing from the list.
        for (const auto m : midi)
            if (m.data[0] == 0xf0 && m.data[m.numBytes - 1] == 0xf7)
                sysExSizes.push_back (m.numBytes);

        EXPECT_EQ (sysExSizes, std::vector<int> (testing_support::MidiTraffic::sysExSizes.begin(),
                                                 testing_support::MidiTraffic::sysExSizes.end()));

        if (c.recordsHistory)
        {
            // The history keeps the start of the longest SysEx, closed so it stays a message.
            const auto& history = p.sharedState().recentMidi;
            // The longest SysEx is the third event from the end of what was recorded. Adding the
            // size first keeps the sum from going negative: with the write index at 1 the place is
            // size - 2.
            const int longest = (history.getWriteIndex() + MidiHistory::size - 3) % MidiHistory::size;
            const auto kept = history.get (longest);
            EXPECT_TRUE (kept.isSysEx());
            // The kept part fills an entry exactly, the closing byte included.
            EXPECT_EQ (kept.getRawDataSize(), MidiHistory::maxBytes);
        }
    }
}

TEST (BlockProcessing, AnyBlockSizeAndInputStaysFiniteWithoutAllocating)
{
    Inverter p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    p.setUsesDefaultPreset (false);
    p.prepareToPlay (44100.0, 512);

    juce::Random random (1234);
    // Chosen around the prepared length of 512 and far from it in both directions; the larger ones
    // are longer than the host announced.
    const int sizes[] = { 1, 2, 31, 64, 511, 512, 513, 1024, 4097, 8192 };
    const testing_support::MidiTraffic traffic;
    testing_support::HostNotificationCounter host (p.getParameters());

    for (int size : sizes)
    {
        juce::AudioBuffer<float> b (2, size);
        juce::MidiBuffer midi;
        testing_support::MidiTraffic::reserve (midi);
        int blockNumber = 0;

        auto run = [&] (int kind)
        {
            // Kind 0 is silence, 1 is noise and 2 is a constant of 1.0e-39, which is below the
            // smallest normal float and so a denormal number.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    b.setSample (ch, i, kind == 0 ? 0.0f : kind == 1 ? random.nextFloat() * 2.0f - 1.0f : 1.0e-39f);

            // Host automation and MIDI (notes, controllers, SysEx) come with every block.
            p.getParameters()[0]->setValueNotifyingHost (kind == 1 ? 0.75f : 1.0f);
            // The counter goes up with every block, so each one gets its own share of the traffic.
            traffic.fill (midi, blockNumber++, size);
            p.processBlock (b, midi);
        };

        run (1); // the first block at a size may settle buffers

        struct Counts { std::size_t allocations = 99, writes = 99, locks = 99, notified = 0; } counts;
        std::thread audio ([&]
        {
            // Done on the audio thread, so that only notifications sent from there are counted.
            // The count so far is noted because the listener is kept for all block sizes.
            host.watchCallingThread();
            const auto notifiedBefore = host.count();
            const testing_support::ScopedAllocationCounter counter;
            // Kind 1 sets the parameter to 0.75 and the others to 1.0. The run before left 0.75,
            // so each of these four blocks changes the value and gives one notification.
            for (int kind : { 0, 1, 2, 1 })
                run (kind);
            counts = { counter.count(), counter.writes(), counter.locks(), host.count() - notifiedBefore };
        });
        audio.join();

        EXPECT_EQ (counts.allocations, 0u) << "block size " << size;
        EXPECT_EQ (counts.writes, 0u) << "block size " << size;
        EXPECT_EQ (counts.locks, counts.notified) << "block size " << size << ": only the host notifications' listener lock";
        EXPECT_EQ (counts.notified, 4u) << "block size " << size << ": each automated value";

        // The buffer holds the last of the four blocks, noise again after silence and denormals,
        // so a bad value left in the filters by an earlier block can still show.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < size; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << size;
    }
}

//==============================================================================
/** Two processors alike in every way, one of them sent down the full procedure for
    every block, fed the same blocks and changes; after each block everything a host,
    an owner or a display reads from them must be the same, bit for bit. */
struct SteadyAndFullTwins
{
    // Takes both processors through the same preparation and then 0.3 s of plain blocks, 450 of
    // them at 96 kHz and 64 samples, so that a test starts from a settled pair.
    SteadyAndFullTwins (bool topLevel, double rate, int blockSize) : block (blockSize)
    {
        // The one difference between the two, made before anything else so that no block of the
        // second processor takes the short path.
        full.setSteadyBlocksAllowed (false);

        for (auto* p : { &steady, &full })
        {
            p->invert = true;

            if (topLevel)
            {
                p->setEffectsHostMode (true);
                // EXPECT and not ASSERT, since an assertion that returns cannot be used in a
                // constructor.
                EXPECT_TRUE (p->waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
            }

            p->setUsesDefaultPreset (false);
            p->prepareToPlay (rate, blockSize);
        }

        // Past the load fade and the strips' ramps: the steady processor is in its steady state.
        for (int i = 0; i < (int) (0.3 * rate) / blockSize; ++i)
            runBoth ({});
    }

    struct Shape
    {
        int channels = 2, length = 0; // 0: the prepared block size
        bool flaggedClear = false, noteIn = false;
    };

    void fillSignal (juce::AudioBuffer<float>& b, int blockIndex) const
    {
        // A sine that runs on from block to block by the prepared length, with the channels 0.7
        // radians apart so that swapped channels show.
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.6f * std::sin (0.013f * (float) (blockIndex * block + i) + 0.7f * (float) ch));
    }

    /** One block through both; returns false (with the reason reported) where they differ. */
    ::testing::AssertionResult runBoth (Shape shape)
    {
        const int length = shape.length > 0 ? shape.length : block;
        juce::AudioBuffer<float> buffers[2] { { shape.channels, length }, { shape.channels, length } };
        juce::MidiBuffer midis[2];
        Switchable* processors[2] { &steady, &full };

        for (int k = 0; k < 2; ++k)
        {
            auto& b = buffers[k];
            // Both buffers are filled from the same block number, which goes up only after both
            // processors have run.
            fillSignal (b, blocksRun);

            if (shape.flaggedClear)
            {
                b.clear();

                for (int ch = 0; ch < b.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::fill (const_cast<float*> (b.getReadPointer (ch)), 0.9f, length); // keeps the flag
            }

            if (shape.noteIn)
                midis[k].addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);

            processors[k]->processBlock (b, midis[k]);

            // Plays the part of an owner: the mix has to follow the block on the same buffer, and
            // the comparison then covers it as well.
            if (processors[k]->mixedAfterBlock)
                processors[k]->applyDryWetMix (b);
        }

        ++blocksRun;
        auto& a = buffers[0];
        auto& b = buffers[1];

        // A host may skip reading a block flagged clear, so the flag is part of the output as much
        // as the samples.
        if (a.hasBeenCleared() != b.hasBeenCleared())
            return ::testing::AssertionFailure() << "clear flags differ";

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < length; ++i)
                if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                    return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch << ": " << a.getSample (ch, i)
                                                         << " against " << b.getSample (ch, i);

        // Each event is stored as its bytes followed by its position. One byte is enough for the
        // position, as no block used with the twins is longer than 150 samples.
        std::vector<std::vector<juce::uint8>> events[2];

        for (int k = 0; k < 2; ++k)
            for (const auto m : midis[k])
            {
                events[k].emplace_back (m.data, m.data + m.numBytes);
                events[k].back().push_back ((juce::uint8) m.samplePosition);
            }

        if (events[0] != events[1])
            return ::testing::AssertionFailure() << "MIDI out: " << events[0].size() << " events against " << events[1].size();

        // 60 is the note sent in by a shape and 64 the key pressed on screen, both on channel 1.
        for (int note : { 60, 64 })
            if (steady.getKeyboardState().isNoteOn (1, note) != full.getKeyboardState().isNoteOn (1, note))
                return ::testing::AssertionFailure() << "keyboard state of note " << note;

        if (steady.getBlockProcedure().getMidiInActivity() != full.getBlockProcedure().getMidiInActivity() || steady.getBlockProcedure().getMidiOutActivity() != full.getBlockProcedure().getMidiOutActivity())
            return ::testing::AssertionFailure() << "MIDI activity";

        const std::pair<ChannelStripParams*, ChannelStripParams*> strips[] { { &steady.getInputStrip(), &full.getInputStrip() },
                                                                             { &steady.getOutputStrip(), &full.getOutputStrip() } };

        // Exact comparison: fed the same samples, the two strips must come to the very same
        // levels.
        for (int ch : { 0, 1 })
            for (auto [s, f] : strips)
                if (s->getRmsLevel (ch) != f->getRmsLevel (ch) || s->getPeakLevel (ch) != f->getPeakLevel (ch))
                    return ::testing::AssertionFailure() << "meters of channel " << ch << " of the " << s->getName();

        return ::testing::AssertionSuccess();
    }

    // Declared ahead of the processors, so it exists before their first block and until after they
    // are gone.
    const LevelMetering::Reader meter; // the meters are compared too
    int block;
    int blocksRun = 0;
    Switchable steady, full;
};

TEST (BlockProcessing, EveryWayABlockLeavesTheSteadyStateIsHandledInThatBlockAsTheFullProcedureWould)
{
    const testing_support::ScopedTempDataFolder dataFolder; // a top-level processor keeps settings
    using Shape = SteadyAndFullTwins::Shape;

    // The session is taken from a processor in a scope of its own, which is gone before the twins
    // are made.
    juce::MemoryBlock session;
    {
        Inverter source;
        source.getMixParam().setUnnormalisedValue (40.0f);
        source.getStateInformation (session);
    }

    struct Row
    {
        const char* name;
        // Applied to both twins alike between two blocks, so the next block is the first that can
        // notice it.
        std::function<void (Switchable&)> change;
        Shape shape;
    };

    const Row rows[] {
        { "nothing changes", [] (Switchable&) {}, {} },
        { "a shorter block", [] (Switchable&) {}, { 2, 17 } },
        { "one channel", [] (Switchable&) {}, { 1 } },
        { "MIDI arrives", [] (Switchable&) {}, { 2, 0, false, true } },
        { "a note comes from processing", [] (Switchable& p) { p.addNote = true; }, {} },
        { "a key is pressed on screen", [] (Switchable& p) { p.getKeyboardState().noteOn (1, 64, 0.5f); }, {} },
        { "a load starts", [&] (Switchable& p) { p.setStateInformation (session.getData(), (int) session.getSize()); }, {} },
        { "busy", [] (Switchable& p) { p.busy = true; }, {} },
        { "mix moved", [] (Switchable& p) { p.getMixParam().setUnnormalisedValue (70.0f); }, {} },
        { "enabled off", [] (Switchable& p) { p.getEnabledParam().setUnnormalisedValue (0.0f); }, {} },
        { "mixes itself", [] (Switchable& p) { p.setMixAlways (true); p.getMixParam().setUnnormalisedValue (70.0f); }, {} },
        { "mixed by its owner",
          [] (Switchable& p)
          {
              // mixedAfterBlock makes runBoth apply the mix after each block, without which the 50
              // per cent would not be heard.
              p.setMixedByOwner (true);
              p.getMixParam().setUnnormalisedValue (50.0f);
              p.mixedAfterBlock = true;
          },
          {} },
        { "input volume moved", [] (Switchable& p) { p.getInputStrip().getVolume().setUnnormalisedValue (-6.0f); }, {} },
        { "output pan moved", [] (Switchable& p) { p.getOutputStrip().getPan().setValueInternal (0.2f, false); }, {} },
        { "block longer than a chunk", [] (Switchable&) {}, { 2, 150 } },
        { "more channels than the work", [] (Switchable&) {}, { 4 } },
        { "block flagged clear", [] (Switchable&) {}, { 2, 0, true } },
        { "oversampling on", [] (Switchable& p) { p.rebuildOversampler (2, 64); }, {} },
    };

    for (bool topLevel : { false, true })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (topLevel ? "top level: " : "effect: ") + row.name);
            // A new pair for every row, so each change meets a settled state and none carries over
            // into the next row.
            SteadyAndFullTwins twins (topLevel, 96000.0, 64);

            for (auto* p : { &twins.steady, &twins.full })
                row.change (*p);

            // The block that sees the change, then two more as they come.
            EXPECT_TRUE (twins.runBoth (row.shape)) << "the first block";
            // The same shape again, to catch a state that was handled in the first block but left
            // wrong for the next.
            EXPECT_TRUE (twins.runBoth (row.shape)) << "the second block";
            // Back to two channels and the prepared length, while the change itself stays in
            // force; a return to the short path must still match.
            EXPECT_TRUE (twins.runBoth ({})) << "a plain block after";
        }
}

//==============================================================================
TEST (GainEffect, RampsPerBlockToTheGainInDecibels)
{
    GainProcessor gain;
    gain.registerParameters();
    EXPECT_EQ (gain.getName(), "Gain");
    EXPECT_EQ (gain.getUniqueId(), 43);
    EXPECT_EQ (gain.getGainParam().getFullRange().start, -100.0f);
    EXPECT_EQ (gain.getGainParam().getFullRange().end, 24.0f);

    gain.getGainParam().setValueInternal (gain.getGainParam().getDefaultValue());
    EXPECT_NEAR (gain.getGainParam().getModulatedValue(), 0.0f, 1.0e-3f) << "the default is 0 dB";
    // On an even scale from -100 to 24 the middle would be -38 dB, so this holds the range to its
    // bend that puts 0 dB there.
    EXPECT_NEAR (gain.getGainParam().getValue(), 0.5f, 1.0e-3f) << "0 dB sits at mid travel";

    juce::AudioBuffer<float> b (1, 100);
    juce::MidiBuffer midi;

    // Calls the processing hook directly, past the block procedure, so the strips and the mix play
    // no part in the figures.
    auto processOnes = [&]
    {
        fill (b, 1.0f);
        gain.processInternal (b, midi);
    };

    processOnes();
    // The ramp over 100 samples scales sample i by i / 100: the first is 0 and the last 0.99, and
    // the target itself is reached at the start of the next block.
    EXPECT_EQ (b.getSample (0, 0), 0.0f) << "a new instance fades in from silence";
    EXPECT_NEAR (b.getSample (0, 99), 0.99f, 1.0e-3f) << "the last sample is scaled by (n - 1) / n";

    processOnes();
    for (int i = 0; i < 100; ++i)
        ASSERT_NEAR (b.getSample (0, i), 1.0f, 1.0e-3f) << "0 dB once settled leaves the block unchanged";

    gain.getGainParam().setUnnormalisedValue (6.0f);
    processOnes();
    // 6 dB is 10 to the power 6 / 20, or 1.995.
    EXPECT_NEAR (gain.getLastGain(), 1.995f, 0.001f);

    gain.getGainParam().setUnnormalisedValue (-100.0f);
    processOnes();
    // The first block ramps down from 1.995 and still sounds; only the second is silent
    // throughout.
    processOnes();
    EXPECT_EQ (b.getMagnitude (0, 100), 0.0f) << "silent at the bottom of the range";
}

TEST (GainEffect, EveryWayTheGainChangesBetweenBlocksIsHeardInTheNextBlock)
{
    struct Case
    {
        const char* name;
        // before sets the starting point and change moves it once the gain has settled. The row
        // that replaces the value object needs a start away from 0 dB, or the change might not
        // move the gain.
        std::function<void (MidiParam&)> before, change;
    };

    auto nothing = [] (MidiParam&) {};
    const Case table[] {
        { "set", nothing, [] (MidiParam& g) { g.setUnnormalisedValue (-6.0f); } },
        { "host automation", nothing, [] (MidiParam& g) { g.setValueNotifyingHost (0.3f); } },
        { "modulated", nothing, [] (MidiParam& g) { g.applyModulationSum (-0.2f); } },
        { "range narrowed under it", nothing, [] (MidiParam& g) { g.setCurrentRange (-100.0f, -20.0f); } },
        { "value object replaced", [] (MidiParam& g) { g.setUnnormalisedValue (-12.0f); },
          [] (MidiParam& g) { g.setValueObject (new ParameterValueObject()); } },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        GainProcessor gain;
        juce::AudioBuffer<float> b (2, 32);
        juce::MidiBuffer midi;
        c.before (gain.getGainParam());

        // Three blocks take the gain past its fade-in from silence and let it settle, so a change
        // is noticed only if the processor looks for it again.
        for (int i = 0; i < 3; ++i)
            gain.processInternal (b, midi);

        const double settledDb = gain.getGainParam().getModulatedValue();
        const float settled = gain.getLastGain();
        c.change (gain.getGainParam());
        const double dB = gain.getGainParam().getModulatedValue();
        // If the row did not move the value, the checks below would pass without a ramp having
        // been made.
        ASSERT_NE (dB, settledDb) << "the change moved the gain";

        fill (b, 1.0f);
        gain.processInternal (b, midi);
        // The usual step from decibels to a factor, with the bottom of the range, -100 dB, taken
        // as complete silence.
        const float expected = dB > -100.0 ? (float) std::pow (10.0, dB * 0.05) : 0.0f;
        EXPECT_FLOAT_EQ (gain.getLastGain(), expected);
        // Sample 31 of 32 is 31/32 of the way. From 0 dB to -6 dB that is 1 - 0.4988 * 31/32,
        // about 0.517.
        EXPECT_NEAR (b.getSample (1, 31), settled + (expected - settled) * 31.0f / 32.0f, 1.0e-5f) << "ramped there within the block";
    }
}

TEST (GainEffect, ASettledGainScalesEveryChannelExactlyAsOnePassAChannelWould)
{
    // Settled gains (0 dB, -6 dB, silence) on blocks of odd and even lengths, mono,
    // stereo, three channels and two channels sharing their samples: each sample must
    // be exactly what the buffer's own per-channel gain gives.
    struct Case
    {
        const char* name;
        float dB;
        int channels, length;
        // Two channels with the same sample memory, so the gain falls on each sample twice.
        bool shared;
    };

    const Case table[] {
        { "stereo -6 dB", -6.0f, 2, 64, false }, { "stereo odd length", -6.0f, 2, 37, false },
        { "stereo +9 dB", 9.0f, 2, 1, false },   { "stereo 0 dB", 0.0f, 2, 32, false },
        { "stereo silence", -100.0f, 2, 32, false }, { "mono", -6.0f, 1, 32, false },
        { "three channels", -6.0f, 3, 32, false }, { "both channels one", -6.0f, 2, 32, true },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        GainProcessor gain;
        gain.getGainParam().setUnnormalisedValue (c.dB);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> storage (c.channels, c.length);

        // The processing overwrites the samples, so the signal is written afresh before each block
        // that counts. The channels differ in phase and slightly in level, so mixing them up would
        // show.
        auto refill = [&]
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.length; ++i)
                    storage.setSample (ch, i, std::sin (0.37f * (float) i + (float) ch) * (1.0f + 1.0e-3f * (float) ch));
        };

        // Channels sharing their samples, as a host may hand a mono source to a stereo input.
        float* sharedChannels[] { storage.getWritePointer (0), storage.getWritePointer (0) };
        // Both forms only refer to memory held by storage, so the result of the processing is read
        // from storage afterwards.
        juce::AudioBuffer<float> block = c.shared ? juce::AudioBuffer<float> (sharedChannels, 2, c.length)
                                                  : juce::AudioBuffer<float> (storage.getArrayOfWritePointers(), c.channels, c.length);

        for (int i = 0; i < 3; ++i) // past the fade-in from silence
        {
            refill();
            gain.processInternal (block, midi);
        }

        // The settled factor is taken from the processor itself, so the comparison is about how it
        // is applied and not how it is worked out.
        const float g = gain.getLastGain();
        refill();
        juce::AudioBuffer<float> expected;
        expected.makeCopyOf (storage);
        juce::AudioBuffer<float> expectedBlock = c.shared ? juce::AudioBuffer<float> (expected.getArrayOfWritePointers(), 1, c.length)
                                                          : juce::AudioBuffer<float> (expected.getArrayOfWritePointers(), c.channels, c.length);

        // Goes through the channels of the processed block. In the shared case that is channel 0
        // twice, which makes -6 dB into a factor of about 0.25, just as one pass for each channel
        // would.
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            expectedBlock.applyGain (c.shared ? 0 : ch, 0, c.length, g);

        gain.processInternal (block, midi);
        EXPECT_EQ (gain.getLastGain(), g);

        // Covers all of storage, so in the shared case the second channel, which the block did not
        // refer to, must have stayed as it was.
        for (int ch = 0; ch < storage.getNumChannels(); ++ch)
            for (int i = 0; i < c.length; ++i)
                ASSERT_EQ (storage.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
    }
}

TEST (GainEffect, PanelHasOneKnob)
{
    GainProcessor gain;
    // The panel returned belongs to the caller, here the unique_ptr.
    std::unique_ptr<juce::Component> ui (gain.createUI());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getWidth(), 150);
    // Called by hand, as the children get their places in the layout step.
    ui->resized();
    ASSERT_EQ (ui->getNumChildComponents(), 1);
    // The knob is 60 wide in a panel of 150, so 45 on either side puts it in the middle.
    EXPECT_EQ (ui->getChildComponent (0)->getBounds(), juce::Rectangle<int> (45, 45, 60, 60));
}

TEST (BlockProcessing, ALoadWaitsForTheFadeWhileBlocksOfAnyLengthRunAndNotOnceTheyStop)
{
    Inverter source;
    source.getMixParam().setUnnormalisedValue (40.0f);
    juce::MemoryBlock session;
    source.getStateInformation (session);

    // From single samples to blocks of 85 ms, as the processor must count as running whichever
    // length the host uses.
    for (const int length : { 1, 32, 4096 })
    {
        Inverter p;
        p.prepareToPlay (48000.0, length);
        juce::AudioBuffer<float> b (2, length);
        juce::MidiBuffer midi;

        // Longer than the 100 ms after which a processor without blocks counts as stopped,
        // and faster than real time, as an offline render runs.
        for (const auto end = juce::Time::getMillisecondCounterHiRes() + 250.0; juce::Time::getMillisecondCounterHiRes() < end;)
        {
            fill (b, 0.5f);
            p.processBlock (b, midi);
        }

        // Seen running, the load fades towards dry first: 10 ms into the 50 ms fade the wet
        // (inverted) signal is at a tenth. Seen stopped, it would go to the loader untouched.
        p.setStateInformation (session.getData(), (int) session.getSize());

        // Runs at least 480 samples, 10 ms at this rate: 480 blocks of one sample, 15 of 32, or a
        // single one of 4096, which is already longer than the whole fade.
        for (int done = 0; done < 480; done += length)
        {
            fill (b, 0.5f);
            p.processBlock (b, midi);
        }

        // The untouched wet signal would be -0.5; a positive value means the dry part outweighs
        // it.
        EXPECT_GT (b.getSample (0, length - 1), 0.0f) << length << ": the load waits for the running audio to fade";

        // No more blocks run from here, so the rest of the fade cannot finish by itself and the
        // load depends on the processor being seen as stopped.
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return p.sessionsApplied.load() == 1; }))
            << length << ": blocks stopped, so the loader takes it without the fade";
    }
}
} // namespace

} // namespace block_processing_tests
