#include "modulation/WaveGenerator.h"
#include "dsp/WavetableManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace wave_generator_run_tests
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }

/** A lookup on the rendered table of a shape (the placeholder sine until it is ready). */
WaveGenerator::Lookup lookupFor (WaveGenerator& generator, int shape, float overtoneDepth)
{
    auto tables = WavetableManager::getInstance();
    tables->requestTable (shape);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (! tables->hasTable (shape) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    EXPECT_TRUE (tables->hasTable (shape));
    generator.waveType = shape;
    generator.blepOvertoneDepth = overtoneDepth;
    generator.updateWavetable();
    return generator.makeLookup (1.0f);
}
} // namespace

// A run of table reads gives, bit for bit, what reading sample by sample gives: for phases
// that stay between two table samples for many samples, cross one every sample or jump
// many, and for phases outside [0, 2 pi) among them.
TEST (WaveGenerator, RunsOfReadsEqualReadsSampleBySample)
{
    WaveGenerator generator;
    juce::Random random (5);

    struct Case
    {
        int shape;
        float overtoneDepth;
    };

    for (const auto& c : { Case { 0, 100.0f }, Case { 4, 100.0f }, Case { 2, 40.0f }, Case { 3, 0.0f } })
    {
        const auto lookup = lookupFor (generator, c.shape, c.overtoneDepth);
        ASSERT_NE (lookup.row, nullptr);

        for (const float increment : { 1.0e-5f, 0.003f, 0.05f, 0.4f, 2.5f })
        {
            for (const int n : { 1, 3, 4, 7, 64, 1001 })
            {
                SCOPED_TRACE ("shape " + juce::String (c.shape) + ", increment " + juce::String (increment) + ", " + juce::String (n) + " samples");
                std::vector<float> angles ((size_t) n), left ((size_t) n), right ((size_t) n);
                float phase = random.nextFloat() * twoPi;

                for (auto& a : angles)
                {
                    a = phase;
                    phase = std::fmod (phase + increment, twoPi);
                }

                // Now and then an angle a caller has not wrapped.
                if (n > 40)
                {
                    angles[9] = -0.5f;
                    angles[21] = twoPi + 1.0f;
                    angles[30] = twoPi;
                    angles[33] = std::numeric_limits<float>::quiet_NaN();
                }

                const float gainLeft = 0.7f, gainRight = -0.3f;
                WaveGenerator::sampleRun (lookup, angles.data(), left.data(), right.data(), gainLeft, gainRight, n);
                int mismatches = 0;

                for (int i = 0; i < n; ++i)
                {
                    const float v = WaveGenerator::sampleAt (lookup, angles[(size_t) i]);
                    mismatches += sameBits (left[(size_t) i], gainLeft * v) && sameBits (right[(size_t) i], gainRight * v) ? 0 : 1;
                }

                EXPECT_EQ (mismatches, 0);
            }
        }
    }
}

TEST (WaveGenerator, RunsOfReadsMayWorkInPlace)
{
    WaveGenerator generator;
    const auto lookup = lookupFor (generator, 0, 100.0f);
    std::vector<float> angles (100), expected (100);

    for (size_t i = 0; i < angles.size(); ++i)
    {
        angles[i] = 0.01f * (float) i;
        expected[i] = 0.5f * WaveGenerator::sampleAt (lookup, angles[i]);
    }

    std::vector<float> left (100);
    WaveGenerator::sampleRun (lookup, angles.data(), left.data(), angles.data(), 1.0f, 0.5f, 100);

    for (size_t i = 0; i < angles.size(); ++i)
        EXPECT_TRUE (sameBits (angles[i], expected[i])) << i;
}

} // namespace wave_generator_run_tests
