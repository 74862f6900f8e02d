#include "effects/LinearResponseSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/space/ReverbWetPath.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace linear_path_tests
{
// The linear paths of the built-in effects: what they add besides the signal, and
// how their responses hold across sample rates.
namespace
{
using namespace effect_testing;

class LinearPath : public testing_support::TempDataFolderTest
{
};

struct LinearEffect
{
    const char* name;
    std::function<std::unique_ptr<InternalPlugin>()> make; // at its unity settings
    std::vector<double> frequencies { 50.0, 1000.0 };
    float amplitude = 0.5f;
};

void switchOn (InternalPlugin& effect) { effect.getParam (0)->setUnnormalisedValue (1.0f); }

const LinearEffect unityEffects[] {
    { "Fuzzwhorl without drive or compression", []
      {
          auto fx = std::make_unique<OverdriveProcessor>();
          switchOn (*fx);
          fx->getParam (OverdriveProcessor::preGainIndex)->setUnnormalisedValue (0.0f);
          fx->getParam (OverdriveProcessor::thresholdIndex)->setUnnormalisedValue (0.0f);
          fx->getParam (OverdriveProcessor::ratioIndex)->setUnnormalisedValue (0.1f);
          return std::unique_ptr<InternalPlugin> (std::move (fx));
      },
      // Its compressor's knee reaches 12 dB below its highest threshold, and "Ratio" is the
      // share of the excess taken off (1 limits): louder sines ride a 50 Hz wave's envelope
      // there, 62 dB down at Ratio 1. A sine below the knee meets its linear path alone.
      { 50.0, 1000.0 }, 0.1f },
    { "Graphic Equalizer, every band at 0 dB", [] { return std::unique_ptr<InternalPlugin> (std::make_unique<GraphicEQProcessor> (31)); } },
    { "Zestora without limiter or filter", []
      {
          auto fx = std::make_unique<ZestoraProcessor>();
          switchOn (*fx);
          fx->getParam (ZestoraProcessor::useLimiterIndex)->setUnnormalisedValue (0.0f);
          fx->getParam (ZestoraProcessor::filterMixIndex)->setUnnormalisedValue (0.0f);
          return std::unique_ptr<InternalPlugin> (std::move (fx));
      } },
    { "MultiBand EQ, every band at 0 dB", [] { return std::unique_ptr<InternalPlugin> (std::make_unique<MultiBandEQProcessor>()); } },
};

/** What is left of a sine of frequency through a fresh effect, in dB below the sine, read
    over half a second after a second and a half. */
double residualOfSine (const LinearEffect& e, double frequency, double rate)
{
    // The chain's rate is the shared one, which sets the detectors' time constants.
    ScopedSharedTransport shared (rate, 120.0, 4);
    auto effect = e.make();
    prepareAndSettle (*effect, rate, 512);
    runSilentSecond (*effect, 512);

    const int settle = (int) (1.5 * rate), window = (int) (0.5 * rate);
    auto signal = sineBlock (2, settle + window, frequency, rate, e.amplitude);
    runBlocks (*effect, signal, 512);
    return residualBelowSineDb (signal.getReadPointer (0, settle), window, frequency, rate);
}

// A sine through each linear path at unity settings comes out with nothing more than
// 110 dB below it: single-precision recursions tuned far below the rate (a 5 Hz DC
// blocker, 20-50 Hz band edges) leave their rounding noise 36-74 dB down instead.
TEST_F (LinearPath, AtUnitySettingsAddsNothingWithin110dBOfASine)
{
    for (const auto& e : unityEffects)
        for (double rate : { 44100.0, 96000.0, 192000.0 })
            for (double frequency : e.frequencies)
                EXPECT_GT (residualOfSine (e, frequency, rate), 110.0) << e.name << " at " << rate << " Hz, a " << frequency << " Hz sine";
}
//==============================================================================
struct RateCase
{
    const char* name;
    std::function<std::unique_ptr<InternalPlugin>()> make;
    std::function<void (InternalPlugin&)> set; // a setting on top of the defaults (none: the defaults)
};

void setUnits (InternalPlugin& effect, std::initializer_list<std::pair<int, float>> values)
{
    for (auto [index, value] : values)
        effect.getParam (index)->setUnnormalisedValue (value);
}

std::vector<RateCase> rateCases()
{
    using M = MultiBandEQProcessor;
    using G = GraphicEQProcessor;
    const auto multiBand = [] { return std::unique_ptr<InternalPlugin> (std::make_unique<M>()); };
    const auto graphic = [] { return std::unique_ptr<InternalPlugin> (std::make_unique<G> (31)); };
    const auto fuzz = unityEffects[0].make;

    return {
        { "MultiBand EQ at its defaults", multiBand, {} },
        { "MultiBand EQ, Low +6, Mid -12, Freq Lo 300 Hz", multiBand, [] (InternalPlugin& e) { setUnits (e, { { M::lowIndex, 6.0f }, { M::midIndex, -12.0f }, { M::freqLoIndex, 300.0f } }); } },
        { "MultiBand EQ, Mid Hi -20, Hi +6, Freq Hi 3 kHz", multiBand, [] (InternalPlugin& e) { setUnits (e, { { M::midHiIndex, -20.0f }, { M::hiIndex, 6.0f }, { M::freqHiIndex, 3000.0f } }); } },
        { "Fuzzwhorl's tone path at its defaults", fuzz, {} },
        { "Graphic Equalizer at its defaults", graphic, {} },
        { "Graphic Equalizer, Q 1.5, 20 kHz band +12, 12.4 kHz band -12, 394 Hz band +9", graphic,
          [] (InternalPlugin& e) { setUnits (e, { { G::qIndex, 1.5f }, { G::firstBandIndex + 30, 12.0f }, { G::firstBandIndex + 28, -12.0f }, { G::firstBandIndex + 11, 9.0f } }); } },
        { "Graphic Equalizer, Q 0.3, bands alternately -6 and +6", graphic,
          [] (InternalPlugin& e)
          {
              e.getParam (G::qIndex)->setUnnormalisedValue (0.3f);

              for (int i = 0; i < 31; ++i)
                  e.getParam (G::firstBandIndex + i)->setUnnormalisedValue (i % 2 == 0 ? -6.0f : 6.0f);
          } },
    };
}

// Slots run at twice the host's rate below 96 kHz: hosts at 44.1, 96 and 192 kHz run the
// effects at 88.2, 96 and 192 kHz. At each, a setting must sound the same below 16 kHz.
TEST_F (LinearPath, MagnitudeResponseMatchesAcrossRatesWithinATenthOfADecibel)
{
    const double rates[] { 88200.0, 96000.0, 192000.0 };
    const double frequencies[] { 50.0, 200.0, 1000.0, 3000.0, 8000.0, 12000.0, 15500.0 };

    for (const auto& c : rateCases())
    {
        std::array<std::array<double, std::size (frequencies)>, std::size (rates)> levels {};

        for (size_t r = 0; r < std::size (rates); ++r)
        {
            ScopedSharedTransport shared (rates[r], 120.0, 4);
            auto effect = c.make();

            if (c.set)
                c.set (*effect);

            prepareAndSettle (*effect, rates[r], 512);
            runSilentSecond (*effect, 512);
            juce::MidiBuffer midi;

            for (size_t k = 0; k < std::size (frequencies); ++k)
                levels[r][k] = steadyGainDb ([&] (juce::AudioBuffer<float>& b) { effect->processBlock (b, midi); }, frequencies[k], rates[r]);
        }

        for (size_t k = 0; k < std::size (frequencies); ++k)
            for (size_t r = 1; r < std::size (rates); ++r)
                EXPECT_NEAR (levels[r][k], levels[0][k], 0.1)
                    << c.name << " at " << frequencies[k] << " Hz: " << rates[r] << " Hz against " << rates[0] << " Hz";
    }
}

//==============================================================================
/** The time in seconds the energy of the reverberator's impulse response takes to fall by
    60 dB in a band (from its backward-integrated fall between -5 and -35 dB). */
double reverbDecaySeconds (double rate, ReverbWetPath::Settings settings, double lowHz, double highHz)
{
    ReverbWetPath path;
    path.setSettings (settings);
    constexpr int blockSize = 512;
    path.prepare (rate, blockSize);

    const int length = (int) (6.0 * rate);
    std::vector<double> energy ((size_t) length);
    juce::AudioBuffer<float> input (2, blockSize);
    using Coefficients = juce::dsp::IIR::Coefficients<double>;
    juce::dsp::IIR::Filter<double> stages[4];
    stages[0].coefficients = stages[1].coefficients = Coefficients::makeHighPass (rate, lowHz);
    stages[2].coefficients = stages[3].coefficients = Coefficients::makeLowPass (rate, highHz);

    for (int start = 0; start < length; start += blockSize)
    {
        input.clear();

        if (start == 0)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, 0, 1.0f);

        path.render (input, blockSize);

        for (int i = 0; i < blockSize && start + i < length; ++i)
        {
            auto y = (double) path.getWet().getSample (0, i);

            for (auto& f : stages)
                y = f.processSample (y);

            energy[(size_t) (start + i)] = y * y;
        }
    }

    for (int i = length - 2; i >= 0; --i)
        energy[(size_t) i] += energy[(size_t) i + 1];

    auto crossing = [&] (double db)
    {
        const double level = energy[0] * std::pow (10.0, db / 10.0);

        for (int i = 0; i < length; ++i)
            if (energy[(size_t) i] < level)
                return (double) i / rate;

        return (double) length / rate;
    };

    return 2.0 * (crossing (-35.0) - crossing (-5.0));
}

// The reverberator was tuned for 44100 Hz at every rate: Size 50 % decayed in 1.08 s at
// 44.1 kHz but 0.25 s at 192 kHz. Decay, in the bass and in the treble its damping shapes,
// now holds within 5 % at every rate.
TEST_F (LinearPath, ReverbDecayTimeAndToneMatchAcrossRates)
{
    const ReverbWetPath::Settings settings[] { { 0.5f, 0.5f, 1.0f, 0.0f }, { 0.9f, 0.2f, 1.0f, 0.0f }, { 0.2f, 0.9f, 1.0f, 0.0f } };

    const std::pair<double, double> bands[] { { 100.0, 2000.0 }, { 4000.0, 12000.0 } };

    for (const auto& s : settings)
        for (auto [low, high] : bands)
        {
            const double reference = reverbDecaySeconds (44100.0, s, low, high);

            for (double rate : { 88200.0, 96000.0, 192000.0 })
                EXPECT_NEAR (reverbDecaySeconds (rate, s, low, high), reference, 0.05 * reference)
                    << "Size " << s.roomSize << ", Damping " << s.damping << ", " << low << "-" << high << " Hz at " << rate << " Hz";
        }
}
} // namespace

} // namespace linear_path_tests
