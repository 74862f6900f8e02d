#include "SimpleLimiter.h"

#include <cmath>

void SimpleLimiter::setAttack (float samples) noexcept
{
    attack = samples;
    holdLength = (int) (samples / 2.0f);
}

void SimpleLimiter::resetRamp (float value) noexcept
{
    rampCurrent = rampTarget = value;
    rampStepsLeft = 0;
}

void SimpleLimiter::aimRamp (float target) noexcept
{
    if (juce::approximatelyEqual (target, rampTarget))
        return;

    rampTarget = target;

    if (rampLength > 0)
    {
        rampStepsLeft = rampLength;
        rampStep = (rampTarget - rampCurrent) / (float) rampLength;
    }
    else
    {
        rampCurrent = rampTarget;
        rampStepsLeft = 0;
    }
}

float SimpleLimiter::nextRampValue() noexcept
{
    if (rampStepsLeft <= 0)
        return rampTarget;

    --rampStepsLeft;

    if (rampStepsLeft > 0)
        rampCurrent += rampStep;
    else
        rampCurrent = rampTarget;

    return rampCurrent;
}

namespace
{
// Levels are compared as linear peak magnitudes and turned into decibels only
// when the held peak changes, so a settled gain costs no log10 or pow per sample.
// Anything at or below 1e-7 counts as -100 dB, whose magnitude is 1e-5.
constexpr float floorPeak = 1.0e-7f;
constexpr float silentMagnitude = 1.0e-5f;
constexpr float silentDb = -100.0f;

float blockPeak (const float* const* channels, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (channels[ch], numSamples);
        peak = std::max ({ peak, -range.getStart(), range.getEnd() });
    }

    return peak;
}

inline float framePeak (const float* const* channels, int numChannels, int i) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        peak = std::max (peak, std::abs (channels[ch][i]));

    return peak;
}

inline float decibelsOf (float peak) noexcept
{
    return peak > floorPeak ? 20.0f * std::log10 (peak) : silentDb;
}
} // namespace

bool SimpleLimiter::followPeak (float peak, int hold) noexcept
{
    const float magnitude = peak > floorPeak ? peak : silentMagnitude;

    if (magnitude > heldMagnitude || ++holdCounter >= hold)
    {
        heldMagnitude = magnitude;
        heldSource = peak;
        holdCounter = 0;
        return true;
    }

    return false;
}

void SimpleLimiter::updateTarget (float thresholdDb) noexcept
{
    heldPeak = decibelsOf (heldSource);
    heldTarget = heldPeak > thresholdDb ? std::pow (10.0f, (thresholdDb - heldPeak) / 20.0f) : 1.0f;
}

bool SimpleLimiter::passesUntouched (const float* const* channels, int numChannels, int numSamples,
                                     float thresholdDb, int releaseLength, float knownPeak) noexcept
{
    // Settled at unity, with the held peak and every frame at or under the threshold:
    // the target stays 1 throughout and the audio is left as it is. The held peak is
    // not followed here: while it stays under the threshold it asks for no gain
    // change, and the first frame over the threshold replaces it whatever it was.
    if (rampStepsLeft > 0 || rampTarget != 1.0f || heldPeak > thresholdDb || silentDb > thresholdDb
        || decibelsOf (knownPeak >= 0.0f ? knownPeak : blockPeak (channels, numChannels, numSamples)) > thresholdDb)
        return false;

    if (attacking && numSamples > 0)
    {
        attacking = false;
        rampLength = releaseLength;
        resetRamp (1.0f);
    }

    return true;
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer, float knownPeak) noexcept
{
    if (! enabled.load())
        return;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    auto* const* channels = buffer.getArrayOfWritePointers();

    const float thresholdDb = threshold.load();
    const int hold = holdLength.load();
    const int attackLength = (int) attack.load();
    const int releaseLength = (int) release.load();
    float gain = appliedGain.load();

    if (! juce::approximatelyEqual (thresholdDb, targetThreshold))
    {
        targetThreshold = thresholdDb;
        updateTarget (thresholdDb);
    }

    if (gain == 1.0f && passesUntouched (channels, numChannels, numSamples, thresholdDb, releaseLength, knownPeak))
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        if (followPeak (framePeak (channels, numChannels, i), hold))
            updateTarget (thresholdDb);

        if (gain > heldTarget)
        {
            if (! attacking)
            {
                attacking = true;
                rampLength = attackLength;
                resetRamp (gain);
            }
        }
        else if (attacking)
        {
            attacking = false;
            rampLength = releaseLength;
            resetRamp (gain);
        }

        aimRamp (heldTarget);
        gain = nextRampValue();

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= gain;
    }

    appliedGain = gain;
}

void SimpleLimiter::saveState (juce::ValueTree tree) const
{
    tree.setProperty ("useLimiter", enabled.load(), nullptr);
    tree.setProperty ("limThreshold", (double) threshold.load(), nullptr);
    tree.setProperty ("limAtt", (double) attack.load(), nullptr);
    tree.setProperty ("limRel", (double) release.load(), nullptr);
}

void SimpleLimiter::loadState (juce::ValueTree tree)
{
    enabled = (bool) tree.getProperty ("useLimiter", true);
    threshold = (float) (double) tree.getProperty ("limThreshold", -6.0);
    attack = (float) (double) tree.getProperty ("limAtt", 250.0); // the hold keeps its length: only setAttack sets it
    release = (float) (double) tree.getProperty ("limRel", 10000.0);
    sendChangeMessage();
}
