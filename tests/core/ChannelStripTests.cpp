#include "parameters/ChannelStripParams.h"
#include "base/LevelMetering.h"
#include "dsp/RmsWindow.h"
#include "support/LevelHistory.h"
#include "support/AllocationCounter.h"
#include "support/HostNotificationCounter.h"
#include "support/MidiTraffic.h"
#include "parameters/MySharedData.h"
#include "parameters/ParameterEdits.h"
#include "parameters/ParameterValueObject.h"

#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace channel_strip_tests
{
namespace
{
TEST (RmsWindow, PeakFollowsTheSlidingWindow)
{
    RmsWindow w;
    EXPECT_EQ (w.getPeak(), 0.0f) << "nothing measured before a length is set";
    w.pushSample (5.0f);
    EXPECT_EQ (w.getRms(), 0.0f);

    w.setWindowLength (4);
    const struct { float in; float peak; } table[] = {
        { 1.0f, 1.0f }, { -3.0f, 3.0f }, { 2.0f, 3.0f }, { 0.0f, 3.0f },
        { 0.0f, 3.0f },  // -3 still inside the last four
        { 0.0f, 2.0f },  // -3 has left
        { 0.0f, 0.0f },  // so has 2
        { 0.5f, 0.5f },
    };

    for (size_t i = 0; i < std::size (table); ++i)
    {
        w.pushSample (table[i].in);
        EXPECT_EQ (w.getPeak(), table[i].peak) << "after sample " << i;
    }
}

TEST (RmsWindow, RmsOfTheLastWSamples)
{
    RmsWindow w;
    w.setWindowLength (4);
    const float values[] = { 1.0f, -1.0f, 1.0f, -1.0f };
    w.pushSamples (values, 4);
    EXPECT_FLOAT_EQ (w.getRms(), 1.0f);

    const float half[] = { 0.5f, 0.5f };
    w.pushSamples (half, 2);
    EXPECT_NEAR (w.getRms(), std::sqrt ((1.0f + 1.0f + 0.25f + 0.25f) / 4.0f), 1.0e-6f);

    const float zeros[4] = {};
    w.pushSamples (zeros, 4);
    EXPECT_EQ (w.getRms(), 0.0f) << "the running sum never drifts below zero";

    // A long run of a sine keeps the running sum accurate.
    w.setWindowLength (480);
    for (int i = 0; i < 48000; ++i)
        w.pushSample (std::sin ((float) i * 0.1309f));
    EXPECT_NEAR (w.getRms(), 1.0f / std::sqrt (2.0f), 0.01f);
    EXPECT_NEAR (w.getPeak(), 1.0f, 0.01f);
}

TEST (RmsWindow, MatchesABruteForceWindowForAnyLengthAndChunking)
{
    juce::Random random (77);

    for (int length : { 1, 2, 3, 7, 8, 31, 64, 100, 127, 128, 129, 200, 1000, 4800 })
    {
        SCOPED_TRACE (length);
        RmsWindow w;
        w.setWindowLength (length);
        std::vector<float> history;

        for (int chunk = 0; chunk < 60; ++chunk)
        {
            std::vector<float> data ((size_t) random.nextInt (std::max (40, length / 8)));

            for (auto& x : data)
                x = random.nextInt (4) == 0 ? 0.0f : (random.nextFloat() * 2.0f - 1.0f) * (float) (1 + random.nextInt (3));

            w.pushSamples (data.data(), (int) data.size());
            history.insert (history.end(), data.begin(), data.end());

            double sum = 0.0;
            float peak = 0.0f;

            for (size_t i = history.size() > (size_t) length ? history.size() - (size_t) length : 0; i < history.size(); ++i)
            {
                sum += (double) history[i] * history[i];
                peak = std::max (peak, std::abs (history[i]));
            }

            if (history.empty())
                continue;

            EXPECT_NEAR (w.getRms(), std::sqrt (sum / length), 1.0e-5) << "chunk " << chunk;
            EXPECT_NEAR (w.getRms(), std::sqrt (sum / length), 1.0e-6 * std::sqrt (sum / length)) << "chunk " << chunk;
            EXPECT_EQ (w.getPeak(), peak) << "chunk " << chunk;
        }
    }
}

TEST (RmsWindow, QuietPassageAfterALoudOneMeasuresExactlyWhateverThePushLength)
{
    // Loud, then very quiet, then silent, pushed in pieces shorter and longer than the window.
    const struct { int length; int push; } table[] = { { 100, 7 }, { 100, 250 }, { 4800, 512 }, { 4800, 20000 }, { 64, 64 } };

    for (const auto& c : table)
    {
        SCOPED_TRACE (juce::String (c.length) + " / " + juce::String (c.push));
        RmsWindow w;
        w.setWindowLength (c.length);
        std::vector<float> history;
        juce::Random random (5);

        for (float level : { 1000.0f, 1.0e-4f, 0.0f, 3.0e-6f })
        {
            for (int k = 0; k < 4 * c.length / c.push + 2; ++k)
            {
                std::vector<float> data ((size_t) c.push);

                for (auto& x : data)
                    x = (random.nextFloat() * 2.0f - 1.0f) * level;

                w.pushSamples (data.data(), (int) data.size());
                history.insert (history.end(), data.begin(), data.end());
            }

            double sum = 0.0;
            float peak = 0.0f;

            for (size_t i = history.size() - (size_t) c.length; i < history.size(); ++i)
            {
                sum += (double) history[i] * history[i];
                peak = std::max (peak, std::abs (history[i]));
            }

            const auto rms = std::sqrt (sum / c.length);
            EXPECT_NEAR (w.getRms(), rms, 1.0e-6 * rms) << "level " << level;
            EXPECT_EQ (w.getPeak(), peak) << "level " << level;
        }
    }
}

TEST (ChannelStrip, PanLaw)
{
    const struct { float pan; float leftDb; float rightDb; } table[] = {
        { 0.5f, 0.0f, 0.0f },
        { 0.0f, 6.0f - 3.0f / 0.99f, 6.0f - 3.0f / 0.01f },  // clamped to 0.01
        { 1.0f, 6.0f - 3.0f / 0.01f, 6.0f - 3.0f / 0.99f },
        { 0.25f, 2.0f, -6.0f },
    };

    for (const auto& row : table)
    {
        EXPECT_NEAR (ChannelStripParams::panGainDb (row.pan, true), row.leftDb, 1.0e-3f) << row.pan;
        EXPECT_NEAR (ChannelStripParams::panGainDb (row.pan, false), row.rightDb, 1.0e-3f) << row.pan;
    }

    EXPECT_NEAR (ChannelStripParams::panGainDb (0.0f, true), 2.97f, 0.01f);
}

TEST (ChannelStrip, GainTargetsFromVolumePanAndMute)
{
    ChannelStripParams strip ("out");
    strip.prepare (48000.0, 512);

    struct Case { float volumeDb; float panNormalised; bool mute; float left; float right; };

    const Case table[] = {
        { 0.0f, 0.5f, false, 1.0f, 1.0f },
        { -6.0f, 0.5f, false, 0.501187f, 0.501187f },
        { -80.0f, 0.5f, false, 1.0e-4f, 1.0e-4f },   // still audible at the bottom of the range
        { 0.0f, 0.0f, false, 1.40762f, 0.0f },         // hard left: +2.97 dB
        { 0.0f, 0.5f, true, 0.0f, 0.0f },
    };

    for (const auto& c : table)
    {
        strip.getVolume().setUnnormalisedValue (c.volumeDb);
        strip.getPan().setValueInternal (c.panNormalised);
        strip.getMute().setUnnormalisedValue (c.mute ? 1.0f : 0.0f);
        strip.updateGains();
        EXPECT_NEAR (strip.getTargetGain (0), c.left, 1.0e-4f) << c.volumeDb << " dB pan " << c.panNormalised;
        EXPECT_NEAR (strip.getTargetGain (1), c.right, 1.0e-4f) << c.volumeDb << " dB pan " << c.panNormalised;
    }
}

float rmsOf (const juce::AudioBuffer<float>& b, int ch, int start, int n) { return b.getRMSLevel (ch, start, n); }

TEST (ChannelStrip, FadesInOverItsFirst100msAndRampsToSilenceWhenMuted)
{
    const LevelMetering::Reader meter;
    ChannelStripParams strip ("in");
    strip.prepare (48000.0, 480);

    juce::AudioBuffer<float> block (2, 480);
    float first = -1.0f, last = -1.0f;

    for (int i = 0; i < 20; ++i) // 200 ms of ones
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, 480);

        strip.process (block);

        if (i == 0)
            first = block.getSample (0, 0);

        if (i == 9)
            last = block.getSample (0, 479);
    }

    EXPECT_NEAR (first, 0.0f, 1.0e-3f) << "a new strip starts silent";
    EXPECT_NEAR (last, 1.0f, 1.0e-3f) << "and reaches full level after 100 ms";
    EXPECT_NEAR (strip.getRmsLevel (0), 1.0f, 1.0e-3f);
    EXPECT_NEAR (strip.getPeakLevel (-1), 1.0f, 1.0e-3f);

    strip.getMute().setUnnormalisedValue (1.0f);
    juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 480);
    juce::FloatVectorOperations::fill (block.getWritePointer (1), 1.0f, 480);
    strip.process (block);
    EXPECT_GT (block.getSample (0, 479), 0.85f) << "muting ramps instead of cutting off";

    for (int i = 0; i < 10; ++i)
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 1.0f, 480);
        strip.process (block);
    }

    EXPECT_NEAR (rmsOf (block, 0, 0, 480), 0.0f, 1.0e-6f);
    EXPECT_EQ (strip.getLeftQueue()->getNumReady(), 9998) << "processed samples reach the display queue";
}

TEST (ChannelStrip, DisplayQueuesFoundFullTakeBlocksAgainFromTheFirstReadThatMakesRoom)
{
    // The strip stops looking at a display queue it found full until the queue's reader
    // says it took something out. Against plain queues fed every block and read alike,
    // the displays must get exactly the same samples: none lost, none twice.
    auto strip = std::make_unique<ChannelStripParams> ("out");
    strip->prepare (48000.0, 700);
    LockFreeQueue::Ptr plain[] = { new LockFreeQueue(), new LockFreeQueue() };
    const LockFreeQueue::Ptr fed[] = { strip->getLeftQueue(), strip->getRightQueue() };

    for (auto& q : plain)
        q->setSize (fed[0]->getCapacity());

    juce::Random random (5);
    juce::AudioBuffer<float> block (2, 700);
    float next = 1.0f; // every sample different
    int fullBlocks = 0;

    auto expectSameReads = [&] (int count, const std::string& where)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            std::vector<float> got ((size_t) count + 1, -1.0f), want ((size_t) count + 1, -1.0f);
            fed[ch]->read (got.data(), count);
            plain[ch]->read (want.data(), count);
            ASSERT_EQ (got, want) << where << " channel " << ch;
        }
    };

    for (int i = 0; i < 600; ++i)
    {
        const int n = 1 + random.nextInt (700);
        block.setSize (2, n, false, false, true);

        for (int k = 0; k < n; ++k, next += 1.0f)
        {
            block.setSample (0, k, next);
            block.setSample (1, k, -next);
        }

        fullBlocks += fed[0]->getFreeSpace() <= 1 ? 1 : 0;
        strip->measure (block);

        for (int ch = 0; ch < 2; ++ch)
            plain[ch]->write (block.getReadPointer (ch), n);

        const auto where = "block " + std::to_string (i);

        // Now and then a display reads: one sample, some, or a ring's worth.
        if (const int pick = random.nextInt (10); pick < 2)
        {
            expectSameReads (pick == 0 ? 1 : random.nextInt (1500), where);
        }
        else if (pick == 2)
        {
            std::array<std::array<float, 300>, 2> gotRing {}, wantRing {};
            const int at = random.nextInt (300), most = 1 + random.nextInt (900);

            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (fed[ch]->readIntoRing (gotRing[(size_t) ch].data(), 300, at, most),
                           plain[ch]->readIntoRing (wantRing[(size_t) ch].data(), 300, at, most)) << where;
                EXPECT_EQ (gotRing[(size_t) ch], wantRing[(size_t) ch]) << where;
            }
        }

        if (testing::Test::HasFailure())
            return;
    }

    EXPECT_GT (fullBlocks, 100) << "the queues must be full for long stretches";
    expectSameReads (fed[0]->getCapacity(), "at the end");

    // A display may keep a queue after its strip went: reading it stays safe.
    strip.reset();
    float x = 0.0f;
    fed[0]->read (&x, 1);
    EXPECT_EQ (fed[0]->getNumReady(), 0);
}

TEST (ChannelStrip, ADisplayReadingBothQueuesInTurnKeepsThePairsTogether)
{
    // A goniometer takes the same count from the left queue and then the right; a block
    // that lands between its two reads while the queues are full must not go into only one.
    ChannelStripParams strip ("out");
    constexpr int n = 256;
    strip.prepare (48000.0, n);
    const LockFreeQueue::Ptr queues[] = { strip.getLeftQueue(), strip.getRightQueue() };
    juce::AudioBuffer<float> block (2, n);
    float next = 1.0f;

    auto feedBlock = [&]
    {
        for (int k = 0; k < n; ++k, next += 1.0f)
        {
            block.setSample (0, k, next);
            block.setSample (1, k, -next);
        }

        strip.measure (block);
    };

    std::vector<float> left (20000), right (20000);

    for (int round = 0; round < 40; ++round)
    {
        while (queues[1]->getFreeSpace() > 1)
            feedBlock(); // no display drew for a while: both full

        const int count = juce::jmin (queues[0]->getNumReady(), queues[1]->getNumReady()) - round * 7;
        queues[0]->read (left.data(), count);
        feedBlock();
        queues[1]->read (right.data(), count);

        for (int i = 0; i < count; ++i)
            ASSERT_EQ (left[(size_t) i], -right[(size_t) i]) << "round " << round << ", pair " << i;
    }

    // A display that reads only the left queue (an oscilloscope) still gets new blocks
    // once the right one has stood full for a while.
    const int before = queues[0]->getNumReady();
    queues[0]->read (left.data(), before);

    for (int b = 0; b < 20; ++b)
        feedBlock();

    ASSERT_GT (queues[0]->getNumReady(), 0);
    queues[0]->read (left.data(), queues[0]->getNumReady());
    feedBlock();
    EXPECT_EQ (queues[0]->getNumReady(), n) << "each block reaches the only queue read";
    queues[0]->read (left.data(), n);
    EXPECT_EQ (left[(size_t) n - 1], next - 1.0f) << "the newest block, whole";
}

TEST (ChannelStrip, WindowsAndRampsFollowTheRateTheStripRunsAt)
{
    ChannelStripParams strip ("out");

    const struct { double rate; int expected; } table[] = { { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 } };

    for (const auto& row : table)
    {
        strip.prepare (row.rate, 256);
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        strip.process (block);
        EXPECT_EQ (strip.getWindowLength(), row.expected) << row.rate;
        EXPECT_EQ (strip.getRampLengthSamples(), row.expected) << row.rate;
    }

    ChannelStripParams input ("in"), output ("out");
    input.prepare (48000.0, 256);
    output.prepare (96000.0, 512);
    juce::AudioBuffer<float> hostBlock (2, 256), overBlock (2, 512);
    hostBlock.clear();
    overBlock.clear();
    input.process (hostBlock);
    output.process (overBlock);
    EXPECT_EQ (input.getWindowLength(), 4800) << "the input strip measures 100 ms at the host rate";
    EXPECT_EQ (output.getWindowLength(), 9600) << "the output strip measures 100 ms at the oversampled rate";
}

TEST (ChannelStrip, EveryKindOfEditBetweenBlocksIsHeardInTheNextBlock)
{
    // A settled strip keeps its gains without reading its parameters again until a value
    // changes somewhere; each way a value can change must reach the next block's targets.
    struct Case
    {
        const char* what;
        std::function<void (ChannelStripParams&)> before, edit;
    };

    auto nothing = [] (ChannelStripParams&) {};
    const Case table[] = {
        { "volume set", nothing, [] (auto& s) { s.getVolume().setUnnormalisedValue (-6.0f); } },
        { "pan set", nothing, [] (auto& s) { s.getPan().setValueInternal (0.1f); } },
        { "mute set", nothing, [] (auto& s) { s.getMute().setUnnormalisedValue (1.0f); } },
        { "muted by another strip's solo", nothing, [] (auto& s) { s.setMuted (true); } },
        { "host automation", nothing, [] (auto& s) { s.getVolume().setValueNotifyingHost (0.3f); } },
        // Its effective value stays at the narrowed range's end: only the value moves.
        { "pan set past its current range",
          [] (auto& s)
          {
              s.getPan().setCurrentRange (-100.0f, -90.0f);
              s.getPan().setValueInternal (0.1f);
          },
          [] (auto& s) { s.getPan().setValueInternal (0.2f); } },
        { "pan inverted", [] (auto& s) { s.getPan().setValueInternal (0.1f); }, [] (auto& s) { s.getPan().setInverted (true); } },
        { "volume modulated", nothing, [] (auto& s) { s.getVolume().applyModulationSum (-0.25f); } },
        { "value object replaced", [] (auto& s) { s.getVolume().setUnnormalisedValue (-12.0f); },
          [] (auto& s) { s.getVolume().setValueObject (new ParameterValueObject()); } },
        { "learnt controller", [] (auto& s) { s.getVolume().addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 0), {})); },
          [] (auto& s)
          {
              juce::MidiBuffer midi;
              midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 20), 0);
              s.handleMidiLearn (midi);
          } },
    };

    // Every way a strip takes blocks: on its own, comparing with a strip it follows, and as a
    // slot's strip, asked first whether it would leave the block as it is (then only measuring).
    enum class Way { alone, following, askedFirst };

    for (const auto way : { Way::alone, Way::following, Way::askedFirst })
    for (const auto& c : table)
    {
        ChannelStripParams strip ("out");
        strip.prepare (48000.0, 64);
        c.before (strip);
        juce::AudioBuffer<float> block (2, 64);
        auto run = [&]
        {
            block.clear();

            if (way == Way::following)
                strip.processFollowingIfEqual (block);
            else if (way == Way::alone || ! strip.beginBlock (64))
                strip.process (block);
            else
                strip.measure (block);
        };

        for (int i = 0; i < 100; ++i)
            run();

        const float settled[] = { strip.getTargetGain (0), strip.getTargetGain (1) };
        c.edit (strip);
        run();

        // What a strip that never read them before makes of the same values.
        ChannelStripParams fresh ("out");
        fresh.getVolume().setUnnormalisedValue (strip.getVolume().getModulatedValue());
        fresh.getPan().setValueInternal (strip.getPan().getValue());
        fresh.getMute().setUnnormalisedValue (strip.getMute().getModulatedValue());
        fresh.setMuted (strip.isMuted());
        fresh.updateGains();

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_FLOAT_EQ (strip.getTargetGain (ch), fresh.getTargetGain (ch)) << c.what << ", channel " << ch << ", way " << (int) way;

        EXPECT_TRUE (settled[0] != strip.getTargetGain (0) || settled[1] != strip.getTargetGain (1)) << c.what << " changes nothing";

        // The ramp the edit started is not skipped: the block was scaled, not only measured.
        if (way == Way::askedFirst)
        {
            EXPECT_FALSE (strip.leavesSamplesUnchanged()) << c.what;
        }
    }
}

TEST (ChannelStrip, AStripLeftWithNothingToDoTakesUpADisplayOrAMeterOpenedBetweenBlocks)
{
    // At unity, with no meter open and its display queues full and unread, a settled strip has
    // nothing to do in a block and skips it. A display or a meter opened between two blocks
    // must be served from the very next one, whichever way the strip takes its blocks.
    // A meter reads every strip or this one alone.
    enum class Opened { display, meter, meterOnStrip };

    for (const bool following : { false, true })
    for (const auto opened : { Opened::display, Opened::meter, Opened::meterOnStrip })
    {
        SCOPED_TRACE (testing::Message() << (following ? "following" : "alone") << ", opened " << (int) opened);
        ChannelStripParams strip ("out");
        strip.prepare (48000.0, 64);
        juce::AudioBuffer<float> block (2, 64);

        auto run = [&] (float value)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), value, 64);

            if (following)
                strip.processFollowingIfEqual (block);
            else
                strip.process (block);
        };

        for (int i = 0; i < 100; ++i)
            run (0.5f);

        ASSERT_FALSE (strip.measuresLevels());
        std::optional<LevelMetering::Reader> meter;
        LevelMetering::StripReader stripMeter;

        if (opened == Opened::meter)
        {
            meter.emplace();
        }
        else if (opened == Opened::meterOnStrip)
        {
            stripMeter = strip.makeLevelReader();
        }
        else
        {
            for (auto queue : { strip.getLeftQueue(), strip.getRightQueue() })
            {
                ASSERT_GT (queue->getNumReady(), 0) << "the queues stand full of the settled blocks";
                std::vector<float> drained ((size_t) queue->getNumReady());
                queue->read (drained.data(), (int) drained.size());
            }
        }

        run (0.25f);

        if (opened != Opened::display)
        {
            // A window of silence, then the block.
            EXPECT_TRUE (strip.measuresLevels());
            EXPECT_EQ (strip.getPeakLevel (0), 0.25f);
            EXPECT_NEAR (strip.getRmsLevel (0), 0.25f * std::sqrt (64.0f / (float) strip.getWindowLength()), 1.0e-5f);
            continue;
        }

        for (auto queue : { strip.getLeftQueue(), strip.getRightQueue() })
        {
            ASSERT_EQ (queue->getNumReady(), 64) << "the block reaches the display";
            std::vector<float> taken (64);
            queue->read (taken.data(), 64);
            EXPECT_EQ (taken.front(), 0.25f);
            EXPECT_EQ (taken.back(), 0.25f);
        }
    }
}

TEST (ChannelStrip, AReaderOnAStripMeasuresThatStripAloneWhileAnyCopyOfItLivesEvenPastTheStrip)
{
    // Two settled strips at unity; a reader on the first. The second must stay idle (no
    // window work, its blocks skipped) while the first measures; the first measures while
    // any copy of its reader lives and stops once the last one goes. A reader let go after
    // its strip is gone must touch nothing of the strip.
    auto read = std::make_unique<ChannelStripParams> ("read");
    ChannelStripParams unread ("unread");
    juce::AudioBuffer<float> block (2, 64);

    auto run = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            for (auto* strip : { read.get(), &unread })
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 64);

                strip->process (block);
            }
    };

    for (auto* strip : { read.get(), &unread })
        strip->prepare (48000.0, 64);

    auto reader = read->makeLevelReader();
    EXPECT_TRUE (read->isRead());
    EXPECT_FALSE (unread.isRead());
    run (400); // past the ramps and the display queues' room

    EXPECT_TRUE (read->measuresLevels());
    EXPECT_EQ (read->getPeakLevel (0), 0.5f);
    EXPECT_FALSE (unread.measuresLevels());
    EXPECT_EQ (unread.getPeakLevel (0), 0.0f);
    EXPECT_TRUE (unread.isIdleAt (ParameterEdits::count()));
    EXPECT_FALSE (read->isIdleAt (ParameterEdits::count()));

    auto copy = reader;
    reader.reset();
    run (1);
    EXPECT_TRUE (read->measuresLevels()) << "a copy still reads";

    copy = {};
    run (1);
    EXPECT_FALSE (read->measuresLevels()) << "the last reader is gone";
    EXPECT_FALSE (read->isRead());

    // Readers outliving their strip, let go in both ways.
    auto outliving = read->makeLevelReader();
    auto moved = std::move (outliving);
    auto second = moved;
    read.reset();
    moved.reset();
    second = LevelMetering::StripReader {};
    EXPECT_FALSE (second.isReading());
}

TEST (ChannelStrip, AReaderOpenedDuringABlockIsTakenUpFromTheNextBlock)
{
    // A strip takes its answer once per block, so that its windows, begun or not as the
    // block started, see the whole block alike: a reader opened between two calls of the
    // same block counts from the next block on, which rises from a window of silence.
    ChannelStripParams strip ("out");
    strip.prepare (48000.0, 64);
    juce::AudioBuffer<float> block (2, 64);

    auto fill = [&] (float value)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), value, 64);
    };

    for (int i = 0; i < 200; ++i)
    {
        const LevelMetering::BlockScope scope;
        fill (0.5f);
        strip.beginFollowedBlock (64);
        strip.processFollowingIfEqual (block);
    }

    LevelMetering::StripReader reader;

    {
        const LevelMetering::BlockScope scope;
        strip.beginFollowedBlock (64);
        reader = strip.makeLevelReader();
        fill (0.25f);
        strip.processFollowingIfEqual (block);
        EXPECT_FALSE (strip.measuresLevels()) << "the block began unread";
    }

    {
        const LevelMetering::BlockScope scope;
        strip.beginFollowedBlock (64);
        fill (0.25f);
        strip.processFollowingIfEqual (block);
    }

    EXPECT_TRUE (strip.measuresLevels());
    EXPECT_EQ (strip.getPeakLevel (1), 0.25f);
    EXPECT_NEAR (strip.getRmsLevel (1), 0.25f * std::sqrt (64.0f / (float) strip.getWindowLength()), 1.0e-5f);
}

TEST (ChannelStrip, AReadStripFollowingAnUnreadOneShowsWhatItTakes)
{
    // A strip whose windows follow another's ring: while that other strip is not read it
    // takes no samples, and the follower must measure its own. The source is read for a
    // while in between (the follower then reads its ring) and let go again. Every way a
    // strip follows another is checked against a strip alone given the same blocks.
    enum class Way { comparing, handedOn };

    for (const auto way : { Way::comparing, Way::handedOn })
    {
        SCOPED_TRACE (way == Way::comparing ? "comparing" : "handed on");
        ChannelStripParams source ("in"), follower ("out"), alone ("alone");

        for (auto* strip : { &source, &follower, &alone })
            strip->prepare (48000.0, 256);

        if (way == Way::comparing)
            follower.followLevelsOf (&source);
        else
            follower.followLevelRings (source.getLevelRings());

        const auto followerReader = follower.makeLevelReader();
        const auto aloneReader = alone.makeLevelReader();
        LevelMetering::StripReader sourceReader;

        const struct
        {
            int blocks;
            bool sourceRead, following;
        } steps[] = { { 150, false, false }, { 150, true, true }, { 30, false, false }, { 150, true, true }, { 100, false, false } };

        juce::Random random (5);
        juce::AudioBuffer<float> in (2, 256), out (2, 256), reference (2, 256);

        for (const auto& step : steps)
        {
            sourceReader = step.sourceRead ? source.makeLevelReader() : LevelMetering::StripReader {};

            for (int b = 0; b < step.blocks; ++b)
            {
                const LevelMetering::BlockScope scope;
                const int n = 1 + random.nextInt (256);

                for (auto* buffer : { &in, &out, &reference })
                    buffer->setSize (2, n, false, false, true);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        in.setSample (ch, i, random.nextFloat() - 0.5f);

                if (way == Way::comparing)
                    follower.beginFollowedBlock (n);

                source.process (in);
                out.makeCopyOf (in, true);
                reference.makeCopyOf (in, true);

                if (way == Way::comparing)
                {
                    follower.processFollowingIfEqual (out);
                }
                else
                {
                    follower.takeNextBlockFrom (&source, n);
                    follower.process (out);
                }

                alone.process (reference);

                ASSERT_EQ (source.measuresLevels(), step.sourceRead);

                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_EQ (follower.getPeakLevel (ch), alone.getPeakLevel (ch)) << "block " << b << ", channel " << ch;
                    ASSERT_NEAR (follower.getRmsLevel (ch), alone.getRmsLevel (ch), 1.0e-6f * alone.getRmsLevel (ch))
                        << "block " << b << ", channel " << ch;
                }
            }

            EXPECT_EQ (follower.isFollowingLevels(), step.following) << "source read " << step.sourceRead;
        }
    }
}

TEST (ChannelStrip, SettledGainsReachTheBlockTheMetersAndTheDisplaysAlike)
{
    // Once its ramps are at rest a strip scales each channel and fills its level window in
    // one pass. Block, meters and display queues must hold exactly the samples the gain
    // applied on its own gives: a gain of 0 clears (NaN and infinities too), 1 leaves
    // the samples as they are, a block flagged clear stays clear. With no meter open the
    // windows sit out: block and display queues come out the same, and the levels stand.
    struct Case
    {
        const char* what;
        float volumeDb, pan;
        bool mute;
        int channels, blockLength;
        bool clearEveryOther, nonFinite;
    };

    const Case table[] = {
        { "unity", 0.0f, 0.5f, false, 2, 64, false, false },
        { "-6 dB panned, a length that is no multiple of the vector", -6.0f, 0.3f, false, 2, 61, false, false },
        { "muted, with NaN and infinities coming in, blocks wrapping the ring", 0.0f, 0.5f, true, 2, 700, false, true },
        { "mono", -12.0f, 0.5f, false, 1, 128, false, false },
        { "every other block flagged clear", -3.0f, 0.7f, false, 2, 256, true, false },
        { "blocks longer than the ring", -3.0f, 0.5f, false, 2, 7000, false, false },
    };

    auto sameBits = [] (const float* a, const float* b, int n) { return std::memcmp (a, b, sizeof (float) * (size_t) n) == 0; };

    for (const bool metered : { true, false })
    for (const auto& c : table)
    {
        SCOPED_TRACE (metered ? "a meter open" : "no meter open");
        std::optional<LevelMetering::Reader> meter;

        if (metered)
            meter.emplace();

        ChannelStripParams strip ("out");
        strip.prepare (48000.0, c.blockLength);
        strip.getVolume().setUnnormalisedValue (c.volumeDb);
        strip.getPan().setValueInternal (c.pan);
        strip.getMute().setUnnormalisedValue (c.mute ? 1.0f : 0.0f);

        RmsWindow reference[2];
        reference[0].setWindowLength (4800);
        reference[1].setWindowLength (4800);
        LockFreeQueue::Ptr queues[] = { strip.getLeftQueue(), strip.getRightQueue() };

        juce::Random random (c.blockLength);
        juce::AudioBuffer<float> block (c.channels, c.blockLength), expected (c.channels, c.blockLength);
        std::vector<float> fromQueue ((size_t) c.blockLength);
        const int blocks = 2 * (9600 / c.blockLength + 2); // past the 100 ms ramps, then as long again

        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < c.blockLength; ++i)
                    block.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

            if (c.nonFinite)
                for (const int i : { 0, 7, 8, 9, c.blockLength - 1 })
                    block.setSample (i % c.channels, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity());

            const bool clear = c.clearEveryOther && b % 2 == 1;

            if (clear)
                block.clear();

            const bool settled = b >= blocks / 2;

            if (settled)
            {
                expected.makeCopyOf (block);

                for (int ch = 0; ch < c.channels; ++ch)
                    expected.applyGain (ch, 0, c.blockLength, strip.getTargetGain (ch));
            }

            strip.process (block);

            for (int ch = 0; ch < c.channels; ++ch)
            {
                const auto* out = block.getReadPointer (ch);
                reference[ch].pushSamples (out, c.blockLength);
                queues[ch]->read (fromQueue.data(), c.blockLength);
                EXPECT_TRUE (sameBits (fromQueue.data(), out, c.blockLength)) << c.what << ", block " << b << ", channel " << ch;

                if (! settled)
                    continue;

                EXPECT_TRUE (sameBits (out, expected.getReadPointer (ch), c.blockLength)) << c.what << ", block " << b << ", channel " << ch;
                EXPECT_EQ (strip.measuresLevels(), metered) << c.what << ", block " << b;

                if (! metered)
                {
                    EXPECT_EQ (strip.getPeakLevel (ch), 0.0f) << c.what << ", block " << b << ", channel " << ch;
                    continue;
                }

                EXPECT_EQ (strip.getRmsLevel (ch), reference[ch].getRms()) << c.what << ", block " << b << ", channel " << ch;
                EXPECT_EQ (strip.getPeakLevel (ch), reference[ch].getPeak()) << c.what << ", block " << b << ", channel " << ch;
                const auto levels = strip.getLevels (ch);
                EXPECT_EQ (levels.rms, reference[ch].getRms()) << c.what << ", block " << b << ", channel " << ch;
                EXPECT_EQ (levels.peak, reference[ch].getPeak()) << c.what << ", block " << b << ", channel " << ch;
            }

            EXPECT_EQ (block.hasBeenCleared(), clear) << c.what << ", block " << b;
        }

        if (metered)

        {

            EXPECT_GT (strip.getPeakLevel (0), c.mute ? -1.0f : 0.1f) << c.what;

        }
    }
}

TEST (ChannelStrip, AnUnpreparedStripFollowsTheSharedRateAndAPreparedOneEachPrepare)
{
    // Prepared, the timing stands until the next prepare; unprepared, it follows the
    // rate the shared settings give, block by block.
    auto shared = getSharedData();
    const double savedRate = shared->deviceSetup.sampleRate;
    const int savedBlock = shared->deviceSetup.bufferSize;
    juce::AudioBuffer<float> block (2, 64);
    block.clear();

    ChannelStripParams unprepared ("in");

    for (const double rate : { 44100.0, 96000.0, 48000.0 })
    {
        shared->deviceSetup.sampleRate = rate;
        shared->deviceSetup.bufferSize = 64;
        unprepared.process (block);
        EXPECT_EQ (unprepared.getWindowLength(), (int) rate / 10) << rate;
        EXPECT_EQ (unprepared.getRampLengthSamples(), (int) rate / 10) << rate;
    }

    // Unprepared, "it leaves the samples as they are" holds only while the shared rate does.
    for (int i = 0; i < 100; ++i)
        unprepared.process (block);

    EXPECT_TRUE (unprepared.leavesSamplesUnchanged()) << "at rest at unity";
    shared->deviceSetup.sampleRate = 0.0;
    EXPECT_FALSE (unprepared.leavesSamplesUnchanged()) << "without a rate nothing is measured";
    shared->deviceSetup.sampleRate = 48000.0;

    ChannelStripParams prepared ("in");
    prepared.prepare (44100.0, 64);
    prepared.process (block);
    shared->deviceSetup.sampleRate = 96000.0;
    prepared.process (block);
    EXPECT_EQ (prepared.getWindowLength(), 4410) << "the prepared rate holds";

    const struct { double rate; int blockSize; } prepares[] = { { 96000.0, 64 }, { 96000.0, 32 }, { 48000.0, 32 } };

    for (const auto& p : prepares)
    {
        prepared.prepare (p.rate, p.blockSize);
        prepared.process (block);
        EXPECT_EQ (prepared.getWindowLength(), (int) p.rate / 10) << p.rate << " / " << p.blockSize;
        EXPECT_EQ (prepared.getRampLengthSamples(), (int) p.rate / 10) << p.rate << " / " << p.blockSize;
    }

    shared->deviceSetup.sampleRate = savedRate;
    shared->deviceSetup.bufferSize = savedBlock;
}

TEST (ChannelStrip, StateRoundTripAndMidiLearn)
{
    ChannelStripParams a ("out"), b ("out");
    a.getVolume().setUnnormalisedValue (-12.0f);
    a.getPan().setUnnormalisedValue (50.0f);
    a.getMute().setUnnormalisedValue (1.0f);
    juce::ValueTree node ("outNode");
    a.saveState (node);
    EXPECT_EQ (node.getNumChildren(), 4);

    b.loadState (node);
    EXPECT_NEAR (b.getVolume().getModulatedValue(), -12.0f, 1.0e-3f);
    EXPECT_NEAR (b.getPan().getModulatedValue(), 50.0f, 1.0e-3f);
    EXPECT_EQ (b.getMute().getModulatedValue(), 1.0f);
    EXPECT_EQ (b.getSolo().getParamName(), "S");
    EXPECT_NE (a.getStripIndex(), b.getStripIndex());

    b.getMute().addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 9, 0), juce::String()));
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 9, 127), 0);
    b.handleMidiLearn (midi);
    EXPECT_EQ (b.getMute().getModulatedValue(), 0.0f) << "mute is a toggle";
}

TEST (ChannelStrip, SteadyStateBlocksDoNotAllocate)
{
    ChannelStripParams strip ("out");
    strip.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    strip.process (block);

    // The host automates the pan while MIDI arrives, one controller of which moves the volume.
    const testing_support::MidiTraffic traffic;
    strip.getVolume().addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (traffic.channel, traffic.controller, 0), {}));
    juce::MidiBuffer midi;
    testing_support::MidiTraffic::reserve (midi);
    testing_support::HostNotificationCounter host ({ &strip.getVolume(), &strip.getPan(), &strip.getMute(), &strip.getSolo() });

    struct Counts { std::size_t allocations = 99, writes = 99, locks = 99, notified = 0; } counts;
    std::thread audio ([&]
    {
        host.watchCallingThread();
        const testing_support::ScopedAllocationCounter counter;

        for (int i = 0; i < 20; ++i)
        {
            strip.getPan().setValueNotifyingHost ((float) i / 20.0f);
            traffic.fill (midi, i, 512);
            strip.handleMidiLearn (midi);
            strip.process (block);
        }

        counts = { counter.count(), counter.writes(), counter.locks(), host.count() };
    });
    audio.join();

    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.writes, 0u);
    EXPECT_EQ (counts.locks, counts.notified) << "only the host notifications' listener lock";
    EXPECT_EQ (counts.notified, 20u * 3u) << "the pan, and the volume twice a block";
    EXPECT_FLOAT_EQ (strip.getVolume().getValue(), (float) testing_support::MidiTraffic::lastControllerValue (19) / 127.0f);
}
} // namespace

namespace
{
TEST (RmsWindow, ReadsFromAnotherThreadSeeWholeWindowsWhilePushesGoOn)
{
    // A period of 60 samples: every whole window of 60 holds one period, so every
    // consistent read gives the same levels; a read torn by a push would not
    // (the ring's length is no multiple of 60).
    constexpr int length = 60;
    RmsWindow w;
    w.setWindowLength (length);
    const testing_support::RampPeriod ramp (length);
    const auto& period = ramp.samples;
    const auto rms = ramp.rms;
    w.pushSamples (period.data(), length);

    std::atomic<bool> done { false };
    std::thread pusher ([&]
    {
        std::vector<float> block (1000);

        for (int64_t pos = length, k = 0; k < 3000; ++k)
        {
            const int n = 1 + (int) (k * 37 % 997);

            for (int i = 0; i < n; ++i, ++pos)
                block[(size_t) i] = period[(size_t) (pos % length)];

            w.pushSamples (block.data(), n);
        }

        done = true;
    });

    int reads = 0;

    while (! done.load())
    {
        ASSERT_NEAR (w.getRms(), rms, 1.0e-6f * rms) << "read " << reads;
        ASSERT_EQ (w.getPeak(), 1.0f) << "read " << reads;
        ++reads;
    }

    pusher.join();
    EXPECT_NEAR (w.getRms(), rms, 1.0e-6f * rms);
}
} // namespace

} // namespace channel_strip_tests
