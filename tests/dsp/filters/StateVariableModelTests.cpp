#include "FilterTestHarness.h"

#include "dsp/filters/CleanSVF.h"
#include "dsp/filters/MorphFilter.h"
#include "dsp/filters/UnifiedSVF.h"

#include <gtest/gtest.h>

#include <limits>

namespace state_variable_model_tests
{
using namespace filter_test;

namespace
{
constexpr double rate = 48000.0;

template <typename Model>
std::unique_ptr<Model> makeTyped (int topology, double sampleRate, const FilterSettings& settings, float position = 0.0f)
{
    auto model = makeModel (topology, sampleRate, settings, position);
    auto* typed = dynamic_cast<Model*> (model.get());
    EXPECT_NE (typed, nullptr);
    model.release();
    return std::unique_ptr<Model> (typed);
}

/** Largest sample difference of two models over the same signal. */
float largestDifference (FilterTopology& a, FilterTopology& b, const std::vector<float>& input)
{
    auto worst = 0.0f;

    for (auto x : input)
        worst = std::max (worst, std::abs (a.processSample (x) - b.processSample (x)));

    return worst;
}

//==============================================================================
struct StageCase
{
    float slope;
    int numStages;
    float stages;
    std::vector<float> blends; // of the running stages
    std::vector<float> qualities; // before the resonance factor; empty: not checked
};

const StageCase stageCases[] {
    StageCase { 12.0f, 1, 1.0f, { 1.0f, 0.0f }, { 0.7071f } },
    StageCase { 18.0f, 2, 1.5f, { 1.0f, 0.5f }, { 0.5f * 0.7071f + 0.5f * 0.5412f, 1.3066f } },
    StageCase { 24.0f, 2, 2.0f, { 1.0f, 1.0f }, { 0.5412f, 1.3066f } },
    StageCase { 96.0f, 8, 8.0f, { 1, 1, 1, 1, 1, 1, 1, 1 }, { 0.5024f, 0.5225f, 0.5669f, 0.6468f, 0.7882f, 1.0607f, 1.7224f, 5.1011f } },
    // Below the knob's range the one stage is only partly blended in.
    StageCase { 6.0f, 1, 0.5f, { 0.5f }, {} },
    StageCase { 1.0f, 1, 1.0f / 12.0f, { 1.0f / 12.0f }, {} },
};

TEST (FilterCascadeStages, FollowTheSlope)
{
    for (auto topology : { 0, 13, 18 })
    {
        for (const auto& c : stageCases)
        {
            SCOPED_TRACE ("topology " + std::to_string (topology) + " slope " + std::to_string (c.slope));
            const auto model = makeTyped<StateVariableCascade> (topology, rate, { 1, 1000.0f, 0.707f, 0.0f, c.slope });

            EXPECT_EQ (model->getNumStages(), c.numStages);
            EXPECT_NEAR (model->getStages(), c.stages, 1.0e-5f);

            for (size_t i = 0; i < c.blends.size(); ++i)
                EXPECT_NEAR (model->getStageBlend ((int) i), c.blends[i], 1.0e-5f) << "stage " << i;

            for (size_t i = 0; i < c.qualities.size(); ++i)
                EXPECT_NEAR (model->getStageQ ((int) i), c.qualities[i], 1.0e-4f) << "stage " << i;
        }
    }
}

TEST (FilterCascadeRollOff, SlopeSetsTheMeasuredRollOff)
{
    // Butterworth cascades: one octave far above the cutoff costs the slope in dB. (Unified
    // takes a stage count instead; its own test measures its stop band.)
    for (auto [topology, slope] : { std::pair { 13, 12.0f }, std::pair { 13, 24.0f }, std::pair { 13, 48.0f }, std::pair { 18, 24.0f } })
    {
        auto model = makeModel (topology, rate, { 1, 500.0f, 0.707f, 0.0f, slope });
        const auto near = measureSineGain (*model, binFrequency (2000.0, rate, 4096), rate);
        const auto far = measureSineGain (*model, binFrequency (4000.0, rate, 4096), rate);
        EXPECT_NEAR (toDb (near) - toDb (far), slope, 1.5) << "topology " << topology << " slope " << slope;
    }
}

//==============================================================================
TEST (FilterCascadeGainModes, SlopeSetsPeakQualityOrShelfStages)
{
    for (auto topology : { 0, 13 })
    {
        auto peak12 = makeTyped<CleanSVF> (topology, rate, { 7, 1000.0f, 6.0f, 0.0f, 12.0f });
        auto peak96 = makeTyped<CleanSVF> (topology, rate, { 7, 1000.0f, 6.0f, 0.0f, 96.0f });
        EXPECT_NEAR (peak12->getPeakQ(), 0.707f, 1.0e-4f);
        EXPECT_NEAR (peak96->getPeakQ(), 10.0f, 1.0e-3f);
        EXPECT_EQ (peak96->getNumStages(), 1);

        // Below the knob's range the quality stays at its floor instead of going negative.
        auto peak1 = makeTyped<CleanSVF> (topology, rate, { 7, 1000.0f, 6.0f, 0.0f, 1.0f });
        EXPECT_NEAR (peak1->getPeakQ(), 0.707f, 1.0e-4f);

        for (auto mode : { 5, 6, 11 })
        {
            EXPECT_NEAR (makeTyped<CleanSVF> (topology, rate, { mode, 1000.0f, 6.0f, 0.0f, 12.0f })->getStages(), 7.125f, 1.0e-4f);
            EXPECT_NEAR (makeTyped<CleanSVF> (topology, rate, { mode, 1000.0f, 6.0f, 0.0f, 96.0f })->getStages(), 1.0f, 1.0e-4f);
        }
    }

    // The morph model shares out its peak over stages as it does its shelves.
    EXPECT_NEAR (makeTyped<MorphFilter> (18, rate, { 7, 1000.0f, 6.0f, 0.0f, 12.0f })->getStages(), 7.125f, 1.0e-4f);
}

struct BoostCase
{
    int topology;
    int mode;
    float boost;
    double cutoff;
    double probe;
};

// Morph is left out of the cuts: its boost also sets its quality, and a cut damps the
// stage so much that the shelf never reaches it.
const BoostCase boostCases[] {
    BoostCase { 13, 5, 12.0f, 8000.0, 20.0 },
    BoostCase { 13, 5, -18.0f, 8000.0, 20.0 },
    BoostCase { 13, 6, 12.0f, 100.0, 20000.0 },
    BoostCase { 13, 7, 12.0f, 1000.0, 1000.0 },
    BoostCase { 13, 7, -12.0f, 1000.0, 1000.0 },
    BoostCase { 0, 7, 24.0f, 1000.0, 1000.0 },
    BoostCase { 0, 6, -24.0f, 100.0, 20000.0 },
    BoostCase { 18, 5, 12.0f, 8000.0, 20.0 },
    // Deliberate departures of Unified from its plain formulas: it runs one stage in the gain
    // modes, as each stage adds its own shelf to the one before and eight would turn this cut
    // into a boost of about 16 dB; and its peak adds its band-pass at unity peak, so that
    // Boost is the gain at the cutoff.
    BoostCase { 3, 5, 12.0f, 8000.0, 20.0 },
    BoostCase { 3, 5, -24.0f, 8000.0, 20.0 },
    BoostCase { 3, 6, 12.0f, 100.0, 20000.0 },
    BoostCase { 3, 7, 9.0f, 1000.0, 1000.0 },
    BoostCase { 3, 7, -9.0f, 1000.0, 1000.0 },
};

// The shelves reach the boost far from the cutoff, the peak at the cutoff.
TEST (FilterBoostKnob, IsTheGainInDecibels)
{
    for (const auto& c : boostCases)
    {
        SCOPED_TRACE ("topology " + std::to_string (c.topology) + " mode " + std::to_string (c.mode) + " boost " + std::to_string (c.boost));
        const auto cutoff = (float) binFrequency (c.cutoff, rate, 4096);
        auto model = makeModel (c.topology, rate, { c.mode, cutoff, c.boost, 0.0f, 96.0f });
        EXPECT_NEAR (toDb (measureSineGain (*model, binFrequency (c.probe, rate, 4096), rate)), c.boost, 0.1);
    }
}

//==============================================================================
struct ClampCase
{
    int topology;
    float asked;
    float runsAt;
    float differentFrom; // a cutoff that must sound different, so the check bites
};

const ClampCase clampCases[] {
    ClampCase { 13, 10.0f, 20.0f, 25.0f },
    ClampCase { 13, 30000.0f, 23520.0f, 22000.0f },
    ClampCase { 0, 10.0f, 20.0f, 25.0f },
    ClampCase { 0, 30000.0f, 23520.0f, 22000.0f },
    ClampCase { 18, 10.0f, 20.0f, 25.0f },
    ClampCase { 18, 30000.0f, 23520.0f, 22000.0f },
    ClampCase { 3, 10.0f, 20.0f, 25.0f },
    // Its frequency coefficient stops at 0.97, about a quarter of the rate.
    ClampCase { 3, 30000.0f, 15000.0f, 8000.0f },
};

TEST (FilterCutoffClamp, RunsAtTheLimit)
{
    const auto input = makeTestSignal (4096, 1.0f, rate);

    for (const auto& c : clampCases)
    {
        SCOPED_TRACE ("topology " + std::to_string (c.topology) + " cutoff " + std::to_string (c.asked));

        auto asked = makeModel (c.topology, rate, { 2, c.asked, 2.0f, 0.0f, 24.0f });
        auto limit = makeModel (c.topology, rate, { 2, c.runsAt, 2.0f, 0.0f, 24.0f });
        auto other = makeModel (c.topology, rate, { 2, c.differentFrom, 2.0f, 0.0f, 24.0f });

        EXPECT_EQ (largestDifference (*asked, *limit, input), 0.0f);
        asked->reset();
        EXPECT_GT (largestDifference (*asked, *other, input), 1.0e-3f);
    }
}

//==============================================================================
TEST (FilterSpread, MovesTheChannelsHalfAnOctaveApart)
{
    const auto input = makeTestSignal (4096, 1.0f, rate);

    for (auto topology : { 0, 13 })
    {
        for (auto [position, factor] : { std::pair { 0.0f, 0.70710678f }, std::pair { 1.0f, 1.41421356f } })
        {
            auto spread = makeModel (topology, rate, { 1, 1000.0f, 0.707f, 100.0f, 24.0f }, position);
            auto moved = makeModel (topology, rate, { 1, 1000.0f * factor, 0.707f, 0.0f, 24.0f }, position);
            EXPECT_LT (largestDifference (*spread, *moved, input), 1.0e-4f) << "topology " << topology << " position " << position;
        }
    }
}

TEST (FilterSpread, LinearCurveFollowsTheKnobNotTheChannel)
{
    auto left = makeModel (13, rate, { 1, 1000.0f, 0.707f, 100.0f, 24.0f }, 0.0f);
    auto centred = makeModel (13, rate, { 1, 1000.0f, 0.707f, 0.0f, 24.0f }, 0.0f);
    auto cleanLeft = makeModel (0, rate, { 1, 1000.0f, 0.707f, 100.0f, 24.0f }, 0.0f);

    EXPECT_FLOAT_EQ (left->getMagnitudeForFrequency (1500.0f, (float) rate), centred->getMagnitudeForFrequency (1500.0f, (float) rate));
    EXPECT_LT (cleanLeft->getMagnitudeForFrequency (1500.0f, (float) rate), 0.5f * centred->getMagnitudeForFrequency (1500.0f, (float) rate));
}

//==============================================================================
TEST (FilterModeChange, LinearSoundsAtOnceCleanAtItsNextUpdate)
{
    const auto lowFrequency = binFrequency (100.0, rate, 4096);

    auto linear = makeModel (13, rate, { 1, 1000.0f, 0.707f, 0.0f, 24.0f });
    auto clean = makeModel (0, rate, { 1, 1000.0f, 0.707f, 0.0f, 24.0f });

    for (auto* model : { linear.get(), clean.get() })
        model->setFilterMode (2);

    EXPECT_LT (toDb (measureSineGain (*linear, lowFrequency, rate)), -30.0);
    EXPECT_NEAR (toDb (measureSineGain (*clean, lowFrequency, rate)), 0.0, 0.5);

    clean->setParameters (1000.0f, 0.707f, 0.0f, 24.0f);
    EXPECT_LT (toDb (measureSineGain (*clean, lowFrequency, rate)), -30.0);
}

TEST (FilterModeChange, LinearBandPassSoundsAtOnce)
{
    auto linear = makeModel (13, rate, { 1, 1000.0f, 0.707f, 0.0f, 12.0f });
    linear->setFilterMode (3);
    EXPECT_NEAR (toDb (measureSineGain (*linear, binFrequency (1000.0, rate, 4096), rate)), 0.0, 0.1);
}

struct StructureCase
{
    int topology;
    FilterSettings before;
    FilterSettings after;
};

const StructureCase structureCases[] {
    StructureCase { 13, { 1, 800.0f, 1.0f, 0.0f, 12.0f }, { 1, 800.0f, 1.0f, 0.0f, 48.0f } },
    StructureCase { 0, { 1, 800.0f, 1.0f, 0.0f, 12.0f }, { 1, 800.0f, 1.0f, 0.0f, 30.0f } },
    StructureCase { 0, { 1, 800.0f, 1.0f, 0.0f, 24.0f }, { 1, 800.0f, 1.0f, 60.0f, 24.0f } },
    StructureCase { 13, { 7, 800.0f, 0.0f, 0.0f, 12.0f }, { 7, 800.0f, 0.5f, 0.0f, 12.0f } },
    StructureCase { 0, { 5, 800.0f, 3.0f, 0.0f, 24.0f }, { 5, 800.0f, 3.2f, 0.0f, 24.0f } },
    StructureCase { 0, { 1, 800.0f, 1.0f, 0.0f, 24.0f }, { 3, 800.0f, 1.0f, 0.0f, 24.0f } },
    StructureCase { 13, { 1, 800.0f, 3.0f, 0.0f, 24.0f }, { 7, 800.0f, 3.0f, 0.0f, 24.0f } },
    StructureCase { 18, { 9, 800.0f, 1.0f, 10.0f, 24.0f }, { 9, 800.0f, 1.0f, 60.0f, 24.0f } },
    StructureCase { 18, { 11, 800.0f, 6.0f, 30.0f, 24.0f }, { 11, 800.0f, 6.0f, 80.0f, 24.0f } },
    StructureCase { 18, { 1, 800.0f, 1.0f, 0.0f, 24.0f }, { 10, 800.0f, 1.0f, 50.0f, 24.0f } },
    StructureCase { 18, { 5, 800.0f, 2.0f, 0.0f, 24.0f }, { 5, 800.0f, 4.0f, 0.0f, 24.0f } },
    StructureCase { 3, { 1, 800.0f, 1.0f, 20.0f, 24.0f }, { 6, 800.0f, 1.0f, 20.0f, 36.0f } },
    StructureCase { 3, { 7, 800.0f, 3.0f, 20.0f, 24.0f }, { 1, 800.0f, 3.0f, 20.0f, 24.0f } },
};

// Mid-way through the update interval, a changed slope, spread, morph, boost or mode is
// heard on the very next call: the model then sounds exactly like one built with it.
TEST (FilterStructureChange, IsHeardOnTheNextCall)
{
    const auto input = makeTestSignal (4096, 1.0f, rate);

    for (const auto& c : structureCases)
    {
        SCOPED_TRACE ("topology " + std::to_string (c.topology) + " mode " + std::to_string (c.before.mode) + " -> " + std::to_string (c.after.mode)
                      + ", knob1 " + std::to_string (c.before.resonance) + " -> " + std::to_string (c.after.resonance)
                      + ", knob2 " + std::to_string (c.before.drive) + " -> " + std::to_string (c.after.drive)
                      + ", slope " + std::to_string (c.before.slope) + " -> " + std::to_string (c.after.slope));

        auto changed = makeModel (c.topology, rate, c.before);

        for (int call = 0; call < 5; ++call)
            changed->setParameters (c.before.cutoff, c.before.resonance, c.before.drive, c.before.slope);

        changed->setFilterMode (c.after.mode);
        changed->setParameters (c.after.cutoff, c.after.resonance, c.after.drive, c.after.slope);
        changed->reset();

        auto fresh = makeModel (c.topology, rate, c.after);
        EXPECT_LT (largestDifference (*changed, *fresh, input), 1.0e-6f);
    }
}

//==============================================================================
/** Output RMS over input RMS for a unit tone of a whole number of samples per period, built
    to repeat exactly: the input's own rounding then only adds harmonics of the tone, which
    the stop band buries, so levels far below what a float sine allows can be measured. */
double measureExactToneGain (FilterTopology& model, int period, int settleSamples = 8192)
{
    std::vector<float> cycle ((size_t) period);

    for (int i = 0; i < period / 2; ++i)
    {
        cycle[(size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * i / period);
        cycle[(size_t) (i + period / 2)] = -cycle[(size_t) i];
    }

    model.reset();
    const auto measureSamples = period * (8192 / period);
    double sumOut = 0.0, sumIn = 0.0;

    for (int i = 0; i < settleSamples + measureSamples; ++i)
    {
        const auto x = cycle[(size_t) (i % period)];
        const auto y = (double) model.processSample (x);

        if (i >= settleSamples)
        {
            sumOut += y * y;
            sumIn += (double) x * x;
        }
    }

    return std::sqrt (sumOut / sumIn);
}

/** The level a model settles to for a constant input of 1. */
double measureDcGain (FilterTopology& model, int numSamples = 16384)
{
    model.reset();
    auto y = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        y = model.processSample (1.0f);

    return (double) y;
}

// The fourth knob is a stage count, not a slope in steps of 12 dB: every Slope knob value
// (12 and up) runs all eight stages.
TEST (FilterUnifiedSVF, OrderIsTheStageCount)
{
    for (auto [order, stages, numStages] : { std::tuple { 1.0f, 1.0f, 1 }, std::tuple { 1.5f, 1.5f, 2 }, std::tuple { 4.0f, 4.0f, 4 }, std::tuple { 8.0f, 8.0f, 8 }, std::tuple { 12.0f, 8.0f, 8 }, std::tuple { 24.0f, 8.0f, 8 }, std::tuple { 96.0f, 8.0f, 8 }, std::tuple { 0.5f, 1.0f, 1 } })
    {
        const auto model = makeTyped<UnifiedSVF> (3, rate, { 1, 1000.0f, 0.707f, 0.0f, order });
        EXPECT_FLOAT_EQ (model->getStages(), stages) << "order " << order;
        EXPECT_EQ (model->getNumStages(), numStages) << "order " << order;
    }
}

TEST (FilterUnifiedSVF, KnobUnitsMapOntoItsControls)
{
    EXPECT_FLOAT_EQ (UnifiedSVF::driveForPercent (0.0f), 0.5f);
    EXPECT_FLOAT_EQ (UnifiedSVF::driveForPercent (1.0f), 4.0f);
    EXPECT_FLOAT_EQ (UnifiedSVF::driveForPercent (100.0f), 20.0f);
    EXPECT_NEAR (UnifiedSVF::gainForBoost (-24.0f), 0.0630957f, 1.0e-6f);
    EXPECT_NEAR (UnifiedSVF::gainForBoost (24.0f), 15.848932f, 1.0e-4f);
    EXPECT_FLOAT_EQ (UnifiedSVF::gainForBoost (0.0f), 1.0f);
    EXPECT_NEAR (UnifiedSVF::resonanceForShape (0.0f), 0.707f, 1.0e-6f);
    EXPECT_NEAR (UnifiedSVF::resonanceForShape (100.0f), 5.656f, 1.0e-3f);
}

TEST (FilterUnifiedSVF, StopBandFallsTwelveDecibelsPerOctaveForEachStage)
{
    // Tones of 48 and 24 samples, an octave apart at four and eight times the cutoff.
    for (auto [order, stages] : { std::pair { 1.0f, 1 }, std::pair { 2.0f, 2 }, std::pair { 4.0f, 4 }, std::pair { 24.0f, 8 } })
    {
        auto model = makeModel (3, rate, { 1, 250.0f, 1.0f, 0.0f, order });
        // Far below toDb's floor at eight stages (about -290 dB).
        const auto lower = 20.0 * std::log10 (measureExactToneGain (*model, 48));
        const auto upper = 20.0 * std::log10 (measureExactToneGain (*model, 24));
        EXPECT_NEAR (lower - upper, 12.0 * stages, 0.5 * stages) << "order " << order << " levels " << lower << " " << upper;
    }
}

// Stored sessions may hold any Res with any stage count: eight stages of quality 10 once
// gained some 137 dB (a -20 dBFS noise burst peaked at +117 dBFS). However the knobs sit,
// the chain stays within the other models' range: never 36 dB over the input.
TEST (FilterUnifiedSVF, NoSettingGainsMoreThan36dB)
{
    const auto burst = [] (int seed)
    {
        auto x = makeTestSignal ((int) rate / 2, 0.2f, rate, seed);
        return x;
    };

    for (auto mode : { FilterMode::lowPass, FilterMode::highPass, FilterMode::bandPass, FilterMode::notch })
        for (auto order : { 1.5f, 2.0f, 3.0f, 4.0f, 8.0f, 24.0f })
            for (auto resonance : { 2.0f, 10.0f })
                for (auto drive : { 0.0f, 100.0f })
                    for (auto cutoff : { 100.0f, 1000.0f, 12000.0f })
                    {
                        auto model = makeModel (3, rate, { mode, cutoff, resonance, drive, order });
                        const auto input = burst (7);
                        std::vector<float> output (input.size());
                        runModel (*model, input.data(), output.data(), (int) input.size());
                        const auto inputPeak = summarise (input).peak;

                        EXPECT_LE (toDb (summarise (output).peak / inputPeak), 36.0)
                            << "mode " << mode << " order " << order << " Res " << resonance << " Drive " << drive << " at " << cutoff << " Hz";

                        // The steady gain at the chain's loudest frequency as well.
                        double loudest = 0.0, where = 0.0;

                        for (double f = 0.5 * cutoff; f < juce::jmin (2.0 * cutoff, 0.45 * rate); f *= std::exp2 (1.0 / 48.0))
                            if (const auto m = (double) model->getMagnitudeForFrequency ((float) f, (float) rate); m > loudest)
                            {
                                loudest = m;
                                where = f;
                            }

                        EXPECT_LE (toDb (measureSineGain (*model, where, rate, 16384, 8192)), 36.0)
                            << "steady, mode " << mode << " order " << order << " Res " << resonance << " Drive " << drive << " at " << cutoff << " Hz";
                    }
}

struct CutoffGainCase
{
    float order;
    float resonance;
    double gainDb; // at the cutoff, drive 0
    const char* what;
};

const CutoffGainCase cutoffGainCases[] {
    { 1.0f, 0.707f, -3.01, "one stage of quality 0.707" },
    { 1.0f, 2.0f, 6.02, "one stage of quality 2" },
    { 1.0f, 10.0f, 20.0, "one stage of quality 10" },
    // Each stage 1.9 at -90 degrees; together at -180 degrees, where the loop (0.2) adds in phase.
    { 2.0f, 2.0f, 21.76, "two stages of quality 2, spread to 1.9 each" },
    // The spread over eight stages damps each to about 0.33 at the cutoff.
    { 24.0f, 0.707f, -77.67, "eight stages of quality 0.707, spread to 0.33 each" },
};

// Res is the quality of every stage, not shared out over them. The one-stage cases also hold
// a deliberate departure from the plain stage formula: a stage weighs its first state with
// 2k + g (the exact solution of its own loop), so that Res is its quality; with k alone it
// peaks far higher and runs away at high Res.
TEST (FilterUnifiedSVF, ResIsTheQualityOfEveryStage)
{
    const auto cutoff = binFrequency (1000.0, rate, 4096);

    for (const auto& c : cutoffGainCases)
    {
        auto model = makeModel (3, rate, { 1, (float) cutoff, c.resonance, 0.0f, c.order });
        EXPECT_NEAR (toDb (measureSineGain (*model, cutoff, rate)), c.gainDb, 0.05) << c.what;
    }
}

// Drive sets the global negative feedback (linear drive 3.5 per percent above 0.5, at its
// top of 20 from about 6 %): the pass band settles at 1 / (1 + feedback). This also holds a
// deliberate departure from the plain loop formula: the loop is solved exactly, where the
// plain accumulation counts the first stage twice, misses these levels and can run away.
TEST (FilterUnifiedSVF, DriveSetsHowFarTheLoopPullsThePassBandDown)
{
    for (auto [drive, gainDb] : { std::pair { 0.0f, -1.584 }, std::pair { 1.0f, -5.761 }, std::pair { 2.0f, -5.944 }, std::pair { 100.0f, -5.999 } })
    {
        auto model = makeModel (3, rate, { 1, 1000.0f, 0.707f, drive, 24.0f });
        EXPECT_NEAR (toDb (measureDcGain (*model)), gainDb, 0.01) << "drive " << drive;
    }
}

TEST (FilterUnifiedSVF, OneStageIgnoresTheFeedback)
{
    const auto input = makeTestSignal (4096, 1.0f, rate);

    auto calm = makeModel (3, rate, { 1, 1000.0f, 2.0f, 0.0f, 1.0f });
    auto driven = makeModel (3, rate, { 1, 1000.0f, 2.0f, 100.0f, 1.0f });
    EXPECT_EQ (largestDifference (*calm, *driven, input), 0.0f);

    auto calmPair = makeModel (3, rate, { 1, 1000.0f, 2.0f, 0.0f, 2.0f });
    auto drivenPair = makeModel (3, rate, { 1, 1000.0f, 2.0f, 100.0f, 2.0f });
    EXPECT_GT (largestDifference (*calmPair, *drivenPair, input), 1.0e-2f);
}

struct RunawayCase
{
    float order;
    float resonance;
    float drive;
    float cutoff = 1000.0f;
};

// Settings at which the loop round the chain would reach a gain of one or more where its
// negative feedback turns positive (from just above one to about a hundred thousand).
const RunawayCase runawayCases[] {
    { 2.0f, 4.0f, 0.0f },
    { 2.0f, 2.0f, 100.0f },
    { 3.0f, 2.0f, 0.0f },
    { 4.0f, 10.0f, 0.0f },
    { 24.0f, 2.0f, 0.0f },
    { 24.0f, 2.0f, 100.0f },
    { 24.0f, 10.0f, 100.0f },
    { 24.0f, 10.0f, 100.0f, 20000.0f },
};

// A deliberate departure from the plain feedback formula: it keeps the loop gain below one
// (at most 0.9) so that the filter cannot run away; the impulse response dies out.
TEST (FilterUnifiedSVF, KeepsTheLoopGainBelowOneSoItCannotRunAway)
{
    constexpr int length = 96000;
    constexpr int tail = 4096;

    for (const auto& c : runawayCases)
    {
        auto model = makeModel (3, rate, { 1, c.cutoff, c.resonance, c.drive, c.order });
        auto allFinite = true;
        auto peak = 0.0f, tailPeak = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const auto y = model->processSample (i == 0 ? 1.0f : 0.0f);
            allFinite = allFinite && std::isfinite (y);
            peak = std::max (peak, std::abs (y));

            if (i >= length - tail)
                tailPeak = std::max (tailPeak, std::abs (y));
        }

        SCOPED_TRACE ("order " + std::to_string (c.order) + " res " + std::to_string (c.resonance) + " drive " + std::to_string (c.drive) + " cutoff " + std::to_string (c.cutoff));
        EXPECT_TRUE (allFinite);
        EXPECT_LT (toDb (tailPeak) - toDb (peak), -60.0);
    }
}

TEST (FilterUnifiedSVF, NonFiniteInputRecovers)
{
    auto model = makeModel (3, rate, { 1, 1000.0f, 0.707f, 50.0f, 48.0f });

    EXPECT_EQ (model->processSample (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (model->processSample (std::numeric_limits<float>::infinity()), 0.0f);

    // The guarded states start again from zero.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (model->processSample (0.0f), 0.0f);

    EXPECT_NE (model->processSample (1.0f), 0.0f);
}
} // namespace

//==============================================================================
// A stereo pair runs both channels in one vector: every lane must give exactly what its
// own model gives sample by sample, for each cascade model, mode and slope, with and
// without spread (different coefficients per side, or the same), fixed and swept cutoffs,
// silence (which flushes the states) and a non-finite sample (which clears one side only).
TEST (StateVariableStereo, EachChannelEqualsItsOwnModelBitForBit)
{
    const int topologies[] { 0, 13, 18 }; // Clean, Clean (Linear), Morph
    const int modes[] { FilterMode::lowPass, FilterMode::highPass, FilterMode::bandPass, FilterMode::notch, FilterMode::lowShelf,
                        FilterMode::highShelf, FilterMode::peak, FilterMode::lowBandHigh, FilterMode::shelfPeakShelf };
    constexpr int length = 3000;
    const std::pair<float, float> slopesAndSpreads[] { { 12.0f, 0.6f }, { 30.0f, 0.6f }, { 96.0f, 0.6f }, { 30.0f, 0.0f }, { 96.0f, 0.0f } };
    const auto cutoffs = makeCutoffSweep (length);

    for (int topology : topologies)
    {
        for (int mode : modes)
        {
            for (auto [slope, spread] : slopesAndSpreads)
            {
                for (bool swept : { false, true })
                {
                    SCOPED_TRACE (juce::String (topology) + " mode " + juce::String (mode) + " slope " + juce::String (slope)
                                  + " spread " + juce::String (spread) + (swept ? " swept" : " fixed"));
                    const FilterSettings settings { mode, 900.0f, FilterMode::isGainMode (mode) ? 6.0f : 2.0f, spread, slope };
                    // The reference pair runs one model at a time; the tested pair runs as a stereo pair.
                    auto refLeft = makeModel (topology, rate, settings, 0.0f), refRight = makeModel (topology, rate, settings, 1.0f);
                    auto left = makeModel (topology, rate, settings, 0.0f), right = makeModel (topology, rate, settings, 1.0f);

                    auto l = makeTestSignal (length, 0.8f, rate, 3);
                    auto r = makeTestSignal (length, 0.5f, rate, 4);
                    std::fill (l.begin() + 1000, l.begin() + 1400, 0.0f); // the left side falls silent
                    r[2000] = std::numeric_limits<float>::quiet_NaN();   // the right side breaks once
                    std::vector<float> expectedL (l.size()), expectedR (r.size());

                    for (int i = 0; i < length; ++i)
                    {
                        if (swept)
                            for (auto* m : { refLeft.get(), refRight.get() })
                                m->setParameters (cutoffs[(size_t) i], settings.resonance, settings.drive, settings.slope);

                        expectedL[(size_t) i] = refLeft->processSample (l[(size_t) i]);
                        expectedR[(size_t) i] = refRight->processSample (r[(size_t) i]);
                    }

                    if (swept)
                        runModelsSweeping (*left, *right, settings, cutoffs.data(), l.data(), r.data(), length);
                    else
                        runModels (*left, *right, l.data(), r.data(), length);

                    int mismatches = 0;

                    for (int i = 0; i < length; ++i)
                        mismatches += (l[(size_t) i] != expectedL[(size_t) i]) + (r[(size_t) i] != expectedR[(size_t) i]);

                    EXPECT_EQ (mismatches, 0);
                    EXPECT_GT (std::abs (l[2100]) + std::abs (r[2100]), 0.0f) << "plays on after the bad sample";
                }
            }
        }
    }
}

// Stages a gentler slope leaves idle fade their memory at each structure update the update
// count makes due, and a steeper slope later starts them from what is left. Swept in stereo
// runs, the models must count and fade as setParameters() on every sample does.
TEST (StateVariableStereo, SweepAfterASlopeCutFadesIdleStagesAsSampleBySampleUpdates)
{
    constexpr int phase = 700;
    const auto cutoffs = makeCutoffSweep (phase, 200.0f, 9000.0f);

    for (int topology : { 0, 13 })
    {
        for (float spread : { 0.0f, 0.6f })
        {
            SCOPED_TRACE (juce::String (topology) + " spread " + juce::String (spread));
            const FilterSettings steep { FilterMode::bandPass, 900.0f, 2.0f, spread, 96.0f };
            auto gentle = steep;
            gentle.slope = 12.0f;
            auto refLeft = makeModel (topology, rate, steep, 0.0f), refRight = makeModel (topology, rate, steep, 1.0f);
            auto left = makeModel (topology, rate, steep, 0.0f), right = makeModel (topology, rate, steep, 1.0f);
            const auto input = makeTestSignal (3 * phase, 0.7f, rate, 5);
            auto l = input, r = input;
            std::reverse (r.begin(), r.end());
            std::vector<float> expectedL (l.size()), expectedR (r.size());

            for (int i = 0; i < 3 * phase; ++i)
            {
                const auto& s = i < phase || i >= 2 * phase ? steep : gentle;
                const auto c = i >= phase && i < 2 * phase ? cutoffs[(size_t) (i - phase)] : steep.cutoff;

                for (auto* m : { refLeft.get(), refRight.get() })
                    m->setParameters (c, s.resonance, s.drive, s.slope);

                expectedL[(size_t) i] = refLeft->processSample (l[(size_t) i]);
                expectedR[(size_t) i] = refRight->processSample (r[(size_t) i]);
            }

            for (int i = 0; i < 3 * phase; i += phase)
            {
                const auto& s = i == phase ? gentle : steep;
                std::vector<float> held ((size_t) phase, steep.cutoff);
                runModelsSweeping (*left, *right, s, i == phase ? cutoffs.data() : held.data(), l.data() + i, r.data() + i, phase);
            }

            int mismatches = 0;

            for (size_t i = 0; i < l.size(); ++i)
                mismatches += (l[i] != expectedL[i]) + (r[i] != expectedR[i]);

            EXPECT_EQ (mismatches, 0);
        }
    }
}

//==============================================================================
// A cascade told that only the cutoff moves sounds exactly as one given every knob: through
// the count's structure updates, and where another knob moves after all.
TEST (FilterCascadeMovingCutoff, SoundsExactlyAsTheFullUpdate)
{
    struct Case
    {
        int topology, mode;
        float drive, slope, position;
    };

    const Case cases[] {
        { 13, 3, 50.0f, 54.0f, 0.0f }, // a delay tap's filter, left
        { 13, 3, 50.0f, 54.0f, 1.0f }, // and right
        { 13, 1, 0.0f, 18.0f, 0.0f },
        { 13, 7, 0.0f, 30.0f, 0.0f }, // peak: one stage, the boost in the resonance knob
        { 0, 2, 30.0f, 96.0f, 1.0f },
        { 18, 9, 50.0f, 24.0f, 0.0f }, // a morph, which takes its cutoff alone too
        { 18, 1, 20.0f, 42.0f, 1.0f },
    };

    juce::Random random (3);
    std::vector<float> noise (4);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "topology " << c.topology << ", mode " << c.mode << ", slope " << c.slope);
        const FilterSettings start { c.mode, 500.0f, 1.5f, c.drive, c.slope };
        auto full = makeModel (c.topology, rate, start, c.position);
        auto moving = makeModel (c.topology, rate, start, c.position);
        auto* cascade = dynamic_cast<StateVariableCascade*> (moving.get());
        ASSERT_NE (cascade, nullptr);

        int mismatches = 0;

        for (int step = 0; step < 300; ++step)
        {
            const auto cutoff = 500.0f * std::exp2 (4.0f * std::sin ((float) step * 0.05f));
            // Now and then another knob moves, which the short way must notice.
            const auto resonance = step < 150 ? 1.5f : 2.5f;
            const auto drive = step == 220 ? c.drive + 10.0f : c.drive;
            full->setParameters (cutoff, resonance, drive, c.slope);
            cascade->setParametersMovingCutoff (cutoff, resonance, drive, c.slope);

            for (auto& x : noise)
                x = random.nextFloat() * 2.0f - 1.0f;

            for (auto x : noise)
                mismatches += full->processSample (x) != moving->processSample (x);
        }

        EXPECT_EQ (mismatches, 0);
    }
}

} // namespace state_variable_model_tests
