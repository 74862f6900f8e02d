#include "EffectRunSupport.h"
#include "base/AsyncCallback.h"
#include "effects/EffectFactory.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "modulation/ModulatorSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace compressor_processor_tests
{
namespace
{
using namespace effect_testing;
using P = CompressorProcessor::Param;

class CompressorTest : public testing_support::TempDataFolderTest
{
protected:
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    CompressorProcessor comp;

    void set (int index, float value) { comp.getParam (index)->setUnnormalisedValue (value); }

    /** Hard knee, peak detection, fast times: settles within a few ms. */
    void plainSettings (int mode, float threshold, float ratio)
    {
        comp.setCompressorMode (mode);
        set (P::thresholdIndex, threshold);
        set (P::ratioIndex, ratio);
        set (P::kneeIndex, 0.0f);
        set (P::usePeakIndex, 1.0f);
        set (P::attackIndex, 1.0f);
        set (P::releaseIndex, 20.0f);
        set (P::enableEqIndex, 0.0f);
    }

    /** Output over input level of channel ch in dB over the last half of a run. */
    double steadyGainDb (juce::AudioBuffer<float> signal, int ch = 0)
    {
        const juce::AudioBuffer<float> input (signal);
        runBlocks (comp, signal);
        const int n = signal.getNumSamples();
        return rmsDb (signal.getReadPointer (ch, n / 2), n - n / 2) - rmsDb (input.getReadPointer (ch, n / 2), n - n / 2);
    }
};

TEST (CompressorGainComputer, FollowsTheModesRatioAndSoftKnee)
{
    struct Row { int mode; float level, threshold, ratio, knee, expected; };
    const Row table[] = {
        { 0, -10.0f, -20.0f, 0.5f, 0.0f, 5.0f },     // compress down above the threshold
        { 0, -30.0f, -20.0f, 0.5f, 0.0f, 0.0f },
        { 1, -30.0f, -20.0f, 0.5f, 0.0f, -5.0f },    // compress up below: a boost
        { 1, -10.0f, -20.0f, 0.5f, 0.0f, 0.0f },
        { 2, -30.0f, -20.0f, 0.5f, 0.0f, 5.0f },     // expand down below
        { 2, -10.0f, -20.0f, 0.5f, 0.0f, 0.0f },
        { 3, -10.0f, -20.0f, 0.5f, 0.0f, -5.0f },    // expand up above
        { 3, -30.0f, -20.0f, 0.5f, 0.0f, 0.0f },
        { 0, -10.0f, -20.0f, 1.0f, 0.0f, 10.0f },    // ratio 1 holds the output at the threshold
        { 7, -10.0f, -20.0f, 0.5f, 0.0f, 0.0f },     // an unknown mode changes nothing
        { 0, -20.0f, -20.0f, 0.5f, 0.5f, 1.5f },     // knee 12 dB: R x W / 4 at the threshold
        { 0, -8.05f, -20.0f, 0.5f, 0.5f, 5.975f },   // 11.95 dB above: the hard rule already
        { 0, -32.0f, -20.0f, 0.5f, 0.5f, 0.0f },     // below the knee
        { 2, -20.0f, -20.0f, 0.5f, 0.5f, 1.5f },     // the knee mirrored for expansion down
        { 3, -20.0f, -20.0f, 0.5f, 0.5f, -1.5f },    // and up
    };

    for (const auto& r : table)
    {
        const auto k = compressorKnee (r.mode, r.threshold, r.ratio, r.knee);
        EXPECT_NEAR (computeCompressorReduction (r.mode, r.level, r.threshold, r.ratio, k.halfWidth, k.startLevel, k.endLevel),
                     r.expected, 1.0e-3)
            << "mode " << r.mode << " level " << r.level << " knee " << r.knee;
    }

    EXPECT_EQ (timeCoefficient (0.0, 48000.0), 0.0) << "a time of 0 follows at once, without dividing by zero";
    EXPECT_EQ (timeCoefficient (10.0, 0.0), 0.0);
}

// The detector runs the curve on levels in a vectorised form; it must give the gains of
// the curve in dB above within 1e-4 dB (a float level near -100 dB resolves 8e-6 dB), for
// every mode, threshold, ratio and knee, from silence past full scale.
TEST (CompressorGainComputer, VectorisedCurveMatchesTheCurveInDecibels)
{
    std::vector<float> levels { 0.0f, 1.0e-30f, 1.0e-7f, 1.0e-5f, 1.00001e-5f };

    for (float db = -110.0f; db <= 12.0f; db += 0.37f)
        levels.push_back (std::pow (10.0f, 0.05f * db));

    std::vector<float> gains (levels.size());

    for (const int mode : { 0, 1, 2, 3, 7 })
        for (const float threshold : { -60.0f, -20.0f, -15.0f, -3.0f, 0.0f })
            for (const float ratio : { 0.1f, 0.5f, 1.0f })
                for (const float kneeAmount : { 0.0f, 0.003f, 0.25f, 1.0f })
                {
                    const auto knee = compressorKnee (mode, threshold, ratio, kneeAmount);
                    compressorCurveGains (mode, levels.data(), gains.data(), (int) levels.size(), threshold, ratio, knee);

                    for (size_t i = 0; i < levels.size(); ++i)
                    {
                        const float x = levels[i] > 1.0e-5f ? 20.0f * std::log10 (levels[i]) : -100.0f;
                        const float reduction = computeCompressorReduction (mode, x, threshold, ratio, knee.halfWidth, knee.startLevel, knee.endLevel);
                        const double errorDb = 20.0 * std::log10 ((double) gains[i]) + (double) reduction;
                        ASSERT_LT (std::abs (errorDb), 1.0e-4) << "mode " << mode << " threshold " << threshold << " ratio " << ratio
                                                               << " knee " << kneeAmount << " level " << levels[i];

                        if (reduction == 0.0f)
                        {
                            ASSERT_EQ (gains[i], 1.0f) << "flat parts of the curve keep unity exactly";
                        }
                    }
                }
}

// The curve takes levels several at a time (as many as the processor's vectors hold); a
// level's gain must be the same bits whether it comes alone or anywhere in a long run.
TEST (CompressorGainComputer, EachLevelsGainIsTheSameAloneOrInARun)
{
    std::vector<float> levels;

    for (float db = -108.0f; db <= 12.0f; db += 0.173f)
        levels.push_back (std::pow (10.0f, 0.05f * db));

    std::vector<float> inRun (levels.size());

    for (const int mode : { 0, 1, 2, 3 })
        for (const float kneeAmount : { 0.0f, 0.5f })
            for (const float ratio : { 0.1f, 0.5f, 1.0f })
            {
                const float threshold = -24.0f;
                const auto knee = compressorKnee (mode, threshold, ratio, kneeAmount);
                compressorCurveGains (mode, levels.data(), inRun.data(), (int) levels.size(), threshold, ratio, knee);

                for (size_t i = 0; i < levels.size(); ++i)
                {
                    float alone = 0.0f;
                    compressorCurveGains (mode, &levels[i], &alone, 1, threshold, ratio, knee);
                    ASSERT_EQ (std::bit_cast<std::uint32_t> (inRun[i]), std::bit_cast<std::uint32_t> (alone))
                        << "mode " << mode << " knee " << kneeAmount << " ratio " << ratio << " level " << levels[i] << ": "
                        << inRun[i] << " in a run, " << alone << " alone";
                }
            }
}

// Chunks whose envelope stays on the flat side of the curve skip it; a level just past
// the flat part (at the hard threshold, or where the knee begins) must still be shaped.
TEST (CompressorDetectorCurve, LevelsJustPastTheFlatPartAreShaped)
{
    struct Row { int mode; float threshold, knee, levelDb; };
    const Row table[] = {
        { 0, -20.0f, 0.0f, -19.97f }, { 0, -20.0f, 0.0f, -20.03f },   // either side of a hard threshold
        { 3, -20.0f, 0.0f, -19.97f }, { 1, -20.0f, 0.0f, -20.03f }, { 2, -20.0f, 0.0f, -20.03f },
        { 0, -20.0f, 0.5f, -31.85f }, { 0, -20.0f, 0.5f, -31.95f },   // either side of the knee's start (12 dB - 0.1 dB)
        { 1, -20.0f, 0.5f, -8.15f },  { 2, -20.0f, 0.5f, -8.15f },  { 3, -20.0f, 0.5f, -31.85f },
    };

    for (const auto& r : table)
    {
        CompressorDetector detector;
        detector.prepare (48000.0, 512);
        CompressorDetector::Settings settings;
        settings.mode = r.mode;
        settings.threshold = r.threshold;
        settings.knee = r.knee;
        std::vector<float> level (512, std::pow (10.0f, 0.05f * r.levelDb));
        const float* channels[] { level.data(), level.data() };

        for (int block = 0; block < 200; ++block) // 2 s: the envelope sits on the level
            detector.process (channels, 2, 512, settings);

        const auto knee = compressorKnee (r.mode, r.threshold, settings.ratio, r.knee);
        const float x = 20.0f * std::log10 (detector.getEnvelope (0));
        const float expectedDb = -computeCompressorReduction (r.mode, x, r.threshold, settings.ratio, knee.halfWidth, knee.startLevel, knee.endLevel);
        EXPECT_NEAR (20.0f * std::log10 (detector.getGains (0)[511]), expectedDb, 2.0e-5f)
            << "mode " << r.mode << " knee " << r.knee << " level " << r.levelDb;
    }
}

TEST_F (CompressorTest, SettlesAtTheStaticCurveOnSinesInEveryMode)
{
    struct Row { int mode; float amplitude, expectedDb; };
    // Peak detection sees the sine's amplitude; threshold -20 dB, ratio 0.5.
    const Row table[] = {
        { 0, 0.5f, -(20.0f * std::log10 (0.5f) + 20.0f) * 0.5f },  // -6 dB peak: 7 dB cut
        { 0, 0.05f, 0.0f },
        { 1, 0.05f, (-20.0f - 20.0f * std::log10 (0.05f)) * 0.5f }, // -26 dB: 3 dB up
        { 2, 0.05f, -(-20.0f - 20.0f * std::log10 (0.05f)) * 0.5f },
        { 3, 0.5f, (20.0f * std::log10 (0.5f) + 20.0f) * 0.5f },
        { 9, 0.5f, 0.0f },
    };

    for (const auto& r : table)
    {
        CompressorProcessor c;
        c.setCompressorMode (r.mode);
        c.getParam (P::thresholdIndex)->setUnnormalisedValue (-20.0f);
        c.getParam (P::ratioIndex)->setUnnormalisedValue (0.5f);
        c.getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
        c.getParam (P::usePeakIndex)->setUnnormalisedValue (1.0f);
        c.getParam (P::enableEqIndex)->setUnnormalisedValue (0.0f);
        prepareEffect (c, 48000.0, 512);

        auto signal = sineBlock (2, 48000, 1000.0, 48000.0, r.amplitude);
        const juce::AudioBuffer<float> input (signal);
        runBlocks (c, signal);
        const double gain = rmsDb (signal.getReadPointer (0, 24000), 24000) - rmsDb (input.getReadPointer (0, 24000), 24000);
        EXPECT_NEAR (gain, r.expectedDb, 0.3) << "mode " << r.mode << " amplitude " << r.amplitude;
    }
}

TEST_F (CompressorTest, DetectorEqualiserLetsThresholdsNearFullScaleAct)
{
    // Peaks at 0 dBFS against a -3 dB threshold holding the output there: a limiter at
    // -6 dB in the detector path would hide the whole excess.
    plainSettings (0, -3.0f, 1.0f);
    set (P::enableEqIndex, 1.0f);
    for (int b = 0; b < QuindleEQAP::numBands; ++b)
        comp.getEqualiser().getBand (b)->bandEnabled = false; // flat, so only the limiter could change the level
    prepareEffect (comp, 48000.0, 512);

    EXPECT_FALSE (comp.getEqualiser().getLimiter().enabled.load());
    EXPECT_NEAR (steadyGainDb (sineBlock (2, 48000, 1000.0, 48000.0, 1.0f)), -3.0, 0.6);

    juce::ValueTree tree ("extra");
    tree.setProperty ("useLimiter", true, nullptr);
    comp.loadExtraState (tree);
    EXPECT_FALSE (comp.getEqualiser().getLimiter().enabled.load()) << "a stored session does not bring the limiter back";
}

TEST_F (CompressorTest, DetectorEqualiserBandsInTheirFastFormMoveTheOutputOnlyByRounding)
{
    // The detector's bands run in a form whose results differ from the exact one by
    // rounding: the output must stay within a millionth of full scale of what the exact
    // form gives, at the default bands and with a narrow 20 Hz boost where the form is
    // least exact, while the compressor cuts hard.
    struct Row
    {
        const char* name;
        float frequency, boost, slope; // band 1; a frequency of 0 keeps the defaults
    };

    for (const auto& row : { Row { "default bands", 0.0f, 0.0f, 0.0f }, Row { "narrow 20 Hz boost", 20.0f, 24.0f, 96.0f } })
    {
        CompressorProcessor fast, exact;
        exact.getEqualiser().setBandsMayRound (false);

        for (auto* c : { &fast, &exact })
        {
            c->getParam (P::thresholdIndex)->setUnnormalisedValue (-30.0f);
            c->getParam (P::ratioIndex)->setUnnormalisedValue (0.5f);
            c->getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
            c->getParam (P::attackIndex)->setUnnormalisedValue (1.0f);
            c->getParam (P::releaseIndex)->setUnnormalisedValue (20.0f);
            c->getParam (P::enableEqIndex)->setUnnormalisedValue (1.0f);

            if (row.frequency > 0.0f)
            {
                c->getEqualiser().getBandParam (0, 0).setUnnormalisedValue (row.frequency);
                c->getEqualiser().getBandParam (0, 1).setUnnormalisedValue (row.boost);
                c->getEqualiser().getBandParam (0, 3).setUnnormalisedValue (row.slope);
            }

            prepareEffect (*c, 48000.0, 512);
        }

        auto fastOut = noiseBlock (2, 48000, 3), exactOut = fastOut;
        const juce::AudioBuffer<float> input (fastOut);
        runBlocks (fast, fastOut, 333);
        runBlocks (exact, exactOut, 333);

        float largest = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < fastOut.getNumSamples(); ++i)
            {
                const float d = std::abs (fastOut.getSample (ch, i) - exactOut.getSample (ch, i));
                largest = d > largest || std::isnan (d) ? d : largest;
            }

        EXPECT_LE (largest, 1.0e-6f) << row.name;
        const int n = input.getNumSamples();
        EXPECT_LT (rmsDb (exactOut.getReadPointer (0, n / 2), n - n / 2), rmsDb (input.getReadPointer (0, n / 2), n - n / 2) - 6.0)
            << row.name << ": the compressor works";
    }
}

TEST_F (CompressorTest, LookaheadDelaysTheSignalAndReportsItFromTheMessageThread)
{
    struct Row
    {
        float fromMs, ms;
        int fromSamples, samples;
    };

    for (const auto& [fromMs, ms, fromSamples, samples] : { Row { 0.0f, 10.0f, 0, 480 }, Row { 10.0f, 0.0f, 480, 0 } })
    {
        CompressorProcessor c;
        c.getParam (P::enableEqIndex)->setUnnormalisedValue (0.0f);
        c.getParam (P::thresholdIndex)->setUnnormalisedValue (0.0f);
        c.getParam (P::lookaheadIndex)->setUnnormalisedValue (fromMs);
        prepareEffect (c, 48000.0, 512);
        AsyncCallback::dispatchPending();
        ASSERT_EQ (c.getLatencySamples(), fromSamples);
        auto warmUp = sineBlock (2, 48000, 100.0, 48000.0, 0.0f);
        runBlocks (c, warmUp); // past the fade-in

        // Changed on another thread (as automation on the audio thread would): the
        // latency waits for the message thread.
        std::thread other ([&] { c.getParam (P::lookaheadIndex)->setUnnormalisedValue (ms); });
        other.join();
        EXPECT_EQ (c.getWantedLatency(), samples);
        EXPECT_EQ (c.getLatencySamples(), fromSamples) << "unchanged before the message thread runs the callback";
        AsyncCallback::dispatchPending();
        EXPECT_EQ (c.getLatencySamples(), samples) << ms << " ms";

        EXPECT_EQ (impulseDelay ([&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer m; c.processBlock (b, m); }), samples) << ms << " ms";
    }
}

TEST_F (CompressorTest, SidechainDrivesTheGainWhenPresentAndFallsBackToTheMainInput)
{
    plainSettings (0, -20.0f, 1.0f);
    set (P::sidechainIndex, 1.0f);
    prepareEffect (comp, 48000.0, 512, 4);

    // Four channels: a quiet main signal ducked by a loud side-chain.
    auto four = sineBlock (4, 48000, 1000.0, 48000.0, 0.05f);
    for (int ch = 2; ch < 4; ++ch)
        four.applyGain (ch, 0, 48000, 20.0f); // 1.0 peak
    EXPECT_NEAR (steadyGainDb (four), -20.0, 0.6) << "a 0 dB side-chain against -20 dB, ratio 1";

    // Two channels: the detector listens to the main input, which stays below the threshold.
    EXPECT_NEAR (steadyGainDb (sineBlock (2, 48000, 1000.0, 48000.0, 0.05f)), 0.0, 0.2);
}

TEST_F (CompressorTest, StereoLinkAndMidSideRouteTheDetector)
{
    plainSettings (0, -20.0f, 0.5f);
    prepareEffect (comp, 48000.0, 512);

    // Loud left, silent right: unlinked the right gets no gain change; linked fully, both get the same.
    auto leftOnly = [] { auto b = sineBlock (2, 48000, 1000.0, 48000.0, 0.5f); auto q = sineBlock (1, 48000, 1000.0, 48000.0, 0.05f); b.copyFrom (1, 0, q, 0, 0, 48000); return b; };
    EXPECT_NEAR (steadyGainDb (leftOnly(), 1), 0.0, 0.2);
    set (P::stereoLinkIndex, 100.0f);
    const double linkedLeft = steadyGainDb (leftOnly(), 0);
    EXPECT_NEAR (steadyGainDb (leftOnly(), 1), linkedLeft, 0.2);
    EXPECT_LT (linkedLeft, -2.0);
    set (P::stereoLinkIndex, 0.0f);

    // Mid/side, mid by channel 0, side untouched: a mono signal is compressed, a pure side passes.
    comp.setMidSideMode (true);
    comp.setMidSource (0);
    comp.setSideSource (2);
    EXPECT_NEAR (steadyGainDb (sineBlock (2, 48000, 1000.0, 48000.0, 0.5f)), -(20.0 * std::log10 (0.5) + 20.0) * 0.5, 0.3);

    auto side = sineBlock (2, 48000, 1000.0, 48000.0, 0.5f);
    side.applyGain (0, 0, 48000, -1.0f);
    EXPECT_NEAR (steadyGainDb (side), 0.0, 0.05);
}

TEST_F (CompressorTest, FadesInLinearlyOver200msAndCapsAutomaticMakeup)
{
    set (P::enableEqIndex, 0.0f);
    set (P::thresholdIndex, 0.0f);
    prepareEffect (comp, 48000.0, 480);

    // The make-up ramp from silence to its target, block by block.
    juce::AudioBuffer<float> ones (2, 480);
    for (int block = 1; block <= 25; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 0.01f, 480);
        runBlocks (comp, ones, 480);
        EXPECT_NEAR (comp.getMakeupGain(), juce::jmin (1.0f, (float) block * 480.0f / 9600.0f), 1.0e-4f) << "block " << block;
    }
    EXPECT_NEAR (ones.getSample (0, 479), 0.01f, 1.0e-6f) << "the output is at its level after 200 ms";

    // Deep expansion of a quiet signal: make-up asks for far more than +24 dB and gets +24.
    CompressorProcessor c;
    c.setCompressorMode (2);
    c.getParam (P::enableEqIndex)->setUnnormalisedValue (0.0f);
    c.getParam (P::thresholdIndex)->setUnnormalisedValue (0.0f);
    c.getParam (P::ratioIndex)->setUnnormalisedValue (1.0f);
    c.getParam (P::kneeIndex)->setUnnormalisedValue (0.0f);
    c.getParam (P::autoMakeupIndex)->setUnnormalisedValue (1.0f);
    c.getParam (P::postGainIndex)->setUnnormalisedValue (-30.0f); // no effect with AutoMakeup on
    prepareEffect (c, 48000.0, 512);
    auto quiet = sineBlock (2, 96000, 1000.0, 48000.0, 0.001f);
    runBlocks (c, quiet);
    EXPECT_NEAR (20.0 * std::log10 (c.getMakeupGain()), 24.0, 0.01);
}

TEST_F (CompressorTest, AuditionPlaysTheDetectorSignal)
{
    plainSettings (0, -20.0f, 1.0f);
    comp.setAudition (true);
    prepareEffect (comp, 48000.0, 512);

    auto warm = sineBlock (2, 24000, 1000.0, 48000.0, 0.3f);
    runBlocks (comp, warm); // past the fades
    auto signal = sineBlock (2, 4096, 1000.0, 48000.0, 0.3f);
    signal.applyGain (1, 0, 4096, 0.5f);
    const juce::AudioBuffer<float> input (signal);
    runBlocks (comp, signal);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; i += 97)
            ASSERT_NEAR (signal.getSample (ch, i), input.getSample (ch, i), 1.0e-6f) << "no link: the detector holds L and R";
}

TEST_F (CompressorTest, HistoryQueuesFillOnlyWhilePlaying)
{
    set (P::enableEqIndex, 0.0f);
    prepareEffect (comp, 48000.0, 512);
    auto signal = sineBlock (2, 48000, 1000.0, 48000.0, 0.5f);

    transport.setPlaying (false, 0.0);
    runBlocks (comp, signal);
    EXPECT_EQ (comp.inputHistoryQueue->getNumReady(), 0);
    EXPECT_EQ (comp.outputHistoryQueue->getNumReady(), 0);
    EXPECT_EQ (comp.getDetector().gainHistoryQueue->getNumReady(), 0);
    EXPECT_GT (comp.getDetector().detectorQueue->getNumReady(), 0) << "the detector dot moves while stopped";

    transport.setPlaying (true, 0.0);
    runBlocks (comp, signal);
    EXPECT_NEAR (comp.inputHistoryQueue->getNumReady(), 100, 2) << "one value per 10 ms";
    EXPECT_NEAR (comp.outputHistoryQueue->getNumReady(), 100, 2);
    EXPECT_NEAR (comp.getDetector().gainHistoryQueue->getNumReady(), 100, 2);
}

TEST_F (CompressorTest, ExtraStateRoundTripsWithTheEqualiserAndReadsAbsentKeysAsZero)
{
    comp.setCompressorMode (3);
    comp.setMidSideMode (true);
    comp.setMidSource (1);
    comp.setSideSource (0);
    comp.getEqualiser().setBandFilterMode (2, FilterMode::lowPass);
    juce::ValueTree tree ("extra");
    comp.saveExtraState (tree);
    EXPECT_EQ ((int) tree["filterType2"], FilterMode::lowPass) << "the equaliser's keys sit in the same tree";

    CompressorProcessor other;
    other.loadExtraState (tree);
    EXPECT_EQ (other.getCompressorMode(), 3);
    EXPECT_TRUE (other.getMidSideMode());
    EXPECT_EQ (other.getMidSource(), 1);
    EXPECT_EQ (other.getSideSource(), 0);
    EXPECT_EQ (other.getEqualiser().getBand (2)->getFilterMode(), FilterMode::lowPass);

    juce::ValueTree sparse ("extra");
    sparse.setProperty ("midCompBy", 7, nullptr);
    other.loadExtraState (sparse);
    EXPECT_EQ (other.getSideSource(), 0) << "absent sideCompBy reads 0";
    EXPECT_EQ (other.getMidSource(), 2) << "a source outside 0..2 reads 2";
    EXPECT_EQ (other.getCompressorMode(), 0);
}

TEST_F (CompressorTest, HostResetGivesTheDefaultsInUnits)
{
    const struct { int index; float expected; } table[] = {
        { P::attackIndex, 5.0f }, { P::releaseIndex, 100.0f }, { P::postGainIndex, 0.0f }, { P::thresholdIndex, -12.0f },
    };

    for (const auto& r : table)
    {
        auto* p = comp.getParam (r.index);
        p->setValueInternal (p->getDefaultValue(), false);
        EXPECT_NEAR (p->getModulatedValue(), r.expected, 0.01f * std::abs (r.expected) + 0.01f) << p->getParamName();
    }
}

TEST (CompressorAutomaticRelease, HoldsTheReleaseReadFromTheSignalThroughSilenceAtEveryBlockSize)
{
    // A loud sine, then digital silence: once the level window has emptied no reading
    // gives a new release, and the last one read from the signal (tens of ms) goes on
    // holding, whatever the block size, rather than the 5 s of the parameter.
    testing_support::ScopedTempDataFolder folder;
    std::vector<float> ratios;

    for (const int blockSize : { 1, 37, 480 })
    {
        ScopedSharedTransport transport { 48000.0, 120.0, 4 };
        CompressorProcessor comp;
        auto set = [&] (int index, float value) { comp.getParam (index)->setUnnormalisedValue (value); };
        set (P::thresholdIndex, -40.0f);
        set (P::kneeIndex, 0.0f);
        set (P::usePeakIndex, 1.0f);
        set (P::attackIndex, 1.0f);
        set (P::releaseIndex, 5000.0f);
        set (P::autoReleaseIndex, 1.0f);
        set (P::enableEqIndex, 0.0f);
        prepareEffect (comp, 48000.0, blockSize);

        auto loud = sineBlock (2, 24000, 1000.0, 48000.0, 1.0f);
        runBlocks (comp, loud, blockSize);
        const float settled = comp.getDetector().getEnvelope (0);
        juce::AudioBuffer<float> silence (2, 4800);
        silence.clear();
        runBlocks (comp, silence, blockSize);
        ratios.push_back (comp.getDetector().getEnvelope (0) / settled);
    }

    EXPECT_LT (ratios[0], 0.6f) << "100 ms after the sound stopped the envelope has fallen by the signal's release";

    for (const float r : ratios)
        EXPECT_NEAR (r, ratios[0], 1.0e-5f);
}

TEST_F (CompressorTest, ReleaseInBeatsFollowsTheTempo)
{
    // 0.25 measure at 120 bpm in 4/4 is 500 ms: after the level drops the gain
    // recovers as exp (-t / 500 ms), not by the 50 ms of the parameter's own unit.
    plainSettings (0, -40.0f, 1.0f);
    auto& release = *comp.getParam (P::releaseIndex);
    release.setBeatQuantisation (5);
    release.setUnnormalisedValue (0.25f);
    ASSERT_TRUE (ModulatorSupport::isInMeasures (release));
    prepareEffect (comp, 48000.0, 512);

    auto loud = sineBlock (2, 48000, 1000.0, 48000.0, 1.0f);
    runBlocks (comp, loud);
    const float settled = comp.getDetector().getEnvelope (0);
    juce::AudioBuffer<float> silence (2, 24000);
    silence.clear();
    runBlocks (comp, silence, 480);
    EXPECT_NEAR (comp.getDetector().getEnvelope (0) / settled, std::exp (-1.0), 0.03) << "one time constant after 500 ms";
}
} // namespace

} // namespace compressor_processor_tests
