#pragma once

#include <juce_dsp/juce_dsp.h>

/**
    The pitched delay of the comb models: a one-second Lagrange delay line, the
    20 Hz high-pass that keeps DC out of the loop, and the pitch with the delay
    it gives. A jump of about a semitone or more clears the part of the line in
    use, so that a new note starts clean; smaller changes glide.
*/
class CombDelay
{
public:
    /** Allocates the line (one second at the rate); off the audio thread only. */
    void prepare (double rate)
    {
        sampleRate = rate;
        tuned = false;
        maxDelaySamples = (int) rate;
        delayLine.prepare ({ rate, 1, 1 });
        delayLine.setMaximumDelayInSamples (maxDelaySamples);
        delayLine.reset();
        dcBlocker.reset();
        dcBlocker.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 20.0f);
        dcBlocker.reset();
        prepared = true;
    }

    void reset() noexcept
    {
        if (prepared)
            delayLine.reset();

        dcBlocker.reset();
    }

    /** Tunes to a pitch held to 20 Hz .. 0.45 x rate; true when the jump cleared the line. */
    bool setPitch (float frequency) noexcept
    {
        const auto f = frequency < 20.0f ? 20.0f : juce::jmin (frequency, 0.45f * (float) sampleRate);

        // A sweep of another knob sets the same pitch again: nothing to divide.
        if (f == pitch && tuned)
            return false;

        const auto d = (float) sampleRate / f;
        bool cleared = false;

        if (delaySamples > 0.0f)
        {
            const auto ratio = d / delaySamples;

            if (ratio > 1.06f || ratio < 0.94f)
            {
                clearSpan ((int) std::ceil (juce::jmax (d, delaySamples)) + 4);
                dcBlocker.reset();
                cleared = true;
            }
        }

        pitch = f;
        delaySamples = d;
        tuned = true;
        return cleared;
    }

    float read (float delay) noexcept { return delayLine.popSample (0, delay, true); }
    void write (float x) noexcept { delayLine.pushSample (0, x); }
    float blockDc (float x) noexcept { return dcBlocker.processSample (x); }

    /** On silent input: the high-pass's states go to 0 before they turn denormal. */
    void flushDcBlocker() noexcept { dcBlocker.snapToZero(); }

    float getPitch() const noexcept { return pitch; }
    float getDelaySamples() const noexcept { return delaySamples; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxDelaySamples() const noexcept { return maxDelaySamples; }

private:
    /** Zeroes the newest `span` samples of the line by running zeros through it,
        which keeps the read and write positions in step and costs only the span. */
    void clearSpan (int span) noexcept
    {
        if (! prepared)
            return;

        const auto n = juce::jmin (span, delayLine.getMaximumDelayInSamples() + 1);

        for (int i = 0; i < n; ++i)
        {
            delayLine.pushSample (0, 0.0f);
            delayLine.popSample (0, -1.0f, true);
        }
    }

    double sampleRate = 44100.0;
    int maxDelaySamples = 44100;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    juce::dsp::IIR::Filter<float> dcBlocker;
    float pitch = 440.0f;
    float delaySamples = 100.0f;
    bool prepared = false; // the line has no channel before prepare()
    bool tuned = false; // delaySamples holds the delay of pitch at sampleRate
};
