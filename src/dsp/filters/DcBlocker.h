#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

/** A second-order Butterworth high-pass at a few hertz that keeps DC and sub-sonic
    drift out of a path. A topology-preserving state-variable section in double
    precision: a single-precision direct form at a corner this far below the rate
    leaves its own rounding noise 40 to 60 dB under the signal.

    Two channels of state; prepare and reset off the audio thread or between blocks. */
class DcBlocker
{
public:
    static constexpr int numChannels = 2;

    void prepare (double sampleRate, double cutoffHz) noexcept
    {
        const double g = std::tan (juce::MathConstants<double>::pi * juce::jlimit (0.1, 0.45 * sampleRate, cutoffHz) / sampleRate);
        gain = g;
        damping = juce::MathConstants<double>::sqrt2 + g;
        scale = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * g + g * g);
        reset();
    }

    void reset() noexcept { state = {}; }

    /** Filters n samples of one channel (0 or 1) in place. */
    void process (int channel, float* samples, int n) noexcept
    {
        auto& s = state[(size_t) channel];
        double s1 = s[0], s2 = s[1];

        for (int i = 0; i < n; ++i)
        {
            const double hp = ((double) samples[i] - damping * s1 - s2) * scale;
            const double v1 = gain * hp;
            const double bp = v1 + s1;
            s1 = bp + v1;
            const double v2 = gain * bp;
            s2 = s2 + 2.0 * v2;
            samples[i] = (float) hp;
        }

        // Silence decays through the denormal range; finite garbage would never leave.
        s[0] = std::isfinite (s1) && std::abs (s1) > 1.0e-30 ? s1 : 0.0;
        s[1] = std::isfinite (s2) && std::abs (s2) > 1.0e-30 ? s2 : 0.0;
    }

    /** Filters n samples of both channels in place, each as process does, side by side:
        the two channels' chains of dependent operations overlap. */
    void process (float* left, float* right, int n) noexcept
    {
        using Pair = double __attribute__ ((vector_size (16)));
        Pair s1 { state[0][0], state[1][0] }, s2 { state[0][1], state[1][1] };

        for (int i = 0; i < n; ++i)
        {
            const Pair hp = (Pair { (double) left[i], (double) right[i] } - damping * s1 - s2) * scale;
            const Pair v1 = gain * hp;
            const Pair bp = v1 + s1;
            s1 = bp + v1;
            const Pair v2 = gain * bp;
            s2 = s2 + 2.0 * v2;
            left[i] = (float) hp[0];
            right[i] = (float) hp[1];
        }

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            state[ch][0] = std::isfinite (s1[ch]) && std::abs (s1[ch]) > 1.0e-30 ? s1[ch] : 0.0;
            state[ch][1] = std::isfinite (s2[ch]) && std::abs (s2[ch]) > 1.0e-30 ? s2[ch] : 0.0;
        }
    }

private:
    double gain = 0.0, damping = 0.0, scale = 1.0;
    std::array<std::array<double, 2>, numChannels> state {};
};
