/*
 * Checks an effect built around a 31-band graphic equaliser, with a limiter and a filter that can
 * each be switched by a parameter. Tests isolate a section by switching others off: the equaliser
 * is compared with a stand-alone one, the limiter with fixed points and a sweep, and the filter by
 * its gain at 16 kHz. Parameters are set before prepareAndSettle, and a silent second usually
 * follows so that the judged signal meets a settled effect. Further tests cover the session round
 * trip and real-time use.
 */
#include "effects/EffectFactory.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/drive/ZestoraProcessor.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace zestora_processor_tests
{
namespace
{
using namespace effect_testing;
using P = ZestoraProcessor::Param;

class Zestora : public testing_support::TempDataFolderTest
{
};

void switchOn (ZestoraProcessor& fx) { fx.getParam (P::enabledIndex)->setUnnormalisedValue (1.0f); }

TEST_F (Zestora, FactoryMakesItWithItsParameterNamesOrderRangesAndToggles)
{
    struct Row
    {
        int index;
        const char* id;
        const char* shown;
        float start, end, value;
    };

    // Hosts and sessions address these parameters by index and name; MIDI learn by the bands' ids.
    const Row rows[] {
        { 0, "intPlugEnabled", nullptr, 0.0f, 1.0f, 0.0f },
        { 1, "Mix", nullptr, 0.0f, 100.0f, 100.0f },
        { 2, "Use Limiter", "Limit", 0.0f, 1.0f, 0.0f },
        { 3, "Q", "Q", 0.1f, 20.0f, 0.7071f },
        { 4, "Filter Mix", "Filter", 0.0f, 1.0f, 1.0f },
        { 5, "0Band21", "Freq 21", -100.0f, 20.0f, 0.0f },
        { 20, "15Band881", "Freq 881", -100.0f, 20.0f, 0.0f },
        { 35, "30Band20000", "Freq 20000", -100.0f, 20.0f, 0.0f },
    };

    // Every band in the graphic equaliser's order, under its learn id and its "Freq" name.
    auto effect = makeCheckedFactoryEffect (
        ZestoraProcessor::effectTypeId, "Zestora",
        { "intPlugEnabled", "Mix", "Use Limiter", "Q", "Filter Mix", "0Band21", "1Band25", "2Band34", "3Band47",
          "4Band65", "5Band88", "6Band118", "7Band155", "8Band199", "9Band253", "10Band317", "11Band394",
          "12Band485", "13Band595", "14Band725", "15Band881", "16Band1068", "17Band1294", "18Band1567", "19Band1899",
          "20Band2305", "21Band2804", "22Band3421", "23Band4189", "24Band5150", "25Band6362", "26Band7901",
          "27Band9869", "28Band12404", "29Band15695", "30Band20000" },
        { "Enabled", "Mix", "Limit", "Q", "Filter", "Freq 21", "Freq 25", "Freq 34", "Freq 47", "Freq 65", "Freq 88",
          "Freq 118", "Freq 155", "Freq 199", "Freq 253", "Freq 317", "Freq 394", "Freq 485", "Freq 595", "Freq 725",
          "Freq 881", "Freq 1068", "Freq 1294", "Freq 1567", "Freq 1899", "Freq 2305", "Freq 2804", "Freq 3421",
          "Freq 4189", "Freq 5150", "Freq 6362", "Freq 7901", "Freq 9869", "Freq 12404", "Freq 15695", "Freq 20000" });
    ASSERT_NE (effect, nullptr);
    ASSERT_EQ (effect->getParameters().size(), (int) P::numParams);

    // The rows hold the first, middle and last of the 31 bands, at 5 + 0, 5 + 15 and 5 + 30; the
    // lists above cover the names in between.
    for (const auto& r : rows)
    {
        expectParameterAt (*effect, r.index, r.id, r.shown, r.start, r.end);
        auto* param = effect->getParam (r.index);
        ASSERT_NE (param, nullptr);
        // The tolerance follows the range: 0.12 dB for a band that spans 120 dB, 0.001 for a
        // switch from 0 to 1.
        EXPECT_NEAR (param->getModulatedValue(), r.value, 1.0e-3f * (r.end - r.start));
    }

    for (const auto& [index, colour, brightness] : { std::tuple { 2, 0xff008080u, 0.5f }, { 4, 0xff800080u, 0.3f } })
    {
        auto* vo = effect->getParam (index)->getValueObject();
        EXPECT_TRUE (vo->isInteger.load());
        EXPECT_EQ (vo->getColour(), juce::Colour (colour).withBrightness (brightness));
    }
}

TEST_F (Zestora, AFreshInstanceIsOffAndPassesTheBlockUntouched)
{
    ZestoraProcessor fx;
    prepareAndSettle (fx, 48000.0, 256);
    runSilentSecond (fx, 256);
    auto block = noiseBlock (2, 256, 5);
    const juce::AudioBuffer<float> input (block);
    runBlocks (fx, block, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (block.getSample (ch, i), input.getSample (ch, i));
}

TEST_F (Zestora, WithLimiterAndFilterOffItIsTheGraphicEqualiser)
{
    ZestoraProcessor fx;
    switchOn (fx);
    // The filter is on by default, so it has to be switched off here; the limiter starts off.
    fx.getParam (P::filterMixIndex)->setUnnormalisedValue (0.0f);
    fx.getParam (P::qIndex)->setUnnormalisedValue (2.0f);
    // Offsets count from the first band: 12 is the 485 Hz band and 25 the 6362 Hz one.
    fx.getParam (P::firstBandIndex + 12)->setUnnormalisedValue (9.0f);
    fx.getParam (P::firstBandIndex + 25)->setUnnormalisedValue (-12.0f);

    // The stand-alone equaliser takes its parameters from the effect's own one as normalised
    // values. This happens before either is prepared, so it relies on settings made on the effect
    // reaching its equaliser at once.
    GraphicEQProcessor eq (31);
    for (int p = 0; p < eq.getNumParams(); ++p)
        eq.getParam (p)->setValueInternal (fx.getEqualiser().getParam (p)->getValue(), false);

    // Both get the same preparation, silence and block length, so that their filter states run in
    // step.
    prepareAndSettle (fx, 48000.0, 200);
    prepareAndSettle (eq, 48000.0, 200);
    runSilentSecond (fx, 200);
    runSilentSecond (eq, 200);
    auto a = noiseBlock (2, 4000, 9);
    auto b = a;
    runBlocks (fx, a, 200);
    runBlocks (eq, b, 200);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_NEAR (a.getSample (ch, i), b.getSample (ch, i), 1.0e-6f) << ch << " " << i;
}

TEST_F (Zestora, LimiterPassesFullScaleFallsBackAboveItAndNeverExceedsIt)
{
    // The curve reaches 1 at an input of 1 and comes down again beyond it: 3.0 gives only 0.84,
    // close to the 0.80 that 0.5 gives. Louder input can therefore come out quieter. The points at
    // 1 and -1 have a tight tolerance because they are the peaks that touch full scale.
    for (const auto& [in, out, tolerance] : { std::tuple { 0.5f, 0.80f, 0.005f }, { 1.0f, 1.0f, 1.0e-6f }, { 3.0f, 0.84f, 0.01f },
                                               { -1.0f, -1.0f, 1.0e-6f }, { 0.0f, 0.0f, 0.0f } })
        EXPECT_NEAR (ZestoraProcessor::limit (in), out, tolerance) << "input " << in;

    // The sweep adds 0.01 in float some 4000 times, so rounding builds up and x may miss 1 itself;
    // the table above covers that peak.
    for (float x = -20.0f; x <= 20.0f; x += 0.01f)
        ASSERT_LE (std::abs (ZestoraProcessor::limit (x)), 1.0f) << x;

    // Through the effect: hot noise comes out within full scale.
    ZestoraProcessor fx;
    switchOn (fx);
    fx.getParam (P::useLimiterIndex)->setUnnormalisedValue (1.0f);
    fx.getParam (P::filterMixIndex)->setUnnormalisedValue (0.0f);
    prepareAndSettle (fx, 48000.0, 64);
    runSilentSecond (fx, 64);
    auto block = noiseBlock (2, 4800, 8);
    block.applyGain (8.0f);
    runBlocks (fx, block, 64);
    EXPECT_LE (block.getMagnitude (0, block.getNumSamples()), 1.0f);
}

TEST_F (Zestora, FilterTakesAbout19DecibelsOffSixteenKilohertz)
{
    double gains[2] {};

    // The two effects differ only in the filter switch. Subtracting their gains cancels whatever
    // the rest of the effect does at 16 kHz, so the -19 dB belongs to the filter alone.
    for (const int filterOn : { 0, 1 })
    {
        ZestoraProcessor fx;
        switchOn (fx);
        fx.getParam (P::filterMixIndex)->setUnnormalisedValue ((float) filterOn);
        prepareAndSettle (fx, 48000.0, 512);
        runSilentSecond (fx, 512);
        gains[filterOn] = sineGainDb ([&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer m; fx.processBlock (b, m); }, 16000.0, 48000.0);
    }

    EXPECT_NEAR (gains[1] - gains[0], -19.0, 1.0);
}

TEST_F (Zestora, BlocksOfAnyLengthAndChannelCountAreProcessedWithoutAllocating)
{
    ZestoraProcessor fx;
    switchOn (fx);
    fx.getParam (P::useLimiterIndex)->setUnnormalisedValue (1.0f);
    fx.getParam (P::filterMixIndex)->setUnnormalisedValue (0.0f);
    prepareAndSettle (fx, 48000.0, 128);
    runSilentSecond (fx, 128);
    juce::MidiBuffer midi;

    // A mono block is limited on its one channel; longer and shorter blocks than prepared need no new buffers.
    for (const auto& [channels, n] : { std::pair { 1, 128 }, { 1, 77 }, { 2, 1000 }, { 2, 5 }, { 1, 4096 } })
    {
        // Built and amplified before the counter starts, so its own allocation is not counted. The
        // gain of 3 makes the bound of 1 below a demand on the limiter.
        auto block = noiseBlock (channels, n, n);
        block.applyGain (3.0f);
        const testing_support::ScopedAllocationCounter counter;
        fx.processBlock (block, midi);
        EXPECT_EQ (counter.count(), 0u) << channels << " x " << n;
        EXPECT_TRUE (isFinite (block));
        EXPECT_LE (block.getMagnitude (0, n), 1.0f) << channels << " x " << n;
    }
}

TEST_F (Zestora, LoadingRestoresTheCompressorAndTheEqualiser)
{
    ZestoraProcessor fx;
    using C = CompressorProcessor::Param;
    fx.getCompressor().getParam (C::attackIndex)->setUnnormalisedValue (3.0f);
    fx.getEqualiser().getParam (GraphicEQProcessor::firstBandIndex + 3)->setUnnormalisedValue (-7.0f);
    // Taken before the values are changed again, so a load that did nothing would leave 0.25 and 0
    // in place and fail.
    const auto session = fx.createSessionTree();

    fx.getCompressor().getParam (C::attackIndex)->setUnnormalisedValue (0.25f);
    fx.getEqualiser().getParam (GraphicEQProcessor::firstBandIndex + 3)->setUnnormalisedValue (0.0f);
    fx.applySessionNow (session);

    EXPECT_NEAR (fx.getCompressor().getParam (C::attackIndex)->getModulatedValue(), 3.0f, 0.01f);
    // The band was set on the equaliser but is read through the effect's own parameter, so this
    // also needs the two to agree after loading.
    EXPECT_NEAR (fx.getParam (P::firstBandIndex + 3)->getModulatedValue(), -7.0f, 0.05f);
}

TEST_F (Zestora, StaysFiniteRealtimeSafeAndRecoversForEveryBlockRateAndSignal)
{
    for (const double rate : sampleRates)
        for (const int block : blockSizes)
            for (const auto signal : signals)
            {
                ZestoraProcessor fx;
                switchOn (fx);
                // With the limiter switched on and the filter on by default, both run together
                // with the equaliser. A new effect for each combination keeps a bad value left by
                // one signal from reaching the next.
                fx.getParam (P::useLimiterIndex)->setUnnormalisedValue (1.0f);
                const auto report = runOnAudioThread (fx, rate, block, signal, block < 64 ? 40 : 6);
                SCOPED_TRACE (juce::String (rate) + ", block " + juce::String (block) + ", " + signalName (signal));
                expectRealtimeSafe (report);
            }
}
} // namespace

} // namespace zestora_processor_tests
