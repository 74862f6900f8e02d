/*
 * Limits a buffer in place with one gain for its channels, so the stereo image holds. For each
 * sample process() takes the loudest channel's level, holds it for a while, derives the gain that
 * would bring it down to the threshold, and approaches that gain on a straight ramp. There is no
 * look-ahead, so a sudden peak can exceed the threshold while the ramp is still falling. Ramp,
 * held level and gain carry over between blocks.
 */
#include "SimpleLimiter.h"

#include <cmath>

void SimpleLimiter::setAttack (float samples) noexcept
{
    attack = samples;
    // The hold is half the attack: 250 samples give 125.
    holdLength = (int) (samples / 2.0f);
}

void SimpleLimiter::resetRamp (float value) noexcept
{
    rampCurrent = rampTarget = value;
    rampStepsLeft = 0;
}

void SimpleLimiter::aimRamp (float target) noexcept
{
    // An unchanged target must leave a running ramp alone, or it would restart at each sample and
    // not arrive.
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

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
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

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
            peak = std::max (peak, std::abs (channels[ch][i]));

        const float level = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;

        // A louder sample takes over at once; a quieter one has to wait until the hold has run
        // out.
        if (level > heldPeak || ++holdCounter >= hold)
        {
            heldPeak = level;
            holdCounter = 0;
        }

        // Held at 0 dB with a threshold of -6 dB, the gain is 10^(-0.3), about 0.5.
        const float target = heldPeak > thresholdDb ? std::pow (10.0f, (thresholdDb - heldPeak) / 20.0f) : 1.0f;

        if (gain > target)
        {
            if (! attacking)
            {
                attacking = true;
                rampLength = attackLength;
                // Starting from the gain in use avoids a jump when the direction changes.
                resetRamp (gain);
            }
        }
        else if (attacking)
        {
            attacking = false;
            rampLength = releaseLength;
            resetRamp (gain);
        }

        aimRamp (target);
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
