#include "FilterTestHarness.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace circuit_comb_stereo_tests
{
using namespace filter_test;

namespace
{
//==============================================================================
// processStereo() on a left and a right model must give what each model's own
// processSample() gives, sample for sample and bit for bit, and leave both models where
// processSample() would have left them. The right model runs other knobs than the left
// (a higher cutoff and other values of knobs 1 and 2), so a lane that reads the other lane's
// constants or state shows. The signals hold quiet noise, a loud burst, silence and
// input far below the silence threshold at two levels (the states' flushes) and a non-finite sample in each channel (the models' reset).

struct StereoModelRow
{
    const char* name;
    int topology;
    std::vector<int> modes;
    std::vector<float> extraSlopes; // beside the descriptor's min, default and max
};

const StereoModelRow stereoRows[] {
    { "Sallen-Key", 7, { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, {} },
    { "Oberheim", 4, { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, { 18.0f, 48.0f } },
    { "Comb", 9, { 1, 7 }, {} },
    { "Metallic", 10, { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, {} },
};

constexpr int signalLength = 1024;

std::vector<float> makeStereoTestSignal (double sampleRate, int seed, int nonFiniteAt, float nonFinite)
{
    auto signal = makeTestSignal (signalLength, 0.3f, sampleRate, seed);

    for (int i = 300; i < 500; ++i)
        signal[(size_t) i] *= 60.0f;

    // After the non-finite sample's reset, silence, then input below the silence threshold
    // at two levels: the states stay small or tiny, where their flushes move them.
    for (int i = 500; i < 760; ++i)
        signal[(size_t) i] = i < 600 ? 0.0f : signal[(size_t) i] * (i < 700 ? 1.0e-30f : 1.0e-16f);

    signal[(size_t) nonFiniteAt] = nonFinite;
    return signal;
}

/** Index of the first sample whose bits differ, or -1. */
int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t> (a[i]) != std::bit_cast<uint32_t> (b[i]))
            return (int) i;

    return -1;
}

struct StereoPairRun
{
    const StereoModelRow& row;
    double sampleRate;
    FilterSettings settings;
    bool sweeping;

    FilterSettings rightSettings (float cutoff) const
    {
        auto s = settings;
        s.cutoff = cutoff * 1.5f;
        s.resonance = settings.resonance * 0.5f + 0.25f;
        s.drive = settings.drive * 0.75f;
        return s;
    }

    /** Runs the stereo pair in blocks of changing length (with some blocks run model by model
        in between) and a reference pair model by model; returns the first differing sample of
        each channel. */
    std::pair<int, int> compare() const
    {
        auto left = makeModel (row.topology, sampleRate, settings, 0.0f);
        auto right = makeModel (row.topology, sampleRate, rightSettings (settings.cutoff), 1.0f);
        auto leftAlone = makeModel (row.topology, sampleRate, settings, 0.0f);
        auto rightAlone = makeModel (row.topology, sampleRate, rightSettings (settings.cutoff), 1.0f);

        auto l = makeStereoTestSignal (sampleRate, 3, 499, std::numeric_limits<float>::quiet_NaN());
        auto r = makeStereoTestSignal (sampleRate, 4, 470, std::numeric_limits<float>::infinity());
        auto lAlone = l, rAlone = r;
        const auto cutoffs = makeCutoffSweep (signalLength, 40.0f, 12000.0f);

        const auto setKnobs = [&] (int i)
        {
            const auto c = cutoffs[(size_t) i];
            const auto rs = rightSettings (c);

            for (auto* m : { left.get(), leftAlone.get() })
                m->setParameters (c, settings.resonance, settings.drive, settings.slope);

            for (auto* m : { right.get(), rightAlone.get() })
                m->setParameters (rs.cutoff, rs.resonance, rs.drive, rs.slope);
        };

        for (int i = 0; i < signalLength; ++i)
        {
            if (sweeping)
                setKnobs (i);

            lAlone[(size_t) i] = leftAlone->processSample (lAlone[(size_t) i]);
            rAlone[(size_t) i] = rightAlone->processSample (rAlone[(size_t) i]);
        }

        constexpr int blockLengths[] { 1, 5, 64, 2, 129, 1, 17, 300 };
        int i = 0;

        for (int block = 0; i < signalLength; ++block)
        {
            const auto length = std::min (blockLengths[block % 8], signalLength - i);
            const auto alone = block % 3 == 2;

            if (sweeping)
            {
                for (int j = i; j < i + length; ++j)
                {
                    setKnobs (j);

                    if (alone)
                    {
                        l[(size_t) j] = left->processSample (l[(size_t) j]);
                        r[(size_t) j] = right->processSample (r[(size_t) j]);
                    }
                    else
                    {
                        left->processStereo (*right, l.data() + j, r.data() + j, 1);
                    }
                }
            }
            else if (alone)
            {
                runModel (*left, l.data() + i, l.data() + i, length);
                runModel (*right, r.data() + i, r.data() + i, length);
            }
            else
            {
                left->processStereo (*right, l.data() + i, r.data() + i, length);
            }

            i += length;
        }

        return { firstDifference (l, lAlone), firstDifference (r, rAlone) };
    }
};

std::vector<float> knobValues (const FilterTopology& model, int knob, int mode)
{
    const auto& info = model.getParameterInfoForMode (knob, mode);
    return { info.min, info.defaultValue, info.max };
}

TEST (CircuitCombStereo, EachLaneGivesItsModelsOwnResultBitForBit)
{
    for (const auto& row : stereoRows)
    {
        const auto probe = createTopology (row.topology);

        for (auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (auto mode : row.modes)
            {
                auto slopes = knobValues (*probe, 3, mode);
                slopes.insert (slopes.end(), row.extraSlopes.begin(), row.extraSlopes.end());

                for (auto resonance : knobValues (*probe, 1, mode))
                    for (auto drive : knobValues (*probe, 2, mode))
                        for (auto slope : slopes)
                            for (auto sweeping : { false, true })
                            {
                                const StereoPairRun run { row, sampleRate, { mode, 1000.0f, resonance, drive, slope }, sweeping };
                                const auto [leftDiff, rightDiff] = run.compare();
                                EXPECT_TRUE (leftDiff < 0 && rightDiff < 0)
                                    << row.name << " at " << sampleRate << " Hz, mode " << mode << ", knobs " << resonance << " / " << drive
                                    << " / " << slope << (sweeping ? ", swept" : ", static") << ": left differs from sample "
                                    << leftDiff << ", right from " << rightDiff;
                            }
            }
    }
}
//==============================================================================
// A right model of another class, or one the left cannot share its lanes with (another
// stage count), runs model by model: each channel is still its own model's result.
struct MixedPair
{
    const char* what;
    int leftTopology;
    FilterSettings leftSettings;
    int rightTopology;
    FilterSettings rightSettings;
};

const MixedPair mixedPairs[] {
    { "Oberheim of one stage beside one of eight", 4, { 1, 1000.0f, 2.0f, 50.0f, 12.0f }, 4, { 1, 1500.0f, 2.0f, 50.0f, 96.0f } },
    { "Oberheim of eight stages beside one of three", 4, { 3, 1000.0f, 5.0f, 0.0f, 96.0f }, 4, { 3, 800.0f, 5.0f, 0.0f, 36.0f } },
    { "Sallen-Key beside Oberheim", 7, { 1, 1000.0f, 2.0f, 50.0f, 50.0f }, 4, { 1, 1000.0f, 2.0f, 50.0f, 48.0f } },
    { "Oberheim beside Sallen-Key", 4, { 1, 1000.0f, 2.0f, 50.0f, 48.0f }, 7, { 1, 1000.0f, 2.0f, 50.0f, 50.0f } },
    { "Comb beside Metallic", 9, { 1, 440.0f, 10.0f, 50.0f, 100.0f }, 10, { 1, 1000.0f, 66.0f, 1.0f, 1.0f } },
    { "Metallic beside Comb", 10, { 1, 1000.0f, 66.0f, 1.0f, 1.0f }, 9, { 1, 440.0f, 10.0f, 50.0f, 100.0f } },
};

TEST (CircuitCombStereo, PairsThatCannotShareLanesRunModelByModel)
{
    constexpr double sampleRate = 48000.0;

    for (const auto& p : mixedPairs)
    {
        auto left = makeModel (p.leftTopology, sampleRate, p.leftSettings, 0.0f);
        auto right = makeModel (p.rightTopology, sampleRate, p.rightSettings, 1.0f);
        auto leftAlone = makeModel (p.leftTopology, sampleRate, p.leftSettings, 0.0f);
        auto rightAlone = makeModel (p.rightTopology, sampleRate, p.rightSettings, 1.0f);

        auto l = makeStereoTestSignal (sampleRate, 5, 499, std::numeric_limits<float>::quiet_NaN());
        auto r = makeStereoTestSignal (sampleRate, 6, 470, std::numeric_limits<float>::infinity());
        auto lAlone = l, rAlone = r;

        for (int i = 0; i < signalLength; i += 128)
            runModels (*left, *right, l.data() + i, r.data() + i, 128);

        runModel (*leftAlone, lAlone.data(), lAlone.data(), signalLength);
        runModel (*rightAlone, rAlone.data(), rAlone.data(), signalLength);

        EXPECT_EQ (firstDifference (l, lAlone), -1) << p.what;
        EXPECT_EQ (firstDifference (r, rAlone), -1) << p.what;
    }
}
} // namespace

namespace
{
//==============================================================================
// processStereoRun() hands a pair a run of knob values, one per sample: it must give what
// setParameters() on the left and then the right model, before each sample whose knobs are
// set, and each model's processSample() give, bit for bit, and leave both models where those
// calls leave them. Runs of uneven lengths alternate with blocks whose knobs hold still; the
// sweeps move each knob (Tone, Shape, Tuning for Metallic; the pitch, Res, Drive, Brightness
// for Comb), skip samples, jump the pitch far enough to clear the line and set a NaN cutoff.

struct RunSweep
{
    const char* name;
    bool moveKnob1 = false; // a ramp over the descriptor's range
    bool stepKnob2 = false; // min, default, max in turn
    bool moveKnob3 = false; // a slow glide with jumps to the top and back
    bool jumpCutoff = false; // the cutoff half as high again every 200 samples
    int setEvery = 1; // knobs set on every n-th sample only
    bool nanCutoff = false;
    // At its top, a quarter of its range over samples 520..899 (past the inputs' non-finite
    // samples, which clear the states), then its top again: stages rest, then come back.
    bool dropKnob3 = false;
    bool stepKnob1 = false; // min, default, max in turn, while the cutoff moves on
};

const RunSweep runSweeps[] {
    { "cutoff" },
    { "cutoff and knob 1", true },
    { "knob 2 in steps", false, true },
    { "knob 3 glides and jumps", false, false, true },
    { "cutoff jumps", false, false, false, true },
    { "every third sample", true, false, true, false, 3 },
    { "all four and a NaN cutoff", true, true, true, true, 1, true },
    { "knob 3 drops, holds and comes back", false, false, false, false, 1, false, true },
    { "knob 1 in steps", false, false, false, false, 1, false, false, true },
};

struct KnobTrack
{
    std::vector<float> cutoff, knob1, knob2, knob3;
    std::array<bool, signalLength> set {};

    FilterTopology::KnobRun at (int i) const
    {
        const auto k = (size_t) i;
        return { cutoff.data() + k, knob1.data() + k, knob2.data() + k, knob3.data() + k, set.data() + k };
    }
};

KnobTrack makeKnobTrack (const FilterTopology& model, int mode, const RunSweep& sweep)
{
    const auto& info1 = model.getParameterInfoForMode (1, mode);
    const auto& info2 = model.getParameterInfoForMode (2, mode);
    const auto& info3 = model.getParameterInfoForMode (3, mode);
    const auto sweepCutoffs = makeCutoffSweep (signalLength, 30.0f, 18000.0f);
    KnobTrack track;

    for (int i = 0; i < signalLength; ++i)
    {
        const auto t = (float) i / (float) signalLength;
        const auto tri = t < 0.5f ? 2.0f * t : 2.0f - 2.0f * t;
        auto cutoff = sweepCutoffs[(size_t) i] * (sweep.jumpCutoff ? std::pow (1.5f, (float) ((i / 200) % 3)) : 1.0f);

        if (sweep.nanCutoff && i == 650)
            cutoff = std::numeric_limits<float>::quiet_NaN();

        const float steps[] { info2.min, info2.defaultValue, info2.max };
        // Knob 3 at 60 % of its range (Metallic's pitch near 600 Hz, so that it rings within the
        // signal), gliding up by 1 % of the range over 200 samples, then jumping to its top.
        const auto range3 = info3.max - info3.min;
        const auto glide = info3.min + range3 * (0.6f + 0.00005f * (float) (i % 200));

        track.cutoff.push_back (cutoff);
        const float steps1[] { info1.min, info1.defaultValue, info1.max };
        track.knob1.push_back (sweep.moveKnob1   ? info1.min + (info1.max - info1.min) * tri
                               : sweep.stepKnob1 ? steps1[(i / 150) % 3]
                                                 : info1.defaultValue);
        track.knob2.push_back (sweep.stepKnob2 ? steps[(i / 150) % 3] : info2.defaultValue);
        const auto held3 = sweep.dropKnob3 ? (i < 520 || i >= 900 ? info3.max : info3.min + 0.25f * range3) : info3.min + 0.6f * range3;
        track.knob3.push_back (sweep.moveKnob3 && (i / 200) % 2 == 1 ? info3.max : sweep.moveKnob3 ? glide : held3);
        track.set[(size_t) i] = i % sweep.setEvery == 0;
    }

    return track;
}

/** Runs a pair through runs and held blocks, and a reference pair sample by sample; returns the
    first differing sample of each channel. */
std::pair<int, int> compareRuns (int topology, double sampleRate, int mode, int rightMode, const RunSweep& sweep)
{
    const auto probe = createTopology (topology);
    const auto track = makeKnobTrack (*probe, mode, sweep);
    const FilterSettings settings { mode, track.cutoff[0], track.knob1[0], track.knob2[0], track.knob3[0] };
    auto rightSettings = settings;
    rightSettings.mode = rightMode;

    auto left = makeModel (topology, sampleRate, settings, 0.0f);
    auto right = makeModel (topology, sampleRate, rightSettings, 1.0f);

    auto l = makeStereoTestSignal (sampleRate, 7, 499, std::numeric_limits<float>::quiet_NaN());
    auto r = makeStereoTestSignal (sampleRate, 8, 470, std::numeric_limits<float>::infinity());
    auto lAlone = l, rAlone = r;

    // Every third block holds its knobs and runs through processStereo().
    constexpr int blockLengths[] { 1, 7, 64, 3, 100, 2, 129, 300, 5 };
    std::vector<char> held ((size_t) signalLength, 0);
    int i = 0;

    for (int block = 0; i < signalLength; ++block)
    {
        const auto length = std::min (blockLengths[block % 9], signalLength - i);

        if (block % 3 == 2)
        {
            std::fill (held.begin() + i, held.begin() + i + length, 1);
            left->processStereo (*right, l.data() + i, r.data() + i, length);
        }
        else
        {
            left->processStereoRun (*right, track.at (i), l.data() + i, r.data() + i, length);
        }

        i += length;
    }

    // Analog draws its detune per instance: its reference is the same pair from its start
    // again. The others' references are new models (the ladders' dither outlives reset()).
    std::unique_ptr<FilterTopology> leftAlone, rightAlone;

    if (topology == 1)
    {
        left->setParameters (settings.cutoff, settings.resonance, settings.drive, settings.slope);
        right->setParameters (settings.cutoff, settings.resonance, settings.drive, settings.slope);
        left->reset();
        right->reset();
        leftAlone = std::move (left);
        rightAlone = std::move (right);
    }
    else
    {
        leftAlone = makeModel (topology, sampleRate, settings, 0.0f);
        rightAlone = makeModel (topology, sampleRate, rightSettings, 1.0f);
    }

    for (int j = 0; j < signalLength; ++j)
    {
        const auto k = (size_t) j;

        if (held[k] == 0 && track.set[k])
            for (auto* m : { leftAlone.get(), rightAlone.get() })
                m->setParameters (track.cutoff[k], track.knob1[k], track.knob2[k], track.knob3[k]);

        lAlone[k] = leftAlone->processSample (lAlone[k]);
        rAlone[k] = rightAlone->processSample (rAlone[k]);
    }

    return { firstDifference (l, lAlone), firstDifference (r, rAlone) };
}

TEST (CircuitCombStereo, RunsOfMovingKnobsGiveEachModelsOwnResultBitForBit)
{
    struct Row
    {
        const char* name;
        int topology;
        std::vector<int> modes;
    };

    // The models whose right model takes the left one's worked-out values, and the cascades
    // that keep a sweep's coefficients in their vector, in plain, gain and mixed modes: a value
    // left out of the hand-over shows as a difference.
    const Row rows[] { { "Comb", 9, { 1, 7 } },
                       { "Metallic", 10, { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
                       { "Warm", 2, { 1, 2, 4, 5, 7, 11 } },
                       { "Mirror", 16, { 1, 4, 6, 7, 11 } },
                       { "SkewedMirror", 17, { 2, 3, 5, 7 } },
                       { "VintageLadder", 11, { 1, 3, 5, 7 } },
                       { "FatLadder", 12, { 2, 4, 6, 7 } },
                       { "Metamorph", 14, { 1, 5, 7, 9, 11 } },
                       { "Biquad", 6, { 1, 3, 4, 5, 7 } },
                       { "Clean", 13, { 1, 3, 5, 7, 9 } },
                       { "CleanSVF", 0, { 2, 4, 6, 7, 11 } },
                       { "Morph", 18, { 1, 9, 10, 11 } } };

    for (const auto& row : rows)
        for (auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (auto mode : row.modes)
                for (const auto& sweep : runSweeps)
                {
                    // The right model in another mode too: then the models cannot share their values.
                    for (auto rightMode : { mode, mode == 1 ? 7 : 1 })
                    {
                        const auto [leftDiff, rightDiff] = compareRuns (row.topology, sampleRate, mode, rightMode, sweep);
                        EXPECT_TRUE (leftDiff < 0 && rightDiff < 0)
                            << row.name << " at " << sampleRate << " Hz, modes " << mode << " / " << rightMode << ", " << sweep.name
                            << ": left differs from sample " << leftDiff << ", right from " << rightDiff;
                    }
                }
}

TEST (CircuitCombStereo, ModelsThatTookARunsValuesHearTheirOwnKnobsAfterIt)
{
    // The holder sets a right model's knobs on it alone outside runs. After a run in which it
    // took the left model's values, knobs set back to where it last worked them out itself
    // must sound as set, not as the run left them.
    for (int topology : { 2, 6, 11, 14, 16, 17 })
    {
        const FilterSettings before { FilterMode::lowPass, 800.0f, 2.0f, 0.0f, 48.0f };
        constexpr float runDrive = 60.0f, runResonance = 4.0f, runOrder = 24.0f;
        std::unique_ptr<FilterTopology> models[2], alone[2];

        for (int m = 0; m < 2; ++m)
        {
            models[m] = makeModel (topology, 48000.0, before, (float) m);
            alone[m] = makeModel (topology, 48000.0, before, (float) m);
        }

        auto l = makeTestSignal (signalLength, 0.3f, 48000.0, 5);
        auto r = makeTestSignal (signalLength, 0.3f, 48000.0, 6);
        auto lAlone = l, rAlone = r;

        // Samples 0..99 at the first knobs, 100..399 a run of moving knobs, then the first knobs again.
        constexpr int runStart = 100, runEnd = 400;
        const auto cutoffs = makeCutoffSweep (runEnd - runStart, 200.0f, 4000.0f);
        std::vector<float> resonances (cutoffs.size(), runResonance), drives (cutoffs.size(), runDrive), orders (cutoffs.size(), runOrder);
        std::array<bool, runEnd - runStart> set {};
        set.fill (true);

        models[0]->processStereo (*models[1], l.data(), r.data(), runStart);

        for (int i = runStart; i < runEnd; i += 60)
        {
            const auto k = (size_t) (i - runStart);
            models[0]->processStereoRun (*models[1], { cutoffs.data() + k, resonances.data() + k, drives.data() + k, orders.data() + k, set.data() + k },
                                         l.data() + i, r.data() + i, std::min (60, runEnd - i));
        }

        for (auto& m : models)
            m->setParameters (before.cutoff, before.resonance, before.drive, before.slope);

        models[0]->processStereo (*models[1], l.data() + runEnd, r.data() + runEnd, signalLength - runEnd);

        for (int i = 0; i < signalLength; ++i)
        {
            const auto k = (size_t) i;

            for (auto& m : alone)
                if (i >= runStart && i < runEnd)
                    m->setParameters (cutoffs[k - runStart], runResonance, runDrive, runOrder);
                else if (i == runEnd)
                    m->setParameters (before.cutoff, before.resonance, before.drive, before.slope);

            lAlone[k] = alone[0]->processSample (lAlone[k]);
            rAlone[k] = alone[1]->processSample (rAlone[k]);
        }

        EXPECT_EQ (firstDifference (l, lAlone), -1) << "topology " << topology;
        EXPECT_EQ (firstDifference (r, rAlone), -1) << "topology " << topology;
    }
}

TEST (CircuitCombStereo, AModeChangeBetweenRunsOfStillKnobsIsHeard)
{
    // Runs in which the cutoff alone moves keep what the other knobs gave the models. A new
    // mode reads those same knobs anew (the gain modes take the second knob as a boost), so
    // the runs after it must not play on with what the old mode made of them.
    constexpr int modeChanges[][2] { { FilterMode::lowPass, FilterMode::lowShelf },
                                     { FilterMode::peak, FilterMode::lowPass },
                                     { FilterMode::highShelf, FilterMode::peak },
                                     { FilterMode::lowPass, FilterMode::bandPass } };

    for (int topology : { 2, 11, 12, 14 })
        for (const auto& change : modeChanges)
        {
            const FilterSettings settings { change[0], 500.0f, 6.0f, 40.0f, 48.0f };
            std::unique_ptr<FilterTopology> models[2], alone[2];

            for (int m = 0; m < 2; ++m)
            {
                models[m] = makeModel (topology, 48000.0, settings, (float) m);
                alone[m] = makeModel (topology, 48000.0, settings, (float) m);
            }

            auto l = makeTestSignal (signalLength, 0.3f, 48000.0, 5);
            auto r = makeTestSignal (signalLength, 0.3f, 48000.0, 6);
            auto lAlone = l, rAlone = r;
            const auto cutoffs = makeCutoffSweep (signalLength, 200.0f, 4000.0f);
            const std::vector<float> resonances ((size_t) signalLength, settings.resonance), drives ((size_t) signalLength, settings.drive),
                orders ((size_t) signalLength, settings.slope);
            std::array<bool, signalLength> set {};
            set.fill (true);
            constexpr int changeAt = 480, runLength = 60; // the change falls between two runs

            for (int i = 0; i < signalLength; i += runLength)
            {
                if (i == changeAt)
                    for (auto& m : models)
                        m->setFilterMode (change[1]);

                const auto k = (size_t) i;
                models[0]->processStereoRun (*models[1], { cutoffs.data() + k, resonances.data() + k, drives.data() + k, orders.data() + k, set.data() + k },
                                             l.data() + i, r.data() + i, std::min (runLength, signalLength - i));
            }

            for (int i = 0; i < signalLength; ++i)
            {
                const auto k = (size_t) i;

                for (auto& m : alone)
                {
                    if (i == changeAt)
                        m->setFilterMode (change[1]);

                    m->setParameters (cutoffs[k], settings.resonance, settings.drive, settings.slope);
                }

                lAlone[k] = alone[0]->processSample (lAlone[k]);
                rAlone[k] = alone[1]->processSample (rAlone[k]);
            }

            EXPECT_EQ (firstDifference (l, lAlone), -1) << "topology " << topology << ", modes " << change[0] << " to " << change[1];
            EXPECT_EQ (firstDifference (r, rAlone), -1) << "topology " << topology << ", modes " << change[0] << " to " << change[1];
        }
}

TEST (CircuitCombStereo, EveryModelTakesRunsAsItTakesKnobsSampleBySample)
{
    // The models without their own run pass: the stereo holder hands every model its runs.
    for (int topology = 0; topology < numFilterTopologies; ++topology)
        for (const auto& sweep : { runSweeps[1], runSweeps[5] })
        {
            const auto [leftDiff, rightDiff] = compareRuns (topology, 48000.0, FilterMode::lowPass, FilterMode::lowPass, sweep);
            EXPECT_TRUE (leftDiff < 0 && rightDiff < 0) << "topology " << topology << ", " << sweep.name << ": left differs from sample "
                                                        << leftDiff << ", right from " << rightDiff;
        }
}
} // namespace

} // namespace circuit_comb_stereo_tests
