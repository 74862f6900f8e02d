#include "effects/time/PhaseAccumulation.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace phase_accumulation_tests
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr double twoPiD = juce::MathConstants<double>::twoPi;

template <typename T>
T stepByStep (T x, T k, T limit, std::vector<T>* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        x += k;

        if (x >= limit)
            x = std::fmod (x, limit);

        if (out != nullptr)
            out->push_back (x);
    }

    return x;
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; }

struct Case
{
    float x, k;
    int n;
};

/** Increments of every kind an oscillator meets: tiny ones that stop at some phase,
    ties that round to even, ones that cross a binade edge or the wrap in every block. */
std::vector<Case> cases()
{
    std::vector<Case> table {
        { 0.0f, 2.0f * twoPi / 48000.0f, 48000 },        // 2 Hz from zero, past every binade edge and the wrap
        { 6.28f, 0.001f, 1000 },                         // wraps at once
        { 1.0f, std::ldexp (1.0f, -24), 500 },           // half the spacing above 1: ties
        { 1.0f, 3.0f * std::ldexp (1.0f, -24), 500 },    // one and a half spacings: ties
        { 4.5f, std::ldexp (1.0f, -24), 200 },           // too small to move the phase
        { 0.5f, 2.85f, 300 },                            // 20 kHz at 44.1 kHz
        { 3.9999998f, 1.0e-7f, 100 },                    // at a binade's top
        { 6.2831850f, 1.0e-7f, 100 },                    // just below the wrap
    };

    juce::Random random (31);

    for (int i = 0; i < 400; ++i)
    {
        const float k = std::exp2 (random.nextFloat() * -26.0f) * 3.0f;
        table.push_back ({ random.nextFloat() * twoPi, k, 1 + random.nextInt (9000) });
    }

    return table;
}
} // namespace

TEST (PhaseAccumulation, RunsGiveTheSampleBySampleValuesBitForBit)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (juce::String (c.x, 9) + " + " + juce::String (c.k, 9) + " x " + juce::String (c.n));
        std::vector<float> expected;
        const float last = stepByStep (c.x, c.k, twoPi, &expected, c.n);
        std::vector<float> actual ((size_t) c.n);

        EXPECT_TRUE (sameBits (PhaseAccumulation::run (c.x, c.k, twoPi, actual.data(), c.n), last));

        int mismatches = 0;

        for (size_t i = 0; i < expected.size(); ++i)
            mismatches += sameBits (actual[i], expected[i]) ? 0 : 1;

        EXPECT_EQ (mismatches, 0);
    }

    float untouched = 0.25f;
    EXPECT_TRUE (sameBits (PhaseAccumulation::run (untouched, 0.1f, twoPi, &untouched, 0), 0.25f)) << "no samples, no steps";
}

TEST (PhaseAccumulation, AdvancesInDoubleToTheSampleBySampleValue)
{
    for (const auto& c : cases())
    {
        // The same walks in double, with increments that are not floats.
        const double k = (double) c.k * (1.0 + 1.0 / 3.0), x = (double) c.x;
        SCOPED_TRACE (juce::String (x, 17) + " + " + juce::String (k, 17) + " x " + juce::String (c.n));
        EXPECT_TRUE (sameBits (PhaseAccumulation::advance (x, k, twoPiD, c.n), stepByStep<double> (x, k, twoPiD, nullptr, c.n)));
    }

    // Ties in double: one and a half spacings above 2.
    const double tie = 3.0 * std::ldexp (1.0, -52);
    EXPECT_TRUE (sameBits (PhaseAccumulation::advance (2.0, tie, twoPiD, 777), stepByStep<double> (2.0, tie, twoPiD, nullptr, 777)));
}

} // namespace phase_accumulation_tests
