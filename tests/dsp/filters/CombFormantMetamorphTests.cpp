#include "FilterTestHarness.h"

#include "dsp/filters/AdvancedComb.h"
#include "dsp/filters/CombResonator.h"
#include "dsp/filters/CreativeFilter.h"
#include "dsp/filters/FilterMath.h"
#include "dsp/filters/FormantFilter.h"
#include "dsp/filters/MetamorphFilter.h"

#include <gtest/gtest.h>
#include <complex>
#include <functional>

namespace comb_formant_metamorph_tests
{
using namespace filter_test;

namespace
{
template <typename Model>
std::unique_ptr<Model> make (double rate, const FilterSettings& s)
{
    auto model = std::make_unique<Model>();
    model->prepare ({ rate, 512, 1 });
    model->setFilterMode (s.mode);
    model->setParameters (s.cutoff, s.resonance, s.drive, s.slope);
    model->reset();
    return model;
}

/** RMS of a model's output over [from, to) after a unit impulse at sample 0. */
std::vector<float> impulseResponse (FilterTopology& model, int length)
{
    std::vector<float> y ((size_t) length);

    for (int i = 0; i < length; ++i)
        y[(size_t) i] = model.processSample (i == 0 ? 1.0f : 0.0f);

    return y;
}

double rms (const std::vector<float>& y, int from, int to)
{
    double sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += juce::square ((double) y[(size_t) i]);

    return std::sqrt (sum / std::max (1, to - from));
}

/** The period of a ringing signal from its autocorrelation's first peak past lag 2, refined
    by a parabola through the peak, as a frequency. */
double ringingFrequency (const std::vector<float>& y, int from, double rate, int maxLag)
{
    const auto n = (int) y.size() - (maxLag + 1) - from; // the last lag read is maxLag + 1
    std::vector<double> r ((size_t) maxLag + 2);

    for (int lag = 0; lag <= maxLag + 1; ++lag)
        for (int i = from; i < from + n; ++i)
            r[(size_t) lag] += (double) y[(size_t) i] * y[(size_t) (i + lag)];

    int best = 3;

    for (int lag = 3; lag <= maxLag; ++lag)
        if (r[(size_t) lag] > r[(size_t) best])
            best = lag;

    const auto a = r[(size_t) best - 1], b = r[(size_t) best], c = r[(size_t) best + 1];
    const auto shift = 0.5 * (a - c) / (a - 2.0 * b + c);
    return rate / ((double) best + shift);
}

//==============================================================================
// The comb models, tuned by setTargetPitch(): held to 20 Hz .. 0.45 x rate.
TEST (CombPitch, TargetPitchIsHeldToTheRange)
{
    struct Case
    {
        float asked;
        double rate;
        float expected;
    };

    for (const auto& c : { Case { 10.0f, 44100.0, 20.0f }, Case { 30000.0f, 44100.0, 19845.0f }, Case { 440.0f, 48000.0, 440.0f }, Case { 30000.0f, 192000.0, 30000.0f } })
    {
        CombResonator comb;
        AdvancedComb metallic;
        comb.prepare ({ c.rate, 512, 1 });
        metallic.prepare ({ c.rate, 512, 1 });
        comb.setTargetPitch (c.asked);
        metallic.setTargetPitch (c.asked);
        EXPECT_FLOAT_EQ (comb.getPitch(), c.expected) << c.asked;
        EXPECT_FLOAT_EQ (comb.getDelaySamples(), (float) c.rate / c.expected) << c.asked;
        EXPECT_FLOAT_EQ (metallic.getPitch(), c.expected) << c.asked;
    }
}

// A small pitch change glides on with the ringing; a jump of more than about 6 % starts clean.
TEST (CombPitch, AJumpClearsTheRingingAGlideKeepsIt)
{
    struct Case
    {
        float to;
        bool keepsRinging;
    };

    for (auto topology : { 9, 10 })
        for (const auto& c : { Case { 450.0f, true }, Case { 500.0f, false }, Case { 420.0f, true }, Case { 400.0f, false } })
        {
            SCOPED_TRACE ("topology " + std::to_string (topology) + " to " + std::to_string (c.to));
            // CombResonator: Res 20; Metallic: Tone 100, open loop filter.
            auto model = makeModel (topology, 48000.0, topology == 9 ? FilterSettings { 1, 440.0f, 20.0f, 50.0f, 100.0f } : FilterSettings { 1, 20000.0f, 100.0f, 1.0f, 5.0f });
            model->setTargetPitch (440.0f);
            const auto before = impulseResponse (*model, 2000);
            ASSERT_GT (rms (before, 1000, 2000), 1.0e-3);

            model->setTargetPitch (c.to);
            std::vector<float> tail (2000);

            for (auto& y : tail)
                y = model->processSample (0.0f);

            if (c.keepsRinging)
                EXPECT_GT (rms (tail, 0, 2000), 0.3 * rms (before, 1000, 2000));
            else
                EXPECT_EQ (rms (tail, 0, 2000), 0.0);
        }
}

//==============================================================================
// Metallic's Tuning spans seven octaves, C1 to C8, heard as the ringing's period.
TEST (AdvancedCombTuning, RingsAtTheTunedNote)
{
    struct Case
    {
        float tuning;
        double expectedHz;
    };

    for (const auto& c : { Case { 0.0f, 32.703 }, Case { 1.0f, 440.0 * std::exp2 ((32.4 - 69.0) / 12.0) } })
    {
        constexpr double rate = 48000.0;
        auto model = makeModel (10, rate, { 1, 20000.0f, 100.0f, 1.0f, c.tuning });
        const auto y = impulseResponse (*model, 1 << 15);
        EXPECT_NEAR (ringingFrequency (y, 4096, rate, (int) (1.5 * rate / c.expectedHz)), c.expectedHz, 0.01 * c.expectedHz) << "tuning " << c.tuning;
    }
}

// The loop filter's own delay is taken off the line at the pitch, so the ringing stays on
// the note up to C8, where a period is only a dozen samples, at both common rates and for
// two loop qualities. Up to C6 many partials share the period, heard as the period of the
// ringing; above 2 kHz the partials over the first lie past 5 kHz, so the first is heard.
TEST (AdvancedCombTuning, RingsWithinCentsOfTheNoteAcrossTheRange)
{
    // The frequency within a semitone of near where the ringing's spectrum peaks (quarter-cent scan).
    auto firstPartial = [] (const std::vector<float>& y, double rate, double near)
    {
        double best = 0.0, bestHz = near;

        for (double cents = -100.0; cents <= 100.0; cents += 0.25)
        {
            const auto f = near * std::exp2 (cents / 1200.0);
            const auto step = std::polar (1.0, -juce::MathConstants<double>::twoPi * f / rate);
            std::complex<double> phasor (1.0), sum;

            for (int i = 256; i < 256 + 8192; ++i, phasor *= step)
                sum += (double) y[(size_t) i] * phasor;

            if (std::abs (sum) > best)
            {
                best = std::abs (sum);
                bestHz = f;
            }
        }

        return bestHz;
    };

    struct Case
    {
        double rate;
        float shape;
    };

    for (const auto& c : { Case { 48000.0, 1.0f }, Case { 44100.0, 1.0f }, Case { 48000.0, 0.5f } })
        for (const float tuning : { 0.0f, 2.5f, 5.0f, 7.5f, 9.0f, 10.0f })
        {
            const auto expectedHz = 440.0 * std::exp2 ((24.0 + 8.4 * tuning - 69.0) / 12.0);
            auto model = makeModel (10, c.rate, { 1, 20000.0f, 100.0f, c.shape, tuning });
            const auto y = impulseResponse (*model, 1 << 15);
            const auto heard = expectedHz < 2000.0 ? ringingFrequency (y, 4096, c.rate, (int) (1.5 * c.rate / expectedHz))
                                                   : firstPartial (y, c.rate, expectedHz);
            EXPECT_NEAR (1200.0 * std::log2 (heard / expectedHz), 0.0, 5.0)
                << "tuning " << tuning << " (" << expectedHz << " Hz) at " << c.rate << " Hz, shape " << c.shape;
        }
}

// Tone's cubic taper, and the limit that keeps the loop stable against the loop filter's Q.
TEST (AdvancedCombFeedback, ToneTaperAndStabilityLimit)
{
    struct Case
    {
        int mode;
        float tone, shapeOrBoost;
        float raw, limited;
    };

    for (const auto& c : { Case { 1, 100.0f, 1.0f, 0.99f, 0.99f }, Case { 1, 66.0f, 1.0f, 0.2846f, 0.2846f }, Case { 1, 0.0f, 1.0f, 0.0f, 0.0f },
                           Case { 1, 100.0f, 2.0f, 0.99f, 0.495f }, Case { 1, 100.0f, 0.5f, 0.99f, 0.99f }, Case { 7, 100.0f, 6.0f, 0.99f, 0.99f / 1.9953f },
                           Case { 5, 100.0f, -24.0f, 0.99f, 0.99f } })
    {
        auto model = make<AdvancedComb> (48000.0, { c.mode, 1000.0f, c.tone, c.shapeOrBoost, 5.0f });
        EXPECT_NEAR (model->getRawFeedback(), c.raw, 1.0e-4f) << "tone " << c.tone << " knob 2 " << c.shapeOrBoost;
        EXPECT_NEAR (model->getFeedback(), c.limited, 1.0e-4f) << "tone " << c.tone << " knob 2 " << c.shapeOrBoost;
    }
}

// In the gain modes the boost is only the gain part's level: a cut or 0 dB keeps a stable,
// ringing loop, and the ringing dies away smoothly instead of bursting.
TEST (AdvancedCombGainModes, CutsAndUnityRingAndDecaySmoothly)
{
    constexpr double rate = 48000.0;
    constexpr int window = 480;

    for (auto mode : { 5, 6, 7 })
        for (auto boost : { -24.0f, -6.0f, 0.0f, 6.0f, 24.0f })
        {
            SCOPED_TRACE ("mode " + std::to_string (mode) + " boost " + std::to_string (boost));
            auto model = makeModel (10, rate, { mode, 2000.0f, 80.0f, boost, 3.0f });
            const auto y = impulseResponse (*model, 40 * window);
            const auto first = rms (y, window, 2 * window);

            EXPECT_GT (rms (y, 4 * window, 5 * window), 1.0e-4); // still ringing after 100 ms

            for (int w = 2; w < 40 && boost <= 0.0f; ++w)
                ASSERT_LE (rms (y, w * window, (w + 1) * window), 1.5 * first) << "burst in window " << w;

            EXPECT_LE (summarise (y).peak, 4.0f);
        }
}

//==============================================================================
// CombResonator's Res: 0.1 feeds nothing back, 20 feeds back 0.999 of each period.
TEST (CombResonatorFeedback, ResonanceEnds)
{
    constexpr double rate = 44100.0;
    auto none = makeModel (9, rate, { 1, 441.0f, 0.1f, 50.0f, 100.0f });
    auto most = makeModel (9, rate, { 1, 441.0f, 20.0f, 50.0f, 100.0f });
    const auto dry = impulseResponse (*none, 4000);
    const auto ringing = impulseResponse (*most, 44100);

    EXPECT_NEAR (dry[0], FilterMath::softClip (1.0f), 1.0e-6f);
    EXPECT_EQ (rms (dry, 1, 4000), 0.0);
    // Period 100 samples: 0.9 s on, the ringing has lost 0.999^396 (-3.4 dB) and the little
    // the open damping filter takes.
    const auto lossDb = toDb (rms (ringing, 44000, 44100) / rms (ringing, 4400, 4500));
    EXPECT_GT (lossDb, -8.0);
    EXPECT_LT (lossDb, -2.5);
}

//==============================================================================
// The knobs the models could not use as the descriptors give them, mapped onto their whole
// travel: each step is heard, in one direction, and the defaults sit near unity.
struct MappingCase
{
    const char* what;
    int topology;
    FilterSettings base;
    int knob;
    std::vector<float> steps;
    std::function<double (FilterTopology&)> measure; // rises with the knob
};

double sineLevel (FilterTopology& m, double f) { return measureSineGain (m, binFrequency (f, 48000.0, 4096), 48000.0); }
double quietSineLevel (FilterTopology& m, double f) { return measureFundamentalGain (m, binFrequency (f, 48000.0, 4096), 48000.0, 0.01); }

/** Output RMS for noise: rises with how much of it the loop keeps ringing. */
double noiseLevel (FilterTopology& m)
{
    m.reset();
    const auto input = makeTestSignal (16384, 0.1f, 48000.0, 7);
    std::vector<float> y (input.size());
    runModel (m, input.data(), y.data(), (int) y.size());
    return summarise (y, 4096).rms;
}

TEST (FilterKnobMapping, EveryKnobMovesItsControlOverItsWholeTravel)
{
    const auto percent = std::vector<float> { 0.0f, 12.5f, 25.0f, 37.5f, 50.0f, 62.5f, 75.0f, 87.5f, 100.0f };
    const std::vector<MappingCase> cases {
        { "comb drive", 9, { 1, 440.0f, 1.0f, 50.0f, 100.0f }, 2, percent, [] (FilterTopology& m) { return quietSineLevel (m, 300.0); } },
        { "comb shape (gain set)", 9, { 5, 440.0f, 0.0f, 50.0f, 100.0f }, 2, percent, [] (FilterTopology& m) { return quietSineLevel (m, 300.0); } },
        { "comb brightness", 9, { 1, 440.0f, 15.0f, 50.0f, 100.0f }, 3, { 37.5f, 50.0f, 62.5f, 75.0f, 87.5f, 100.0f }, noiseLevel },
        { "comb res", 9, { 1, 440.0f, 1.0f, 50.0f, 100.0f }, 1, { 0.5f, 2.0f, 5.0f, 10.0f, 15.0f, 20.0f }, noiseLevel },
        { "comb boost", 9, { 5, 440.0f, 0.0f, 50.0f, 100.0f }, 1, { 1.0f, 6.0f, 12.0f, 18.0f, 24.0f }, noiseLevel },
        { "metallic tone", 10, { 1, 5000.0f, 66.0f, 1.0f, 5.0f }, 1, { 30.0f, 50.0f, 70.0f, 90.0f, 100.0f }, noiseLevel },
        { "metallic boost (low shelf)", 10, { 5, 2000.0f, 66.0f, 0.0f, 5.0f }, 2, { -24.0f, -12.0f, 0.0f, 12.0f, 24.0f }, [] (FilterTopology& m) { return sineLevel (m, 100.0); } },
        { "formant drive", 15, { 1, 1000.0f, 2.0f, 0.0f, 12.0f }, 2, percent, [] (FilterTopology& m) { return sineLevel (m, 700.0); } },
        { "formant shape (gain set)", 15, { 7, 1000.0f, 2.0f, 0.0f, 12.0f }, 2, percent, [] (FilterTopology& m) { return sineLevel (m, 700.0); } },
        // From vowel 0 (F1 at 700 Hz) towards vowel 1 (F1 at 270 Hz): the level at 270 Hz rises.
        { "formant slope to vowel", 15, { 1, 1000.0f, 4.0f, 0.0f, 12.0f }, 3, { 12.0f, 16.0f, 20.0f, 24.0f, 28.0f, 33.0f }, [] (FilterTopology& m) { return sineLevel (m, 270.0); } },
        // Shape lowers the damping from 0.707 to 0.307: the low shelf's bump at the cutoff grows.
        { "metamorph shape", 14, { 5, 1000.0f, 12.0f, 0.0f, 12.0f }, 2, percent, [] (FilterTopology& m) { return sineLevel (m, 1200.0); } },
        { "metamorph boost", 14, { 7, 1000.0f, 0.0f, 0.0f, 12.0f }, 1, { -24.0f, -12.0f, 0.0f, 12.0f, 24.0f }, [] (FilterTopology& m) { return sineLevel (m, 1000.0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        double previous = -1.0;

        for (auto v : c.steps)
        {
            auto s = c.base;
            (c.knob == 1 ? s.resonance : c.knob == 2 ? s.drive : s.slope) = v;
            auto model = makeModel (c.topology, 48000.0, s);
            const auto level = c.measure (*model);

            EXPECT_TRUE (std::isfinite (level)) << v;
            EXPECT_GT (level, previous * 1.02) << "not heard rising at " << v;
            previous = level;
        }
    }
}

TEST (FilterKnobMapping, DefaultsAndEndsOfEachMapping)
{
    // Comb drive 10^((k - 50) / 50): unity at 50 %, 0.1 and 10 at the ends; brightness k / 10.
    for (auto [k, drive] : { std::pair { 0.0f, 0.1f }, std::pair { 50.0f, 1.0f }, std::pair { 100.0f, 10.0f } })
        EXPECT_NEAR (make<CombResonator> (44100.0, { 1, 440.0f, 1.0f, k, 100.0f })->getInputDrive(), drive, 1.0e-4f * drive);

    for (auto [k, cutoff] : { std::pair { 0.0f, 20.0f }, std::pair { 50.0f, 632.46f }, std::pair { 100.0f, 19845.0f } })
        EXPECT_NEAR (make<CombResonator> (44100.0, { 1, 440.0f, 1.0f, 50.0f, k })->getDampingCutoff(), cutoff, 0.01f);

    // Formant: the default drive plays at unity gain, the top at +20 dB; Slope picks the vowel.
    for (auto [k, gain] : { std::pair { 0.0f, 1.0f }, std::pair { 50.0f, 3.1623f }, std::pair { 100.0f, 10.0f } })
        EXPECT_NEAR (make<FormantFilter> (48000.0, { 1, 1000.0f, 1.0f, k, 12.0f })->getOutputGain(), gain, 1.0e-3f);

    for (auto [slope, vowel] : { std::pair { 12.0f, 0.0f }, std::pair { 22.5f, 0.5f }, std::pair { 54.0f, 2.0f }, std::pair { 96.0f, 4.0f } })
        EXPECT_FLOAT_EQ (make<FormantFilter> (48000.0, { 1, 1000.0f, 1.0f, 0.0f, slope })->getVowel(), vowel);

    // Metamorph's gain-mode damping 0.707 - 0.004 k; ordinary modes keep theirs.
    for (auto [k, damping] : { std::pair { 0.0f, 0.707f }, std::pair { 50.0f, 0.507f }, std::pair { 100.0f, 0.307f } })
        EXPECT_NEAR (make<MetamorphFilter> (48000.0, { 6, 1000.0f, 6.0f, k, 24.0f })->getStageDamping (1), damping, 1.0e-5f);

    // At their defaults the comb and the formant filter play near the input's level.
    auto comb = makeModel (9, 48000.0, { 1, 440.0f, 1.0f, 50.0f, 100.0f });
    EXPECT_NEAR (toDb (measureSineGain (*comb, binFrequency (300.0, 48000.0, 4096), 48000.0, 4096, 4096) / 0.84), 0.0, 6.0); // the clipper's top
}

//==============================================================================
// Formant positions: vowel 0.5 lies half-way between the first two vowels, and the cutoff
// scales every frequency. At Q 20 each formant stands alone at its level x gain / 4.
TEST (FormantFilterVowels, FormantsSitAtTheirFrequenciesAndLevels)
{
    struct Case
    {
        float cutoff, slope;
        std::array<float, 4> frequency, level;
    };

    constexpr double rate = 48000.0;

    for (const auto& c : { Case { 1000.0f, 12.0f, { 700.0f, 1200.0f, 2600.0f, 3800.0f }, { 1.0f, 0.8f, 0.6f, 0.4f } },
                           Case { 1000.0f, 22.5f, { 485.0f, 1750.0f, 2800.0f, 3800.0f }, { 1.0f, 0.85f, 0.55f, 0.35f } },
                           Case { 2000.0f, 22.5f, { 970.0f, 3500.0f, 5600.0f, 7600.0f }, { 1.0f, 0.85f, 0.55f, 0.35f } } })
    {
        auto model = make<FormantFilter> (rate, { 1, c.cutoff, 20.0f, 0.0f, c.slope });

        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR (model->getFormantFrequency (k), c.frequency[(size_t) k], 0.01f) << k;
            EXPECT_NEAR (model->getFormantAmplitude (k), c.level[(size_t) k], 1.0e-6f) << k;

            // Measured at the formant's bin and against the bins around it: a peak, at its level.
            const auto f = binFrequency (c.frequency[(size_t) k], rate, 8192);
            const auto atPeak = measureSineGain (*model, f, rate, 8192, 8192);
            EXPECT_NEAR (toDb (atPeak), toDb (c.level[(size_t) k] * 0.25), 0.6) << "formant " << k;
            EXPECT_GT (atPeak, 2.0 * measureSineGain (*model, f * 1.15, rate, 8192, 8192)) << "formant " << k;
            EXPECT_GT (atPeak, 2.0 * measureSineGain (*model, f / 1.15, rate, 8192, 8192)) << "formant " << k;
        }
    }

    EXPECT_EQ (make<FormantFilter> (rate, { 1, 1000.0f, 0.005f, 0.0f, 12.0f })->getFormantDamping (2), 100.0f);
    EXPECT_EQ (make<FormantFilter> (rate, { 1, 1000.0f, 1000.0f, 0.0f, 12.0f })->getFormantDamping (0), 0.01f);
}

//==============================================================================
// Mode 9 follows the cutoff's Mel position: a low-pass up to about 344 Hz, a high-pass from
// about 5.34 kHz, the band-pass mix between.
TEST (MetamorphMorph, LowPassBelowAboutThreeHundredHertzHighPassAboveFiveKilohertz)
{
    constexpr double rate = 48000.0;

    struct Case
    {
        float cutoff;
        int sameAsMode; // 0: in between
        float morph;
    };

    for (const auto& c : { Case { 40.0f, 1, 0.0f }, Case { 1000.0f, 0, -1.0f }, Case { 15000.0f, 2, 1.0f } })
    {
        SCOPED_TRACE ("cutoff " + std::to_string (c.cutoff));
        auto morphing = make<MetamorphFilter> (rate, { 9, c.cutoff, 0.707f, 0.0f, 24.0f });

        if (c.morph >= 0.0f)
            EXPECT_NEAR (morphing->getMorph(), c.morph, 1.0e-6f);
        else
            EXPECT_TRUE (morphing->getMorph() > 0.1f && morphing->getMorph() < 0.9f);

        for (auto f : { 0.25 * c.cutoff, 1.0 * c.cutoff, 3.0 * c.cutoff })
        {
            if (f > 0.45 * rate)
                continue;

            const auto bin = binFrequency (f, rate, 4096);
            const auto measured = toDb (measureSineGain (*morphing, bin, rate));

            if (c.sameAsMode != 0)
            {
                auto plain = make<MetamorphFilter> (rate, { c.sameAsMode, c.cutoff, 0.707f, 0.0f, 24.0f });
                EXPECT_NEAR (measured, toDb (measureSineGain (*plain, bin, rate)), 0.05) << f;
            }
        }
    }

}

// The stage qualities come from the shared Butterworth table's row for the stage count: at
// the lowest resonance a low-pass of any whole slope passes its cutoff at 0 dB.
TEST (MetamorphStages, ButterworthRowsGiveUnityAtTheCutoff)
{
    constexpr double rate = 48000.0;

    for (auto slope : { 12.0f, 24.0f, 36.0f, 48.0f, 96.0f })
    {
        auto model = make<MetamorphFilter> (rate, { 1, 1000.0f, 0.0f, 0.0f, slope });
        EXPECT_NEAR (toDb (measureSineGain (*model, 1000.0, rate, 16384, 4800)), 0.0, 0.1) << slope;
    }

    // 18 dB: stage 0 whole, stage 1 blended in half; the curve counts stage 1 to the power 0.5,
    // so in the stop band it lies half-way (in dB) between one stage and the second's share.
    auto eighteen = make<MetamorphFilter> (rate, { 1, 1000.0f, 0.707f, 0.0f, 18.0f });
    EXPECT_FLOAT_EQ (eighteen->getStageBlend (0), 1.0f);
    EXPECT_FLOAT_EQ (eighteen->getStageBlend (1), 0.5f);
    EXPECT_FLOAT_EQ (eighteen->getStageBlend (2), 0.0f);
    const auto at12 = toDb (make<MetamorphFilter> (rate, { 1, 1000.0f, 0.707f, 0.0f, 12.0f })->getMagnitudeForFrequency (8000.0f, (float) rate));
    const auto at24 = toDb (make<MetamorphFilter> (rate, { 1, 1000.0f, 0.707f, 0.0f, 24.0f })->getMagnitudeForFrequency (8000.0f, (float) rate));
    const auto at18 = toDb (eighteen->getMagnitudeForFrequency (8000.0f, (float) rate));
    EXPECT_NEAR (at18, 0.5 * (at12 + at24), 3.0);
    EXPECT_LT (at18, at12 - 10.0);
}

//==============================================================================
// Through the stereo holder, at every block size the host may use: the same level as the
// model on its own, nothing non-finite.
TEST (CreativeFilterBlockSizes, OwnModelsPlayTheSameAtEveryBlockSize)
{
    constexpr double rate = 48000.0;
    constexpr int total = 3 * 8192;
    const auto input = makeTestSignal (total, 0.5f, rate);

    struct Case
    {
        int topology;
        FilterSettings settings;
    };

    for (const auto& c : { Case { 9, { 1, 440.0f, 4.0f, 50.0f, 60.0f } }, Case { 10, { 3, 2000.0f, 60.0f, 2.0f, 4.0f } },
                           Case { 14, { 9, 800.0f, 2.0f, 0.0f, 36.0f } }, Case { 15, { 1, 1200.0f, 2.0f, 30.0f, 40.0f } } })
    {
        auto direct = makeModel (c.topology, rate, c.settings);
        std::vector<float> expected (input.size());
        runModel (*direct, input.data(), expected.data(), total);
        const auto expectedRms = summarise (expected, 8192).rms;

        for (auto blockSize : { 1, 2, 3, 64, 511, 4096, 8192 })
        {
            SCOPED_TRACE ("topology " + std::to_string (c.topology) + ", blocks of " + std::to_string (blockSize));
            CreativeFilter filter;
            filter.setFilterMode (c.settings.mode);
            filter.setCutoff (c.settings.cutoff);
            filter.setResonance (c.settings.resonance);
            filter.setDrive (c.settings.drive);
            filter.setOrder (c.settings.slope);
            filter.prepare ({ rate, (juce::uint32) blockSize, 2 });
            filter.setTopology (c.topology);

            std::vector<float> left (input), right (input);

            for (int start = 0; start < total; start += blockSize)
            {
                float* channels[] = { left.data() + start, right.data() + start };
                juce::dsp::AudioBlock<float> block (channels, 2, (size_t) std::min (blockSize, total - start));
                filter.process (juce::dsp::ProcessContextReplacing<float> (block));
            }

            const auto summary = summarise (left, 8192);
            EXPECT_TRUE (summary.allFinite);
            EXPECT_NEAR (toDb (summary.rms), toDb (expectedRms), 0.1);
            EXPECT_NEAR (toDb (summarise (right, 8192).rms), toDb (expectedRms), 0.1);
        }
    }
}
} // namespace

} // namespace comb_formant_metamorph_tests
