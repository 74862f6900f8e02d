#include "FilterTestHarness.h"

#include "dsp/filters/MirrorSVF.h"
#include "dsp/filters/SaturatedSVF.h"
#include "dsp/filters/SaturatedStageSVF.h"
#include "dsp/filters/SkewedMirror.h"
#include "dsp/filters/TransistorLadder.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace saturated_mirror_ladder_tests
{
using namespace filter_test;

namespace
{
constexpr double rate = 48000.0;

template <typename Model>
std::unique_ptr<Model> makeTyped (int topology, double sampleRate, const FilterSettings& settings)
{
    auto model = makeModel (topology, sampleRate, settings);
    auto* typed = dynamic_cast<Model*> (model.get());
    EXPECT_NE (typed, nullptr);
    model.release();
    return std::unique_ptr<Model> (typed);
}

float largestDifference (FilterTopology& a, FilterTopology& b, const std::vector<float>& input)
{
    auto worst = 0.0f;

    for (auto x : input)
        worst = std::max (worst, std::abs (a.processSample (x) - b.processSample (x)));

    return worst;
}

double smallGainDb (FilterTopology& model, double frequency, double amplitude = 1.0e-2, int settle = 4096)
{
    return toDb (measureFundamentalGain (model, binFrequency (frequency, rate, 4096), rate, amplitude, settle));
}

//==============================================================================
struct SaturatedStageCase
{
    int mode;
    float knob1;
    float slope;
    float stageValue;
    int numStages;
    std::vector<float> qualities; // Warm's, before its resonance scale; empty: not checked
};

const SaturatedStageCase saturatedStageCases[] {
    { 1, 0.707f, 12.0f, 1.0f, 1, { 0.7071f } },
    { 1, 0.707f, 18.0f, 1.5f, 2, { 0.5f * 0.7071f + 0.5f * 0.5412f, 1.3066f } },
    // The last two rows of the Butterworth table: seven and eight stages.
    { 1, 0.707f, 84.0f, 7.0f, 7, { 0.5032f, 0.5297f, 0.5905f, 0.7071f, 0.9398f, 1.5139f, 4.4657f } },
    { 1, 0.707f, 96.0f, 8.0f, 8, { 0.5024f, 0.5225f, 0.5669f, 0.6468f, 0.7882f, 1.0607f, 1.7224f, 5.1011f } },
    // The shelves run the count backwards; the bell is one stage whatever the slope.
    { 5, 6.0f, 12.0f, 7.125f, 8, {} },
    { 6, -6.0f, 96.0f, 1.0f, 1, {} },
    { 11, 6.0f, 12.0f, 7.125f, 8, {} },
    { 7, 12.0f, 96.0f, 1.0f, 1, {} },
};

TEST (FilterSaturatedStages, SlopeSetsStageCountAndButterworthQualities)
{
    for (auto topology : { 1, 2 })
        for (const auto& c : saturatedStageCases)
        {
            SCOPED_TRACE ("topology " + std::to_string (topology) + " mode " + std::to_string (c.mode) + " slope " + std::to_string (c.slope));
            const auto model = makeTyped<SaturatedCascade> (topology, rate, { c.mode, 1000.0f, c.knob1, 0.0f, c.slope });
            EXPECT_NEAR (model->getStageValue(), c.stageValue, 1.0e-4f);
            EXPECT_EQ (model->getNumStages(), c.numStages);

            if (topology == 2)
            {
                for (size_t i = 0; i < c.qualities.size(); ++i)
                    EXPECT_NEAR (model->getStageQ ((int) i), c.qualities[i], 1.0e-4f) << "stage " << i;
            }
        }
}

TEST (FilterSaturatedStages, BellQualityFollowsSlopeAndBoost)
{
    for (auto topology : { 1, 2 })
    {
        const auto bell = makeTyped<SaturatedCascade> (topology, rate, { 7, 1000.0f, 12.0f, 0.0f, 96.0f });
        EXPECT_NEAR (bell->getPeakQ(), 10.0f, 1.0e-3f);
        EXPECT_NEAR (bell->getPeakQualityForBoost(), 10.0f * std::pow (10.0f, 0.3f), 1.0e-2f);

        const auto cut = makeTyped<SaturatedCascade> (topology, rate, { 7, 1000.0f, -12.0f, 0.0f, 12.0f });
        EXPECT_NEAR (cut->getPeakQualityForBoost(), 0.707f / std::pow (10.0f, 0.3f), 1.0e-4f);
    }

    // Heard: Warm's bell reaches its boost at the cutoff.
    auto warm = makeModel (2, rate, { 7, (float) binFrequency (1000.0, rate, 4096), 12.0f, 0.0f, 96.0f });
    EXPECT_NEAR (smallGainDb (*warm, 1000.0, 1.0e-2, 16384), 12.0, 0.1);
}

TEST (FilterSaturatedStages, DriveGainRange)
{
    for (auto [topology, drive, gain] : { std::tuple { 1, 0.0f, 1.0 }, std::tuple { 1, 5.0f, 1.0 }, std::tuple { 1, 50.0f, 5.0 }, std::tuple { 1, 100.0f, 10.0 },
                                          std::tuple { 2, 0.0f, 1.0 }, std::tuple { 2, 40.0f, 3.0 }, std::tuple { 2, 80.0f, 5.0 }, std::tuple { 2, 100.0f, 5.0 } })
        EXPECT_NEAR (makeTyped<SaturatedCascade> (topology, rate, { 1, 1000.0f, 0.707f, drive, 12.0f })->getDriveGain(), gain, 1.0e-9) << "topology " << topology << " drive " << drive;
}

TEST (FilterSaturatedStages, TwoAnalogsDifferTwoWarmsAreEqual)
{
    const auto input = makeTestSignal (4096, 0.5f, rate);

    auto analogA = makeModel (1, rate, { 1, 1000.0f, 2.0f, 25.0f, 48.0f });
    auto analogB = makeModel (1, rate, { 1, 1000.0f, 2.0f, 25.0f, 48.0f });

    const auto* detuned = dynamic_cast<SaturatedSVF*> (analogA.get());
    const auto* other = dynamic_cast<SaturatedSVF*> (analogB.get());
    ASSERT_NE (detuned, nullptr);
    ASSERT_NE (other, nullptr);
    bool detunesDiffer = false;

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_GE (detuned->getDetune (i), 0.985f);
        EXPECT_LT (detuned->getDetune (i), 1.015f);
        detunesDiffer = detunesDiffer || std::abs (detuned->getDetune (i) - other->getDetune (i)) > 1.0e-6f;
    }

    // Random detunes can lie close together: the outputs differ, by less than 1e-3 now and then.
    EXPECT_TRUE (detunesDiffer);
    EXPECT_GT (largestDifference (*analogA, *analogB, input), 1.0e-4f);

    auto warmA = makeModel (2, rate, { 1, 1000.0f, 2.0f, 25.0f, 48.0f });
    auto warmB = makeModel (2, rate, { 1, 1000.0f, 2.0f, 25.0f, 48.0f });
    EXPECT_EQ (largestDifference (*warmA, *warmB, input), 0.0f);
}

struct SaturatedChange
{
    FilterSettings before, after;
};

const SaturatedChange saturatedChanges[] {
    { { 1, 800.0f, 1.0f, 0.0f, 12.0f }, { 1, 800.0f, 1.0f, 0.0f, 48.0f } }, // slope
    { { 5, 800.0f, 3.0f, 0.0f, 24.0f }, { 5, 800.0f, 9.0f, 0.0f, 24.0f } }, // boost
    { { 7, 800.0f, 6.0f, 0.0f, 12.0f }, { 7, 800.0f, 6.0f, 0.0f, 96.0f } }, // bell quality
    { { 1, 800.0f, 1.0f, 0.0f, 24.0f }, { 2, 800.0f, 1.0f, 0.0f, 24.0f } }, // mode
    { { 1, 800.0f, 1.0f, 0.0f, 24.0f }, { 1, 800.0f, 6.0f, 0.0f, 24.0f } }, // resonance
};

// Mid-way through the update interval a new slope, boost, mode or resonance is heard on the
// very next call: the model sounds as one built with it (Warm, sample for sample) or has the
// stage structure of one built with it (Analog, whose detune differs per instance).
TEST (FilterSaturatedStages, StructureChangeIsHeardOnTheNextCall)
{
    const auto input = makeTestSignal (4096, 0.1f, rate);

    for (const auto& c : saturatedChanges)
    {
        SCOPED_TRACE ("mode " + std::to_string (c.before.mode) + " -> " + std::to_string (c.after.mode) + ", knob1 " + std::to_string (c.before.resonance) + " -> " + std::to_string (c.after.resonance)
                      + ", slope " + std::to_string (c.before.slope) + " -> " + std::to_string (c.after.slope));

        for (auto topology : { 1, 2 })
        {
            auto changed = makeModel (topology, rate, c.before);

            for (int call = 0; call < 5; ++call)
                changed->setParameters (c.before.cutoff, c.before.resonance, c.before.drive, c.before.slope);

            changed->setFilterMode (c.after.mode);
            changed->setParameters (c.after.cutoff, c.after.resonance, c.after.drive, c.after.slope);
            changed->reset();
            auto fresh = makeModel (topology, rate, c.after);

            if (topology == 2)
            {
                EXPECT_EQ (largestDifference (*changed, *fresh, input), 0.0f);
            }
            else
            {
                const auto* a = dynamic_cast<SaturatedCascade*> (changed.get());
                const auto* b = dynamic_cast<SaturatedCascade*> (fresh.get());
                ASSERT_TRUE (a != nullptr && b != nullptr);
                EXPECT_EQ (a->getStageValue(), b->getStageValue());
                EXPECT_EQ (a->getNumStages(), b->getNumStages());
                EXPECT_EQ (a->getPeakQualityForBoost(), b->getPeakQualityForBoost());

                for (int i = 0; i < 8; ++i)
                {
                    EXPECT_EQ (a->getStageQ (i), b->getStageQ (i)) << "stage " << i;
                    EXPECT_EQ (a->getStageGain (i), b->getStageGain (i)) << "stage " << i;
                    EXPECT_EQ (a->getStageBlend (i), b->getStageBlend (i)) << "stage " << i;
                }
            }
        }
    }
}

// Each stage gives back what its drive added, so the level of small signals does not climb
// with the drive and the number of stages.
TEST (FilterSaturatedStages, WarmKeepsItsLevelWhateverTheDrive)
{
    for (auto slope : { 12.0f, 48.0f, 96.0f })
        for (auto drive : { 0.0f, 25.0f, 100.0f })
        {
            auto model = makeModel (2, rate, { 1, 4000.0f, 0.707f, drive, slope });
            EXPECT_NEAR (smallGainDb (*model, 300.0, 1.0e-3, 16384), 0.0, 0.3) << "slope " << slope << " drive " << drive;
        }
}

//==============================================================================
TEST (FilterMirror, MirrorsTheCutoffOnTheMelAxis)
{
    for (auto sampleRate : { 44100.0, 48000.0 })
    {
        for (auto topology : { 16, 17 })
        {
            EXPECT_NEAR (makeTyped<MirrorCascade> (topology, sampleRate, { 1, 800.0f, 0.707f, 0.0f, 12.0f })->getMirroredCutoff(), 800.0f, 1.0f);
            EXPECT_NEAR (makeTyped<MirrorCascade> (topology, sampleRate, { 1, 20.0f, 0.707f, 0.0f, 12.0f })->getMirroredCutoff(), juce::jmin (20000.0f, 0.49f * (float) sampleRate), 1.0f);
            EXPECT_LT (makeTyped<MirrorCascade> (topology, sampleRate, { 1, 10000.0f, 0.707f, 0.0f, 12.0f })->getMirroredCutoff(), 100.0f);
        }
    }

    // The skewed model plays filter A alone at the bottom and filter B alone at the top.
    EXPECT_FLOAT_EQ (makeTyped<SkewedMirror> (17, rate, { 1, 20.0f, 0.707f, 0.0f, 12.0f })->getShareA(), 1.0f);
    EXPECT_FLOAT_EQ (makeTyped<SkewedMirror> (17, rate, { 1, 20000.0f, 0.707f, 0.0f, 12.0f })->getShareA(), 0.0f);
}

TEST (FilterMirror, NotchDepthFollowsTheResonance)
{
    // At 100 Hz the mirrored filter sits far above, so one band-pass is taken out.
    const auto cutoff = (float) binFrequency (100.0, rate, 4096);
    auto deep = makeModel (16, rate, { 4, cutoff, 10.0f, 0.0f, 12.0f });
    auto none = makeModel (16, rate, { 4, cutoff, 0.0f, 0.0f, 12.0f });

    EXPECT_NEAR (measureSineGain (*deep, cutoff, rate, 16384), std::pow (10.0, -1.2), 0.005); // about 94 % removed
    EXPECT_NEAR (toDb (measureSineGain (*none, cutoff, rate, 16384)), 0.0, 0.01);
}

// 30 dB is 2.5 stages: two whole stages and a third weighted so that it adds exactly half its
// gain in dB. The skewed model at 20 Hz plays its high shelf alone.
TEST (FilterMirror, PartialShelfStageAddsItsShareOfTheBoost)
{
    for (auto [slope, boost] : { std::pair { 30.0f, 12.0f }, std::pair { 12.0f, -9.0f }, std::pair { 12.0f, 24.0f }, std::pair { 42.0f, 6.0f } })
    {
        auto model = makeTyped<SkewedMirror> (17, rate, { 6, 20.0f, boost, 0.0f, slope });
        EXPECT_NEAR (toDb (measureSineGain (*model, binFrequency (5000.0, rate, 4096), rate)), boost, 0.05) << "slope " << slope << " boost " << boost;
    }

    const auto model = makeTyped<SkewedMirror> (17, rate, { 6, 20.0f, 12.0f, 0.0f, 30.0f });
    EXPECT_NEAR (model->getStageGain (0), std::pow (10.0f, 12.0f / 50.0f), 1.0e-4f);
    EXPECT_FLOAT_EQ (model->getStageWeight (1), 1.0f);
    EXPECT_NEAR (1.0f + model->getStageWeight (2) * (model->getStageGain (2) - 1.0f), std::pow (10.0f, 6.0f / 50.0f), 1.0e-4f);
    EXPECT_FLOAT_EQ (model->getStageWeight (3), 0.0f);
}

//==============================================================================
TEST (FilterLadder, ResonanceSetsTheFeedbackAndStaysFinite)
{
    for (auto [topology, k] : { std::pair { 11, 3.75f }, std::pair { 12, 3.0f } })
    {
        auto model = makeTyped<TransistorLadder> (topology, rate, { 1, 1000.0f, 10.0f, 0.0f, 48.0f });
        EXPECT_NEAR (model->getFeedbackGain(), k, 1.0e-5f);

        // It rings long after an impulse, but stays finite and bounded.
        auto peak = 0.0f, late = 0.0f;

        for (int i = 0; i < 48000; ++i)
        {
            const auto y = model->processSample (i < 64 ? 1.0f : 0.0f);
            ASSERT_TRUE (std::isfinite (y)) << "topology " << topology << " sample " << i;
            peak = std::max (peak, std::abs (y));

            if (i > 47000)
                late = std::max (late, std::abs (y));
        }

        EXPECT_GT (peak, 0.1f);
        EXPECT_LT (peak, 100.0f);
        EXPECT_LT (late, 0.01f * peak) << "topology " << topology;
    }
}

// Below 48 dB the slope picks a low-pass of one to four poles whatever the mode; from 48 dB
// on the mode's mix is heard.
TEST (FilterLadder, SlopePicksThePolesHeard)
{
    for (auto topology : { 11, 12 })
    {
        auto onePole = makeModel (topology, rate, { 2, 1000.0f, 0.707f, 0.0f, 12.0f });
        auto highPass = makeModel (topology, rate, { 2, 1000.0f, 0.707f, 0.0f, 48.0f });
        const auto low = binFrequency (100.0, rate, 4096), high = binFrequency (8000.0, rate, 4096);

        // One pole: the input stage's 0.75 in the pass band, 6 dB per octave far above.
        EXPECT_NEAR (smallGainDb (*onePole, low), toDb (0.75), 0.3) << topology;
        EXPECT_NEAR (smallGainDb (*onePole, 4000.0) - smallGainDb (*onePole, 8000.0), 6.0, 0.7) << topology;
        EXPECT_LT (smallGainDb (*highPass, low), -70.0) << topology;
        EXPECT_NEAR (smallGainDb (*highPass, high), toDb (0.75), 0.3) << topology;

        // 30 dB: halfway between two and three poles.
        auto twoAndAHalf = makeModel (topology, rate, { 1, 1000.0f, 0.707f, 0.0f, 30.0f });
        auto two = makeModel (topology, rate, { 1, 1000.0f, 0.707f, 0.0f, 24.0f });
        auto three = makeModel (topology, rate, { 1, 1000.0f, 0.707f, 0.0f, 36.0f });
        EXPECT_LT (smallGainDb (*twoAndAHalf, high), smallGainDb (*two, high) - 3.0);
        EXPECT_GT (smallGainDb (*twoAndAHalf, high), smallGainDb (*three, high) + 3.0);
    }
}

// In the gain modes the ladder's part comes at the input's level, so the boost is what is
// heard, whatever the drive; Shape 0 gives one-pole, 100 four-pole shapes.
TEST (FilterLadder, BoostIsHeardInDecibelsWhateverTheDrive)
{
    for (auto topology : { 11, 12 })
        for (auto [mode, probe] : { std::pair { 5, 30.0 }, std::pair { 6, 20000.0 } })
            for (auto drive : { 0.0f, 50.0f, 100.0f })
                for (auto shape : { 0.0f, 100.0f })
                {
                    auto model = makeModel (topology, rate, { mode, mode == 5 ? 3000.0f : 300.0f, 12.0f, drive, shape });
                    const auto expected = toDb (model->getMagnitudeForFrequency ((float) binFrequency (probe, rate, 4096), (float) rate));
                    EXPECT_NEAR (expected, 12.0, 0.7) << topology << " mode " << mode << " drive " << drive << " shape " << shape;
                    EXPECT_NEAR (smallGainDb (*model, probe, 1.0e-3, 16384), expected, 0.05) << topology << " mode " << mode << " drive " << drive << " shape " << shape;
                }
}

TEST (FilterLadder, SilenceGivesATinyDither)
{
    for (auto [topology, k] : { std::pair { 11, 3.75 }, std::pair { 12, 3.0 } })
    {
        auto model = makeModel (topology, rate, { 1, 1000.0f, 10.0f, 0.0f, 48.0f });
        auto peak = 0.0f;

        for (int i = 0; i < 48000; ++i)
            peak = std::max (peak, std::abs (model->processSample (0.0f)));

        // k 1e-6 0.5 at the input, lifted by the resonance.
        EXPECT_GT (peak, 0.1 * k * 1.0e-6 * 0.5) << topology;
        EXPECT_LT (peak, 100.0 * k * 1.0e-6 * 0.5) << topology;
    }
}

TEST (FilterLadder, ResponseLimits)
{
    auto fat = makeModel (12, rate, { 1, 1000.0f, 10.0f, 0.0f, 48.0f });
    auto vintage = makeModel (11, rate, { 1, 1000.0f, 10.0f, 0.0f, 48.0f });
    auto peak = 0.0f;

    for (int i = 1; i < 2000; ++i)
    {
        peak = std::max (peak, fat->getMagnitudeForFrequency (10.0f * (float) i, (float) rate));
        ASSERT_LE (fat->getMagnitudeForFrequency (10.0f * (float) i, (float) rate), 16.0f);
    }

    EXPECT_GT (peak, 2.0f); // it does resonate
    EXPECT_EQ (vintage->getMagnitudeForFrequency (1000.0f, 0.0f), 1.0f);
}
} // namespace

namespace
{
/** The ladders' equations sample by sample in their plain form, as a reference: warp() in
    float, the fourth pole's part from the states by Horner's rule, the bracketed Newton loop
    from the linear root until the residual is below 1e-7, new states (2 y - s) 0.999999, and
    the models' own dither. Heard as the low-pass of slope 48 (the fourth pole), of slope 24
    (the second) or the band-pass of slope 48, times 1 + k for the Fat ladder. */
class PlainLadder
{
public:
    PlainLadder (bool fatLadder, double sampleRate)
        : fat (fatLadder), rate (sampleRate)
    {
    }

    float process (float input, float cutoff, const FilterSettings& knobs)
    {
        const auto driveGain = 1.0f + (fat ? 19.0f : 9.0f) * knobs.drive / 100.0f;
        const auto k = (double) ((fat ? 3.0f : 3.75f) * (0.1f * knobs.resonance) * (0.1f * knobs.resonance));
        const auto fc = cutoff < 20.0f ? 20.0f : std::min (cutoff, 0.48f * (float) rate);
        const auto g = (double) FilterMath::warp (fc / (float) rate);
        const auto a = g / (g + 1.0), inverseG = 1.0 / (g + 1.0), h = a * a * a * a;

        seed = seed * 1103515245u + 12345u;
        const auto noise = fat ? (double) (seed & 0x7FFFFFFFu) / 2147483647.0 - 0.5 : (double) (seed & 0x7FFFFFFFu) * 4.65661287e-10 - 0.5;
        const auto d = (double) driveGain;
        auto xin = 0.75 * FilterMath::softClip (d * (double) input);
        xin += (std::abs (xin) * 1.0e-5 * (0.2 * d + 1.0) + k * 1.0e-6) * noise;

        const auto S = (((s[0] * a + s[1]) * a + s[2]) * a + s[3]) * inverseG;
        auto lo = S - 2.0, hi = S + 2.0;
        auto y = std::clamp ((h * xin + S) / (1.0 + k * h), lo, hi);

        for (int iteration = 0; iteration < (fat ? 16 : 4); ++iteration)
        {
            const auto c = FilterMath::softClip (std::clamp (k * y, -20.0, 20.0));
            const auto err = y - h * xin + c * h - S;

            if (std::abs (err) < 1.0e-7)
                break;

            // softClip() stays below 0.85, so the slope stays above 1.
            (err >= 0.0 ? hi : lo) = y;
            y -= std::clamp (err / (1.0 + k * h * (1.0 - c * c)), -0.25, 0.25);

            if (y < lo || y > hi)
                y = (lo + hi) * 0.5;

            if (fat && hi - lo < 1.0e-10)
                break;
        }

        const auto u = xin - FilterMath::softClip (k * y);
        std::array<double, 4> poles {};
        auto previous = u;

        for (size_t i = 0; i < 4; ++i)
        {
            poles[i] = (previous * g + s[i]) * inverseG;
            s[i] = (2.0 * poles[i] - s[i]) * 0.999999;
            previous = poles[i];
        }

        const auto heard = knobs.mode == FilterMode::bandPass ? 4.0 * poles[1] - 8.0 * poles[2] + 4.0 * poles[3]
                                                              : poles[knobs.slope < 48.0f ? 1 : 3];
        return (float) (heard * (fat ? 1.0 + k : 1.0));
    }

private:
    bool fat;
    double rate;
    uint32_t seed = 987654321u;
    std::array<double, 4> s {};
};
} // namespace

// The ladders solve their loop with shortcuts (one Newton step on the clipper's own slope when
// it is small, the pole terms worked out in double precision a stretch at a time, the high- and
// band-pass folded into the poles' weights): over whole sweeps, with the cutoff still and
// moving, they stay within a small fraction of the signal of the plain per-sample solution,
// whatever the rate, resonance and drive (the worst seen is about 6.3e-7).
TEST (FilterLadder, ShortcutsKeepThePlainSolutionOverWholeSweeps)
{
    constexpr int length = 8192;
    constexpr float tolerance = 1.0e-6f;

    for (auto topology : { 11, 12 })
        for (auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (auto [mode, slope] : { std::pair { 1, 48.0f }, std::pair { 3, 48.0f }, std::pair { 1, 24.0f } })
                for (auto [resonance, drive] : { std::pair { 3.0f, 0.0f }, std::pair { 9.0f, 0.0f }, std::pair { 9.0f, 100.0f }, std::pair { 6.0f, 50.0f } })
                    for (auto moving : { false, true })
                    {
                        const FilterSettings knobs { mode, 1000.0f, resonance, drive, slope };
                        auto left = makeModel (topology, sampleRate, knobs, 0.0f);
                        auto right = makeModel (topology, sampleRate, knobs, 1.0f);
                        const auto cutoffs = moving ? makeCutoffSweep (length, 30.0f, 0.45f * (float) sampleRate) : std::vector<float> (length, 1000.0f);
                        auto l = makeTestSignal (length, 0.9f, sampleRate, 3);
                        auto r = makeTestSignal (length, 0.5f, sampleRate, 4);
                        const auto lIn = l, rIn = r;

                        if (moving)
                            runModelsSweeping (*left, *right, knobs, cutoffs.data(), l.data(), r.data(), length);
                        else
                            runModels (*left, *right, l.data(), r.data(), length);

                        PlainLadder plainLeft (topology == 12, sampleRate), plainRight (topology == 12, sampleRate);
                        auto worst = 0.0f, peak = 0.0f;

                        for (size_t i = 0; i < (size_t) length; ++i)
                        {
                            const auto pl = plainLeft.process (lIn[i], cutoffs[i], knobs), pr = plainRight.process (rIn[i], cutoffs[i], knobs);
                            worst = std::max ({ worst, std::abs (l[i] - pl), std::abs (r[i] - pr) });
                            peak = std::max ({ peak, std::abs (pl), std::abs (pr) });
                        }

                        EXPECT_LE (worst, tolerance * std::max (peak, 1.0f))
                            << "topology " << topology << " at " << sampleRate << " Hz, mode " << mode << " slope " << slope << ", resonance "
                            << resonance << " drive " << drive << (moving ? ", moving" : ", still") << ": peak " << peak;
                    }
}

} // namespace saturated_mirror_ladder_tests
