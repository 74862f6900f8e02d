#include "FilterTestHarness.h"
#include "dsp/filters/StateVariableCascade.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace stereo_model_tests
{
using namespace filter_test;

// Models that run both channels in one vector must sound exactly as their own processSample()
// on each channel: same output bits, and the state handed back so that processSample() goes on
// from where the stereo call left off.
namespace
{
constexpr int numSamples = 2048;

struct StereoModel
{
    int topology;
    const char* name;
};

const StereoModel stereoModels[] { { 1, "Analog" },        { 2, "Warm" },    { 11, "VintageLadder" },
                                   { 12, "FatLadder" },    { 16, "Mirror" }, { 17, "SkewedMirror" },
                                   { 0, "Clean" },         { 13, "Linear" }, { 18, "Morph" } };

void PrintTo (const StereoModel& model, std::ostream* os)
{
    *os << model.name;
}

struct ModelPair
{
    std::unique_ptr<FilterTopology> left, right;
};

void setKnobs (FilterTopology& model, const FilterSettings& knobs, float cutoff)
{
    model.setParameters (cutoff, knobs.resonance, knobs.drive, knobs.slope);
}

ModelPair makePair (int leftTopology, int rightTopology, double rate, const FilterSettings& leftKnobs, const FilterSettings& rightKnobs)
{
    return { makeModel (leftTopology, rate, leftKnobs, 0.0f), makeModel (rightTopology, rate, rightKnobs, 1.0f) };
}

bool isLadder (int topology) { return topology == 11 || topology == 12; }

/** The same pair from its start again: the ladders' dither outlives reset(), so new ones (equal
    when new); Analog draws its detune per instance, so it and the rest are cleared instead. */
/** count pairs in series from first, each an octave and a half above the one before with
    its boost or cut mirrored, the right model a little higher than the left; with
    lowPassEveryThird, every third model of a series longer than four is a 12 dB low-pass. */
std::vector<ModelPair> makeSeries (int topology, double rate, const FilterSettings& first, int count, bool lowPassEveryThird)
{
    std::vector<ModelPair> series;

    for (int m = 0; m < count; ++m)
    {
        auto knobs = first;
        knobs.cutoff *= std::exp2 (1.5f * (float) m);
        knobs.resonance *= FilterMode::isGainMode (knobs.mode) && m % 2 == 1 ? -1.0f : 1.0f;

        if (lowPassEveryThird && count > 4 && m % 3 == 2)
        {
            knobs.mode = FilterMode::lowPass;
            knobs.slope = 12.0f;
        }

        auto right = knobs;
        right.cutoff *= 1.1f;
        series.push_back (makePair (topology, topology, rate, knobs, right));
    }

    return series;
}

void restart (ModelPair& pair, int leftTopology, int rightTopology, double rate, const FilterSettings& leftKnobs, const FilterSettings& rightKnobs)
{
    if (! isLadder (leftTopology) && ! isLadder (rightTopology))
    {
        setKnobs (*pair.left, leftKnobs, leftKnobs.cutoff);
        setKnobs (*pair.right, rightKnobs, rightKnobs.cutoff);
        pair.left->reset();
        pair.right->reset();
        return;
    }

    pair = makePair (leftTopology, rightTopology, rate, leftKnobs, rightKnobs);
}

/** Loud noise on the left with a NaN and an infinity in it; quieter noise on the right that
    falls silent for a quarter (the states decay towards denormals) and carries an infinity. */
std::pair<std::vector<float>, std::vector<float>> makeInputs (double rate)
{
    auto left = makeTestSignal (numSamples, 3.0f, rate, 1);
    auto right = makeTestSignal (numSamples, 0.5f, rate, 2);
    left[numSamples / 3] = std::numeric_limits<float>::quiet_NaN();
    left[numSamples / 3 + 1] = std::numeric_limits<float>::infinity();
    std::fill (right.begin() + numSamples / 2, right.begin() + 3 * numSamples / 4, 0.0f);
    right[7 * numSamples / 8] = -std::numeric_limits<float>::infinity();
    return { left, right };
}

/** Runs the pair over both channels in blocks of uneven length, each followed by three samples
    of processSample() per model; the blocks go through processStereo() or through
    processSample() per model. Swept: both cutoffs move every sample, as the holder moves them. */
std::vector<float> run (ModelPair& pair, const FilterSettings& leftKnobs, const FilterSettings& rightKnobs, bool swept, bool stereo, double rate)
{
    auto [left, right] = makeInputs (rate);
    const auto sweep = makeCutoffSweep (numSamples);
    constexpr int blockLengths[] { 1, 333, 7, 64, 2, 1000 };
    auto& l = *pair.left;
    auto& r = *pair.right;

    const auto block = [&] (int start, int length)
    {
        if (stereo)
            l.processStereo (r, left.data() + start, right.data() + start, length);
        else
            for (int i = start; i < start + length; ++i)
            {
                left[(size_t) i] = l.processSample (left[(size_t) i]);
                right[(size_t) i] = r.processSample (right[(size_t) i]);
            }
    };

    for (int start = 0, b = 0; start < numSamples; ++b)
    {
        const auto length = std::min (blockLengths[(size_t) b % std::size (blockLengths)], numSamples - start);

        if (swept)
        {
            for (int i = start; i < start + length; ++i)
            {
                setKnobs (l, leftKnobs, sweep[(size_t) i]);
                setKnobs (r, rightKnobs, 1.25f * sweep[(size_t) i]);
                block (i, 1);
            }
        }
        else
        {
            block (start, length);
        }

        start += length;

        for (const auto end = std::min (start + 3, numSamples); start < end; ++start)
        {
            left[(size_t) start] = l.processSample (left[(size_t) start]);
            right[(size_t) start] = r.processSample (right[(size_t) start]);
        }
    }

    left.insert (left.end(), right.begin(), right.end());
    return left;
}

/** The first sample, over both channels (left then right), whose bits differ; -1 if none. */
int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t> (a[i]) != std::bit_cast<uint32_t> (b[i]))
            return (int) i;

    return -1;
}

/** Knob 1 at a share of its travel in the descriptor set of the mode. */
float resonanceAt (int topology, int mode, float share)
{
    const auto model = createTopology (topology);
    const auto& info = model->getParameterInfoForMode (1, mode);
    return info.min + share * (info.max - info.min);
}

class FilterStereoLanes : public ::testing::TestWithParam<StereoModel>
{
};

TEST_P (FilterStereoLanes, StereoCallMatchesEachModelOnItsOwnBitForBit)
{
    // Left and right get different knobs (cutoff, resonance or boost, drive) on the same
    // slope, so that a lane reading the other model's constants shows.
    const auto topology = GetParam().topology;

    for (auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int mode = 0; mode <= FilterMode::shelfPeakShelf; ++mode)
            for (auto slope : { 6.0f, 30.0f, 48.0f, 84.0f, 96.0f })
                for (auto drive : { 0.0f, 50.0f, 100.0f })
                    for (auto swept : { false, true })
                    {
                        const FilterSettings leftKnobs { mode, 900.0f, resonanceAt (topology, mode, 0.8f), drive, slope };
                        const FilterSettings rightKnobs { mode, 1400.0f, resonanceAt (topology, mode, 0.3f), std::min (drive + 20.0f, 100.0f), slope };
                        auto pair = makePair (topology, topology, rate, leftKnobs, rightKnobs);
                        const auto stereo = run (pair, leftKnobs, rightKnobs, swept, true, rate);
                        restart (pair, topology, topology, rate, leftKnobs, rightKnobs);
                        const auto separate = run (pair, leftKnobs, rightKnobs, swept, false, rate);
                        const auto at = firstDifference (stereo, separate);

                        ASSERT_EQ (at, -1) << "rate " << rate << ", mode " << mode << ", slope " << slope << ", drive " << drive
                                           << (swept ? ", swept" : ", static") << ": " << (at < numSamples ? "left" : "right")
                                           << " sample " << at % numSamples << " is " << stereo[(size_t) at] << ", on its own "
                                           << separate[(size_t) at];
                    }
}

INSTANTIATE_TEST_SUITE_P (Models, FilterStereoLanes, ::testing::ValuesIn (stereoModels), [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (FilterStereoLanesFallback, PairsThatCannotShareAVectorRunEachModelOnItsOwn)
{
    // Models of another class, or cascades of different lengths.
    struct Case
    {
        int leftTopology, rightTopology;
        float leftSlope, rightSlope;
    };

    const Case cases[] { { 1, 2, 48.0f, 48.0f }, { 2, 1, 48.0f, 48.0f }, { 11, 12, 48.0f, 48.0f }, { 12, 11, 48.0f, 48.0f },
                         { 1, 1, 12.0f, 36.0f }, { 2, 2, 96.0f, 48.0f }, { 16, 17, 48.0f, 48.0f }, { 17, 16, 48.0f, 48.0f } };

    for (const auto& c : cases)
    {
        const FilterSettings leftKnobs { FilterMode::lowPass, 900.0f, 4.0f, 50.0f, c.leftSlope };
        const FilterSettings rightKnobs { FilterMode::lowPass, 1400.0f, 4.0f, 50.0f, c.rightSlope };
        auto pair = makePair (c.leftTopology, c.rightTopology, 48000.0, leftKnobs, rightKnobs);
        const auto stereo = run (pair, leftKnobs, rightKnobs, false, true, 48000.0);
        restart (pair, c.leftTopology, c.rightTopology, 48000.0, leftKnobs, rightKnobs);
        const auto separate = run (pair, leftKnobs, rightKnobs, false, false, 48000.0);

        EXPECT_EQ (firstDifference (stereo, separate), -1) << "topologies " << c.leftTopology << " and " << c.rightTopology
                                                           << ", slopes " << c.leftSlope << " and " << c.rightSlope;
    }
}

//==============================================================================
// Single-stage cascades in series, each a sample behind the one before so that they
// advance together, must give the bits of each pair's processStereo() in turn, and leave
// their states where those calls would: groups of two to four and a run that splits into
// groups, blocks of one to three samples (shorter than the skew) and longer ones, NaN,
// infinities and silence in the input.
TEST (FilterSeriesSkew, SingleStageModelsInSeriesMatchEachPairInTurnBitForBit)
{
    constexpr double rate = 48000.0;
    struct Stage
    {
        int topology, mode;
        float slope; // one stage at this slope
    };

    // The state-variable cascades, in modes and slopes that give them a single stage.
    const Stage stages[] { { 13, FilterMode::peak, 12.0f }, { 0, FilterMode::lowShelf, 96.0f }, { 18, FilterMode::peak, 96.0f },
                           { 13, FilterMode::lowPass, 12.0f }, { 0, FilterMode::highShelf, 96.0f }, { 18, FilterMode::bandPass, 6.0f } };
    constexpr int blockLengths[] { 1, 2, 333, 3, 64, 7, 1000 };

    for (int count : { 2, 3, 4, 5, 9 })
    {
        auto makeRun = [&]
        {
            std::vector<ModelPair> run;

            for (int m = 0; m < count; ++m)
            {
                const auto& stage = stages[m % (int) std::size (stages)];
                const bool gain = FilterMode::isGainMode (stage.mode);
                const float resonance = gain ? (m % 2 == 0 ? 6.0f : -9.0f) : 2.0f;
                const FilterSettings l { stage.mode, 150.0f * (float) (m + 1), resonance, 0.0f, stage.slope };
                const FilterSettings r { stage.mode, 230.0f * (float) (m + 1), gain ? -resonance : 5.0f, 0.0f, stage.slope };
                run.push_back (makePair (stage.topology, stage.topology, rate, l, r));
            }

            return run;
        };

        auto together = makeRun(), inTurn = makeRun();
        std::vector<FilterTopology*> lefts, rights;

        for (auto& pair : together)
        {
            lefts.push_back (pair.left.get());
            rights.push_back (pair.right.get());
        }

        auto [l1, r1] = makeInputs (rate);
        // First a stretch so faint that the states stay tiny, where silent input flushes them.
        for (int i = 0; i < numSamples / 8; ++i)
        {
            l1[(size_t) i] = (i % 4 == 0 ? 3.0e-16f : 1.0e-24f) * (float) ((i % 7) - 3);
            r1[(size_t) i] = 2.0e-18f * (float) ((i % 5) - 2);
        }

        auto l2 = l1, r2 = r1;

        for (int start = 0, b = 0; start < numSamples; ++b)
        {
            const auto length = std::min (blockLengths[(size_t) b % std::size (blockLengths)], numSamples - start);
            ASSERT_TRUE (StateVariableCascade::processSingleStagesInSeries (lefts.data(), rights.data(), count, l1.data() + start,
                                                                           r1.data() + start, length));

            for (auto& pair : inTurn)
                pair.left->processStereo (*pair.right, l2.data() + start, r2.data() + start, length);

            start += length;
        }

        // Each model then goes on alone: from the same states, the same output.
        for (size_t m = 0; m < together.size(); ++m)
            for (int i = 0; i < 16; ++i)
            {
                const float x = 0.25f * (float) ((i % 5) - 2);
                ASSERT_EQ (together[m].left->processSample (x), inTurn[m].left->processSample (x)) << count << " models, model " << m;
                ASSERT_EQ (together[m].right->processSample (-x), inTurn[m].right->processSample (-x)) << count << " models, model " << m;
            }

        l1.insert (l1.end(), r1.begin(), r1.end());
        l2.insert (l2.end(), r2.begin(), r2.end());
        const auto at = firstDifference (l1, l2);
        ASSERT_EQ (at, -1) << count << " models: " << (at < numSamples ? "left" : "right") << " sample " << at % numSamples << " is "
                           << l1[(size_t) at] << ", in turn " << l2[(size_t) at];
    }
}

// The rounding form of the same series (each stage as one matrix on its states and input)
// must stay within rounding of each pair's processStereo() in turn, where a stage's
// coefficients are most sensitive (narrow peaks near 20 Hz, at 96 kHz) as well as at the
// equaliser's defaults; a NaN or an infinity must clear the same model and give 0 at the
// same sample, and the states must go on in the exact form from where it left them.
TEST (FilterSeriesSkew, TheRoundingFormStaysWithinRoundingOfEachPairInTurn)
{
    struct Case
    {
        const char* name;
        double rate;
        int topology;
        FilterSettings first; // each further model an octave and a half higher, its boost mirrored
        int count;
        float tolerance; // of the largest input
    };

    const Case cases[] {
        { "equaliser defaults", 48000.0, 13, { FilterMode::peak, 94.0f, 2.0f, 0.0f, 12.0f }, 4, 2.0e-6f },
        { "narrow low peaks", 96000.0, 13, { FilterMode::peak, 20.0f, 24.0f, 0.0f, 96.0f }, 3, 2.0e-6f },
        { "deep cuts up to the top", 44100.0, 18, { FilterMode::peak, 3000.0f, -24.0f, 0.0f, 96.0f }, 3, 1.0e-5f },
        { "nine shelves and low-passes", 48000.0, 0, { FilterMode::lowShelf, 200.0f, 12.0f, 0.0f, 96.0f }, 9, 3.0e-5f },
        { "resonant low-pass", 48000.0, 13, { FilterMode::lowPass, 40.0f, 10.0f, 0.0f, 12.0f }, 2, 2.0e-6f },
    };
    constexpr int blockLengths[] { 1, 2, 333, 3, 64, 7, 1000 };

    for (const auto& c : cases)
    {
        auto makeRun = [&] { return makeSeries (c.topology, c.rate, c.first, c.count, true); };

        auto rounded = makeRun(), exact = makeRun();
        std::vector<FilterTopology*> lefts, rights;

        for (auto& pair : rounded)
        {
            lefts.push_back (pair.left.get());
            rights.push_back (pair.right.get());
        }

        auto [l1, r1] = makeInputs (c.rate);
        auto l2 = l1, r2 = r1;
        // The states, and so the rounding, go with the input's scale.
        float largest = 0.0f;

        for (auto* in : { &l1, &r1 })
            for (auto v : *in)
                largest = std::isfinite (v) ? std::max (largest, std::abs (v)) : largest;

        for (int start = 0, b = 0; start < numSamples; ++b)
        {
            const auto length = std::min (blockLengths[(size_t) b % std::size (blockLengths)], numSamples - start);
            ASSERT_TRUE (StateVariableCascade::processSingleStagesInSeries (lefts.data(), rights.data(), c.count, l1.data() + start,
                                                                           r1.data() + start, length, true))
                << c.name;

            for (auto& pair : exact)
                pair.left->processStereo (*pair.right, l2.data() + start, r2.data() + start, length);

            start += length;
        }

        auto expectClose = [&] (const std::vector<float>& got, const std::vector<float>& want, const char* side)
        {
            for (size_t i = 0; i < want.size(); ++i)
            {
                // A NaN fails the comparison too.
                const bool close = std::abs (got[i] - want[i]) <= c.tolerance * largest;
                ASSERT_TRUE (close) << c.name << ": " << side << " sample " << i << " is " << got[i] << ", exactly "
                                    << want[i] << " (largest input " << largest << ")";
            }
        };

        expectClose (l1, l2, "left");
        expectClose (r1, r2, "right");

        // Each model goes on alone in the exact form from the states the rounding form left.
        for (size_t m = 0; m < rounded.size(); ++m)
            for (int i = 0; i < 16; ++i)
            {
                const float x = 0.25f * (float) ((i % 5) - 2);
                const float a = rounded[m].left->processSample (x), b = exact[m].left->processSample (x);
                ASSERT_NEAR (a, b, c.tolerance * largest) << c.name << ", model " << m;
            }
    }
}

// The rounding form must not depend on how the host cuts its blocks: one sample at a time
// takes every step with its checks, long blocks run most steps without them (eight lanes
// at once where the processor allows); both must give the same bits, through NaN, infinity
// and silence, for any number of models in series (whole and partial groups of four).
TEST (FilterSeriesSkew, TheRoundingFormGivesTheSameBitsAtEveryBlockLength)
{
    struct Case
    {
        int topology, count;
        FilterSettings first; // each further model an octave and a half higher, its boost mirrored
    };

    const Case cases[] {
        { 13, 2, { FilterMode::peak, 94.0f, 2.0f, 0.0f, 12.0f } },
        { 13, 3, { FilterMode::peak, 94.0f, 6.0f, 0.0f, 12.0f } },
        { 13, 4, { FilterMode::peak, 94.0f, 2.0f, 0.0f, 12.0f } },
        { 18, 5, { FilterMode::peak, 200.0f, -24.0f, 0.0f, 96.0f } },
        { 0, 9, { FilterMode::lowShelf, 40.0f, 12.0f, 0.0f, 96.0f } },
    };

    for (const auto& c : cases)
    {
        auto makeRun = [&] { return makeSeries (c.topology, 48000.0, c.first, c.count, false); };

        auto process = [&] (std::initializer_list<int> blockLengths)
        {
            auto models = makeRun();
            std::vector<FilterTopology*> lefts, rights;

            for (auto& pair : models)
            {
                lefts.push_back (pair.left.get());
                rights.push_back (pair.right.get());
            }

            auto [l, r] = makeInputs (48000.0);

            for (int start = 0, b = 0; start < numSamples; ++b)
            {
                const auto length = std::min (*(blockLengths.begin() + b % (int) blockLengths.size()), numSamples - start);
                EXPECT_TRUE (StateVariableCascade::processSingleStagesInSeries (lefts.data(), rights.data(), c.count,
                                                                               l.data() + start, r.data() + start, length, true));
                start += length;
            }

            l.insert (l.end(), r.begin(), r.end());
            return l;
        };

        const auto stepwise = process ({ 1 });

        for (const auto& lengths : { std::initializer_list<int> { numSamples }, { 333, 64, 1000, 7 }, { 4, 61 } })
        {
            const auto blocks = process (lengths);
            int at = -1;

            for (size_t i = 0; i < blocks.size() && at < 0; ++i)
                if (std::memcmp (&blocks[i], &stepwise[i], sizeof (float)) != 0)
                    at = (int) i;

            ASSERT_EQ (at, -1) << c.count << " models, first block " << *lengths.begin() << ": "
                               << (at < numSamples ? "left" : "right") << " sample " << at % numSamples << " is "
                               << blocks[(size_t) at] << ", one at a time " << stepwise[(size_t) at];
        }
    }
}

TEST (FilterSeriesSkew, RunsWithAnyOtherModelAreLeftToTheCaller)
{
    // A cascade of two stages, a pair of two classes, a model of another kind.
    struct Case
    {
        int leftTopology, rightTopology;
        float slope;
    };

    for (const auto& c : { Case { 13, 13, 24.0f }, Case { 13, 0, 12.0f }, Case { 1, 1, 12.0f } })
    {
        const FilterSettings knobs { FilterMode::peak, 800.0f, 6.0f, 0.0f, 12.0f };
        const FilterSettings odd { FilterMode::lowPass, 1200.0f, 2.0f, 0.0f, c.slope };
        auto first = makePair (13, 13, 48000.0, knobs, knobs);
        auto second = makePair (c.leftTopology, c.rightTopology, 48000.0, odd, odd);
        FilterTopology* lefts[] { first.left.get(), second.left.get() };
        FilterTopology* rights[] { first.right.get(), second.right.get() };
        auto [l, r] = makeInputs (48000.0);
        const auto l0 = l, r0 = r;

        EXPECT_FALSE (StateVariableCascade::processSingleStagesInSeries (lefts, rights, 2, l.data(), r.data(), numSamples))
            << "topologies " << c.leftTopology << "/" << c.rightTopology << ", slope " << c.slope;
        EXPECT_TRUE (firstDifference (l, l0) == -1 && firstDifference (r, r0) == -1) << "nothing done";
    }
}
} // namespace

} // namespace stereo_model_tests
