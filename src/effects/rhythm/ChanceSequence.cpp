/*
 * Holds the step chances as separate relaxed atomics: each value is read whole, but a reader
 * during a load can meet new steps beside old ones.
 */
#include "ChanceSequence.h"

#include <cmath>

namespace
{
juce::Identifier keyFor (int index) { return juce::Identifier ("prob" + juce::String (index)); }
} // namespace

ChanceSequence::ChanceSequence()
    : random ((juce::int64) (juce::Time::getCurrentTime().toMilliseconds() % 1000))
{
    for (auto& p : probabilities)
        p.store (0.0f);
}

float ChanceSequence::getProbability (int index) const noexcept
{
    if (index < 0 || index >= numSteps)
        return 0.0f;

    return probabilities[(size_t) index].load (std::memory_order_relaxed);
}

void ChanceSequence::setProbability (int index, float chance) noexcept
{
    if (index < 0 || index >= numSteps)
        return;

    // NaN is tested first because jlimit only compares, and every comparison with NaN is false, so
    // it would pass through.
    probabilities[(size_t) index].store (std::isnan (chance) ? 0.0f : juce::jlimit (0.0f, 1.0f, chance), std::memory_order_relaxed);
}

void ChanceSequence::saveInto (juce::ValueTree tree) const
{
    for (int i = 0; i < numSteps; ++i)
        tree.setProperty (keyFor (i), getProbability (i), nullptr);
}

void ChanceSequence::loadFrom (const juce::ValueTree& tree) noexcept
{
    // A stored 1.7 loads as 1, and a missing key clears its step.
    for (int i = 0; i < numSteps; ++i)
        setProbability (i, (float) (double) tree.getProperty (keyFor (i), 0.0));
}
