#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <atomic>

/** The per-step chances of the rhythmic effects: sixteen probabilities that the
    chance editor writes on the message thread while the audio thread reads them,
    a random generator for the audio thread's draws and the step playing now. */
class ChanceSequence
{
public:
    static constexpr int numSteps = 16;

    ChanceSequence();

    int size() const noexcept { return numSteps; }
    /** The chance of a step; 0 for an index outside the list. */
    float getProbability (int index) const noexcept;
    /** Any thread: clamps to 0..1, NaN becomes 0, an index outside the list is ignored. */
    void setProbability (int index, float chance) noexcept;

    /** Audio thread: the next draw, uniform in [0, 1). */
    float nextDraw() noexcept { return random.nextFloat(); }
    /** Before processing starts (tests): makes the draws repeatable. */
    void setSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

    /** Writes "prob0" .. "prob15"; reads each of them, a missing or unreadable key giving 0. */
    void saveInto (juce::ValueTree tree) const;
    void loadFrom (const juce::ValueTree& tree) noexcept;

    const juce::Colour firstColour { 0xff00008b };
    const juce::Colour secondColour { 0xffffa500 };
    /** The step playing now, -1 when none. */
    std::atomic<int> currentStep { -1 };

private:
    std::array<std::atomic<float>, numSteps> probabilities {};
    juce::Random random;
};
