#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>

/** A sample-by-sample peak limiter with no look-ahead: a held peak decides a
    target gain, reached by a linear ramp whose length depends on the direction
    (attack while the gain falls, release while it rises). Attack, release and
    hold are counted in samples of the buffers it is given.

    The settings are atomics: an editor may change them while audio runs, and a
    new value takes effect at the next sample that reads it.
*/
class SimpleLimiter : public juce::ChangeBroadcaster
{
public:
    SimpleLimiter() = default;
    ~SimpleLimiter() override = default;

    /** Limits the buffer in place; does nothing while disabled. knownPeak: the largest
        magnitude over all the buffer's channels when the caller has just measured it
        (and the buffer holds no NaN), so that it is not measured again; else negative. */
    void process (juce::AudioBuffer<float>& buffer, float knownPeak = -1.0f) noexcept;

    void setThreshold (float dB) noexcept { threshold = dB; }
    /** Also sets the peak hold to half the attack. */
    void setAttack (float samples) noexcept;
    void setRelease (float samples) noexcept { release = samples; }

    void saveState (juce::ValueTree tree) const;
    /** Reads the four settings; the peak hold keeps its length. */
    void loadState (juce::ValueTree tree);

    int getHoldLength() const noexcept { return holdLength.load(); }

    std::atomic<bool> enabled { true };
    std::atomic<float> attack { 100.0f };
    std::atomic<float> release { 10000.0f };
    std::atomic<float> threshold { -6.0f };
    std::atomic<float> appliedGain { 1.0f };

private:
    void resetRamp (float value) noexcept;
    void aimRamp (float target) noexcept;
    float nextRampValue() noexcept;
    /** True when the gain stays at unity for the whole block, which then needs no work;
        false (and nothing changed) otherwise. */
    bool passesUntouched (const float* const* channels, int numChannels, int numSamples,
                          float thresholdDb, int releaseLength, float knownPeak) noexcept;
    /** Takes a frame's peak into the held peak; true when the held peak changed. */
    bool followPeak (float peak, int hold) noexcept;
    /** The held peak in decibels and the gain it asks for. */
    void updateTarget (float thresholdDb) noexcept;

    // Linear ramp, as a linear juce::SmoothedValue would run it.
    float rampCurrent = 0.0f, rampTarget = 0.0f, rampStep = 0.0f;
    int rampStepsLeft = 0, rampLength = 0;

    bool attacking = true;
    // The held peak starts at silence, so a quiet start is not pulled down.
    float heldPeak = -100.0f;      // decibels
    float heldMagnitude = 1.0e-5f; // the same, linear, for comparing frames
    float heldSource = 0.0f;       // the frame peak it came from
    float heldTarget = 1.0f, targetThreshold = 0.0f; // the gain the held peak asks for, and at which threshold
    int holdCounter = 0;
    std::atomic<int> holdLength { 50 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleLimiter)
};
