#include "effects/EffectTestSupport.h"
#include "effects/analysis/FFT_History.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace fft_history_tests
{
namespace
{
using effect_testing::FixedPlayHead;
using effect_testing::ScopedSharedTransport;

constexpr double rate = 44100.0;
constexpr int measure = 88200; // 120 bpm, 4/4 at 44.1 kHz
constexpr int hop = 689;       // measure / 128
constexpr int n = 512;         // shorter than the hop, so frames do not overlap

bool waitFor (const std::function<bool()>& condition, int timeoutMs = testing_support::patientWaitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

float magnitudeSum (const FFTFrame& frame)
{
    float sum = 0.0f;

    for (const auto& b : frame.bins)
        sum += b.magnitude;

    return sum;
}

/** An analyser with its measure ring on, fed through its owner's light entry at
    play-head times the test chooses, and a history on it. */
class FFT_HistoryTest : public testing_support::TempDataFolderTest
{
protected:
    FFT_HistoryTest()
    {
        analyser.setPlayHead (&playHead);
        analyser.setPlayConfigDetails (2, 2, rate, 512);
        analyser.prepareToPlay (rate, 512);
        analyser.setFFTSize (n);
        analyser.setMeasureRingEnabled (true);
        history = std::make_unique<FFT_History> (analyser);
    }

    ~FFT_HistoryTest() override
    {
        history.reset();
        analyser.setPlayHead (nullptr);
    }

    /** Writes signal (one channel's worth, copied to both) into the ring from ring time start. */
    void writeRing (const std::vector<float>& signal, juce::int64 start, int blockSize = 512)
    {
        for (int offset = 0; offset < (int) signal.size(); offset += blockSize)
        {
            const int length = juce::jmin (blockSize, (int) signal.size() - offset);
            juce::AudioBuffer<float> block (2, length);

            for (int ch = 0; ch < 2; ++ch)
                std::copy (signal.begin() + offset, signal.begin() + offset + length, block.getWritePointer (ch));

            playHead.time = start + offset;
            analyser.analyseBlock (block);
        }
    }

    /** A copy of what one frame holds, taken under the frame-list lock as a reader does. */
    template <typename Read>
    auto readFrame (int k, Read&& read)
    {
        const juce::ScopedLock sl (history->getFrameLock());
        return read (*history->getFrame (k));
    }

    ScopedSharedTransport transport { rate, 120.0, 4 };
    FixedPlayHead playHead;
    FFTProcessor analyser;
    std::unique_ptr<FFT_History> history;
};

//==============================================================================
TEST (FFT_HistoryPosition, MeasurePositionFollowsTheTransportWithItsEdgeRules)
{
    struct Case { const char* name; double bpm; int numerator; bool hasSignature; double ppq; bool hasPpq; double expected; };
    const Case cases[] {
        { "half way through 4/4", 120.0, 4, true, 6.0, true, 0.5 },
        { "end of the measure counts as 0", 120.0, 4, true, 4.0, true, 0.0 },
        { "just before the end", 120.0, 4, true, 3.999, true, 3.999 / 4.0 },
        { "tempo 0 stays at 0", 0.0, 4, true, 6.0, true, 0.0 },
        { "negative position counts as 0", 120.0, 4, true, -1.0, true, 0.0 },
        { "numerator 1 counts as 2", 120.0, 1, true, 3.0, true, 0.5 },
        { "numerator 30 counts as 20", 120.0, 30, true, 30.0, true, 0.5 },
        { "no time signature counts as 4/4", 120.0, 0, false, 2.0, true, 0.5 },
        { "no position is 0", 120.0, 4, true, 0.0, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (c.bpm);

        if (c.hasSignature)
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.numerator, 4 });

        if (c.hasPpq)
            info.setPpqPosition (c.ppq);

        EXPECT_NEAR (FFT_History::measurePosition (info), c.expected, 1.0e-12) << c.name;
    }
}

TEST_F (FFT_HistoryTest, FollowsTheTransportFrameByFrameAndStartsOverWhenStopped)
{
    // Clicks a quarter into frames 5 and 77: with frames 689 samples apart and 512
    // long, each shows in its own frame only, and its phase tells where it sits.
    std::vector<float> signal (measure - 1000, 0.0f);
    signal[5 * hop + n / 4] = 1.0f;
    signal[77 * hop + n / 4] = 1.0f;
    writeRing (signal, 0);
    ASSERT_EQ (analyser.getMeasureRingWritePos(), measure - 1000);

    transport.setPlaying (true, 4.0 * 120.0 / 128.0); // frame 120 of 128
    history->startThread();
    ASSERT_TRUE (waitFor ([&] { return history->getCurrentFrame() == 120; }));

    for (int k = 0; k < FFT_History::numFrames; ++k)
    {
        const float sum = readFrame (k, [] (const FFTFrame& f) { return magnitudeSum (f); });

        if (k == 5 || k == 77)
        {
            EXPECT_GT (sum, 10.0f) << "frame " << k;
            // A click n / 4 into the frame turns bin 1 by a quarter turn back.
            EXPECT_NEAR (readFrame (k, [] (const FFTFrame& f) { return f.bins[1].phase; }),
                         -juce::MathConstants<float>::halfPi, 1.0e-3f) << "frame " << k;
        }
        else
            EXPECT_EQ (sum, 0.0f) << "frame " << k;
    }

    // In order: frame 6 was measured against frame 5 already filled.
    readFrame (6, [&] (const FFTFrame& six)
    {
        const auto& five = *history->getFrame (5);

        for (int i = 0; i < FFT_History::numBands; ++i)
            EXPECT_FLOAT_EQ (six.melChange[(size_t) i], six.melBands[(size_t) i] - five.melBands[(size_t) i]) << i;

        EXPECT_FLOAT_EQ (six.bins[10].magnitudeChange, -five.bins[10].magnitude);
        EXPECT_GT (five.bins[10].magnitude, 0.1f);
        return 0;
    });

    // Stopping rewinds: the history hands over a cleared ring, the next block starts it over.
    const auto written = analyser.getMeasureRing();
    transport.setPlaying (false, 0.0);
    ASSERT_TRUE (waitFor ([&] { return analyser.getMeasureRing() != written && history->getCurrentFrame() == 0; }));
    writeRing (std::vector<float> (512, 0.25f), 0);
    const auto ring = analyser.getMeasureRing();
    ASSERT_EQ (ring->getLength(), measure);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (ring->buffer.findMinMax (ch, 0, 512), juce::Range<float> (0.25f, 0.25f));
        EXPECT_EQ (ring->buffer.findMinMax (ch, 512, measure - 512), juce::Range<float> (0.0f, 0.0f)) << "the clicks are gone";
    }

    EXPECT_EQ (analyser.getMeasureRingWritePos(), 512);

    // Playing again analyses from frame 0 on, as its audio arrives.
    std::vector<float> again (20 * hop, 0.0f);
    again[2 * hop + n / 2] = 1.0f;
    writeRing (again, 0);
    transport.setPlaying (true, 4.0 * 10.0 / 128.0);
    ASSERT_TRUE (waitFor ([&] { return history->getCurrentFrame() == 10; }));
    EXPECT_GT (readFrame (2, [] (const FFTFrame& f) { return magnitudeSum (f); }), 10.0f);
    EXPECT_EQ (readFrame (5, [] (const FFTFrame& f) { return magnitudeSum (f); }), 0.0f);
}

TEST_F (FFT_HistoryTest, FrameWaitsUntilTheWritePositionHasLeftItsSpan)
{
    std::vector<float> signal (10 * hop + 100, 0.3f); // ends inside frame 10's span
    writeRing (signal, 0);

    transport.setPlaying (true, 4.0 * 20.0 / 128.0);
    history->startThread();
    ASSERT_TRUE (waitFor ([&] { return history->getCurrentFrame() == 10; }));
    juce::Thread::sleep (50);
    EXPECT_EQ (history->getCurrentFrame(), 10);

    // Now up to 10 * hop + 2100: frames 10 to 12 are complete, frame 13 holds the write position.
    writeRing (std::vector<float> (2000, 0.3f), 10 * hop + 100);
    EXPECT_TRUE (waitFor ([&] { return history->getCurrentFrame() == 13; }));
    juce::Thread::sleep (50);
    EXPECT_EQ (history->getCurrentFrame(), 13);
}

TEST_F (FFT_HistoryTest, BinCentredSineAdvancesItsPhaseAsExpected)
{
    constexpr int bin = 20;
    std::vector<float> signal (measure);

    for (int i = 0; i < measure; ++i)
        signal[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * bin * i / n);

    writeRing (signal, 0, measure);

    for (int k = 0; k < 6; ++k)
        history->analyseFrame (k);

    for (int k = 1; k < 6; ++k)
        readFrame (k, [&] (const FFTFrame& f)
        {
            EXPECT_NEAR (f.bins[bin].phaseDeviation, 0.0f, 1.0e-3f) << "frame " << k;
            EXPECT_GT (f.bins[bin].magnitude, 10.0f * f.bins[bin + 3].magnitude);
            return 0;
        });
}

TEST_F (FFT_HistoryTest, ShutdownWaitsForTheThreadInsteadOfKillingIt)
{
    std::vector<float> signal (20 * hop, 0.3f);
    writeRing (signal, 0);

    // A reader holds the frame-list lock while the thread wants it for its next frame,
    // and a while longer, while the history is destroyed.
    testing_support::watchLockCalls (&history->getFrameLock());
    std::atomic<bool> holding { false }, threadWaits { false };
    std::atomic<juce::uint32> releasedAt { 0 };
    std::thread reader ([&]
    {
        const juce::ScopedLock sl (history->getFrameLock());
        holding = true;
        threadWaits = waitFor ([] { return testing_support::watchedLockCalls() > 1; }); // the reader's own, then the thread's
        juce::Thread::sleep (400);
        releasedAt = juce::Time::getMillisecondCounter();
    });

    ASSERT_TRUE (waitFor ([&] { return holding.load(); }));
    transport.setPlaying (true, 4.0 * 10.0 / 128.0);
    history->startThread();
    EXPECT_TRUE (waitFor ([&] { return threadWaits.load(); })) << "the thread waits for the lock";
    testing_support::watchLockCalls (nullptr);

    history.reset();
    const auto destroyedAt = juce::Time::getMillisecondCounter();
    reader.join();

    EXPECT_NE (releasedAt.load(), 0u) << "the history was gone while a reader still held its lock";
    EXPECT_GE (destroyedAt, releasedAt.load());
}

TEST (FFT_HistoryCepstrum, IsTheCosineTransformOfTheBands)
{
    const testing_support::ScopedTempDataFolder folder;
    FFTProcessor analyser;
    FFT_History history (analyser);
    FFTFrame frame (512, FFT_History::numBands);

    // Constant bands have no coefficient past the first.
    std::fill (frame.melBands.begin(), frame.melBands.end(), -3.5f);
    history.computeCepstrum (frame);

    for (int i = 0; i < FFTFrame::numCoefficients; ++i)
        EXPECT_NEAR (frame.mfcc[(size_t) i], 0.0f, 1.0e-3f) << i;

    // A cosine across the bands shows in its own coefficient only.
    for (int m : { 1, 7, 63 })
    {
        for (int d = 0; d < FFT_History::numBands; ++d)
            frame.melBands[(size_t) d] = (float) std::cos (juce::MathConstants<double>::pi * m * (d + 0.5) / FFT_History::numBands);

        history.computeCepstrum (frame);

        for (int i = 1; i < FFTFrame::numCoefficients; ++i)
            EXPECT_NEAR (frame.mfcc[(size_t) i], i == m ? 128.0f : 0.0f, 1.0e-2f) << "cosine " << m << ", coefficient " << i;
    }
}

TEST_F (FFT_HistoryTest, SizeChangeOfTheSourceRebuildsTheFrames)
{
    history->startThread();
    analyser.setFFTSize (2048);
    testing_support::runMessageLoopUntil ([&] { return false; }, 50); // the change message restarts the thread

    EXPECT_TRUE (waitFor ([&]
    {
        const juce::ScopedLock sl (history->getFrameLock());
        return history->getNumFrames() == FFT_History::numFrames && history->getFrame (127)->frameSpectrum.size() == 2048
            && history->getFrame (0)->bins.size() == 2048;
    }));
    EXPECT_TRUE (history->isThreadRunning());
}
} // namespace

} // namespace fft_history_tests
