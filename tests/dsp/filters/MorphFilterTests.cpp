/*
 * Checks the morphing model, topology 18, from two sides: the weights it gives its outputs for a
 * mode and morph position, and the sound, compared sample by sample with a second instance in a
 * plain mode. Models come from makeModel(), which prepares, sets and resets them, so each case
 * starts from cleared state.
 */
#include "FilterTestHarness.h"

#include "dsp/filters/MorphFilter.h"

#include <gtest/gtest.h>

namespace morph_filter_tests
{
using namespace filter_test;

namespace
{
constexpr double rate = 48000.0;

struct WeightCase
{
    int mode;
    float morph; // percent
    // In the index order of getOutputWeight().
    std::array<double, 7> weights; // input, LP, BP, HP, LP gain, BP gain, HP gain
};

// Mode 9 fades low pass into high pass by a squared cosine: at 25 % the angle is 22.5 degrees,
// giving 0.853553 and leaving 0.146447. Mode 10 starts at high pass, adds low pass up to the notch
// at 50 %, then takes high pass away. Mode 11 keeps the input at 1 and crossfades the gain
// weights, which sum to 1.
const WeightCase weightCases[] {
    WeightCase { 9, 0.0f, { 0, 1, 0, 0, 0, 0, 0 } },
    WeightCase { 9, 50.0f, { 0, 0.5, 1, 0.5, 0, 0, 0 } },
    WeightCase { 9, 100.0f, { 0, 0, 0, 1, 0, 0, 0 } },
    WeightCase { 9, 25.0f, { 0, 0.853553, 0.5, 0.146447, 0, 0, 0 } },
    WeightCase { 10, 0.0f, { 0, 0, 0, 1, 0, 0, 0 } },
    WeightCase { 10, 25.0f, { 0, 0.5, 0, 1, 0, 0, 0 } },
    WeightCase { 10, 50.0f, { 0, 1, 0, 1, 0, 0, 0 } },
    WeightCase { 10, 100.0f, { 0, 1, 0, 0, 0, 0, 0 } },
    WeightCase { 11, 0.0f, { 1, 0, 0, 0, 1, 0, 0 } },
    WeightCase { 11, 25.0f, { 1, 0, 0, 0, 0.5, 0.5, 0 } },
    WeightCase { 11, 50.0f, { 1, 0, 0, 0, 0, 1, 0 } },
    WeightCase { 11, 75.0f, { 1, 0, 0, 0, 0, 0.5, 0.5 } },
    WeightCase { 11, 100.0f, { 1, 0, 0, 0, 0, 0, 1 } },
    // Out of range: held at the ends.
    WeightCase { 9, 150.0f, { 0, 0, 0, 1, 0, 0, 0 } },
    WeightCase { 10, -20.0f, { 0, 0, 0, 1, 0, 0, 0 } },
    WeightCase { 11, 130.0f, { 1, 0, 0, 0, 0, 0, 1 } },
    // The plain modes ignore the morph.
    WeightCase { 1, 70.0f, { 0, 1, 0, 0, 0, 0, 0 } },
    WeightCase { 4, 70.0f, { 0, 1, 0, 1, 0, 0, 0 } },
    WeightCase { 7, 70.0f, { 1, 0, 0, 0, 0, 1, 0 } },
    WeightCase { 0, 70.0f, { 0, 1, 0, 0, 0, 0, 0 } },
    WeightCase { 8, 70.0f, { 0, 1, 0, 0, 0, 0, 0 } },
};

TEST (MorphFilterWeights, FollowModeAndMorph)
{
    for (const auto& c : weightCases)
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode) + " morph " + std::to_string (c.morph) + " %");
        // The morph travels in the drive field, the third knob. No sample is processed before the
        // weights are read, so they must be in place once makeModel() returns.
        const auto model = makeModel (18, rate, { c.mode, 1000.0f, 0.707f, c.morph, 24.0f });

        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR (model->getOutputWeight (i), c.weights[(size_t) i], 1.0e-5) << "weight " << i;
    }
}

TEST (MorphFilterShares, LowPassShareIsASquaredCosine)
{
    // Takes a fraction from 0 to 1, not a percentage. The tolerance leaves room for an
    // approximation of the cosine: at 0.2 the exact share is 0.904508.
    for (auto m : { 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f })
        EXPECT_NEAR (MorphFilter::morphLowPassShare (m), juce::square (std::cos (m * juce::MathConstants<float>::halfPi)), 2.0e-4f) << "m " << m;
}

struct EquivalenceCase
{
    int morphMode;
    float morph;
    int plainMode;
    // Second knob: resonance in the rows of modes 9 and 10, boost in dB in those of mode 11.
    float level;
};

const EquivalenceCase equivalenceCases[] {
    EquivalenceCase { 9, 0.0f, 1, 0.707f },
    EquivalenceCase { 9, 100.0f, 2, 0.707f },
    EquivalenceCase { 10, 0.0f, 2, 2.0f },
    EquivalenceCase { 10, 50.0f, 4, 2.0f },
    EquivalenceCase { 10, 100.0f, 1, 2.0f },
    EquivalenceCase { 11, 0.0f, 5, 6.0f },
    EquivalenceCase { 11, 50.0f, 7, 6.0f },
    EquivalenceCase { 11, 100.0f, 6, -6.0f },
};

// At the ends and the middle of its travel a morph mode sounds like the plain mode.
TEST (MorphFilterEnds, SoundLikeThePlainModes)
{
    const auto input = makeTestSignal (4096, 1.0f, rate);

    for (const auto& c : equivalenceCases)
    {
        // Both ends of the slope range and a value between them.
        for (auto slope : { 12.0f, 30.0f, 96.0f })
        {
            SCOPED_TRACE ("mode " + std::to_string (c.morphMode) + " at " + std::to_string (c.morph) + " % as mode " + std::to_string (c.plainMode) + ", slope " + std::to_string (slope));
            auto morphing = makeModel (18, rate, { c.morphMode, 1200.0f, c.level, c.morph, slope });
            // The morph is left at 0 because plain modes ignore it.
            auto plain = makeModel (18, rate, { c.plainMode, 1200.0f, c.level, 0.0f, slope });

            auto worst = 0.0f;

            // Both models get the same sample in the same step, so their states advance together.
            for (auto x : input)
                worst = std::max (worst, std::abs (morphing->processSample (x) - plain->processSample (x)));

            // About 80 dB below the full-scale peak of the input.
            EXPECT_LT (worst, 1.0e-4f);
        }
    }
}
} // namespace

} // namespace morph_filter_tests
