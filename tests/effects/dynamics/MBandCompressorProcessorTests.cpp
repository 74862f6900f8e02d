/*
 * Tests a three-band compressor through its proxy parameters, its member compressors and its
 * crossover. The fixture holds one processor at 48 kHz: a test sets the band controls, then
 * prepares and warms it up, then runs blocks in place and measures single tones. The look-ahead
 * test builds a new processor for every response, because it compares two settings sample by
 * sample. The session test runs no audio; it carries state from one processor to another and then
 * loads an empty state over it.
 */
#include "EffectRunSupport.h"
#include "base/AsyncCallback.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <complex>

namespace m_band_compressor_processor_tests
{
namespace
{
using namespace effect_testing;
using P = CompressorProcessor::Param;

class MBandCompressorTest : public testing_support::TempDataFolderTest
{
protected:
    // Declared before the processor, so the transport is constructed first and destroyed last.
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    MBandCompressorProcessor mb;

    /** Proxy index of a band's control: 3 + 7 x band + position of the control. */
    MidiParam& control (int band, int position) { return *mb.getParam (3 + 7 * band + position); }
    // In proxy order, so a name can serve as the position: control (2, gain) is 3 + 14 + 5 = 22,
    // the post gain of band 2.
    enum { threshold = 0, ratio, attack, release, lookahead, gain, knee };

    /** Thresholds at 0 dB: quiet signals pass every compressor unchanged. */
    void neutral()
    {
        for (int band = 0; band < 3; ++band)
            control (band, threshold).setUnnormalisedValue (0.0f);
    }

    // Call it after the controls are set. The 24000 samples of silence last 500 ms at 48 kHz, so a
    // tone processed afterwards is not measured during the fade-in.
    void prepareAndWarmUp()
    {
        prepareEffect (mb, 48000.0, 512);
        AsyncCallback::dispatchPending();
        juce::AudioBuffer<float> silence (2, 24000); // past the compressors' 200 ms fade-in
        silence.clear();
        runBlocks (mb, silence);
    }

    void process (juce::AudioBuffer<float>& b) { runBlocks (mb, b); }
};

/** Amplitude of channel 0 at frequency over samples [start, start + length), by one DFT bin. */
double toneLevel (const juce::AudioBuffer<float>& b, double frequency, int start, int length, double rate = 48000.0)
{
    std::complex<double> bin;

    for (int i = 0; i < length; ++i)
        bin += (double) b.getSample (0, start + i) * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * (start + i) / rate);

    // Over whole periods a sine of amplitude A sums to A x length / 2: 0.1 over 9600 samples gives
    // 480, which comes back as 0.1. Other tones with whole periods in the same window cancel out.
    return 2.0 * std::abs (bin) / length;
}

TEST_F (MBandCompressorTest, ProxiesMoveTheirMastersAndTheMixesShareOneValue)
{
    // Band 0 is listed in full, the other two by samples that include their first and last
    // control. Row 14 is 3 + 7 x 1 + 4, the look-ahead of band 1.
    const struct { int proxy; int band; int master; } table[] = {
        { 3, 0, P::thresholdIndex }, { 4, 0, P::ratioIndex },     { 5, 0, P::attackIndex }, { 6, 0, P::releaseIndex },
        { 7, 0, P::lookaheadIndex }, { 8, 0, P::postGainIndex },  { 9, 0, P::kneeIndex },   { 10, 1, P::thresholdIndex },
        { 14, 1, P::lookaheadIndex }, { 16, 1, P::kneeIndex },    { 17, 2, P::thresholdIndex }, { 21, 2, P::lookaheadIndex },
        { 22, 2, P::postGainIndex }, { 23, 2, P::kneeIndex },
    };

    for (const auto& r : table)
    {
        // Different values for the two directions: 0.7 can only reach the proxy if the write to
        // the master travels back, as the proxy held 0.3 until then.
        mb.getParam (r.proxy)->setValueInternal (0.3f, false);
        EXPECT_FLOAT_EQ (mb.getCompressor (r.band).getParam (r.master)->getValue(), 0.3f) << mb.getParam (r.proxy)->getName (100);
        mb.getCompressor (r.band).getParam (r.master)->setValueInternal (0.7f, false);
        EXPECT_FLOAT_EQ (mb.getParam (r.proxy)->getValue(), 0.7f) << "and back";
    }

    // Written at one of the three mixes, then read at the other two and at the crossover's own
    // mix.
    mb.getParam (1)->setUnnormalisedValue (25.0f); // "Mid Mix"
    EXPECT_NEAR (mb.getParam (0)->getModulatedValue(), 25.0f, 1.0e-3f);
    EXPECT_NEAR (mb.getParam (2)->getModulatedValue(), 25.0f, 1.0e-3f);
    EXPECT_NEAR (mb.getCrossover().getParam (MultiBandEQProcessor::mixIndex)->getModulatedValue(), 25.0f, 1.0e-3f);
}

TEST_F (MBandCompressorTest, NeutralSettingsSumFlat)
{
    // It once output silence.
    neutral();
    prepareAndWarmUp();

    for (double f : { 30.0, 120.0, 200.0, 700.0, 1265.0, 3000.0, 8000.0, 15000.0, 21000.0 })
    {
        const int window = 9600; // whole periods of every test frequency
        // Two windows long, with only the second one measured, so the onset of the tone is left
        // out. 9600 samples are 0.2 s and fit any multiple of 5 Hz: 1265 Hz makes 253 periods.
        auto signal = sineBlock (2, 2 * window, f, 48000.0, 0.1f);
        process (signal);
        EXPECT_NEAR (20.0 * std::log10 (toneLevel (signal, f, window, window) / 0.1), 0.0, 0.1) << f << " Hz";
    }
}

TEST_F (MBandCompressorTest, ALoudLowBandIsReducedWhileAHighTonePasses)
{
    neutral();
    control (0, threshold).setUnnormalisedValue (-40.0f);
    control (0, ratio).setUnnormalisedValue (1.0f);
    control (0, knee).setUnnormalisedValue (0.0f);
    prepareAndWarmUp();

    const int n = 48000;
    auto signal = sineBlock (2, n, 60.0, 48000.0, 0.8f);
    const auto high = sineBlock (2, n, 6000.0, 48000.0, 0.05f);

    for (int ch = 0; ch < 2; ++ch)
        signal.addFrom (ch, 0, high, ch, 0, n);

    process (signal);
    // 0.8 is about -1.9 dB, some 38 dB over the threshold of -40 dB, and more than 20 dB of it has
    // to go. The second half holds 30 periods of 60 Hz and 3000 of 6 kHz, so neither tone disturbs
    // the reading of the other.
    EXPECT_LT (20.0 * std::log10 (toneLevel (signal, 60.0, n / 2, n / 2) / 0.8), -20.0);
    // A gain applied to the whole signal instead of the low band would pull this tone down by the
    // same 20 dB.
    EXPECT_NEAR (20.0 * std::log10 (toneLevel (signal, 6000.0, n / 2, n / 2) / 0.05), 0.0, 0.5);
}

TEST_F (MBandCompressorTest, UnequalLookaheadsStayAlignedAndReportTheLargestAsLatency)
{
    // The same impulse response as with no look-ahead at all, 5 ms (240 samples) later.
    auto impulseResponse = [] (float lo, float mid, float hi, int& latency)
    {
        MBandCompressorProcessor m;

        for (int band = 0; band < 3; ++band)
            m.getParam (3 + 7 * band)->setUnnormalisedValue (0.0f);

        // Proxies 7, 14 and 21 are the look-aheads of bands 0 to 2, set in milliseconds; 5 ms at
        // 48 kHz are the 240 samples expected below.
        m.getParam (7)->setUnnormalisedValue (lo);
        m.getParam (14)->setUnnormalisedValue (mid);
        m.getParam (21)->setUnnormalisedValue (hi);
        prepareEffect (m, 48000.0, 512);
        AsyncCallback::dispatchPending();
        latency = m.getLatencySamples();

        // The impulse comes after half a second of silence, past the fade-in. The 2048 samples
        // from there on cover the 240 of latency and the 1500 that are compared.
        juce::AudioBuffer<float> signal (2, 24000 + 2048);
        signal.clear();
        signal.setSample (0, 24000, 0.5f);
        signal.setSample (1, 24000, 0.5f);
        runBlocks (m, signal);
        return signal;
    };

    int latency = -1, none = -1;
    // The bands at 0 and 2 ms have to wait for the one at 5 ms; otherwise their parts would sum to
    // another response than the reference.
    const auto aligned = impulseResponse (5.0f, 0.0f, 2.0f, latency);
    const auto reference = impulseResponse (0.0f, 0.0f, 0.0f, none);
    EXPECT_EQ (latency, 240);
    EXPECT_EQ (none, 0);

    double worst = 0.0;

    for (int i = 0; i < 1500; ++i)
        worst = juce::jmax (worst, (double) std::abs (aligned.getSample (0, 24000 + 240 + i) - reference.getSample (0, 24000 + i)));

    EXPECT_LT (worst, 1.0e-5);
    EXPECT_LT (rms (aligned.getReadPointer (0, 24000), 240), 1.0e-6) << "nothing comes out early";
}

TEST_F (MBandCompressorTest, SessionsKeepTheMembersOwnSettingsAndAbsentOnesRestoreConstruction)
{
    // One setting goes in through a proxy, the other three directly at the members, so the session
    // has to carry more than the proxies' values.
    control (1, threshold).setUnnormalisedValue (-33.0f);
    mb.getCompressor (0).setCompressorMode (2);
    mb.getCompressor (2).getParam (P::stereoLinkIndex)->setUnnormalisedValue (40.0f);
    mb.getCrossover().getParam (MultiBandEQProcessor::freqLoIndex)->setUnnormalisedValue (350.0f);
    const auto session = mb.createSessionTree();

    MBandCompressorProcessor other;
    other.applySessionNow (session);
    EXPECT_NEAR (other.getParam (10)->getModulatedValue(), -33.0f, 0.01f);
    EXPECT_EQ (other.getCompressor (0).getCompressorMode(), 2);
    EXPECT_NEAR (other.getCompressor (2).getParam (P::stereoLinkIndex)->getModulatedValue(), 40.0f, 0.01f);
    EXPECT_NEAR (other.getCrossover().getParam (MultiBandEQProcessor::freqLoIndex)->getModulatedValue(), 350.0f, 0.5f);

    // The processor still holds the restored settings here. A tree without properties must bring
    // the construction values back, not leave the earlier session in place.
    other.loadExtraState (juce::ValueTree ("extra"));
    EXPECT_EQ (other.getCompressor (0).getCompressorMode(), 0);
    EXPECT_NEAR (other.getCompressor (2).getParam (P::stereoLinkIndex)->getModulatedValue(), 0.0f, 0.01f);
    EXPECT_NEAR (other.getCrossover().getParam (MultiBandEQProcessor::freqLoIndex)->getModulatedValue(), 200.0f, 0.5f);
    EXPECT_NEAR (other.getParam (10)->getModulatedValue(), -15.0f, 0.01f) << "the member's threshold at construction";
}
} // namespace

} // namespace m_band_compressor_processor_tests
