#include "FilterTestHarness.h"

#include "dsp/filters/BiquadFilter.h"
#include "dsp/filters/CreativeFilter.h"
#include "dsp/filters/Korg35Filter.h"
#include "dsp/filters/MultiPeakFilter.h"
#include "dsp/filters/OberheimFilter.h"
#include "dsp/filters/SallenKeyFilter.h"

#include <gtest/gtest.h>

namespace circuit_and_biquad_model_tests
{
using namespace filter_test;

namespace
{
constexpr double rate = 48000.0;

template <typename Model>
std::unique_ptr<Model> makeTyped (int topology, const FilterSettings& s, double sampleRate = rate)
{
    auto model = makeModel (topology, sampleRate, s);
    auto* typed = dynamic_cast<Model*> (model.get());
    EXPECT_NE (typed, nullptr);
    model.release();
    return std::unique_ptr<Model> (typed);
}

double smallSignalDb (FilterTopology& model, double frequency, double amplitude = 1.0e-4, double sampleRate = rate)
{
    return toDb (measureFundamentalGain (model, binFrequency (frequency, sampleRate, 4096), sampleRate, amplitude, 8192));
}

//==============================================================================
// Levels measured at the cutoff (or near DC) that the Parts' edge cases set: Sallen-Key's
// Q from its K, Korg35's resonance, Oberheim's mode-7 peak of about 2Q, the biquad
// cascade's held peak. Saturation 0 keeps Sallen-Key's input gain at 1.
struct LevelCase
{
    const char* what;
    int topology;
    FilterSettings settings;
    double frequency;
    double expectedDb;
    double toleranceDb;
};

const LevelCase levelCases[] {
    // K = 3 - 1 / max (Res, 0.5): Q 0.5 (-6 dB at the cutoff) at and below Res 0.5.
    { "Sallen-Key Res 0.3 gives K 1", 7, { 1, 1000.0f, 0.3f, 0.0f, 0.0f }, 1000.0, -6.02, 0.1 },
    { "Sallen-Key Res 0.5 gives K 1", 7, { 1, 1000.0f, 0.5f, 0.0f, 0.0f }, 1000.0, -6.02, 0.1 },
    { "Sallen-Key Res 2 gives Q 2", 7, { 1, 1000.0f, 2.0f, 0.0f, 0.0f }, 1000.0, 6.02, 0.1 },
    // K 2.9 is Q 10 (+20 dB); the leak above Res 2 takes 1.5 dB of it.
    { "Sallen-Key Res 10 gives K 2.9", 7, { 1, 1000.0f, 10.0f, 0.0f, 0.0f }, 1000.0, 18.5, 0.2 },
    // In a gain mode Boost is the resonance: a cut gives K 1; Shape is the gain 1 + 9 x Shape / 100.
    // An octave up, 1 + 9 x bp with bp = 2 c j / (-3 + 2 c j) and c = 3 - K = 2: |6.76 - 4.32 j|.
    { "Sallen-Key cut in the bell mode gives K 1", 7, { 7, 1000.0f, -12.0f, 100.0f, 0.0f }, 2000.0, 20.0 * std::log10 (std::hypot (6.76, 4.32)), 0.1 },
    { "Sallen-Key shelf at Shape 50", 7, { 5, 1000.0f, 0.0f, 50.0f, 0.0f }, 30.0, 20.0 * std::log10 (5.5), 0.1 },
    // Korg35: 1 / |(K + 1) s^2 + s + 1| at the cutoff is 1 / |j - K|.
    { "Korg35 Res 0 at the cutoff", 5, { 1, 1000.0f, 0.0f, 0.0f, 12.0f }, 1000.0, 0.0, 0.1 },
    { "Korg35 Res 0.99 at the cutoff", 5, { 1, 1000.0f, 0.99f, 0.0f, 12.0f }, 1000.0, -20.0 * std::log10 (std::sqrt (1.0 + 1.98 * 1.98)), 0.1 },
    { "Korg35 resonance limited to 1.98", 5, { 1, 1000.0f, 10.0f, 0.0f, 12.0f }, 1000.0, -20.0 * std::log10 (std::sqrt (1.0 + 1.98 * 1.98)), 0.1 },
    { "Korg35 peak of Q sqrt (K + 1) below the cutoff", 5, { 1, 1000.0f, 0.99f, 0.0f, 12.0f }, 1000.0 / std::sqrt (2.98), 20.0 * std::log10 (std::sqrt (2.98)), 0.2 },
    // Oberheim mode 7 (LP - 2 BP + HP) at Res 10, one stage: Q = 20 / (2 cos 45 deg) = 14.1, so
    // 2Q = 28.3 at the cutoff over the low-pass level at DC.
    { "Oberheim mode 7 peak of 2Q", 4, { 7, 1000.0f, 10.0f, 0.0f, 12.0f }, 1000.0, 20.0 * std::log10 (0.75 * 28.28), 0.3 },
    { "Oberheim mode 7 at DC", 4, { 7, 1000.0f, 10.0f, 0.0f, 12.0f }, 20.0, 20.0 * std::log10 (0.75), 0.05 },
    // Four sections of Q 10: an 80 dB peak held to +24 dB by a makeup of -56 dB.
    { "Biquad cascade peak held at +24 dB", 6, { 1, 1000.0f, 10.0f, 0.0f, 48.0f }, 1000.0, 24.0, 0.2 },
    { "Biquad makeup on top of a Q 0.707 cascade", 6, { 1, 1000.0f, 0.707f, 24.0f, 48.0f }, 30.0, 24.0, 0.05 },
    // Harmonic's peak mode at Boost 0 is the input.
    { "MultiPeak bell at 0 dB", 8, { 7, 1000.0f, 0.0f, 0.0f, 12.0f }, 1000.0, 0.0, 0.01 },
};

TEST (CircuitModelLevels, MeasuredAtTheEdgeCases)
{
    for (const auto& c : levelCases)
    {
        auto model = makeModel (c.topology, rate, c.settings);
        EXPECT_NEAR (smallSignalDb (*model, c.frequency, c.topology == 5 ? 1.0e-6 : 1.0e-4), c.expectedDb, c.toleranceDb) << c.what;
    }
}

//==============================================================================
TEST (SallenKeyLoop, LoudInputRaisesKUpToTheBound)
{
    for (auto cutoff : { 100.0f, 1000.0f, 15000.0f })
    {
        auto model = makeTyped<SallenKeyFilter> (7, { 1, cutoff, 10.0f, 100.0f, 100.0f });
        const auto smallK = model->getFeedbackGain();
        auto highest = 0.0;
        auto peak = 0.0f;

        for (int i = 0; i < 48000; ++i)
        {
            const auto y = model->processSample (10.0f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * i / rate));
            highest = std::max (highest, model->getLastLoopGain());
            peak = std::max (peak, std::abs (y));
            ASSERT_TRUE (std::isfinite (y));
        }

        EXPECT_NEAR (smallK, 2.9, 1.0e-6);
        EXPECT_GT (highest, smallK) << cutoff;
        EXPECT_LE (highest, model->getLoopGainBound() + 1.0e-9) << cutoff;
        EXPECT_LT (peak, 200.0f) << cutoff;
    }
}

// Sallen-Key keeps its own mode: the base mode stays as it was.
TEST (SallenKeyLoop, KeepsItsOwnMode)
{
    SallenKeyFilter model;
    model.prepare ({ rate, 512, 1 });
    model.setFilterMode (2);
    EXPECT_EQ (model.getOwnMode(), 2);
    EXPECT_EQ (model.getFilterMode(), FilterMode::lowPass);
}

//==============================================================================
// Stage counts: the Slope knob's 12 dB per stage, the last one blended.
TEST (CascadeStages, SlopeSetsStagesAndBlend)
{
    struct StageCase
    {
        float slope;
        int oberheimStages;
        float secondBlend;
        float biquadSections;
    };

    for (const auto& c : { StageCase { 12.0f, 1, 0.0f, 1.0f }, StageCase { 18.0f, 2, 0.5f, 1.5f }, StageCase { 48.0f, 4, 1.0f, 4.0f }, StageCase { 96.0f, 8, 1.0f, 8.0f } })
    {
        const auto oberheim = makeTyped<OberheimFilter> (4, { 1, 1000.0f, 0.707f, 0.0f, c.slope });
        EXPECT_EQ (oberheim->getNumStages(), c.oberheimStages) << c.slope;
        EXPECT_EQ (oberheim->getStageBlend (1), c.secondBlend) << c.slope;
        EXPECT_EQ (makeTyped<BiquadFilter> (6, { 1, 1000.0f, 0.707f, 0.0f, c.slope })->getSectionCount(), c.biquadSections) << c.slope;
    }

    // Low-pass attenuation above the cutoff adds up section by section; 18 dB lies between.
    const auto stopDb = [] (float slope) { auto m = makeModel (6, rate, { 1, 1000.0f, 0.707f, 0.0f, slope }); return toDb (measureSineGain (*m, binFrequency (2000.0, rate, 4096), rate)); };
    const auto one = stopDb (12.0f);
    EXPECT_NEAR (stopDb (48.0f), 4.0 * one, 0.05);
    EXPECT_NEAR (stopDb (96.0f), 8.0 * one, 0.5);
    EXPECT_LT (stopDb (18.0f), one - 2.0);
    EXPECT_GT (stopDb (18.0f), 2.0 * one + 2.0);
}

//==============================================================================
TEST (MultiPeakLimits, PeaksAndResonanceAreHeld)
{
    const auto high = makeTyped<MultiPeakFilter> (8, { 1, 12000.0f, 0.707f, 0.0f, 12.0f }, 44100.0);
    const float expected[] { 12000.0f, 15000.0f, 18000.0f, 21168.0f };

    for (int i = 0; i < MultiPeakFilter::numPeaks; ++i)
        EXPECT_FLOAT_EQ (high->getPeakFrequency (i, 44100.0f), expected[i]) << i;

    EXPECT_FLOAT_EQ (makeTyped<MultiPeakFilter> (8, { 1, 1000.0f, 0.05f, 0.0f, 12.0f })->getResonance(), 0.1f);
    EXPECT_FLOAT_EQ (makeTyped<MultiPeakFilter> (8, { 1, 1000.0f, 50.0f, 0.0f, 12.0f })->getResonance(), 20.0f);
}

TEST (Korg35Drive, PinnedFromFivePointSixPercent)
{
    for (auto [knob, drive] : { std::pair { 0.0f, 0.5f }, std::pair { 2.0f, 7.5f }, std::pair { 5.6f, 20.0f }, std::pair { 100.0f, 20.0f } })
        EXPECT_FLOAT_EQ (makeTyped<Korg35Filter> (5, { 1, 1000.0f, 0.707f, knob, 12.0f })->getDriveGain(), drive) << knob;
}

//==============================================================================
// Each knob of each model, moved over its whole travel with the others at their
// defaults: the level at a probe frequency moves one way only and by an audible amount;
// where a knob is a gain, its ends land where the knob says.
struct KnobCase
{
    const char* what;
    int topology;
    int mode;
    int knob;
    double probe;
    double amplitude; // small: the linear response; loud: what the saturation leaves
    bool rising;
    double minDb = std::numeric_limits<double>::quiet_NaN(); // level at the knob's ends, when the knob says it
    double maxDb = std::numeric_limits<double>::quiet_NaN();
    float otherKnob1 = std::numeric_limits<float>::quiet_NaN(); // a knob-1 value other than the default
    double leastChangeDb = 1.0;
};

const KnobCase knobCases[] {
    { "Biquad Q", 6, 1, 1, 1000.0, 1.0, true, -40.0, 20.0 },
    { "Biquad Gain is the makeup in dB", 6, 1, 2, 30.0, 1.0, true, -24.0, 24.0 },
    { "Biquad Slope", 6, 1, 3, 4000.0, 1.0, false },
    { "Biquad Boost is the bell in dB", 6, 7, 1, 1000.0, 1.0, true, -24.0, 24.0 },
    { "Biquad gain-set Q narrows the bell", 6, 7, 2, 1400.0, 1.0, false, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 12.0f },
    { "Biquad shelf Boost", 6, 5, 1, 30.0, 1.0, true, -24.0, 24.0 },
    { "MultiPeak Res", 8, 3, 1, 1100.0, 1.0e-3, false },
    { "MultiPeak Drive", 8, 1, 2, 100.0, 2.0, false },
    { "MultiPeak Boost is the bell", 8, 7, 1, 1000.0, 1.0e-3, true },
    { "MultiPeak Shape narrows the bell", 8, 7, 2, 1100.0, 1.0e-3, false, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), 12.0f },
    { "Sallen-Key Res", 7, 1, 1, 1000.0, 1.0e-4, true },
    // Drive reaches the low-pass only through the envelope's lift of K, which the feedback clip holds.
    { "Sallen-Key Drive raises K with the envelope", 7, 1, 2, 110.0, 1.0, true, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 0.2 },
    { "Sallen-Key Saturation is the input gain", 7, 1, 3, 30.0, 1.0e-4, true, 0.0, 20.0 },
    { "Sallen-Key Shape is the shelf gain", 7, 5, 2, 30.0, 1.0e-4, true },
    { "Korg35 Res", 5, 1, 1, 500.0, 1.0e-6, true },
    { "Korg35 Drive", 5, 1, 2, 100.0, 1.0, false },
    { "Oberheim Res", 4, 1, 1, 1000.0, 1.0e-4, true },
    { "Oberheim Drive", 4, 1, 2, 30.0, 1.0e-4, true },
    { "Oberheim Slope", 4, 1, 3, 4000.0, 1.0e-4, false },
    { "Oberheim Boost", 4, 5, 1, 30.0, 1.0e-4, true },
};

TEST (FilterKnobMapping, EveryKnobMovesOneWayOverItsTravel)
{
    for (const auto& c : knobCases)
    {
        const auto reference = createTopology (c.topology);
        const auto& info = reference->getParameterInfoForMode (c.knob, c.mode);
        std::vector<double> levels;

        for (int step = 0; step <= 8; ++step)
        {
            FilterSettings s { c.mode,
                               reference->getParameterInfoForMode (0, c.mode).defaultValue,
                               std::isnan (c.otherKnob1) ? reference->getParameterInfoForMode (1, c.mode).defaultValue : c.otherKnob1,
                               reference->getParameterInfoForMode (2, c.mode).defaultValue,
                               reference->getParameterInfoForMode (3, c.mode).defaultValue };
            const auto value = info.min + (info.max - info.min) * (float) step / 8.0f;
            (c.knob == 1 ? s.resonance : c.knob == 2 ? s.drive : s.slope) = value;
            auto model = makeModel (c.topology, rate, s);
            levels.push_back (smallSignalDb (*model, c.probe, c.amplitude));
        }

        for (size_t i = 1; i < levels.size(); ++i)
            EXPECT_TRUE (c.rising ? levels[i] >= levels[i - 1] - 0.01 : levels[i] <= levels[i - 1] + 0.01) << c.what << " step " << i << ": " << levels[i - 1] << " then " << levels[i] << " dB";

        EXPECT_GT (std::abs (levels.back() - levels.front()), c.leastChangeDb) << c.what;

        if (! std::isnan (c.minDb))
        {
            EXPECT_NEAR (levels.front(), c.minDb, 0.2) << c.what;
            EXPECT_NEAR (levels.back(), c.maxDb, 0.2) << c.what;
        }
    }
}

//==============================================================================
// Through the holder, the sound does not depend on how the host slices it into blocks.
TEST (CircuitModelHolder, BlockSizeDoesNotChangeTheSound)
{
    const auto input = makeTestSignal (16384, 1.0f, rate);

    for (auto topology : { 4, 5, 6, 7, 8 })
    {
        auto run = [&] (int callSize)
        {
            CreativeFilter filter;
            filter.setFilterMode (1);
            filter.prepare ({ rate, 8192, 1 });
            filter.setTopology (topology);
            std::vector<float> samples (input);

            for (int start = 0; start < (int) samples.size(); start += callSize)
                filter.processMono (samples.data() + start, std::min (callSize, (int) samples.size() - start));

            return samples;
        };

        const auto reference = run (8192);
        EXPECT_TRUE (std::all_of (reference.begin(), reference.end(), [] (float x) { return std::isfinite (x); })) << topology;

        for (auto size : { 1, 2, 3, 5, 8, 64, 511, 4096 })
            EXPECT_EQ (run (size), reference) << "topology " << topology << " block " << size;
    }
}

TEST (BiquadLowPass, IsTheAudioEqDesignRunAsJuceRunsItBitForBit)
{
    // Swept every sample, as a moving cutoff redesigns it: each section must be JUCE's low-pass
    // design at the held cutoff, run in transposed direct form II, down to the last bit.
    struct Case
    {
        double sampleRate;
        float quality, slope;
    };

    const Case cases[] { { 44100.0, 0.707f, 12.0f }, { 48000.0, 0.3f, 36.0f }, { 96000.0, 4.0f, 12.0f }, { 96000.0, 2.0f, 24.0f }, { 48000.0, 0.01f, 12.0f } };

    for (const auto& c : cases)
    {
        const FilterSettings settings { FilterMode::lowPass, 1000.0f, c.quality, 0.0f, c.slope };
        auto model = makeTyped<BiquadFilter> (6, settings, c.sampleRate);
        const auto sections = (int) (c.slope / 12.0f);
        std::vector<juce::dsp::IIR::Filter<double>> reference ((size_t) sections);
        const auto input = makeTestSignal (4096, 0.8f, c.sampleRate);
        const auto sweep = makeCutoffSweep ((int) input.size(), 10.0f, 30000.0f);

        for (size_t i = 0; i < input.size(); ++i)
        {
            model->setParameters (sweep[i], c.quality, 0.0f, c.slope);
            const auto held = juce::jlimit (20.0f, 0.48f * (float) c.sampleRate, sweep[i]);
            const juce::dsp::IIR::Coefficients<double>::Ptr design (
                new juce::dsp::IIR::Coefficients<double> (juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (c.sampleRate, held, c.quality)));
            auto expected = (double) input[i];

            for (auto& section : reference)
            {
                section.coefficients = design;
                expected = section.processSample (expected);
            }

            ASSERT_EQ (model->processSample (input[i]), (float) expected) << "rate " << c.sampleRate << ", Q " << c.quality << ", slope " << c.slope
                                                                           << ", sample " << i << " at " << sweep[i] << " Hz";
        }
    }
}
} // namespace

} // namespace circuit_and_biquad_model_tests
