#include "effects/EffectTestSupport.h"
#include "effects/rhythm/StutterProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace stutter_processor_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 375; // quarter-note positions of whole blocks are exact binary fractions
constexpr int measure = 96000; // 120 bpm, 4/4 at 48 kHz

/** A stutter on a running transport that the fixture moves on by each block. */
struct StutterFixture
{
    StutterFixture()
    {
        stutter.setPlayConfigDetails (2, 2, rate, block);
        stutter.prepareToPlay (rate, block);
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

        while (stutter.isBusy() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (2);

        transport.setPlaying (true, 0.0);
    }

    MidiParam& param (int index) { return *stutter.getParam (index); }

    void run (juce::AudioBuffer<float>& signal, const std::function<void (int)>& perBlock = {})
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < signal.getNumSamples(); start += block)
        {
            transport.setPlaying (true, samplesDone / 24000.0);

            if (perBlock)
                perBlock (start);

            const int n = juce::jmin (block, signal.getNumSamples() - start);
            juce::AudioBuffer<float> piece (signal.getArrayOfWritePointers(), 2, start, n);
            stutter.processBlock (piece, midi);
            samplesDone += n;
        }
    }

    /** One measure of input, captured; returns what went in. */
    juce::AudioBuffer<float> capture (bool constant)
    {
        juce::AudioBuffer<float> in (2, measure);
        juce::Random r (11);

        for (int i = 0; i < measure; ++i)
            for (int ch = 0; ch < 2; ++ch)
                in.setSample (ch, i, constant ? 0.5f : r.nextFloat() - 0.5f);

        juce::AudioBuffer<float> work (in);
        run (work);
        return in;
    }

    ScopedSharedTransport transport { rate, 120.0, 4 };
    StutterProcessor stutter;
    juce::int64 samplesDone = 0;
};

juce::AudioBuffer<float> silence (int n)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    return b;
}
} // namespace

//==============================================================================
TEST (StutterProcessor, TheCapturedSegmentRepeatsAtTheGrainPeriod)
{
    StutterFixture f;
    f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (0.0625f);
    ASSERT_EQ (f.stutter.getGrainLengthSamples(), 6000.0f);
    const auto in = f.capture (false);

    // A quarter into the measure: the grain is cut from the measure just captured.
    f.stutter.requestGrainStart (24000);
    auto out = silence (4 * 6001);
    f.run (out);
    EXPECT_EQ (f.stutter.getGrainStart(), 24000);
    EXPECT_EQ (f.stutter.getGrainBufferLength(), 6001);

    // Away from the faded ends, the loop is the input from the grain start on, period after period.
    for (int loop = 0; loop < 3; ++loop)
        for (int j = 100; j < 5900; ++j)
            ASSERT_NEAR (out.getSample (0, loop * 6001 + j), in.getSample (0, 24000 + j), 2.0e-3f) << loop << " " << j;
}

TEST (StutterProcessor, GrainEndsFadeOverTheFadeLengthAndAtLeastOneMillisecond)
{
    const struct
    {
        float fadePercent;
        int rampSamples;
    } rows[] { { 0.0f, 48 }, { 10.0f, 300 }, { 50.0f, 1500 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fadePercent);
        StutterFixture f;
        f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (0.0625f);
        f.param (StutterProcessor::fadeIndex).setUnnormalisedValue (row.fadePercent);
        f.capture (true);
        f.stutter.requestGrainStart (24000);
        auto out = silence (2 * 6001);
        f.run (out);

        // Constant input: the loop rises from 0 to full over the ramp at each grain start.
        int rising = 0;
        for (int j = 0; j < 6001 && out.getSample (0, 6001 + j) < 0.499f; ++j)
            ++rising;

        EXPECT_NEAR (rising, row.rampSamples, 3);
        EXPECT_NEAR (out.getSample (0, 6001 + row.rampSamples / 2), 0.25f, 0.02f);
    }
}

TEST (StutterProcessor, GrainStartsSnapToTheWindowGrid)
{
    // Window 1/8 measure = 12000 samples; a position past 80 % of a cell snaps up.
    const struct
    {
        float length;
        int request, expected;
    } rows[] {
        { 0.0625f, 60100, 60000 },
        { 0.0625f, 60000 + 9500, 60000 },
        { 0.0625f, 60000 + 9700, 72000 },
        { 0.0625f, 95000, 0 }, // snapping up wraps in the measure
        { 0.0625f, 3000, 0 }, // inside the current grain (0 .. 6000): ignored
        { 0.00390625f, 60100, 0 }, // a grain of 1/256 measure takes no new starts
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.length << " meas, request " << row.request);
        StutterFixture f;
        f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (row.length);
        auto warm = silence (block);
        f.run (warm);
        ASSERT_EQ (f.stutter.getGrainStart(), 0);

        f.stutter.requestGrainStart (row.request);
        f.run (warm);
        EXPECT_EQ (f.stutter.getGrainStart(), row.expected);
        EXPECT_NEAR (f.param (StutterProcessor::positionIndex).getValue(), (float) row.expected / measure, 1.0e-4f);
    }
}

TEST (StutterProcessor, MoveShiftsTheGrainByMoveTimesLengthPerLoop)
{
    const struct
    {
        float move;
        int shiftPerLoop;
    } rows[] { { 0.0f, 0 }, { 1.0f, 6000 }, { -2.0f, -12000 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.move);
        StutterFixture f;
        f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (0.0625f);
        f.param (StutterProcessor::moveIndex).setUnnormalisedValue (row.move);
        ASSERT_EQ (f.param (StutterProcessor::moveIndex).getModulatedValue(), row.move);
        f.capture (false);
        f.stutter.requestGrainStart (24000);

        // Three and a half loops of the grain (6001 samples each) pass three wraps.
        auto out = silence ((int) (3.5 * 6001));
        f.run (out);
        EXPECT_EQ (f.stutter.getGrainStart(), ((24000 + 3 * row.shiftPerLoop) % measure + measure) % measure);
        EXPECT_TRUE (isFinite (out));
    }
}

TEST (StutterProcessor, RatesForGrainFreqStayInRange)
{
    const struct
    {
        float value;
        bool semitones;
        float expected;
    } rows[] {
        { 0.0f, true, 1.0f },
        { 12.0f, true, 2.0f },
        { -24.0f, true, 0.25f },
        { 24.0f, true, 4.0f },
        { 50.0f, false, 0.5f },
        { 200.0f, false, 2.0f },
        { 100.0f, false, 1.0f },
        { 1.0e9f, false, 4.0f },
        { std::numeric_limits<float>::quiet_NaN(), false, 1.0f },
    };

    for (const auto& row : rows)
        EXPECT_FLOAT_EQ (StutterProcessor::rateForFreq (row.value, row.semitones), row.expected) << row.value << " " << row.semitones;
}

TEST (StutterProcessor, HostileSettingsNeitherCrashNorGoNaNNorAllocate)
{
    enum class Row
    {
        tinyWindow,
        percent50,
        percent200,
        silentDynamics,
        offAfterLoud
    };
    const Row rows[] { Row::tinyWindow, Row::percent50, Row::percent200, Row::silentDynamics, Row::offAfterLoud };

    for (const auto row : rows)
    {
        SCOPED_TRACE ((int) row);
        ScopedSharedTransport transport (rate, 120.0, 4);
        transport.setPlaying (true, 0.0);
        StutterProcessor stutter;
        auto& window = *stutter.getParam (StutterProcessor::windowIndex);
        auto& freq = *stutter.getParam (StutterProcessor::freqIndex);
        stutter.getParam (StutterProcessor::lengthIndex)->setUnnormalisedValue (0.0625f);

        if (row == Row::tinyWindow)
        {
            window.getValueObject()->setBeatQuantisation (0);
            window.setUnnormalisedValue (0.01f);
            ASSERT_LT (stutter.getGrainWindowSamples(), 1.0f);
        }

        if (row == Row::percent50 || row == Row::percent200)
        {
            freq.setPitchQuantisation (1);
            freq.setUnnormalisedValue (row == Row::percent50 ? 50.0f : 200.0f);
        }

        stutter.setDynamicsEnabled (row == Row::silentDynamics);
        const auto signal = row == Row::silentDynamics ? Signal::silence : Signal::noise;

        double ppq = 0.0;
        const auto report = runOnAudioThread (stutter, rate, block, signal, 120, [&] (int b)
                                              {
            ppq += block / 24000.0;
            transport.setPlaying (true, ppq);
            stutter.requestGrainStart ((b * 7919) % measure);

            if (row == Row::offAfterLoud && b == 60)
                stutter.getParam (StutterProcessor::enabledIndex)->setValueInternal (0.0f, false); });

        EXPECT_TRUE (report.lastBlockFinite);
        EXPECT_EQ (report.allocations, 0u);
        EXPECT_EQ (report.writes, 0u);

        if (row == Row::percent50 || row == Row::percent200)
        {
            EXPECT_FLOAT_EQ (stutter.getRateTarget(), row == Row::percent50 ? 0.5f : 2.0f);
        }
    }
}

TEST (StutterProcessor, SwitchedOffOnlyTheTailsSoundThenTheDrySignal)
{
    StutterFixture f;
    f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (0.0625f);
    f.capture (false);
    f.stutter.requestGrainStart (24000);
    auto loud = silence (3000);
    f.run (loud);
    ASSERT_GT (loud.getRMSLevel (0, 0, 3000), 0.1f) << "the loop plays";

    // Off mid-grain: the cut grain rings out through the 50 ms tail, then only the dry input is heard.
    f.param (StutterProcessor::enabledIndex).setValueInternal (0.0f, false);
    juce::AudioBuffer<float> after (2, 48000);
    juce::Random r (8);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < after.getNumSamples(); ++i)
            after.setSample (ch, i, r.nextFloat() - 0.5f);

    const juce::AudioBuffer<float> input (after);
    f.run (after);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 4800; i < after.getNumSamples(); ++i)
            ASSERT_NEAR (after.getSample (ch, i), input.getSample (ch, i), 1.0e-5f) << ch << " " << i;
}

TEST (StutterProcessor, ParameterChangesFromAnotherThreadOnlyLeaveRequests)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    transport.setPlaying (true, 0.0);
    StutterProcessor stutter;
    stutter.getParam (StutterProcessor::lengthIndex)->setUnnormalisedValue (0.0625f);
    std::atomic<bool> done { false };

    // Another thread moves the grain and sweeps "Grain Freq" while blocks run.
    std::thread ui ([&]
                    {
        juce::Random r (2);
        while (! done)
        {
            stutter.getParam (StutterProcessor::positionIndex)->setValueNotifyingHost (r.nextFloat());
            stutter.getParam (StutterProcessor::freqIndex)->setValueNotifyingHost (r.nextFloat());
            std::this_thread::yield();
        } });

    double ppq = 0.0;
    const auto report = runOnAudioThread (stutter, rate, block, Signal::noise, 400, [&] (int)
                                          {
        ppq += block / 24000.0;
        transport.setPlaying (true, ppq); });
    done = true;
    ui.join();

    EXPECT_TRUE (report.lastBlockFinite);
    EXPECT_EQ (report.allocations, 0u);
    EXPECT_GE (stutter.getGrainStart(), 0);
    EXPECT_LT (stutter.getGrainStart(), measure);
}

TEST (StutterProcessor, ATempoChangeLeavesNoAudioOfTheOldMeasureBehind)
{
    StutterFixture f;
    f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (0.0625f);
    f.capture (false);

    // Faster: a shorter measure, which fits the buffers there are. Silence comes in.
    f.transport.set (130.0, 4);
    auto quiet = silence (8 * block);
    f.run (quiet);

    // A grain from a part of the new measure not written yet holds nothing of the old one.
    f.stutter.requestGrainStart (60000);
    auto out = silence (6000);
    f.run (out);
    EXPECT_NE (f.stutter.getGrainStart(), 0);
    EXPECT_EQ (out.getMagnitude (0, 0, out.getNumSamples()), 0.0f);
}

TEST (StutterProcessor, AGrainAroundTheWriteHeadReplaysTheLastCompletedHalfMeasure)
{
    StutterFixture f;
    f.param (StutterProcessor::lengthIndex).setUnnormalisedValue (0.25f);
    ASSERT_EQ (f.stutter.getGrainLengthSamples(), 24000.0f);
    f.capture (false); // measure 1

    // Measure 2 up to just past its middle: its first half is complete.
    juce::AudioBuffer<float> second (2, measure / 2 + 2 * block);
    juce::Random r (46);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < second.getNumSamples(); ++i)
            second.setSample (ch, i, r.nextFloat() - 0.5f);

    juce::AudioBuffer<float> work (second);
    f.run (work);

    // The host jumps back into that half and plays on over part of it.
    f.samplesDone = measure + 26250; // a whole number of blocks
    auto over = silence (8 * block);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (over.getWritePointer (ch), 0.9f, over.getNumSamples());
    f.run (over);
    ASSERT_EQ (f.stutter.getWritePosition(), 29250);

    // A grain from 24000 holds the write head: it is cut from the half as it was
    // completed, not from what was just written over it.
    f.stutter.requestGrainStart (24001);
    auto out = silence (24001);
    f.run (out);
    ASSERT_EQ (f.stutter.getGrainStart(), 24000);

    // Past the old grain's tail and away from the faded ends.
    for (int j = 3000; j < 23900; ++j)
        ASSERT_NEAR (out.getSample (0, j), second.getSample (0, 24000 + j), 2.0e-3f) << j;
}

} // namespace stutter_processor_tests
